#pragma once
// Blocking reads and writes on a socket or pty master with time-outs, a
// read-ahead and push-back buffer and a stop flag checked every few milliseconds.
#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace kelm::sim::controller {

class FdStream {
 public:
  FdStream(int fd, bool socket, const std::atomic<bool>& stop)
      : fd_(fd), socket_(socket), stop_(stop) {}

  // Reads exactly n bytes; returns the count read (fewer on time-out), or
  // -1 when the peer is gone or the simulator stops.
  int readExact(std::uint8_t* buffer, std::size_t n, int timeoutMs);
  bool write(std::span<const std::uint8_t> bytes);
  // Puts bytes back in front of the stream.
  void unread(std::span<const std::uint8_t> bytes);
  // Drops the connection (sockets only).
  void hangup();
  bool gone() const { return gone_ || stop_.load(); }
  bool isSocket() const { return socket_; }

 private:
  int fd_;
  bool socket_;
  const std::atomic<bool>& stop_;
  std::deque<std::uint8_t> pending_;  // read ahead or put back, served first
  bool gone_ = false;
};

}  // namespace kelm::sim::controller
