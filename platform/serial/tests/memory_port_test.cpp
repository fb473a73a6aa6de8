// The in-memory port on virtual time: wire timing, modem-line edges, the
// Win32 read time-outs to the nanosecond, and a device on the other end.
#include <gtest/gtest.h>

#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"

namespace kelm::serial {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TimePoint = MemoryPort::TimePoint;
using std::chrono::nanoseconds;

// Fixture shared by the tests: a virtual clock that moves only when a test moves it, so every time
// below is exact, and a port named "COM2" on that clock. t0 is read once at construction, and
// every expected time is an offset from it.
class MemoryPortTest : public ::testing::Test {
 protected:
  sysobj::VirtualClock clock;
  MemoryPort port{clock, "COM2"};
  TimePoint t0 = clock.now();
};

// Character time = (start + data + parity + stop) bits / baud, rounded to
// the nanosecond.
struct FrameCase {
  LineSettings line;
  // Expected time for one frame under `line`. For 9600 8N1 that is 10 bits / 9600 = 1'041'666.67
  // ns, rounded to 1'041'667 ns.
  nanoseconds charTime;
};

class WireTiming : public MemoryPortTest, public ::testing::WithParamInterface<FrameCase> {};

// Three bytes are written at t0 and go out back to back. Two more, written half a character later,
// start only when byte 3 ends. So byte i (from 0) occupies [t0 + i·ct, t0 + (i+1)·ct], and the
// output is idle at t0 + 5·ct.
TEST_P(WireTiming, EachByteLeavesTheWireOneCharacterAfterThePrevious) {
  const FrameCase& c = GetParam();
  ASSERT_EQ(port.setLine(c.line), Status::Ok);
  EXPECT_EQ(characterTime(c.line), c.charTime);

  ASSERT_EQ(port.write(Bytes{1, 2, 3}).status, Status::Ok);
  clock.advance(c.charTime / 2);
  // Written while the first is on the wire: it queues behind the others.
  ASSERT_EQ(port.write(Bytes{4, 5}).status, Status::Ok);

  const auto wire = port.written();
  ASSERT_EQ(wire.size(), 5u);
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    EXPECT_EQ(wire[i].value, i + 1);
    EXPECT_EQ(wire[i].start, t0 + c.charTime * n) << i;
    EXPECT_EQ(wire[i].end, t0 + c.charTime * (n + 1)) << i;
  }
  EXPECT_EQ(port.outputIdleAt(), t0 + c.charTime * 5);

  // After an idle gap the next byte starts when it is written.
  clock.advanceTo(t0 + 1s);
  ASSERT_EQ(port.write(Bytes{6}).status, Status::Ok);
  EXPECT_EQ(port.written().back().start, t0 + 1s);
  EXPECT_EQ(port.written().back().end, t0 + 1s + c.charTime);
}

