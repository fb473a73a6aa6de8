#pragma once
// A service link that watches the packets going by without changing them:
// it counts the data packets the controller acknowledged (the progress of a
// file write) and notices a data packet with a 2-byte body (the controller
// ending a file read early).
#include <cstdint>
#include <functional>

#include "servicelink/access.h"

namespace kelm::fwupdate {

class WatchedLink final : public servicelink::AbstractAccess {
 public:
  explicit WatchedLink(servicelink::AbstractAccess& inner) : inner_(inner) {}

  // Called once for every data packet the controller acknowledged.
  void onAcknowledged(std::function<void()> hook) { acknowledged_ = std::move(hook); }
  bool sawShortBody() const { return shortBody_; }

  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) override;
  int Send(const std::uint8_t* buffer, int n) override;
  bool Open() override { return inner_.Open(); }
  bool Close() override { return inner_.Close(); }
  void Purge() override { inner_.Purge(); }

 private:
  servicelink::AbstractAccess& inner_;
  std::function<void()> acknowledged_;
  bool awaitingAck_ = false;
  std::uint16_t sentNumber_ = 0;
  bool shortBody_ = false;
};

}  // namespace kelm::fwupdate
