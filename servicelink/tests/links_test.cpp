// The TCP and serial links' own rules: negative codes, short reads, close
// and purge behaviour.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/serial/pty.h"
#include "platform/serial/sim_device.h"
#include "servicelink/link_factory.h"
#include "servicelink/serial_access.h"
#include "servicelink/tcp_access.h"
#include "tests/support/wait_until.h"

namespace kelm::servicelink {
namespace {

// A listening socket on a free loopback port (the kernel picks it, so two
// runs at once or a service on the controller's port change nothing) that
// accepts one connection.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = address();
    socklen_t length = sizeof local;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
          ::listen(fd_, 1) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    port_ = ntohs(local.sin_port);
  }
  ~Listener() { ::close(fd_); }
  static std::uint32_t address() { return htonl(INADDR_LOOPBACK); }
  std::uint16_t port() const { return port_; }
  bool ok() const { return ok_; }
  int accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  bool ok_ = false;
};

// Waits until `count` bytes written to a pty's master are in the link's
// input queue: the kernel passes them on asynchronously, later on a busy
// machine. Asking for the queued count changes nothing on the port, which
// the link hands out as const only.
bool waitUntilQueued(const SerialAccess& link, std::size_t count) {
  auto* port = const_cast<serial::SerialPort*>(link.port());
  bool failed = false;
  const bool queued = kelm::testing::waitUntil([&] {
    const serial::IoResult now = port->queuedInputBytes();
    failed = now.status != serial::Status::Ok;
    return failed || now.count >= count;
  });
  return queued && !failed;
}

TEST(TcpAccessTest, ShortReadsPurgeAndClose) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  TCPAccess link(Listener::address(), listener.port(), std::chrono::milliseconds(200));
  std::uint8_t buffer[16];
  EXPECT_EQ(link.Receive(buffer, 8), kLinkReadFailed);  // no socket yet
  EXPECT_EQ(link.Send(buffer, 4), kLinkWriteFailed);
  EXPECT_FALSE(link.Close());
  ASSERT_TRUE(link.Open());
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  const std::uint8_t six[6] = {0x55, 0x55, 10, 0, 1, 0};
  ASSERT_EQ(::write(peer, six, 6), 6);
  link.Purge();                           // has no effect on TCP: the bytes stay
  EXPECT_EQ(link.Receive(buffer, 8), 6);  // fewer than asked, like a short serial read
  EXPECT_EQ(link.Receive(buffer, 8), 0);  // nothing came within the time-out
  EXPECT_EQ(link.Send(six, 6), 6);
  std::uint8_t echo[6];
  ASSERT_EQ(::read(peer, echo, 6), 6);
  // A packet sent in one piece is handed out as asked: header, then body,
  // then what is left, never more than asked for.
  const std::uint8_t packet[14] = {0xAA, 0xAA, 6, 0, 1, 0, 0x5B, 1, 'a', 'b', 'c', 'd', 'e', 'f'};
  ASSERT_EQ(::write(peer, packet, sizeof packet), 14);
  EXPECT_EQ(link.Receive(buffer, 8), 8);
  EXPECT_EQ(buffer[7], 1);
  EXPECT_EQ(link.Receive(buffer, 4), 4);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_EQ(link.Receive(buffer, 8), 2);  // only what has come
  EXPECT_EQ(buffer[1], 'f');
  ::close(peer);
  EXPECT_EQ(link.Receive(buffer, 8), 0);  // the controller closed the connection
  EXPECT_TRUE(link.Close());
  EXPECT_FALSE(link.Close());
}

TEST(TcpAccessTest, NoListenerMeansNoLink) {
  // A port bound but not listening refuses connections, and nobody else can
  // take it while the test holds it.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&local), &length), 0);
  TCPAccess link(htonl(INADDR_LOOPBACK), ntohs(local.sin_port));
  EXPECT_FALSE(link.Open());
  ::close(held);
}