// Even parity or a second stop bit each add one bit: 11 / 9600 gives 1'145'833 ns. 115200 8N1 is
// 10 / 115200 = 86'806 ns. 2400 7O2 is 1+7+1+2 = 11 bits = 4'583'333 ns. 1200 5N1.5 is 7.5 bits =
// 6'250'000 ns exactly. 250000 8N1 is 40 µs.
INSTANTIATE_TEST_SUITE_P(
    Frames, WireTiming,
    ::testing::Values(FrameCase{{9600, 8, Parity::None, StopBits::One}, 1'041'667ns},
                      FrameCase{{9600, 8, Parity::Even, StopBits::One}, 1'145'833ns},
                      FrameCase{{9600, 8, Parity::None, StopBits::Two}, 1'145'833ns},
                      FrameCase{{115200, 8, Parity::None, StopBits::One}, 86'806ns},
                      FrameCase{{2400, 7, Parity::Odd, StopBits::Two}, 4'583'333ns},
                      FrameCase{{1200, 5, Parity::None, StopBits::OneAndHalf}, 6'250'000ns},
                      FrameCase{{250000, 8, Parity::None, StopBits::One}, 40'000ns}));

// Asked without waiting: the transmitter is busy until the last stop bit of
// the last byte written, and empty from then on.
TEST_F(MemoryPortTest, TransmitterEmptyTurnsTrueAtTheLastStopBit) {
  ASSERT_EQ(port.setLine({9600, 8, Parity::None, StopBits::One}), Status::Ok);
  ASSERT_EQ(port.write(Bytes{1, 2, 3}).status, Status::Ok);
  // Three bytes at 9600 8N1 end at 3 × 1'041'667 = 3'125'001 ns, so the last busy instant is one
  // nanosecond before that.
  const nanoseconds character = 1'041'667ns;
  const struct {
    nanoseconds at;
    bool empty;
  } cases[] = {
      {0ns, false},          {character, false}, {3 * character - 1ns, false},
      {3 * character, true}, {1s, true},
  };
  for (const auto& c : cases) {
    clock.advanceTo(t0 + c.at);
    // The flag starts as the opposite of the expected answer, so the check fails if
    // transmitterEmpty returns Ok without writing its out-parameter.
    bool empty = !c.empty;
    ASSERT_EQ(port.transmitterEmpty(empty), Status::Ok) << c.at.count();
    EXPECT_EQ(empty, c.empty) << c.at.count();
  }
  // After close the query fails with NotOpen instead of reporting a state.
  port.close();
  bool empty = false;
  EXPECT_EQ(port.transmitterEmpty(empty), Status::NotOpen);
}

TEST_F(MemoryPortTest, SwitchedTransmissionReleasesTheLineAtTheLastStopBit) {
  // RTS up, frame out, wait for the wire, RTS down: 8 bytes at 9600 8N1
  // hold the transmitter for exactly 8 character times.
  ASSERT_EQ(port.setLine({9600, 8, Parity::None, StopBits::One}), Status::Ok);
  ASSERT_EQ(port.setRts(true), Status::Ok);
  ASSERT_EQ(port.write(Bytes{1, 3, 0, 0, 0, 10, 0xC5, 0xCD}).status, Status::Ok);
  // On virtual time, waitTransmitted moves the clock to the end of the last stop bit. That is why
  // the falling RTS edge below lands exactly on written().back().end.
  ASSERT_EQ(port.waitTransmitted(), Status::Ok);
  ASSERT_EQ(port.setRts(false), Status::Ok);

  const auto edges = port.edges();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].line == ModemLine::Rts && edges[0].on && edges[0].at == t0);
  EXPECT_TRUE(edges[1].line == ModemLine::Rts && !edges[1].on);
  EXPECT_EQ(edges[1].at, port.written().back().end);
  // 8 × 1'041'667 ns = 8'333'336 ns between the rising and falling edge.
  EXPECT_EQ(edges[1].at - edges[0].at, 8 * 1'041'667ns);
}

TEST_F(MemoryPortTest, ModemLineEdgesCarryTheirTimesAndRepeatsAreNoEdges) {
  ASSERT_EQ(port.setDtr(true), Status::Ok);
  clock.sleepFor(20ms);
  ASSERT_EQ(port.setDtr(true), Status::Ok);  // already on: no edge
  ASSERT_EQ(port.setDtr(false), Status::Ok);
  clock.sleepFor(20ms);
  // escape with SETRTS and CLRRTS records edges on RTS just as setRts does. No time passes between
  // the two calls, so both edges carry t0 + 40 ms.
  ASSERT_EQ(port.escape(EscapeFunction::SETRTS), Status::Ok);
  ASSERT_EQ(port.escape(EscapeFunction::CLRRTS), Status::Ok);

  const auto edges = port.edges();
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_TRUE(edges[0].line == ModemLine::Dtr && edges[0].on && edges[0].at == t0);
  EXPECT_TRUE(edges[1].line == ModemLine::Dtr && !edges[1].on && edges[1].at == t0 + 20ms);
  EXPECT_TRUE(edges[2].line == ModemLine::Rts && edges[2].on && edges[2].at == t0 + 40ms);
  EXPECT_TRUE(edges[3].line == ModemLine::Rts && !edges[3].on && edges[3].at == t0 + 40ms);
  EXPECT_FALSE(port.rts());
  EXPECT_FALSE(port.dtr());

  // Standing in for a pty: no modem lines at all.
  port.setModemLinesSupported(false);
  // With modem lines switched off the call is refused and no edge is recorded, so the count stays
  // at four.
  EXPECT_EQ(port.setRts(true), Status::Unsupported);
  EXPECT_EQ(port.edges().size(), 4u);
}

TEST_F(MemoryPortTest, TransmitCharGoesAheadOfBytesNotYetStarted) {
  const nanoseconds ct = characterTime(port.line());
  ASSERT_EQ(port.write(Bytes{'a', 'b', 'c', 'd'}).status, Status::Ok);
  clock.advance(ct + ct / 2);  // 'b' is on the wire
  // The character goes in after the byte already on the wire and ahead of 'c' and 'd', which each
  // move back one character. The wire stays gap-free, so the i-th byte still ends at t0 +
  // (i+1)·ct.
  ASSERT_EQ(port.transmitChar('X'), Status::Ok);
  EXPECT_EQ(port.writtenBytes(), (Bytes{'a', 'b', 'X', 'c', 'd'}));
  const auto wire = port.written();
  for (std::size_t i = 0; i < wire.size(); ++i)
    EXPECT_EQ(wire[i].end, t0 + ct * static_cast<std::int64_t>(i + 1)) << i;

  // With nothing pending it simply goes next.
  clock.advanceTo(port.outputIdleAt() + 1ms);
  const TimePoint now = clock.now();
  ASSERT_EQ(port.transmitChar('\r'), Status::Ok);
  // With the output idle, the character starts at the call time, 1 ms after outputIdleAt, not at
  // outputIdleAt.
  EXPECT_EQ(port.written().back().start, now);
}

TEST_F(MemoryPortTest, PurgeDropsUnsentOutputAndArrivedInput) {
  const nanoseconds ct = characterTime(port.line());
  ASSERT_EQ(port.write(Bytes{1, 2, 3, 4}).status, Status::Ok);
  port.deliver(Bytes{9, 9}, t0);
  // At 2.5 ct, bytes 1 and 2 have left and byte 3 is mid-wire. The two delivered bytes were sent
  // from t0, so both arrived by 2 ct.
  clock.advance(ct * 2 + ct / 2);  // byte 3 is on the wire, 2 bytes arrived
  EXPECT_EQ(port.queuedInputBytes().count, 2u);
  CommErrors e = port.clearErrors();
  EXPECT_EQ(e.inQueue, 2u);
  EXPECT_EQ(e.outQueue, 2u);  // bytes 3 and 4 have not left

  // A byte already started is not cut off. Byte 3 stays in the wire record and the output stays
  // busy until its stop bit at 3 ct. Only byte 4 is dropped, together with both received bytes.
  ASSERT_EQ(port.purge(PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR), Status::Ok);
  EXPECT_EQ(port.writtenBytes(), (Bytes{1, 2, 3}));  // 3 had started
  EXPECT_EQ(port.queuedInputBytes().count, 0u);
  EXPECT_EQ(port.outputIdleAt(), t0 + ct * 3);
}

TEST_F(MemoryPortTest, LineErrorsAreReportedOnce) {
  port.injectErrors(CE_FRAME);
  port.injectErrors(CE_RXPARITY);
  // Injected flags accumulate by OR until read. clearErrors returns them and resets them, so the
  // second call sees none.
  EXPECT_EQ(port.clearErrors().errors, CE_FRAME | CE_RXPARITY);
  EXPECT_EQ(port.clearErrors().errors, 0u);
}

// Reads on virtual time end exactly when the Win32 rules say.
struct VirtualReadCase {
  const char* name;
  CommTimeouts timeouts;
  std::size_t request;
  std::vector<std::pair<nanoseconds, Bytes>> replies;  // start times after t0
  Status status;
  std::size_t count;
  // Virtual time from t0 at which read must return; read moves the clock itself.
  nanoseconds returnsAfter;
};

class VirtualReads : public MemoryPortTest,
                     public ::testing::WithParamInterface<VirtualReadCase> {};

TEST_P(VirtualReads, EndExactlyOnTime) {
  const VirtualReadCase& c = GetParam();
  // 115200 8N1 would give awkward numbers; 100000 baud 8N1 makes a
  // character exactly 100 microseconds.
  ASSERT_EQ(port.setLine({100000, 8, Parity::None, StopBits::One}), Status::Ok);
  ASSERT_EQ(port.setTimeouts(c.timeouts), Status::Ok);
  // Deliveries are scheduled before the read starts. At 100000 baud each byte becomes readable 100
  // µs after its start.
  for (const auto& [at, bytes] : c.replies) port.deliver(bytes, t0 + at);
  Bytes buffer(c.request);
  IoResult r = port.read(buffer);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.count, c.count);
  EXPECT_EQ(clock.now() - t0, c.returnsAfter);
}

// Time-outs are listed as interval, total multiplier, total constant, then the two write fields,
// in ms. QueuedMode: the byte at 1 ms is not there yet, so Timeout at once. FirstByte: the first
// byte is complete at 5.1 ms and returned alone. Total: 2 × 5 + 10 = 20 ms, keeping the 2 bytes
// that came. Interval: bytes end at 1.1 and 1.2 ms, and 3 ms of silence ends the read at 4.2 ms.
// GapShorter: the 1.8 ms gap is allowed, and the third byte fills the request at 3.1 ms.
// HugeTotal: 1.2 + 10 ms. All zero: waits until full at 500.2 ms.
INSTANTIATE_TEST_SUITE_P(
    Modes, VirtualReads,
    ::testing::Values(VirtualReadCase{"QueuedModeNeverWaits",
                                      {MAXDWORD, 0, 0, 0, 0},
                                      8,
                                      {{1ms, {1}}},
                                      Status::Timeout,
                                      0,
                                      0ns},
                      VirtualReadCase{"FirstByteModeWaitsForTheFirstByteOnly",
                                      {MAXDWORD, MAXDWORD, 50, 0, 0},
                                      8,
                                      {{5ms, {1, 2, 3}}},
                                      Status::Ok,
                                      1,
                                      5'100'000ns},
                      VirtualReadCase{"FirstByteModeTimesOut",
                                      {MAXDWORD, MAXDWORD, 50, 0, 0},
                                      8,
                                      {{60ms, {1}}},
                                      Status::Timeout,
                                      0,
                                      50ms},
                      VirtualReadCase{"TotalTimeoutIsMultiplierTimesCountPlusConstant",
                                      {0, 2, 10, 0, 0},
                                      5,
                                      {{1ms, {1, 2}}},
                                      Status::Ok,
                                      2,
                                      20ms},
                      VirtualReadCase{"IntervalRunsFromTheLastByte",
                                      {3, 0, 100, 0, 0},
                                      8,
                                      {{1ms, {1, 2}}, {10ms, {3}}},
                                      Status::Ok,
                                      2,
                                      4'200'000ns},
                      VirtualReadCase{"GapShorterThanIntervalKeepsReading",
                                      {3, 0, 100, 0, 0},
                                      3,
                                      {{1ms, {1, 2}}, {3ms, {3}}},
                                      Status::Ok,
                                      3,
                                      3'100'000ns},
                      // MAXDWORD times a big request is beyond any clock: the interval rules.
                      VirtualReadCase{"HugeTotalDoesNotOverflow",
                                      {10, MAXDWORD, 0, 0, 0},
                                      4096,
                                      {{1ms, {1, 2}}},
                                      Status::Ok,
                                      2,
                                      11'200'000ns},
                      VirtualReadCase{"NoTimeoutsReadEverything",
                                      {0, 0, 0, 0, 0},
                                      3,
                                      {{1ms, {1}}, {500ms, {2, 3}}},
                                      Status::Ok,
                                      3,
                                      500'200'000ns}),
    [](const ::testing::TestParamInfo<VirtualReadCase>& p) { return std::string(p.param.name); });

TEST_F(MemoryPortTest, KernelRs485ModeSwitchesRtsAroundEachTransmission) {
  // RS485 is refused until the port is told the driver supports it. With these settings RTS rises
  // at the write, the first byte starts 1 ms later, and RTS falls 2 ms after the last stop bit.
  EXPECT_EQ(port.setRs485({true, true, false, 1, 2, false}), Status::Unsupported);
  port.setRs485Supported(true);
  ASSERT_EQ(port.setRs485({true, true, false, 1, 2, false}), Status::Ok);
  const nanoseconds ct = characterTime(port.line());

  ASSERT_EQ(port.write(Bytes{1, 2}).status, Status::Ok);
  // The third byte is written while the first two are still pending, so it joins the same
  // transmission: one rise and one fall, not two pairs.
  ASSERT_EQ(port.write(Bytes{3}).status, Status::Ok);  // extends the same transmission
  const auto wire = port.written();
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[0].start, t0 + 1ms);
  const auto edges = port.edges();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].on && edges[0].at == t0);
  // 1 ms lead, plus 3 characters, plus a 2 ms tail.
  EXPECT_TRUE(!edges[1].on && edges[1].at == t0 + 1ms + 3 * ct + 2ms);

  // An empty setting turns RS485 mode off.
  ASSERT_EQ(port.setRs485({}), Status::Ok);
  EXPECT_FALSE(port.rs485().has_value());
}

