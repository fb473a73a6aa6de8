#pragma once
// The byte stream under the service protocol. Serial port, TCP socket and
// modem line all look the same to the protocol code through this interface.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm::servicelink {

// Negative results of Receive/ReceiveWithTimeout/Send.
inline constexpr int kLinkReadFailed = -120;
inline constexpr int kLinkTimeoutsFailed = -121;
inline constexpr int kLinkWriteFailed = -130;

class AbstractAccess {
 public:
  virtual ~AbstractAccess() = default;
  // Reads with the link's standing timeouts.
  virtual int Receive(std::uint8_t* buffer, int n) { return ReceiveWithTimeout(buffer, n, 0); }
  // Bytes read (0 = nothing came in time) or a negative code. timeoutMs = 0
  // means the link's standing timeouts.
  virtual int ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) = 0;
  // n, or a negative code.
  virtual int Send(const std::uint8_t* buffer, int n) = 0;
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  virtual void Purge() = 0;
};

// The in-memory file a file read collects into.
class VirtualFile {
 public:
  virtual ~VirtualFile() = default;
  virtual void Write(const std::uint8_t* data, std::size_t n) {
    bytes_.insert(bytes_.end(), data, data + n);
  }
  // The first byte; the file must not be empty.
  virtual const std::uint8_t* Data() const { return bytes_.data(); }
  virtual std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kelm::servicelink
