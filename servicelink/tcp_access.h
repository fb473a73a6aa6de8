#pragma once
// The service channel over a TCP connection to the controller's port 1200
// (or another one given).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "servicelink/access.h"

namespace kelm::servicelink {

inline constexpr std::uint16_t kServicePort = 1200;
// How long Open waits for the controller to accept the connection.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

class TCPAccess : public AbstractAccess {
 public:
  // `address` is an IPv4 address in network byte order. A receive waits at
  // most `standing` plus 20 ms per byte asked for (a silent controller must
  // not hang the program); 0 bytes are returned when nothing came.
  explicit TCPAccess(std::uint32_t address, std::uint16_t port = kServicePort,
                     std::chrono::milliseconds standing = std::chrono::milliseconds(2000));
  ~TCPAccess() override;
  TCPAccess(const TCPAccess&) = delete;
  TCPAccess& operator=(const TCPAccess&) = delete;

  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) override;
  int Send(const std::uint8_t* buffer, int n) override;
  bool Open() override;
  bool Close() override;
  void Purge() override {}

  std::uint32_t address() const { return address_; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint32_t address_;
  std::uint16_t port_;
  std::chrono::milliseconds standing_;
  bool fill(std::size_t most, int flags);

  int socket_ = 0;  // 0 when none, as the link has always kept it
  // What one receive brought beyond the bytes asked for: a packet's header
  // and body arrive together, and the body is then served without a second
  // system call. Nothing is lost to a purge, which leaves TCP alone.
  std::vector<std::uint8_t> ahead_;
  static constexpr std::size_t kReadAhead = 4096;
};

}  // namespace kelm::servicelink
