// The termios backend against a pty whose master plays the device.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial/pty.h"
#include "platform/serial/termios_port.h"

namespace kelm::serial {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

std::string testDir() {
  const char* dir = std::getenv("KELM_TEST_TMP");
  return dir ? dir : "/tmp";
}

void writeAll(int fd, const Bytes& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

Bytes readExactly(int fd, std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    pty = Pty::create(testDir() + "/ttySIM", &error);
    ASSERT_TRUE(pty) << systemErrorText(error);
    OpenResult r = openTermiosPort(pty->path(), "COM7");
    ASSERT_EQ(r.status, Status::Ok) << systemErrorText(r.systemError);
    port = std::move(r.port);
  }

  // Waits until the port's input queue holds n bytes (data crossing a pty
  // is delivered by a kernel worker, not at once).
  void waitQueued(std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (port->queuedInputBytes().count >= n) return;
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "input never reached " << n << " bytes";
  }

  std::optional<Pty> pty;
  std::unique_ptr<SerialPort> port;
};

TEST_F(PtyPort, CarriesBytesBothWaysUnchanged) {
  // Every byte value, including CR, LF, XON/XOFF and ^C, passes raw.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

  ASSERT_EQ(port->write(all).status, Status::Ok);
  EXPECT_EQ(readExactly(pty->master(), all.size()), all);

  writeAll(pty->master(), all);
  ASSERT_EQ(port->setTimeouts({0, 0, 2000, 0, 0}), Status::Ok);
  Bytes got(all.size());
  std::size_t n = 0;
  while (n < got.size()) {
    IoResult r = port->read(std::span(got).subspan(n));
    ASSERT_EQ(r.status, Status::Ok);
    n += r.count;
  }
  EXPECT_EQ(got, all);
  EXPECT_EQ(port->name(), "COM7");
}

}  // namespace
}  // namespace kelm::serial
