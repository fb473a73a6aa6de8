// The network loop on the loopback: a full connection table gives way to a
// newcomer at the expense of a channel without a session, and the wake
// descriptor outlives every change listener that may still call it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "opcua/server/tcp_server.h"
#include "opcua/tests/toolkit_fixture.h"
#include "opcua/transport/tcp_frame.h"
#include "tests/support/wait_until.h"

namespace kelm::opcua {
namespace {

constexpr int kDeadlineMs = 20000;

int connectTo(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits for `done` with a generous deadline, re-checking every few ms.
template <typename F>
bool waitFor(F&& done) {
  return kelm::testing::waitUntil(std::forward<F>(done));
}

// The first 8 bytes the server answers on `fd`, "" when it closes first.
std::string header(int fd) {
  std::string got;
  char buffer[8];
  while (got.size() < sizeof buffer) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kDeadlineMs) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer - got.size(), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(TcpServerTest, AFullTableDropsAChannelWithoutSessionForANewClient) {
  auto kit = testing::makeToolkit();
  TcpServer tcp;
  tcp.maxConnections = 2;
  ASSERT_EQ(tcp.listen({"127.0.0.1", 0}), 0);
  ServerSettings settings;
  settings.wake = tcp.waker();
  Server server(*kit->factory, settings, systemNow());
  tcp.start(server);
  int squatters[2] = {connectTo(tcp.port()), connectTo(tcp.port())};
  ASSERT_GE(squatters[0], 0);
  ASSERT_GE(squatters[1], 0);
  ASSERT_TRUE(waitFor([&] { return tcp.connectionCount() == 2; }));

  int client = connectTo(tcp.port());
  ASSERT_GE(client, 0);
  std::string hello;
  tcp::appendHello(hello, {0, {65536, 65536, 0, 0}, "opc.tcp://127.0.0.1:1"});
  ASSERT_EQ(send(client, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  EXPECT_EQ(header(client).substr(0, 4), "ACKF");
  // The oldest squatter is the one that went.
  EXPECT_EQ(header(squatters[0]), "");
  tcp.stop();
  for (int fd : {squatters[0], squatters[1], client}) close(fd);
}

TEST(TcpServerTest, AListenerCalledAfterTheServerIsGoneWritesNowhereElse) {
  std::function<void()> wake;
  {
    TcpServer tcp;
    wake = tcp.waker();
  }
  // A descriptor opened now may get the number the server's one had.
  int fresh = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fresh, 0);
  wake();
  std::uint64_t count = 0;
  EXPECT_EQ(read(fresh, &count, sizeof count), -1);
  close(fresh);
}

}  // namespace
}  // namespace kelm::opcua
