/*
 * Carries the service channel over a blocking TCP socket. Open connects within kConnectTimeout,
 * and Send writes each packet in one call. ReceiveWithTimeout waits in poll, then serves bytes
 * from a read-ahead buffer, so one system receive can answer several small reads. socket_ is 0
 * while there is no connection, and Close empties the read-ahead along with the socket.
 */
#include "servicelink/tcp_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kelm::servicelink {

namespace {

// A controller that does not answer would otherwise keep the program in the
// system's connect time-out (about two minutes).
bool connectWithin(int fd, const sockaddr_in& peer, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  // A non-blocking connect normally returns EINPROGRESS; the outcome is then learned by waiting
  // until the socket is writable and reading SO_ERROR.
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      // The extra millisecond covers the fraction that duration_cast drops, so 2.7 ms left waits 3
      // ms rather than 2.
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
      rc = 0;
      break;
    }
  }
  // Receives wait in poll and sends are whole: the socket blocks again.
  return rc == 0 && ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

TCPAccess::TCPAccess(std::uint32_t address, std::uint16_t port, std::chrono::milliseconds standing)
    : address_(address), port_(port), standing_(standing) {}

TCPAccess::~TCPAccess() {
  Close();
}

bool TCPAccess::Open() {
  Close();  // a connection left from a failed exchange is not reused
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (fd == 0) {
    // 0 means "no socket" here; keep a descriptor that cannot be mistaken.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (moved < 0) return false;
    fd = moved;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port_);
  peer.sin_addr.s_addr = address_;
  if (!connectWithin(fd, peer, kConnectTimeout)) {
    ::close(fd);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  socket_ = fd;
  return true;
}

bool TCPAccess::Close() {
  ahead_.clear();
  if (socket_ == 0) return false;
  ::close(socket_);
  socket_ = 0;
  return true;
}

int TCPAccess::ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) {
  if (socket_ == 0 || n < 0) return kLinkReadFailed;
  if (n == 0) return 0;
  const auto wanted = static_cast<std::size_t>(n);
  if (ahead_.empty()) {
    // With no time-out of its own, the wait grows with the size asked for: a standing of 2000 ms
    // and n = 8 gives 2160 ms.
    long long wait = timeoutMs > 0 ? timeoutMs : standing_.count() + 20LL * n;
    pollfd p{socket_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(wait));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return kLinkReadFailed;
    if (ready == 0) return 0;
    // One receive takes up to at least kReadAhead bytes, so a header read of 8 also pulls in the
    // body that followed it. If the peer has closed, recv gives 0, and the call returns 0 just as
    // a time-out does.
    if (!fill(std::max(wanted, kReadAhead), 0)) return kLinkReadFailed;
  } else if (ahead_.size() < wanted && !fill(wanted - ahead_.size(), MSG_DONTWAIT)) {
    return kLinkReadFailed;
  }
  const std::size_t take = std::min(wanted, ahead_.size());
  std::copy_n(ahead_.begin(), take, buffer);
  ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(take));
  return static_cast<int>(take);
}

// One receive of up to `most` bytes appended to the read-ahead; false on a
// socket error (nothing there with MSG_DONTWAIT is not one).
bool TCPAccess::fill(std::size_t most, int flags) {
  const std::size_t had = ahead_.size();
  ahead_.resize(had + most);
  ssize_t got;
  do {
    got = ::recv(socket_, ahead_.data() + had, most, flags);
  } while (got < 0 && errno == EINTR);
  // A failed receive adds nothing; the buffer shrinks back to what it held before.
  ahead_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  return got >= 0 || ((flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

int TCPAccess::Send(const std::uint8_t* buffer, int n) {
  if (socket_ == 0 || n <= 0) return kLinkWriteFailed;
  ssize_t sent;
  do {
    sent = ::send(socket_, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A send that takes fewer than n bytes is reported as a write failure and is not retried.
  if (sent != n) return kLinkWriteFailed;
  return n;
}

}  // namespace kelm::servicelink
