/*
 * Tests SioPort against an in-memory serial port on a virtual clock, so every written byte carries
 * start and end times and every modem-line change is logged as a timed edge. The fixture's opener
 * builds the MemoryPort that SioPort opens and keeps a raw pointer to it, which lets a test read
 * back line settings, timeouts, written bytes and edges after SioPort took ownership. The tests
 * cover open result codes, transmit-line timing in normal, old, automatic-converter and kernel
 * RS-485 modes, failure messages sent to the sink, adapters that never drain, busy-loop
 * calibration and the speed-to-delay table. StalledPort wraps a MemoryPort to fake an output queue
 * or transmitter that never reports empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/sysobj/event.h"
#include "platform/sysobj/virtual_clock.h"
#include "rs485opc/poll/line_speed.h"
#include "rs485opc/poll/sio_port.h"
#include "rs485opc/poll/tests/recording_sink.h"

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;
using serial::MemoryPort;
using serial::ModemLine;

// Opens SioPort on an in-memory port that the test keeps a pointer to.
class SioFixture : public ::testing::Test {
 protected:
  // Each call of the returned opener replaces `memory` with the port it just built, so `memory`
  // always points at the port of the most recent open and is null before any open. `openedName`
  // keeps the name SioPort asked for.
  PortOpener opener(bool modemLines = true, bool rs485 = false) {
    return [this, modemLines, rs485](const std::string& name) {
      openedName = name;
      auto port = std::make_unique<MemoryPort>(clock, name);
      port->setModemLinesSupported(modemLines);
      port->setRs485Supported(rs485);
      memory = port.get();
      return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
    };
  }

  static SioSettings settingsAt(int speedIndex) {
    SioSettings s;
    // Line index 4 is opened under the name ending in COM5, as the open test checks, so the port
    // number is the index plus one.
    s.lineIndex = 4;
    s.speedIndex = speedIndex;
    return s;
  }

  sysobj::VirtualClock clock;
  RecordingSink sink;
  MemoryPort* memory = nullptr;
  std::string openedName;
};

// The frame ends in a carriage return, which normal mode sends on its own after the other
// characters have left the port.
const std::string kFrame = "#HGHGONOKVKHN\r";

TEST_F(SioFixture, OpenResultsAndLineSettings) {
  struct Case {
    int speed, parity, stop, dataBits, expected;
  };
  // Each row is speed, parity, stop-bit and data-bit indices and the expected result: speed 9 or
  // -1 and parity 3 give kBadState, data-bit index 5 gives kBadDataBits, and stop-bit indices 1
  // and 3 give kCannotSetState.
  const Case cases[] = {
      {2, 0, 0, 1, SioPort::kOpened},         {9, 0, 0, 1, SioPort::kBadState},
      {-1, 0, 0, 1, SioPort::kBadState},      {2, 3, 0, 1, SioPort::kBadState},
      {2, 0, 0, 5, SioPort::kBadDataBits},    {2, 0, 1, 1, SioPort::kCannotSetState},
      {2, 0, 3, 1, SioPort::kCannotSetState},
  };
  for (const auto& c : cases) {
    // A fresh SioPort and a fresh MemoryPort for every row, so no case sees the state of the one
    // before.
    SioPort sio(clock, sink, opener());
    SioSettings s = settingsAt(c.speed);
    s.parityIndex = c.parity;
    s.stopBitsIndex = c.stop;
    s.dataBitsIndex = c.dataBits;
    EXPECT_EQ(sio.open(s), c.expected)
        << c.speed << " " << c.parity << " " << c.stop << " " << c.dataBits;
    EXPECT_EQ(sio.isOpen(), c.expected == SioPort::kOpened);
  }

  // Speed index 8 becomes 115200 baud, data-bit index 0 seven bits, parity index 1 even parity and
  // stop-bit index 2 two stop bits.
  SioPort sio(clock, sink, opener());
  SioSettings s = settingsAt(8);
  s.dataBitsIndex = 0;
  s.parityIndex = 1;
  s.stopBitsIndex = 2;
  ASSERT_EQ(sio.open(s), SioPort::kOpened);
  EXPECT_EQ(openedName, "\\\\.\\COM5");
  EXPECT_EQ(memory->line().baud, 115200u);
  EXPECT_EQ(memory->line().dataBits, 7);
  EXPECT_EQ(memory->line().parity, serial::Parity::Even);
  EXPECT_EQ(memory->line().stopBits, serial::StopBits::Two);
  EXPECT_EQ(memory->timeouts(), (serial::CommTimeouts{20, 20, 250, 20, 20}));

  // An opener that reports not-found with system error 2 and no port makes open return
  // kCannotOpen.
  SioPort missing(clock, sink, [](const std::string&) {
    return serial::OpenResult{serial::Status::NotFound, 2, nullptr};
  });
  EXPECT_EQ(missing.open(settingsAt(2)), SioPort::kCannotOpen);
}

// Normal mode: the line goes on before the first character, the carriage
// return is sent alone after the rest has left, and the line drops the
// post-transmission delay after it was handed over, never cutting it off.
TEST_F(SioFixture, NormalModeTimesTheTransmitLine) {
  struct Case {
    int speedIndex;
    int transmCtrl;
  };
  // transmCtrl 1 selects DTR as the transmit line and 0 selects RTS; the speeds give delays of 6,
  // 2, 1 and 1 ms.
  for (const Case c : {Case{1, 0}, Case{2, 0}, Case{4, 1}, Case{8, 0}}) {
    SioPort sio(clock, sink, opener());
    SioSettings s = settingsAt(c.speedIndex);
    s.transmCtrl = c.transmCtrl;
    ASSERT_EQ(sio.open(s), SioPort::kOpened);
    ASSERT_FALSE(sio.usesOldMode());
    // Clearing the record drops the writes and edges made while opening, so exactly two edges are
    // expected from the frame.
    memory->clearRecord();
    ASSERT_TRUE(sio.transmitFrame(kFrame));

    const auto bytes = memory->written();
    ASSERT_EQ(memory->writtenBytes(), std::vector<std::uint8_t>(kFrame.begin(), kFrame.end()));
    const auto edges = memory->edges();
    const ModemLine line = c.transmCtrl == 1 ? ModemLine::Dtr : ModemLine::Rts;
    ASSERT_EQ(edges.size(), 2u) << c.speedIndex;
    EXPECT_EQ(edges[0].line, line);
    EXPECT_TRUE(edges[0].on);
    EXPECT_FALSE(edges[1].on);
    EXPECT_LE(edges[0].at, bytes.front().start);
    const auto& cr = bytes.back();
    EXPECT_GE(cr.start, bytes[bytes.size() - 2].end) << "carriage return after the rest left";
    // For speed index 2 the delay is 2 ms, so the line must drop exactly 2 ms after the carriage
    // return started.
    const auto delay =
        std::chrono::milliseconds(postTransmissionDelayMs(*baudOfSpeedIndex(c.speedIndex)));
    EXPECT_EQ(edges[1].at, cr.start + delay);
    EXPECT_GE(edges[1].at, cr.end) << "the line must not drop inside the carriage return";
  }
}

TEST_F(SioFixture, OldModeAtTwoThousandFourHundredEvenWhenNotConfigured) {
  SioPort sio(clock, sink, opener());
  ASSERT_EQ(sio.open(settingsAt(0)), SioPort::kOpened);
  EXPECT_TRUE(sio.usesOldMode());
  EXPECT_FALSE(sio.kernelRs485());
  std::vector<int> loops;
  // The recorder replaces the real busy loop; for the 14-character frame 15 loops are expected.
  sio.setBusyLoop([&](int n) { loops.push_back(n); });
  memory->clearRecord();
  ASSERT_TRUE(sio.transmitFrame(kFrame));
  EXPECT_EQ(memory->writtenBytes().size(), kFrame.size());
  // One start loop, then one loop after each character.
  EXPECT_EQ(loops.size(), kFrame.size() + 1);
  ASSERT_EQ(memory->edges().size(), 2u);
}

TEST_F(SioFixture, AutomaticConverterNeverTouchesTheLineNorCalibrates) {
  SioPort sio(clock, sink, opener());
  SioSettings s = settingsAt(0);
  s.auto485 = true;
  ASSERT_EQ(sio.open(s), SioPort::kOpened);
  memory->clearRecord();
  ASSERT_TRUE(sio.transmitFrame(kFrame));
  EXPECT_EQ(memory->writtenBytes().size(), kFrame.size());
  EXPECT_TRUE(memory->edges().empty());
  // Calibration with an automatic converter leaves both loop counts at -1 and writes one sink
  // line, with no line edges.
  sio.calibrate();
  EXPECT_EQ(sio.magic1(), -1);
  EXPECT_EQ(sio.magic2(), -1);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].first, "!setMagic!");
  EXPECT_TRUE(memory->edges().empty());
}

TEST_F(SioFixture, KernelRs485ModeLeavesTheLineToTheDriver) {
  // The second argument makes the in-memory port accept RS-485 settings, which SioPort then uses
  // instead of switching RTS itself.
  SioPort sio(clock, sink, opener(true, true));
  ASSERT_EQ(sio.open(settingsAt(2)), SioPort::kOpened);
  EXPECT_TRUE(sio.kernelRs485());
  memory->clearRecord();
  ASSERT_TRUE(sio.transmitFrame(kFrame));
  EXPECT_EQ(memory->writtenBytes().size(), kFrame.size());
  const auto edges = memory->edges();
  ASSERT_EQ(edges.size(), 2u);
  // Here the drop coincides with the end of the last byte, with no post-transmission delay added.
  EXPECT_EQ(edges[1].at, memory->written().back().end) << "the driver drops RTS after the last bit";

  SioPort dtr(clock, sink, opener(true, true));
  SioSettings s = settingsAt(2);
  s.transmCtrl = 1;
  ASSERT_EQ(dtr.open(s), SioPort::kOpened);
  // Even though the port supports RS-485 settings, selecting DTR keeps SioPort switching the line
  // itself.
  EXPECT_FALSE(dtr.kernelRs485()) << "the kernel switches RTS only";
}

TEST_F(SioFixture, WithoutModemLinesFramesStillGoOut) {
  SioPort sio(clock, sink, opener(false));
  ASSERT_EQ(sio.open(settingsAt(2)), SioPort::kOpened);
  ASSERT_TRUE(sio.transmitFrame(kFrame));
  EXPECT_EQ(memory->writtenBytes().size(), kFrame.size());
}

TEST_F(SioFixture, FailuresAreReportedWithTheStepName) {
  SioPort sio(clock, sink, opener());
  ASSERT_EQ(sio.open(settingsAt(2)), SioPort::kOpened);
  // After unplugging, SioPort reports the failure through the sink; the check uses rfind at
  // position 0 as a prefix test and also requires the kAllDataKey key.
  memory->unplug();
  EXPECT_FALSE(sio.transmitFrame(kFrame));
  ASSERT_FALSE(sink.lines.empty());
  EXPECT_EQ(sink.lines.back().first.rfind("Win32 - Ошибка в процедуре ClearCommError2 ={", 0), 0u)
      << sink.lines.back().first;
  EXPECT_EQ(sink.lines.back().second, kAllDataKey);
}

// An adapter that holds its output back: its queue, its shift register or
// both never empty, and its blocking drain does not come back by itself.
class StalledPort final : public serial::SerialPort {
 public:
  struct Stall {
    bool queue = false;          // the output queue never empties
    bool shiftRegister = false;  // the transmitter never reports empty
  };
  StalledPort(std::unique_ptr<MemoryPort> inner, Stall stall)
      : inner_(std::move(inner)), stall_(stall) {}
  // Releasing on destruction wakes any thread still inside waitTransmitted before the event is
  // destroyed.
  ~StalledPort() override { release(); }
  void release() { released_.set(); }
  bool drainEntered() const { return drainEntered_; }

  const std::string& name() const override { return inner_->name(); }
  bool isOpen() const override { return inner_->isOpen(); }
  void close() override { inner_->close(); }
  serial::Status setLine(const serial::LineSettings& l) override { return inner_->setLine(l); }
  serial::LineSettings line() const override { return inner_->line(); }
  serial::Status setTimeouts(const serial::CommTimeouts& t) override {
    return inner_->setTimeouts(t);
  }
  serial::CommTimeouts timeouts() const override { return inner_->timeouts(); }
  serial::IoResult read(std::span<std::uint8_t> b) override { return inner_->read(b); }
  serial::IoResult write(std::span<const std::uint8_t> d) override { return inner_->write(d); }
  serial::Status purge(unsigned flags) override { return inner_->purge(flags); }
  serial::CommErrors clearErrors() override {
    serial::CommErrors e = inner_->clearErrors();
    // Forcing outQueue to 1 makes the output queue look non-empty on every error query.
    if (stall_.queue) e.outQueue = 1;
    return e;
  }
  serial::IoResult queuedInputBytes() override { return inner_->queuedInputBytes(); }
  serial::Status setRts(bool on) override { return inner_->setRts(on); }
  serial::Status setDtr(bool on) override { return inner_->setDtr(on); }
  serial::Status transmitChar(std::uint8_t c) override { return inner_->transmitChar(c); }
  // Comes back only when the test releases it (or after a long real-time
  // limit, so that code that waits here fails the test instead of hanging it).
  serial::Status waitTransmitted() override {
    drainEntered_ = true;
    // The result of the wait is ignored; the drain reports success whether it was released or
    // timed out.
    released_.waitFor(std::chrono::seconds(20));
    return serial::Status::Ok;
  }
  serial::Status transmitterEmpty(bool& empty) override {
    const serial::Status st = inner_->transmitterEmpty(empty);
    if (stall_.shiftRegister) empty = false;
    return st;
  }
  serial::Status setRs485(const serial::Rs485Settings&) override {
    // Refusing RS-485 settings keeps SioPort switching the transmit line itself with this adapter.
    return serial::Status::Unsupported;
  }
  int lastSystemError() const override { return 0; }

 private:
  std::unique_ptr<MemoryPort> inner_;
  Stall stall_;
  // Set on entry to waitTransmitted so the test can tell whether the blocking drain was ever
  // called.
  std::atomic<bool> drainEntered_{false};
  sysobj::Event released_;
};

// Whatever the adapter holds back, the transmission ends after half a second
// on the clock with the step named, and the blocking drain is never used.
TEST_F(SioFixture, AStalledAdapterEndsTheTransmissionAfterHalfASecond) {
  struct Case {
    const char* what;
    StalledPort::Stall stall;
  };
  // Each row stalls the queue, the transmitter, or both.
  const Case cases[] = {
      {"queue", {true, false}},
      {"shift register", {false, true}},
      {"both", {true, true}},
  };
  for (const Case& c : cases) {
    StalledPort* stalled = nullptr;
    SioPort sio(clock, sink, [&](const std::string& name) {
      auto port = std::make_unique<StalledPort>(std::make_unique<MemoryPort>(clock, name), c.stall);
      stalled = port.get();
      return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
    });
    ASSERT_EQ(sio.open(settingsAt(2)), SioPort::kOpened) << c.what;
    sink.lines.clear();
    // Taken after open, so only the transmission's time on the virtual clock is measured.
    const auto before = clock.now();
    EXPECT_FALSE(sio.transmitFrame(kFrame)) << c.what;
    EXPECT_FALSE(stalled->drainEntered()) << c.what;
    // Released before the checks so that nothing stays blocked in the drain if an assertion ends
    // the case early.
    stalled->release();
    // The window of 500 to 600 ms on the virtual clock accepts the half-second limit plus the
    // frame's own sending time.
    EXPECT_GE(clock.now() - before, 500ms) << c.what;
    EXPECT_LT(clock.now() - before, 600ms) << c.what;
    ASSERT_FALSE(sink.lines.empty()) << c.what;
    EXPECT_EQ(sink.lines.back().first.rfind("Win32 - Ошибка в процедуре WaitCommEvent ={", 0), 0u)
        << sink.lines.back().first;
  }
}

// An adapter whose kernel drain would hang although its output has left:
// the frame goes out and the poll thread never enters that wait.
TEST_F(SioFixture, ATransmissionNeverWaitsInTheBlockingDrain) {
  StalledPort* stalled = nullptr;
  SioPort sio(clock, sink, [&](const std::string& name) {
    auto port = std::make_unique<StalledPort>(std::make_unique<MemoryPort>(clock, name),
                                              StalledPort::Stall{});
    stalled = port.get();
    return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
  });
  ASSERT_EQ(sio.open(settingsAt(2)), SioPort::kOpened);
  const auto before = clock.now();
  EXPECT_TRUE(sio.transmitFrame(kFrame));
  EXPECT_FALSE(stalled->drainEntered());
  stalled->release();
  EXPECT_LT(clock.now() - before, 500ms);
}

TEST_F(SioFixture, CalibrationFindsTheLoopCountsOnTheClock) {
  SioPort sio(clock, sink, opener());
  SioSettings s = settingsAt(2);
  // oldMode forces busy-loop timing at a speed that would otherwise use normal mode.
  s.oldMode = true;
  ASSERT_EQ(sio.open(s), SioPort::kOpened);
  // One iteration takes one nanosecond.
  sio.setBusyLoop([&](int n) { clock.advance(std::chrono::nanoseconds(n)); });
  sio.calibrate();
  // Start loop: over 1.175 ms twice in a row first at 1,185,000, then halved.
  EXPECT_EQ(sio.magic1(), 592500);
  // Character loop at 9600 baud: threshold 1.44 ms.
  EXPECT_EQ(sio.magic2(), 1450000);
}

// Slower speeds get longer delays: 25 ms at index 0, 6 at 1, 2 at indices 2 and 3, and 1 ms from
// index 4 up; index 9 has no baud rate.
TEST(LineSpeed, PostTransmissionDelays) {
  const std::pair<int, int> expected[] = {{0, 25}, {1, 6}, {2, 2}, {3, 2},
                                          {4, 1},  {5, 1}, {6, 1}, {8, 1}};
  for (auto [index, ms] : expected)
    EXPECT_EQ(postTransmissionDelayMs(*baudOfSpeedIndex(index)), ms);
  EXPECT_FALSE(baudOfSpeedIndex(9).has_value());
}

}  // namespace
}  // namespace kelm::rs485