TEST_F(MemoryPortTest, UnplugAndReconnect) {
  // While unplugged, each call shown fails with DeviceGone rather than NotOpen. reconnect makes
  // the same object usable again; only close turns failures into NotOpen.
  port.unplug();
  std::uint8_t b[1];
  EXPECT_EQ(port.read(b).status, Status::DeviceGone);
  EXPECT_EQ(port.write(Bytes{1}).status, Status::DeviceGone);
  EXPECT_EQ(port.setRts(true), Status::DeviceGone);
  port.reconnect();
  EXPECT_EQ(port.write(Bytes{1}).status, Status::Ok);
  port.close();
  EXPECT_EQ(port.write(Bytes{1}).status, Status::NotOpen);
}

// A device that answers each request after a turnaround, with its own
// garbage byte first when asked to.
class ScriptedDevice final : public SimDevice {
 public:
  // Gap between the end of a request on the wire and the first byte of the reply.
  nanoseconds turnaround = 2ms;
  bool garbageFirst = false;
  // Wire end of each request, one entry per onReceive call.
  std::vector<TimePoint> requestEnds;

  // Gets the bytes of a write and the time their last stop bit leaves. The reply is each byte plus
  // one, scheduled turnaround after that. The optional 0xFF goes at half the turnaround, so it
  // arrives ahead of the reply.
  void onReceive(std::span<const std::uint8_t> bytes, TimePoint wireEnd, SimLine& line) override {
    requestEnds.push_back(wireEnd);
    if (garbageFirst) line.sendAt(0xFF, wireEnd + turnaround / 2);
    Bytes reply(bytes.begin(), bytes.end());
    for (auto& b : reply) b = static_cast<std::uint8_t>(b + 1);
    line.send(reply, wireEnd + turnaround);
  }
};

