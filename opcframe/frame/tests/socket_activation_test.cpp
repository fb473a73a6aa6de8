/*
 * Tests adoptListeningSocket with a socket placed at descriptor 3 and LISTEN_PID and LISTEN_FDS
 * set as systemd sets them. Adoption needs the variables to name this process and one descriptor,
 * and a socket that listens. On success the socket gets close-on-exec and both variables are
 * removed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "opcframe/frame/socket_activation.h"

namespace kelm::opcframe {
namespace {

// Puts a socket at descriptor 3, where systemd hands the first one over.
class HandedOverSocket {
 public:
  // The zeroed address has port 0, so binding to loopback takes any free port.
  explicit HandedOverSocket(bool listening) {
    // dup returns -1 when nothing is open at 3; the destructor then closes 3 instead of restoring
    // it.
    saved_ = ::dup(3);  // keep whatever the test runner had there
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) ::listen(s, 4);
    ::dup2(s, 3);
    ::close(s);
  }
  ~HandedOverSocket() {
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    } else {
      ::close(3);
    }
  }

 private:
  int saved_ = -1;
};

// Sets the two variables as systemd does for the process `pid` with `count` descriptors.
void handOver(long pid, const char* count) {
  ::setenv("LISTEN_PID", std::to_string(pid).c_str(), 1);
  ::setenv("LISTEN_FDS", count, 1);
}

TEST(SocketActivation, AdoptsAListeningSocketMeantForThisProcess) {
  HandedOverSocket socket(true);
  handOver(::getpid(), "1");
  const auto fd = adoptListeningSocket();
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(*fd, 3);
  // The adopted socket is marked close-on-exec.
  EXPECT_NE(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);  // children will not take it
  EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
}

TEST(SocketActivation, RefusesWhatIsNotForItOrNotListening) {
  struct Case {
    long pid;
    const char* count;
    bool listening;
  };
  // Wrong process, zero descriptors, a count that is no number and a socket that does not listen
  // are each refused.
  const Case cases[] = {
      {::getpid() + 1, "1", true},  // meant for another process
      {::getpid(), "0", true},
      {::getpid(), "x", true},
      {::getpid(), "1", false},  // a socket that does not listen
  };
  for (const Case& c : cases) {
    HandedOverSocket socket(c.listening);
    handOver(c.pid, c.count);
    EXPECT_FALSE(adoptListeningSocket().has_value()) << c.pid << " " << c.count;
  }
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  // With neither variable set nothing is adopted.
  EXPECT_FALSE(adoptListeningSocket().has_value());
}

}  // namespace
}  // namespace kelm::opcframe
