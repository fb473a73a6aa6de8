#include "sim/controller/fd_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kelm::sim::controller {

int FdStream::readExact(std::uint8_t* buffer, std::size_t n, int timeoutMs) {
  std::size_t got = 0;
  while (got < n && !pending_.empty()) {
    buffer[got++] = pending_.front();
    pending_.erase(pending_.begin());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < n) {
    if (gone()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      gone_ = true;
      return -1;
    }
    if (ready == 0) continue;
    ssize_t r = ::read(fd_, buffer + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      gone_ = true;
      return -1;
    }
  }
  return static_cast<int>(got);
}

bool FdStream::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (gone()) return false;
    ssize_t r = socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    gone_ = true;
    return false;
  }
  return true;
}

void FdStream::unread(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.begin(), bytes.begin(), bytes.end());
}

void FdStream::hangup() {
  if (socket_) {
    ::shutdown(fd_, SHUT_RDWR);
    gone_ = true;
  }
}

}  // namespace kelm::sim::controller
