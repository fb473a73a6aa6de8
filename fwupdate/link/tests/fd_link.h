#pragma once
// A ByteLink on a plain descriptor (a socketpair end), with the boot port's
// read time-outs: the first byte within `firstByteMs`, the next ones within
// 200 ms of each other. For runs against independent peers.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "fwupdate/link/byte_link.h"
#include "fwupdate/link/errors.h"

namespace kelm::fwupdate::testing {

class FdLink final : public ByteLink {
 public:
  explicit FdLink(int fd, int firstByteMs = 7000) : fd_(fd), firstByteMs_(firstByteMs) {}

  int read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    count = 0;
    while (count < buffer.size()) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, count == 0 ? firstByteMs_ : 200);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return kIoFailed;
      if (r == 0) break;
      const ssize_t n = ::read(fd_, buffer.data() + count, buffer.size() - count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      count += static_cast<std::size_t>(n);
    }
    return count > 0 ? kSuccess : kNoAnswer;
  }

  int write(std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return done > 0 ? kShortWrite : kIoFailed;
      done += static_cast<std::size_t>(n);
    }
    return kSuccess;
  }

  void purge() override {
    std::uint8_t sink[256];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || ::read(fd_, sink, sizeof sink) <= 0) return;
    }
  }

 private:
  int fd_;
  int firstByteMs_;
};

}  // namespace kelm::fwupdate::testing
