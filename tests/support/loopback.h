#pragma once
// Loopback ports for tests. Servers under test bind port 0 (the system picks
// a free port) and tell the port they got, so two test runs at once never
// meet; these helpers cover the rest: a port where nobody answers, a free
// port for a program that only takes a port number, and whether a port
// answers yet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kelm::testing {

// A port on 127.0.0.1 held bound for the object's life, so that no other
// program can take it meanwhile. A connection to it is refused, or, when
// `listening`, completed by the system while nobody ever reads or answers.
class UnansweredPort {
 public:
  explicit UnansweredPort(bool listening = false)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        (!listening || ::listen(fd_, 4) == 0)) {
      port_ = ntohs(local.sin_port);
    }
  }
  ~UnansweredPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  // 0 when no port could be had.
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago, for a program that takes
// a port number and cannot report one it picked itself. Another program may
// take it before the program binds it: start again on a new one then.
inline std::uint16_t portFreeNow() {
  const UnansweredPort probe;
  return probe.port();
}

// Whether a server accepts connections on 127.0.0.1:`port` now.
inline bool acceptsConnections(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = ::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  ::close(s);
  return accepted;
}

}  // namespace kelm::testing
