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

#include "platform/serial/open_port.h"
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

TEST_F(PtyPort, InputQueuedBeforeOpenIsDiscarded) {
  port->close();
  writeAll(pty->master(), {1, 2, 3});
  std::this_thread::sleep_for(20ms);
  OpenResult r = openTermiosPort(pty->path());
  ASSERT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.port->queuedInputBytes().count, 0u);
}

TEST_F(PtyPort, QueuedCountAndPurge) {
  writeAll(pty->master(), {1, 2, 3, 4, 5, 6, 7});
  waitQueued(7);
  EXPECT_EQ(port->queuedInputBytes().count, 7u);
  CommErrors e = port->clearErrors();
  EXPECT_EQ(e.status, Status::Ok);
  EXPECT_EQ(e.inQueue, 7u);
  EXPECT_EQ(e.errors, 0u);  // a pty reports no line errors

  ASSERT_EQ(port->purge(PURGE_TXABORT | PURGE_TXCLEAR), Status::Ok);
  EXPECT_EQ(port->queuedInputBytes().count, 7u) << "purging output must keep input";
  ASSERT_EQ(port->purge(PURGE_RXABORT | PURGE_RXCLEAR), Status::Ok);
  EXPECT_EQ(port->queuedInputBytes().count, 0u);
  ASSERT_EQ(port->setTimeouts({MAXDWORD, 0, 0, 0, 0}), Status::Ok);
  std::uint8_t b[8];
  EXPECT_EQ(port->read(b).status, Status::Timeout);

  // Input that comes after the purge is read as usual.
  writeAll(pty->master(), {9});
  waitQueued(1);
  IoResult r = port->read(b);
  EXPECT_EQ(r.status, Status::Ok);
  ASSERT_EQ(r.count, 1u);
  EXPECT_EQ(b[0], 9);
}

// One read under one COMMTIMEOUTS setting: what was queued before, what the
// device sends during the read (and when), what the read gives and how long
// it may take. Bounds are generous above: the machine is shared.
struct ReadCase {
  const char* name;
  CommTimeouts timeouts;
  std::size_t request;
  Bytes queued;
  Bytes late;  // written by the device after lateDelay
  std::chrono::milliseconds lateDelay;
  Status status;
  std::size_t count;
  std::chrono::milliseconds minTime;
  std::chrono::milliseconds maxTime;
  bool afterEmptyRead = false;  // an earlier read found nothing queued
  bool afterWrite = false;      // a request went out just before
};

class PtyReadTimeouts : public PtyPort, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PtyReadTimeouts, ReturnsWithinBounds) {
  const ReadCase& c = GetParam();
  if (c.afterEmptyRead) {
    ASSERT_EQ(port->setTimeouts({MAXDWORD, 0, 0, 0, 0}), Status::Ok);
    Bytes scratch(4);
    ASSERT_EQ(port->read(scratch).count, 0u);
  }
  if (c.afterWrite) {
    ASSERT_EQ(port->write(Bytes{0x42}).status, Status::Ok);
    EXPECT_EQ(readExactly(pty->master(), 1), Bytes{0x42});
  }
  if (!c.queued.empty()) {
    writeAll(pty->master(), c.queued);
    waitQueued(c.queued.size());
  }
  ASSERT_EQ(port->setTimeouts(c.timeouts), Status::Ok);
  Bytes buffer(c.request);
  // The clock starts before the device does, so late bytes can never seem
  // to arrive sooner than their delay, however slowly the read begins.
  const auto start = SteadyClock::now();
  std::thread device;
  if (!c.late.empty()) {
    device = std::thread([&] {
      std::this_thread::sleep_for(c.lateDelay);
      writeAll(pty->master(), c.late);
    });
  }
  IoResult r = port->read(buffer);
  const auto took = SteadyClock::now() - start;
  if (device.joinable()) device.join();

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.count, c.count);
  EXPECT_GE(took, c.minTime);
  EXPECT_LT(took, c.maxTime);
  Bytes expected = c.queued;
  expected.insert(expected.end(), c.late.begin(), c.late.end());
  expected.resize(std::min(expected.size(), r.count));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.count)), expected);
}

