#include "sim/controller/fd_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace kelm::sim::controller {

int FdStream::readExact(std::uint8_t* buffer, std::size_t n, int timeoutMs) {
  std::size_t got = 0;
  // The clock is read only when there is something to wait for: bytes read
  // ahead are served without it (reading the clock may cost a system call).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    const std::size_t take = std::min(n - got, pending_.size());
    std::copy_n(pending_.begin(), take, buffer + got);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    got += take;
    if (got == n) break;
    if (gone()) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + std::chrono::milliseconds(timeoutMs);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      gone_ = true;
      return -1;
    }
    if (ready == 0) continue;
    // Whatever has arrived is taken at once: a packet's header and body
    // usually come together, and reading them piece by piece would cost a
    // wake-up each.
    std::uint8_t chunk[4096];
    ssize_t r = ::read(fd_, chunk, sizeof chunk);
    if (r > 0) {
      pending_.insert(pending_.end(), chunk, chunk + r);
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