// A loopback listener whose accept queue is full drops further connection
// requests, as a host that does not answer would: nothing leaves the machine.
TEST(TcpAccessTest, ConnectToAPeerThatDoesNotAnswerIsBounded) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof local;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size), 0);
  // Fill the queue: connections that complete and are never accepted.
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    fillers.push_back(fd);
  }
  TCPAccess link(local.sin_addr.s_addr, ntohs(local.sin_port));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Open());
  const auto took = std::chrono::steady_clock::now() - start;
  // The system alone would wait about two minutes; a loaded machine may add
  // a little to the bound, never that much.
  EXPECT_GE(took, kConnectTimeout - std::chrono::milliseconds(10));
  EXPECT_LT(took, kConnectTimeout + std::chrono::seconds(30));
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(SerialAccessTest, OpensAPtyAndCarriesBytes) {
  auto pty = serial::Pty::create();
  ASSERT_TRUE(pty);
  SerialAccess link(pty->path());
  std::uint8_t buffer[16];
  EXPECT_EQ(link.Receive(buffer, 4), kLinkReadFailed);
  EXPECT_EQ(link.Send(buffer, 4), kLinkWriteFailed);
  ASSERT_TRUE(link.Open());
  EXPECT_TRUE(link.IsOpen());
  const std::uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(link.Send(bytes, 3), 3);
  std::uint8_t got[3] = {};
  ASSERT_EQ(::read(pty->master(), got, 3), 3);
  EXPECT_EQ(got[2], 3);
  ASSERT_EQ(::write(pty->master(), bytes, 2), 2);
  ASSERT_TRUE(waitUntilQueued(link, 2));
  // A read with its own time-out ends after the interval with what came.
  EXPECT_EQ(link.ReceiveWithTimeout(buffer, 8, 50), 2);
  // Input waiting before a purge is gone after it.
  ASSERT_EQ(::write(pty->master(), bytes, 3), 3);
  ASSERT_TRUE(waitUntilQueued(link, 3));
  link.Purge();
  EXPECT_EQ(link.ReceiveWithTimeout(buffer, 3, 50), 0);
  EXPECT_TRUE(link.Close());
  EXPECT_FALSE(link.Close());
  EXPECT_FALSE(link.IsOpen());
}

TEST(SerialAccessTest, MissingPortDoesNotOpen) {
  SerialAccess link(std::string("/nonexistent/ttyX"));
  EXPECT_FALSE(link.Open());
  EXPECT_EQ(SerialAccess(7).portName(), "COM7");
}

// Sends every byte straight back.
class EchoDevice : public serial::SimDevice {
 public:
  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override {
    line.send(bytes, wireEnd);
  }
};

serial::CommTimeouts standing(const SerialTimeouts& t) {
  return {t.readInterval, t.readPerByte, t.readConstant, t.writePerByte, t.writeConstant};
}

TEST(SerialAccessTest, StandingConfigurationSurvivesReadsWithTheirOwnTimeout) {
  ASSERT_TRUE(serial::registerSimulator(
      "svc-echo", [](std::string_view, std::string&) { return std::make_unique<EchoDevice>(); }));
  for (const SerialTimeouts& t : {kFileLinkTimeouts, kCfgStudioTimeouts}) {
    SerialAccess link(std::string("sim:svc-echo"), t);
    ASSERT_TRUE(link.Open());
    const serial::LineSettings expectedLine{115200, 8, serial::Parity::None, serial::StopBits::One};
    EXPECT_EQ(link.port()->line(), expectedLine);
    EXPECT_EQ(link.port()->timeouts(), standing(t));
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    std::uint8_t got[4] = {};
    for (int timeout : {0, 50}) {
      ASSERT_EQ(link.Send(bytes, 4), 4);
      EXPECT_EQ(link.ReceiveWithTimeout(got, 4, timeout), 4) << timeout;
      EXPECT_EQ(got[3], 4);
      EXPECT_EQ(link.port()->timeouts(), standing(t)) << timeout;
      EXPECT_EQ(link.port()->line(), expectedLine) << timeout;
    }
    link.Close();
  }
  serial::unregisterSimulator("svc-echo");
}

TEST(LinkFactoryTest, KindsMakeTheirLinks) {
  std::ostringstream out;
  GlobalModemObject modem(out);
  auto tcp = makeLink(1, 0x0100007F, kServicePort, 0, modem);
  const auto* standardPort = dynamic_cast<TCPAccess*>(tcp.get());
  ASSERT_NE(standardPort, nullptr);
  EXPECT_EQ(standardPort->address(), 0x0100007Fu);
  EXPECT_EQ(standardPort->port(), 1200);
  tcp = makeLink(1, 0x0100007F, 4000, 0, modem);
  const auto* otherPort = dynamic_cast<TCPAccess*>(tcp.get());
  ASSERT_NE(otherPort, nullptr);
  EXPECT_EQ(otherPort->port(), 4000);
  auto serial = makeLink(2, 0, kServicePort, 4, modem);
  const auto* serialLink = dynamic_cast<SerialAccess*>(serial.get());
  ASSERT_NE(serialLink, nullptr);
  EXPECT_EQ(serialLink->portName(), "COM4");
  EXPECT_NE(dynamic_cast<ModemAccess*>(makeLink(3, 0, kServicePort, 5, modem).get()), nullptr);
  EXPECT_EQ(modem.portName(), "COM5");
  EXPECT_EQ(makeLink(0, 0, kServicePort, 1, modem), nullptr);
  EXPECT_EQ(makeLink(4, 0, kServicePort, 1, modem), nullptr);
}

}  // namespace
}  // namespace kelm::servicelink