const CommTimeouts kReturnQueued{MAXDWORD, 0, 0, 0, 0};
const CommTimeouts kFirstByte300{MAXDWORD, MAXDWORD, 300, 0, 0};
const CommTimeouts kFirstByte2000{MAXDWORD, MAXDWORD, 2000, 0, 0};

// An "at once" bound sits well below the wait it must not take, so a busy
// machine cannot make these fail.
// clang-format off
const ReadCase kReadCases[] = {
  // name                                   time-outs            ask queued     late     after  status           n  min     max
  {"QueuedModeWithNothingReturnsAtOnce",    kReturnQueued,       16, {},        {},        0ms, Status::Timeout, 0, 0ms,    500ms},
  {"QueuedModeReturnsWhatIsThere",          kReturnQueued,       16, {1, 2, 3}, {},        0ms, Status::Ok,      3, 0ms,    500ms},
  {"FirstByteModeWaitsTheConstant",         kFirstByte300,       16, {},        {},        0ms, Status::Timeout, 0, 300ms,  1500ms},
  {"FirstByteModeReturnsQueuedAtOnce",      kFirstByte2000,      16, {7, 8},    {},        0ms, Status::Ok,      2, 0ms,    1000ms},
  {"FirstByteModeReturnsOnFirstArrival",    kFirstByte2000,      16, {},        {5, 6},   30ms, Status::Ok,      2, 29ms,   1000ms},
  {"TotalConstantEndsAPartialRead",         {0, 0, 300, 0, 0},   10, {1, 2, 3}, {},        0ms, Status::Ok,      3, 300ms,  1500ms},
  {"TotalMultiplierCountsRequestedBytes",   {0, 50, 100, 0, 0},   4, {},        {},        0ms, Status::Timeout, 0, 300ms,  1500ms},
  {"IntervalEndsAReplyThatStops",           {30, 0, 5000, 0, 0}, 10, {},        {1, 2, 3}, 20ms, Status::Ok,      3, 49ms,   2500ms},
  {"NoTimeoutsWaitForEveryByte",            {0, 0, 0, 0, 0},      5, {1, 2},    {3, 4, 5}, 40ms, Status::Ok,      5, 39ms,   3000ms},
  {"CompleteReadReturnsBeforeTimeouts",     {50, 10, 5000, 0, 0}, 3, {},        {4, 5, 6}, 10ms, Status::Ok,      3, 9ms,    2500ms},
  {"FirstByteModeReturnsAShortReadAtOnce",  kFirstByte2000,      16, {1, 2, 3}, {},        0ms, Status::Ok,      3, 0ms,    1000ms},
  // After a read that emptied the queue the port waits before reading: what
  // is queued by then, what comes later and nothing all end the read as before.
  {"EmptiedThenFirstByteTakesQueued",       kFirstByte2000,      16, {7, 8},    {},        0ms, Status::Ok,      2, 0ms,    1000ms, true},
  {"EmptiedThenFirstByteWaitsForArrival",   kFirstByte2000,      16, {},        {5, 6},   30ms, Status::Ok,      2, 29ms,   1000ms, true},
  {"EmptiedThenFirstByteWaitsTheConstant",  kFirstByte300,       16, {},        {},        0ms, Status::Timeout, 0, 300ms,  1500ms, true},
  {"EmptiedThenQueuedModeReturnsAtOnce",    kReturnQueued,       16, {},        {},        0ms, Status::Timeout, 0, 0ms,    500ms,  true},
  {"EmptiedThenTotalConstantEndsAPartial",  {0, 0, 300, 0, 0},   10, {1, 2, 3}, {},        0ms, Status::Ok,      3, 300ms,  1500ms, true},
  {"EmptiedThenNoTimeoutsWaitForEveryByte", {0, 0, 0, 0, 0},      5, {1, 2},    {3, 4, 5}, 40ms, Status::Ok,      5, 39ms,   3000ms, true},
  // After a write the port also waits before reading, and the answer is
  // read the same whether it is queued already, comes later or never.
  {"WrittenThenFirstByteTakesQueued",       kFirstByte2000,      16, {7, 8},    {},        0ms, Status::Ok,      2, 0ms,    1000ms, false, true},
  {"WrittenThenFirstByteWaitsForArrival",   kFirstByte2000,      16, {},        {5, 6},   30ms, Status::Ok,      2, 29ms,   1000ms, false, true},
  {"WrittenThenFirstByteWaitsTheConstant",  kFirstByte300,       16, {},        {},        0ms, Status::Timeout, 0, 300ms,  1500ms, false, true},
  {"WrittenThenQueuedModeReturnsAtOnce",    kReturnQueued,       16, {1, 2},    {},        0ms, Status::Ok,      2, 0ms,    500ms,  false, true},
  {"WrittenThenWholeCountReadsQueuedAndLate", {0, 0, 2000, 0, 0},  5, {1, 2},    {3, 4, 5}, 20ms, Status::Ok,      5, 19ms,   2500ms, false, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, PtyReadTimeouts, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(PtyPort, WriteTotalTimeoutEndsAWriteNobodyReads) {
  // Nobody drains the master, so the pty fills up after some kilobytes.
  ASSERT_EQ(port->setTimeouts({0, 0, 0, 0, 300}), Status::Ok);
  Bytes big(256 * 1024, 0x55);
  const auto start = SteadyClock::now();
  IoResult r = port->write(big);
  const auto took = SteadyClock::now() - start;
  EXPECT_EQ(r.status, Status::Timeout);
  EXPECT_GT(r.count, 0u);
  EXPECT_LT(r.count, big.size());
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(PtyPort, TransmitCharGivesUpWhenOutputIsStuck) {
  // Fill the pty (nobody reads the master), then send one more byte with no
  // write time-outs set: it must not hang.
  ASSERT_EQ(port->setTimeouts({0, 0, 0, 0, 50}), Status::Ok);
  Bytes big(256 * 1024, 0x55);
  ASSERT_EQ(port->write(big).status, Status::Timeout);
  ASSERT_EQ(port->setTimeouts({}), Status::Ok);
  const auto start = SteadyClock::now();
  EXPECT_EQ(port->transmitChar('\r'), Status::Timeout);
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

TEST_F(PtyPort, LineSettings) {
  // Any rate is stored, also non-standard ones.
  for (std::uint32_t baud : {2400u, 115200u, 250000u, 31250u}) {
    LineSettings s{baud, 8, Parity::Even, StopBits::One};
    EXPECT_EQ(port->setLine(s), Status::Ok) << baud;
    EXPECT_EQ(port->line(), s);
  }
  const LineSettings good = port->line();
  const LineSettings impossible[] = {
      {0, 8, Parity::None, StopBits::One},    {9600, 4, Parity::None, StopBits::One},
      {9600, 9, Parity::None, StopBits::One}, {9600, 8, Parity::None, StopBits::OneAndHalf},
      {9600, 5, Parity::None, StopBits::Two}, {9600, 8, static_cast<Parity>(7), StopBits::One},
  };
  for (const LineSettings& s : impossible) {
    EXPECT_EQ(port->setLine(s), Status::InvalidSetting) << checkLineSettings(s);
    EXPECT_EQ(port->line(), good) << "a refused setting leaves the line as it was";
  }
  EXPECT_EQ(port->setLine({1200, 5, Parity::None, StopBits::OneAndHalf}), Status::Ok);
}

TEST_F(PtyPort, ModemLinesAndRs485AreUnsupportedNotFailures) {
  EXPECT_EQ(port->setRts(true), Status::Unsupported);
  EXPECT_EQ(port->setDtr(false), Status::Unsupported);
  EXPECT_EQ(port->escape(EscapeFunction::SETRTS), Status::Unsupported);
  EXPECT_EQ(port->setRs485({true, true, false, 0, 1, false}), Status::Unsupported);
  // The port still works afterwards.
  const std::uint8_t one[1] = {0x42};
  EXPECT_EQ(port->write(one).status, Status::Ok);
  EXPECT_EQ(readExactly(pty->master(), 1), Bytes{0x42});
}

TEST_F(PtyPort, TransmitCharAndDrain) {
  const Bytes frame = {':', '0', '1'};
  ASSERT_EQ(port->write(frame).status, Status::Ok);
  ASSERT_EQ(port->transmitChar('\r'), Status::Ok);
  EXPECT_EQ(port->waitTransmitted(), Status::Ok);
  EXPECT_EQ(readExactly(pty->master(), 4), (Bytes{':', '0', '1', '\r'}));
  // A pty has no UART whose shift register could be asked.
  bool empty = false;
  EXPECT_EQ(port->transmitterEmpty(empty), Status::Unsupported);
}

TEST_F(PtyPort, OpenIsExclusiveAndReportsMissingDevices) {
  OpenResult second = openTermiosPort(pty->path());
  EXPECT_EQ(second.status, Status::Busy);
  EXPECT_EQ(second.port, nullptr);

  OpenResult missing = openTermiosPort(testDir() + "/no-such-tty");
  EXPECT_EQ(missing.status, Status::NotFound);
  EXPECT_EQ(missing.systemError, ENOENT);

  // Closing releases the device for the next user.
  port->close();
  EXPECT_EQ(port->write(Bytes{1}).status, Status::NotOpen);
  OpenResult again = openTermiosPort(pty->path());
  EXPECT_EQ(again.status, Status::Ok);
}

TEST_F(PtyPort, UnpluggedDeviceIsReportedAndCanBeReopened) {
  ASSERT_EQ(port->setTimeouts({0, 0, 2000, 0, 0}), Status::Ok);
  std::thread unplug([&] {
    std::this_thread::sleep_for(30ms);
    pty->closeMaster();
  });
  Bytes buffer(4);
  auto start = SteadyClock::now();
  IoResult r = port->read(buffer);
  unplug.join();
  EXPECT_EQ(r.status, Status::DeviceGone);
  EXPECT_LT(SteadyClock::now() - start, 1000ms) << "a waiting read must notice the hang-up";

  // Reported again at once, without waiting or spinning on the dead descriptor.
  start = SteadyClock::now();
  EXPECT_EQ(port->read(buffer).status, Status::DeviceGone);
  EXPECT_EQ(port->write(Bytes{1}).status, Status::DeviceGone);
  EXPECT_EQ(port->queuedInputBytes().status, Status::DeviceGone);
  EXPECT_LT(SteadyClock::now() - start, 500ms) << "the read time-out is 2000 ms";

  // The device comes back under the same name.
  port->close();
  int error = 0;
  pty = Pty::create(testDir() + "/ttySIM", &error);
  ASSERT_TRUE(pty) << systemErrorText(error);
  OpenResult back = openTermiosPort(pty->path());
  ASSERT_EQ(back.status, Status::Ok);
  ASSERT_EQ(back.port->write(Bytes{0x11, 0x22}).status, Status::Ok);
  EXPECT_EQ(readExactly(pty->master(), 2), (Bytes{0x11, 0x22}));
}

TEST_F(PtyPort, ComNamesOpenThroughTheMap) {
  port->close();
  MemoryPortMapStore store;
  ASSERT_EQ(store.store(7, pty->path()), Status::Ok);
  OpenResult r = openPort("\\\\.\\COM7", store);
  ASSERT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.port->name(), "\\\\.\\COM7");
  ASSERT_EQ(r.port->write(Bytes{0x7E}).status, Status::Ok);
  EXPECT_EQ(readExactly(pty->master(), 1), Bytes{0x7E});

  // Unmapped numbers are the UARTs; one far past any machine's is missing.
  OpenResult missing = openPort("COM250", store);
  EXPECT_EQ(missing.status, Status::NotFound);
}

TEST_F(PtyPort, WriteAfterUnplugReportsDeviceGone) {
  pty->closeMaster();
  IoResult r = port->write(Bytes{1, 2, 3});
  EXPECT_EQ(r.status, Status::DeviceGone);
}

}  // namespace
}  // namespace kelm::serial