TEST_F(MemoryPortTest, AttachedDeviceAnswersAfterTheRequestHasLeft) {
  auto owned = std::make_unique<ScriptedDevice>();
  ScriptedDevice& device = *owned;
  port.attach(std::move(owned));
  ASSERT_EQ(port.setLine({100000, 8, Parity::None, StopBits::One}), Status::Ok);
  ASSERT_EQ(port.setTimeouts({MAXDWORD, MAXDWORD, 100, 0, 0}), Status::Ok);

  ASSERT_EQ(port.write(Bytes{10, 20, 30}).status, Status::Ok);
  // onReceive has already run when write returns, although the virtual clock has not moved. The
  // device sees the write at once and is told when it ends on the wire.
  ASSERT_EQ(device.requestEnds.size(), 1u);
  // Three bytes at 100 µs each.
  EXPECT_EQ(device.requestEnds[0], t0 + 300us);

  // The first reply byte is readable 2 ms after the request, plus its own time.
  Bytes reply(3);
  IoResult r = port.read(reply);
  EXPECT_EQ(r.count, 1u);
  // 300 µs, plus the 2 ms turnaround, plus 100 µs for the first reply byte. First-byte mode
  // returns that one byte.
  EXPECT_EQ(clock.now(), t0 + 300us + 2ms + 100us);
  // A 5 ms interval with no total lets the read take the two remaining bytes, which follow back to
  // back.
  ASSERT_EQ(port.setTimeouts({5, 0, 100, 0, 0}), Status::Ok);
  r = port.read(std::span(reply).subspan(1));
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(reply, (Bytes{11, 21, 31}));

  device.garbageFirst = true;
  ASSERT_EQ(port.write(Bytes{1}).status, Status::Ok);
  Bytes two(2);
  ASSERT_EQ(port.read(two).count, 2u);
  // 0xFF arrives at half the turnaround, then 1 + 1.
  EXPECT_EQ(two, (Bytes{0xFF, 2}));
}

}  // namespace
}  // namespace kelm::serial
