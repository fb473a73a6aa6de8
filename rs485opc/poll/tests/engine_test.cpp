/*
 * Exercises one line's poll engine on the simulated bus: most tests build a LineFixture, run
 * single PollLoop cycles (normal or listen) and then check the requests the bus heard, the items'
 * quality and values, and the cycle-time lines posted to the output sink. Listen tests feed
 * hand-built frames into the in-memory port and check that it never received a written byte. The
 * timing tests run the normal loop or a whole LinePoller on its own thread against the virtual
 * clock, stopping it by clearing `flags.running` and setting `stop`, then joining before reading
 * anything the thread wrote.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "rs485opc/bus/frame.h"
#include "rs485opc/poll/line_settings.h"
#include "rs485opc/poll/listen_update.h"
#include "rs485opc/poll/tests/line_fixture.h"
#include "tests/support/wait_until.h"

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;

class Engine : public LineFixture {};

TEST_F(Engine, AClientWriteCutsALongReadPassShort) {
  build({{4, 16, false}, {5, 32, false}});
  activateAll(0);
  const std::size_t activeReads = instrument(0).items.size();
  // While the first instrument's third read is on the line, a client
  // writes an item of the second one.
  onRequest = [this](std::size_t n) {
    // `n` counts carriage returns the bus received, so 3 is the third request frame; the write is
    // queued while that request is still on the line.
    if (n == 3) clientWrite(1, "/Comm/Addr", Variant::i4(9));
  };
  PollLoop loop(*context, flags);
  loop.normalCycle();
  const auto heard = requests();
  ASSERT_GE(heard.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(heard[i].addressKey, key(16)) << i;
    EXPECT_TRUE(heard[i].read) << i;
  }
  // The next request is the write, before the second instrument's poll.
  EXPECT_EQ(heard[3].addressKey, key(32));
  // The written value 9 arrives as the two bytes 0x00, 0x09.
  EXPECT_FALSE(heard[3].read);
  EXPECT_EQ(heard[3].hash, nameHash("Addr"));
  EXPECT_EQ(heard[3].data, (Bytes{0x00, 0x09}));
  std::size_t firstInstrumentReads = 0;
  for (const auto& r : heard)
    if (r.addressKey == key(16)) ++firstInstrumentReads;
  // Fewer requests went to address 16 than the instrument has subscribed items, so its read pass
  // was cut short by the write.
  EXPECT_LT(firstInstrumentReads, activeReads);
  EXPECT_FALSE(record(1, "/Comm/Addr").pendingWrite);
}

TEST_F(Engine, FailedCycleInOldModeCalibratesThePort) {
  settings.sio.oldMode = true;
  build({{5, 16, false}});
  // Each loop iteration advances the virtual clock by one nanosecond, so calibration measures time
  // without spinning for real.
  sio->port().setBusyLoop([this](int n) { clock.advance(std::chrono::nanoseconds(n)); });
  activate(0, "/Comm/Addr");
  auto calibrations = [this] {
    int n = 0;
    // Each calibration posts one "!setMagic!" line, so counting those lines counts calibrations.
    for (const auto& line : sink.lines) n += line.first == "!setMagic!" ? 1 : 0;
    return n;
  };
  PollLoop loop(*context, flags);
  EXPECT_TRUE(loop.normalCycle());
  EXPECT_EQ(calibrations(), 0);
  bus->setFault(16, false, silence());
  // A silent instrument makes the cycle fail, and only that failure starts the one calibration
  // counted below.
  EXPECT_FALSE(loop.normalCycle());
  EXPECT_EQ(calibrations(), 1);
  EXPECT_NE(sio->port().magic1(), -1);
}

TEST_F(Engine, PollingOffDoesNoExchangesButReportsTheCycle) {
  build({{4, 16, false}});
  activateAll(0);
  // A client writes 0 to "Status/active"; the item itself keeps showing 1.
  const opc::TagIndex status = tags->statusTag();
  const Variant off = Variant::boolean(false);
  HRESULT error = S_OK, master = S_OK;
  // Writing false to the status tag turns polling off, while the status item's own value is not
  // changed by this write.
  tags->write(std::span<const opc::TagIndex>(&status, 1), std::span<const Variant>(&off, 1),
              std::span<HRESULT>(&error, 1), master);
  ASSERT_FALSE(tags->pollingEnabled());
  PollLoop loop(*context, flags);
  loop.normalCycle();
  EXPECT_EQ(bus->requestCount(), 0u);
  ASSERT_FALSE(sink.lines.empty());
  // With polling off the cycle still posts its time line, here with a length of 0.
  EXPECT_EQ(sink.lines.back().first, "COM1: ВРЕМЯ ОПРОСА ВСЕХ ТЕГОВ 0(+-10ms)\r\n");
  EXPECT_EQ(sink.lines.back().second, -2);

  // Turning polling back on lets the very next cycle send requests again.
  tags->setPollingEnabled(true);
  loop.normalCycle();
  EXPECT_GT(bus->requestCount(), 0u);
}

TEST_F(Engine, AFailingInstrumentFailsTheCycleAndTheNextIsStillPolled) {
  build({{5, 16, false}, {6, 32, false}});
  activate(0, "/Comm/Addr");
  activate(1, "/Comm/Addr");
  bus->setFault(16, false, silence());
  PollLoop loop(*context, flags);
  // The silent instrument at 16 makes the cycle fail, yet the instrument at 32 is still polled and
  // its item stays good.
  EXPECT_FALSE(loop.normalCycle());
  EXPECT_EQ(record(0, "/Comm/Addr").quality, kQualityBad);
  EXPECT_EQ(record(1, "/Comm/Addr").quality, kQualityGood);
}

// The frames another master and the instrument exchange for one read.
std::string overheard(int address, std::string_view mnemonic, Bytes request, Bytes answer) {
  // The request frame (request flag true) and the answer frame (false) use the same address and
  // mnemonic hash, concatenated in the order they appear on the line.
  const auto ask =
      encodeFrameCharacters(*buildFrameBytes(false, address, true, nameHash(mnemonic), request));
  const auto reply =
      encodeFrameCharacters(*buildFrameBytes(false, address, false, nameHash(mnemonic), answer));
  return ask + reply;
}

TEST_F(Engine, ListenModeNeverTransmitsAndItemsGoBadWhenTheOtherMasterStops) {
  settings.periodMs = 200;
  build({{5, 16, false}, {3, 40, false}}, true);
  memory->clearRecord();
  // The answer carries the 24-bit float followed by the same two bytes the request sent.
  Bytes value = encodeIeee24(21.5f);
  Bytes answer = value;
  answer.push_back(0);
  answer.push_back(1);
  const std::string traffic = overheard(16, "SP  ", {0, 1}, answer);
  // The traffic finishes 3 ms after now, so one listen cycle hears the whole exchange.
  memory->deliver({reinterpret_cast<const std::uint8_t*>(traffic.data()), traffic.size()},
                  clock.now() + 3ms);
  PollLoop loop(*context, flags);
  loop.listenCycle();
  ItemRecord sp = record(0, "/LvoP2/SP");
  EXPECT_EQ(sp.quality, kQualityGood);
  EXPECT_DOUBLE_EQ(sp.value.asDouble(), 21.5);
  // Only the parameter selected by the request's bytes is updated; the other SP item was never
  // heard and keeps its quality from creation.
  EXPECT_EQ(record(0, "/LvoP1/SP").quality, 192) << "never heard: left as created";
  EXPECT_EQ(record(1, "/LvoP/Pv").quality, 24) << "type 3 is not decoded";

  // The other master is silent for longer than the poll period.
  clock.sleepFor(250ms);
  // After 250 ms of silence, more than the 200 ms period, the next cycle marks the heard item bad
  // but keeps its last value.
  loop.listenCycle();
  sp = record(0, "/LvoP2/SP");
  EXPECT_EQ(sp.quality, kQualityBad);
  EXPECT_DOUBLE_EQ(sp.value.asDouble(), 21.5);
  EXPECT_TRUE(memory->writtenBytes().empty()) << "not one byte transmitted";
}

// What another master sends when it asks for a parameter, without the answer.
std::string otherMastersRequest(int address, std::string_view mnemonic, const Bytes& request) {
  return encodeFrameCharacters(*buildFrameBytes(false, address, true, nameHash(mnemonic), request));
}
std::string instrumentsAnswer(int address, std::string_view mnemonic, const Bytes& answer) {
  return encodeFrameCharacters(*buildFrameBytes(false, address, false, nameHash(mnemonic), answer));
}

TEST_F(Engine, ListenModeKeepsAnswersPerIndexAcrossPassesAndNeverTheOtherMastersRequests) {
  settings.periodMs = 1000;
  build({{4, 16, false}}, true);
  PollLoop loop(*context, flags);
  // Each call delivers the traffic to end 3 ms from now and then runs exactly one listen pass over
  // it.
  auto hear = [&](const std::string& traffic) {
    memory->deliver({reinterpret_cast<const std::uint8_t*>(traffic.data()), traffic.size()},
                    clock.now() + 3ms);
    loop.listenCycle();
  };
  auto sdotWithIndex = [](float v, std::uint8_t index) {
    // The value in the instrument's encoding, followed by the channel index byte the answer
    // carries.
    Bytes b = *encodeSdot(v);
    appendIndex(b, index);
    return b;
  };
  // Channel 1 asked and answered in one pass.
  hear(otherMastersRequest(16, "in.SH", {0, 0}) +
       instrumentsAnswer(16, "in.SH", sdotWithIndex(12.5f, 0)));
  // Channel 2's request ends a pass; its answer comes in the next one.
  hear(otherMastersRequest(16, "in.SH", {0, 1}));
  // The answer comes a pass after its request and still lands on channel 2, by the index byte it
  // carries.
  hear(instrumentsAnswer(16, "in.SH", sdotWithIndex(99.5f, 1)));
  // "rEAd" of channel 3 at address 18: the request alone, then half the
  // answer in one pass and the rest in the next.
  const FileTime created = record(0, "/ChannelData3/rEAd").timestamp;
  hear(otherMastersRequest(18, "rEAd", {}));
  const std::string answer = instrumentsAnswer(18, "rEAd", {0x44, 0x2E, 0x40});
  // The first 7 characters are only part of the answer frame, so nothing may be decoded from them
  // yet.
  hear(answer.substr(0, 7));
  EXPECT_EQ(record(0, "/ChannelData3/rEAd").timestamp, created) << "no answer heard yet";
  // The rest of the frame completes the answer started in the previous pass, and the "rEAd" item
  // is updated from the bytes 0x44, 0x2E, 0x40.
  hear(answer.substr(7));

  struct Expected {
    const char* item;
    double value;
  };
  for (const Expected e :
       {Expected{"/SensorParams1/in.SH", 12.5}, Expected{"/SensorParams2/in.SH", 99.5},
        Expected{"/ChannelData3/rEAd", 697.0}}) {
    const ItemRecord r = record(0, e.item);
    EXPECT_EQ(r.quality, kQualityGood) << e.item;
    EXPECT_DOUBLE_EQ(r.value.asDouble(), e.value) << e.item;
  }
  // Channel 3's "in.SH" was never asked or answered, so it keeps its creation quality.
  EXPECT_EQ(record(0, "/SensorParams3/in.SH").quality, 192) << "never heard: left as created";
  EXPECT_TRUE(memory->writtenBytes().empty());
}

TEST_F(Engine, ListenUpdateOfTheCounter) {
  build({{1, 16, false}}, true);
  ListenCache cache;
  BusFrame frame;
  frame.hash = nameHash("DCNT");
  // The frame is built by hand as the listen side keys it: answer direction, address 16, four data
  // bytes.
  frame.address = listenAddressKey(16, false);
  frame.request = false;
  const Bytes count{0x00, 0x00, 0x01, 0x00};
  std::copy(count.begin(), count.end(), frame.data.begin());
  frame.count = static_cast<std::uint8_t>(count.size());
  const FileTime heardAt = fileTimeNow();
  cache.store(frame, heardAt);
  {
    std::lock_guard lock(tags->sharedLock());
    // `listenUpdate` expects the tag space's shared lock to be held by the caller.
    EXPECT_TRUE(listenUpdate(instrument(0), cache, 1000, heardAt));
  }
  EXPECT_EQ(record(0, "/DCNT").value.asInt64(), 100);
  EXPECT_EQ(record(0, "/DCNT").quality, kQualityGood);
  {
    std::lock_guard lock(tags->sharedLock());
    // Calling again with a time 20,000,000 ticks later than when the answer was heard turns the
    // item bad.
    listenUpdate(instrument(0), cache, 1000, FileTime{heardAt.ticks + 20'000'000});
  }
  EXPECT_EQ(record(0, "/DCNT").quality, kQualityBad);
}

// When each cycle-time line was posted, on the virtual clock.
struct TimedSink : OutputSink {
  explicit TimedSink(sysobj::Clock& c) : clock(c) {}
  void post(std::string text, std::int32_t key) override {
    std::lock_guard lock(mutex);
    if (key == cycleTimeKey(0)) cycleEnds.push_back({clock.now(), std::move(text)});
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return cycleEnds.size();
  }
  sysobj::Clock& clock;
  std::mutex mutex;
  std::vector<std::pair<sysobj::Clock::TimePoint, std::string>> cycleEnds;
};

// Runs the normal loop on its own thread until `cycles` cycles ended.
std::vector<std::pair<sysobj::Clock::TimePoint, std::string>> runCycles(LineFixture& f,
                                                                        TimedSink& sink,
                                                                        std::size_t cycles) {
  // A fresh context over the fixture's port, tags and clock, so the thread does not share the
  // fixture's own context.
  PollContext context(*f.sio, *f.tags, f.service.get(), f.clock, f.stop, f.settings);
  PollLoop loop(context, f.flags);
  std::thread thread([&] { loop.runNormal(); });
  EXPECT_TRUE(kelm::testing::waitUntil([&] { return sink.count() >= cycles; }));
  // Clearing `running` and setting `stop` ends the loop even while it is waiting out a period.
  f.flags.running = false;
  f.stop.set();
  thread.join();
  // The thread is joined, but the lock still guards the copy that is returned.
  std::lock_guard lock(sink.mutex);
  return sink.cycleEnds;
}

TEST_F(Engine, ShortCyclesWaitOutThePeriodLongOnesOnlyTenMilliseconds) {
  struct Case {
    const char* what;
    bool silent;
  };
  // Each case rebuilds the whole line, so settings, the port and the stop state are reset at the
  // end of the loop body.
  for (const Case c : {Case{"answers", false}, Case{"silence", true}}) {
    settings.periodMs = 300;
    build({{5, 16, false}});
    activate(0, "/Comm/Addr");
    // Silence makes a cycle of three 195 ms time-outs, longer than the period.
    if (c.silent) bus->setFault(16, false, silence());
    TimedSink timed(clock);
    // The port is replaced by one that posts to the timed sink, and it has to be opened again.
    sio = std::make_unique<Sio>(clock, timed, [this](const std::string&) {
      auto port = std::make_unique<serial::MemoryPort>(clock, "COM1");
      port->attach(std::make_unique<sim::InstrumentLine>(bus));
      return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
    });
    ASSERT_EQ(sio->open(settings.sio), SioPort::kOpened);
    const auto ends = runCycles(*this, timed, 3);
    ASSERT_GE(ends.size(), 3u) << c.what;
    for (std::size_t i = 1; i < 3; ++i) {
      const auto gap = ends[i].first - ends[i - 1].first;
      if (!c.silent) {
        // A short cycle is padded to exactly the 300 ms period.
        EXPECT_EQ(gap, 300ms) << c.what;
      } else {
        // The next cycle's own length (printed in whole ms) plus 10 ms.
        const auto at = ends[i].second.find("ТЕГОВ ") + std::string("ТЕГОВ ").size();
        const auto printed = std::chrono::milliseconds(std::stoi(ends[i].second.substr(at)));
        EXPECT_GE(gap, printed + 10ms) << c.what;
        // The printed length is in whole milliseconds, so the gap may exceed length plus 10 ms by
        // less than 1 ms.
        EXPECT_LT(gap, printed + 11ms) << c.what;
        EXPECT_GT(printed, 300ms) << c.what;
      }
    }
    // Releases context, then port, then the service, and restores `running` and `stop` so the next
    // case starts from a clean line.
    context.reset();
    sio.reset();
    TearDown();
    flags.running = true;
    stop.reset();
  }
}

TEST(LineSettings, AdditionalTimeoutOnlyOnRadioLines) {
  _OneLineCfg line;
  line.speed = 4;
  line.addTimeout = 500;
  line.listen = 1;
  line.devices[3] = {1, 700, 13};
  // Without the radio flag the additional time-out is dropped to 0 even though 500 is configured.
  EXPECT_EQ(linePollSettings(line, 2).sio.addTimeoutMs, 0);
  line.isRadio = 1;
  const LinePollSettings s = linePollSettings(line, 2);
  EXPECT_EQ(s.sio.addTimeoutMs, 500);
  EXPECT_EQ(s.sio.lineIndex, 2);
  EXPECT_EQ(s.sio.speedIndex, 4);
  EXPECT_TRUE(s.sio.listen);
  const LineConfig c = lineConfig(line, 2);
  // The line always has 128 slots; an unconfigured slot has type -1.
  ASSERT_EQ(c.slots.size(), 128u);
  EXPECT_EQ(c.slots[3].type, 13);
  EXPECT_EQ(c.slots[3].address, 700);
  EXPECT_TRUE(c.slots[3].address11);
  EXPECT_EQ(c.slots[0].type, -1);
}

TEST(LinePollerThread, PortThatDoesNotOpenEndsTheThreadAndTellsTheCaller) {
  sysobj::VirtualClock clock;
  RecordingSink sink;
  sysobj::Event stop;
  ServerFlags flags;
  TagSpace tags({});
  std::atomic<int> failure{0};
  LinePoller poller;
  LinePoller::Start s;
  s.tags = &tags;
  s.output = &sink;
  s.clock = &clock;
  s.stop = &stop;
  s.flags = &flags;
  // Open fails with system code 2, so the thread ends before polling and hands `kCannotOpen` to
  // the callback.
  s.opener = [](const std::string&) {
    return serial::OpenResult{serial::Status::Failure, 2, nullptr};
  };
  s.onPortFailed = [&](int rc) { failure = rc; };
  ASSERT_TRUE(poller.start(std::move(s)));
  poller.join();
  EXPECT_EQ(failure, SioPort::kCannotOpen);
  EXPECT_FALSE(poller.active());
}

class PollerThread : public LineFixture {};

TEST_F(PollerThread, RunsCyclesAtThePeriodAndStopsCleanly) {
  build({{5, 16, false}});
  activate(0, "/Comm/Addr");
  // The fixture's context and port are released so that the poller opens its own port through
  // `opener`.
  context.reset();
  sio.reset();
  int magicWritten = 0;
  LinePoller poller;
  LinePoller::Start s;
  s.settings = settings;
  s.tags = tags.get();
  s.service = service.get();
  s.output = &sink;
  s.clock = &clock;
  s.stop = &stop;
  s.flags = &flags;
  s.hooks.writeMagic = [&](int, int) { ++magicWritten; };
  s.opener = [this](const std::string&) {
    auto port = std::make_unique<serial::MemoryPort>(clock, "COM1");
    port->attach(std::make_unique<sim::InstrumentLine>(bus));
    return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
  };
  flags.serviceReady = true;
  const auto started = clock.now();
  ASSERT_TRUE(poller.start(std::move(s)));
  auto cycles = [&] {
    std::lock_guard lock(sink.mutex);
    int n = 0;
    for (const auto& line : sink.lines) n += line.second == cycleTimeKey(0) ? 1 : 0;
    return n;
  };
  // Three cycle-time lines mean three completed cycles.
  ASSERT_TRUE(kelm::testing::waitUntil([&] { return cycles() >= 3; }));
  flags.running = false;
  stop.set();
  poller.join();
  EXPECT_FALSE(poller.active());
  const int done = cycles();
  ASSERT_GE(done, 3);
  // Each cycle is short: the thread waits out the rest of the period.
  EXPECT_GE(clock.now() - started, (done - 1) * 1000ms);
  EXPECT_EQ(record(0, "/Comm/Addr").quality, kQualityGood);
  std::lock_guard lock(sink.mutex);
  // The thread's first and last posts are the loop's enter and leave lines.
  EXPECT_EQ(sink.lines.front().first, kEnteringPollLoopText);
  EXPECT_EQ(sink.lines.front().second, kAllDataKey);
  EXPECT_EQ(sink.lines.back().first, kLeavingPollLoopText);
  EXPECT_EQ(sink.lines.back().second, kAllDataKey);
  // Normal mode never calibrated, so the `writeMagic` hook was never called.
  EXPECT_EQ(magicWritten, 0) << "no calibration to keep";
}

TEST_F(PollerThread, ListenThreadNeverTransmits) {
  settings.sio.listen = true;
  build({{5, 16, false}}, true);
  context.reset();
  sio.reset();
  LinePoller poller;
  LinePoller::Start s;
  s.settings = settings;
  s.tags = tags.get();
  s.service = service.get();
  s.output = &sink;
  s.clock = &clock;
  s.stop = &stop;
  s.flags = &flags;
  std::atomic<bool> opened{false};
  s.opener = [&](const std::string&) {
    auto p = std::make_unique<serial::MemoryPort>(clock, "COM1");
    p->attach(std::make_unique<sim::InstrumentLine>(bus));
    opened = true;
    return serial::OpenResult{serial::Status::Ok, 0, std::move(p)};
  };
  flags.serviceReady = true;
  ASSERT_TRUE(poller.start(std::move(s)));
  // Waiting for the open first means the 2 s below are measured from a running listen thread.
  ASSERT_TRUE(kelm::testing::waitUntil([&] { return opened.load(); }));
  const auto started = clock.now();
  ASSERT_TRUE(kelm::testing::waitUntil([&] { return clock.now() - started >= 2s; }));
  flags.running = false;
  stop.set();
  poller.join();
  ASSERT_TRUE(opened);
  EXPECT_GE(clock.now() - started, 2s) << "the listen passes ran";
  // Two seconds of listen passes made no request at all on the bus.
  EXPECT_EQ(bus->requestCount(), 0u);
}

}  // namespace
}  // namespace kelm::rs485
