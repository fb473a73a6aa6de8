/*
 * Takes over the listening socket that systemd socket activation hands to this process. Only
 * descriptor 3 is accepted, when LISTEN_PID matches this process and LISTEN_FDS is at least 1. It
 * must also be a listening stream socket; anything else gives nullopt. The activation variables
 * are removed in every case, so child processes never inherit them.
 */
#include "opcframe/frame/socket_activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kelm::opcframe {
namespace {

// systemd numbers handed-over descriptors from 3; only the first is used.
constexpr int kFirstHandedOver = 3;

std::optional<long> readNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  long value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  // Trailing text rejects the value: "12x" gives nullopt.
  if (ec != std::errc{} || end != view.data() + view.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> adoptListeningSocket() {
  const auto pid = readNumber("LISTEN_PID");
  const auto count = readNumber("LISTEN_FDS");
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!pid || !count || *pid != static_cast<long>(::getpid()) || *count < 1) return std::nullopt;

  const int fd = kFirstHandedOver;
  int type = 0;
  int listening = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return std::nullopt;
  }
  length = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) {
    return std::nullopt;
  }
  const int flags = ::fcntl(fd, F_GETFD);
  // Close-on-exec keeps the socket out of programs this process starts.
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return fd;
}

}  // namespace kelm::opcframe
