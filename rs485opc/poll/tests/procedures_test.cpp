/*
 * Drives pollInstrument over a simulated RS-485 line from LineFixture and checks which requests
 * reach the bus, in what order, and what quality, value and pending-write state each item record
 * ends with. Each test builds a line from {type, address, flag} entries, activates items or queues
 * client writes, and may inject silence or error answers at an address. It then polls and inspects
 * requests() and record(). Case loops call TearDown at the end of each pass so the next build
 * starts on an empty line. Timing checks rely on the fixture's virtual clock advancing through
 * time-outs and waits.
 */
#include <gtest/gtest.h>

#include "rs485opc/bus/frame.h"
#include "rs485opc/poll/tests/line_fixture.h"

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;

// Empty subclass that only gives these tests their own suite name over LineFixture.
class Procedures : public LineFixture {};

// Each case puts one instrument at base 16, activates one item and expects exactly one read. The
// read goes either to base plus the channel offset with no data, or to the base with index bytes.
// For example, "/SensorParams3/in-t" goes to 18 with no data for type 0, but to 16 with {0, 2} for
// type 4.
TEST_F(Procedures, ReadRequestsReachTheInstrumentWhereTheyBelong) {
  struct Case {
    int type;
    const char* item;
    int address;  // base 16
    Bytes data;
  };
  const Case cases[] = {
      {0, "/SensorParams3/in-t", 18, {}},
      {4, "/SensorParams3/in-t", 16, {0, 2}},
      {4, "/ChannelData3/rEAd", 18, {}},
      {5, "/LvoP2/SP", 16, {0, 1}},
      {5, "/LvoP2/Pv", 17, {}},
      {6, "/LvoP/SP", 16, {0, 0}},
      {13, "/ProgramStep4/Regulator2/SP.LU", 16, {0, 7}},
      {27, "/Channel4/PV", 19, {}},
      {17, "/SP_day/SP.Lu", 16, {0, 2}},
  };
  for (const Case& c : cases) {
    build({{c.type, 16, false}});
    activate(0, c.item);
    // Success here means the single active item answered.
    EXPECT_TRUE(pollInstrument(*context, 0)) << c.item;
    const auto heard = requests();
    ASSERT_EQ(heard.size(), 1u) << c.type << c.item;
    EXPECT_EQ(heard[0].addressKey, key(c.address)) << c.type << c.item;
    EXPECT_TRUE(heard[0].read);
    EXPECT_EQ(heard[0].data, c.data) << c.type << c.item;
    const ItemRecord r = record(0, c.item);
    EXPECT_EQ(r.quality, kQualityGood) << c.type << c.item;
    // Zero ticks would mean the poll never stamped the record.
    EXPECT_NE(r.timestamp.ticks, 0u);
    // Called by hand so each case gets a fresh line; gtest calls TearDown once more after the
    // test, so it must tolerate a repeat call.
    TearDown();
  }
}

// Three instruments at 16, 32 and 40, one item each. The simulator's answers must decode to a
// text, an integer and a double.
TEST_F(Procedures, DecodedValuesFromTheSimulator) {
  build({{4, 16, false}, {5, 32, false}, {27, 40, false}});
  activate(0, "/General_ID/VER");
  activate(1, "/Comm/bPS");
  activate(2, "/Channel1/PV");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pollInstrument(*context, i));
  EXPECT_EQ(record(0, "/General_ID/VER").value.asString(), "DV105");
  // The baud item reads back as a rate, 9600, not as the code the instrument sends.
  EXPECT_EQ(record(1, "/Comm/bPS").value.asInt64(), 9600);
  const ItemRecord pv = record(2, "/Channel1/PV");
  EXPECT_EQ(pv.value.type(), VT_R8);
  EXPECT_EQ(pv.quality, kQualityGood);
}

// Every case gets error answers with code 0x66 at address 16, and the expected count is how many
// requests went out before polling stopped.
TEST_F(Procedures, AttemptsAfterAnErrorAnswer) {
  struct Case {
    int type;
    const char* item;
    std::size_t requests;
  };
  // Types 0 and 13 always use every attempt; the others stop at the error.
  const Case cases[] = {
      {0, "/SensorParams1/in-t", 3}, {13, "/Comm/Addr", 3},
      {4, "/SensorParams1/in-t", 1}, {3, "/LvoP/At", 1},
      {5, "/Comm/Addr", 1},          {9, "/Comm/Addr", 1},
      {26, "/SerialComm/Addr", 1},   {17, "/Config/duty", 1},
  };
  for (const Case& c : cases) {
    build({{c.type, 16, false}});
    bus->setFault(16, false, errorAnswers(0x66));
    activate(0, c.item);
    pollInstrument(*context, 0);
    EXPECT_EQ(requests().size(), c.requests) << c.type << c.item;
    // Only type 3 reports the error code as a quality.
    EXPECT_EQ(record(0, c.item).quality, c.type == 3 ? 12 : 0) << c.type << c.item;
    TearDown();
  }
}

// A type-4 item under silence uses all three attempts and the poll reports failure.
TEST_F(Procedures, SilenceUsesAllAttemptsWithTheRetryWait) {
  build({{4, 16, false}});
  bus->setFault(16, false, silence());
  activate(0, "/SerialComm/Addr");
  const auto before = clock.now();
  EXPECT_FALSE(pollInstrument(*context, 0));
  EXPECT_EQ(requests().size(), 3u);
  // Three answer time-outs of 195 ms and a 10 ms wait after each failure
  // and after the item.
  EXPECT_GE(clock.now() - before, 3 * 195ms + 4 * 10ms);
  const ItemRecord r = record(0, "/SerialComm/Addr");
  EXPECT_EQ(r.quality, kQualityBad);
  // The item was never read before, so the kept value is the initial 0.
  EXPECT_EQ(r.value.asInt64(), 0) << "old value kept";
}

// More than a fifth must answer. With 1 of 5, exactly a fifth, the poll fails; with 2 of 5 it
// succeeds.
TEST_F(Procedures, SuccessNeedsMoreThanAFifthOfTheItemsAnswered) {
  struct Case {
    int answering;  // of five channels at addresses 16..20
    bool success;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{5, true}}) {
    build({{0, 16, false}});
    for (int ch = 1; ch <= 5; ++ch) activate(0, "/SensorParams" + std::to_string(ch) + "/in-t");
    // Silences addresses from 16 + answering up to 20, so only the first `answering` channels,
    // starting at 16, answer.
    for (int a = 16 + c.answering; a <= 20; ++a) bus->setFault(a, false, silence());
    EXPECT_EQ(pollInstrument(*context, 0), c.success) << c.answering << " of 5";
    TearDown();
  }
}

// With instance 1 at 17 silent, the type-13 read uses all three attempts and gets a sensor-failure
// quality with value 0. The poll still reports success for this type.
TEST_F(Procedures, MultiObjectIeee32WithoutAnswerIsSensorFailureAndZero) {
  build({{13, 16, false}});
  bus->setFault(16, false, silence());
  bus->setFault(17, false, silence());
  activate(0, "/Channels2/rEAd");
  EXPECT_TRUE(pollInstrument(*context, 0)) << "type 13 reports success";
  EXPECT_EQ(requests().size(), 3u);
  const ItemRecord r = record(0, "/Channels2/rEAd");
  EXPECT_EQ(r.quality, kQualitySensorFailure);
  EXPECT_EQ(r.value.asDouble(), 0.0);
}

// The simulator answers "rEAd" at 18 with empty data. For a type-0 read this counts as a sensor
// failure, and all three attempts are spent.
TEST_F(Procedures, TypeZeroReadWithoutDataIsSensorFailure) {
  build({{0, 16, false}});
  bus->setValue(18, false, "rEAd", -1, {});
  activate(0, "/ChannelData3/rEAd");
  EXPECT_FALSE(pollInstrument(*context, 0));
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ(record(0, "/ChannelData3/rEAd").quality, kQualitySensorFailure);
}

// The queued write goes out before the read, at base + 2. Its data is the value 5 as two bytes
// followed by index bytes 0, 2. Success clears pendingWrite.
TEST_F(Procedures, WritesGoOutFirstAtTheirOwnAddress) {
  build({{4, 16, false}});
  activate(0, "/SensorParams3/in-t");
  clientWrite(0, "/SensorParams3/in-t", Variant::i4(5));
  EXPECT_TRUE(pollInstrument(*context, 0));
  const auto heard = requests();
  ASSERT_GE(heard.size(), 1u);
  EXPECT_FALSE(heard[0].read);
  EXPECT_EQ(heard[0].addressKey, key(18));
  EXPECT_EQ(heard[0].data, (Bytes{0x00, 0x05, 0x00, 0x02}));
  EXPECT_FALSE(record(0, "/SensorParams3/in-t").pendingWrite);
  // The read after it sees the written value.
  EXPECT_EQ(record(0, "/SensorParams3/in-t").quality, kQualityGood);
}

// Only a write is queued, with no item active. Each case sets which fault at 16 leaves the write
// pending and how many requests were sent. A short IEEE24 confirmation retries three times and
// stays pending, a type-5 refusal ends the write, and a type-17 refusal keeps it.
TEST_F(Procedures, WriteThatStaysPending) {
  struct Case {
    const char* what;
    int type;
    const char* item;
    Variant value;
    sim::Fault fault;
    std::size_t requests;
    bool pending;
  };
  const Case cases[] = {
      {"IEEE24 confirmation one byte short", 3, "/LvoP/SP", Variant::r8(5.0), shortEcho(2), 3,
       true},
      {"refused value is done", 5, "/Comm/Addr", Variant::i4(3), errorAnswers(0x05), 1, false},
      {"silence keeps it", 5, "/Comm/Addr", Variant::i4(3), silence(), 1, true},
      {"tree write refused stays", 17, "/Config/duty", Variant::i4(3), errorAnswers(0x05), 1, true},
  };
  for (const Case& c : cases) {
    build({{c.type, 16, false}});
    bus->setFault(16, false, c.fault);
    clientWrite(0, c.item, c.value);
    pollInstrument(*context, 0);
    EXPECT_EQ(requests().size(), c.requests) << c.what;
    EXPECT_EQ(record(0, c.item).pendingWrite, c.pending) << c.what;
    TearDown();
  }
}

// The type-1 counter with every item active gets three reads, each followed by a 50 ms pause, so
// at least 150 ms pass. DTMR_hrs is the millisecond value divided by 3,600,000.
TEST_F(Procedures, CounterReadsAndDerivedTimerItems) {
  build({{1, 16, false}});
  activateAll(0);
  const auto before = clock.now();
  EXPECT_TRUE(pollInstrument(*context, 0));
  EXPECT_GE(clock.now() - before, 150ms) << "a 50 ms pause after each read";
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ(record(0, "/DCNT").value.asInt64(), 12345);
  EXPECT_EQ(record(0, "/DSPD").value.asInt64(), 42);
  EXPECT_DOUBLE_EQ(record(0, "/DTMR_mseconds").value.asDouble(), 3723040.0);
  EXPECT_DOUBLE_EQ(record(0, "/DTMR_hrs").value.asDouble(), 3723040.0 / 3600000.0);
  EXPECT_EQ(record(0, "/DTMR_str").quality, kQualityGood);

  // A counter that stops answering: counts go to 0, the timer keeps its value.
  bus->setFault(16, false, silence());
  EXPECT_FALSE(pollInstrument(*context, 0));
  EXPECT_EQ(record(0, "/DCNT").value.asInt64(), 0);
  EXPECT_EQ(record(0, "/DCNT").quality, kQualityBad);
  EXPECT_DOUBLE_EQ(record(0, "/DTMR_mseconds").value.asDouble(), 3723040.0);
  EXPECT_EQ(record(0, "/DTMR_mseconds").quality, kQualityBad);
}

// The CSET write is only stored, while COPN goes out first and then DCUR and DPRC are read, though
// only DCUR was activated. After the poll CSET equals the DPRC value 50, COPN and CCLS read false
// and CSTP true.
TEST_F(Procedures, TimerRelayCommandsAndValues) {
  build({{2, 16, false}});
  activate(0, "/DCUR");
  clientWrite(0, "/CSET", Variant::r8(150.0));  // stored, never sent
  clientWrite(0, "/COPN", Variant::boolean(true));
  EXPECT_TRUE(pollInstrument(*context, 0));
  auto heard = requests();
  ASSERT_EQ(heard.size(), 3u);  // COPN, then DCUR and DPRC
  EXPECT_EQ(heard[0].hash, nameHash("COPN"));
  EXPECT_FALSE(heard[0].read);
  EXPECT_EQ(heard[1].hash, nameHash("DCUR"));
  EXPECT_EQ(heard[2].hash, nameHash("DPRC"));
  EXPECT_DOUBLE_EQ(record(0, "/DCUR").value.asDouble(), 12.5);
  EXPECT_DOUBLE_EQ(record(0, "/DPRC").value.asDouble(), 50.0);
  EXPECT_DOUBLE_EQ(record(0, "/CSET").value.asDouble(), 50.0);
  EXPECT_FALSE(record(0, "/COPN").value.asBool());
  EXPECT_FALSE(record(0, "/CCLS").value.asBool());
  EXPECT_TRUE(record(0, "/CSTP").value.asBool());
  EXPECT_EQ(record(0, "/DTME").quality, kQualityBad) << "not selected";

  // Clearing makes the second poll's requests start at index 0.
  bus->clearRequests();
  // Once a value has been read, a later CSET write is sent first, with data {0x04, 0x00}.
  clientWrite(0, "/CSET", Variant::r8(40.0));
  pollInstrument(*context, 0);
  heard = requests();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0].hash, nameHash("CSET"));
  EXPECT_EQ(heard[0].data, (Bytes{0x04, 0x00}));
}

// A close command that gets no answer keeps sendClose set, so the next poll sends it again. Once
// it is answered the flag clears.
TEST_F(Procedures, RelayCommandWithoutAnswerStaysMarked) {
  build({{2, 16, false}});
  bus->setFault(16, false, silence());
  clientWrite(0, "/CCLS", Variant::boolean(true));
  EXPECT_TRUE(pollInstrument(*context, 0)) << "no item active: success";
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(instrument(0).sendClose);
  bus->clearFault(16, false);
  pollInstrument(*context, 0);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_FALSE(instrument(0).sendClose);
}

// Type 5 waits 20 ms instead of the line's 10 ms after each failure and after the item. The line's
// wait is put back afterwards.
TEST_F(Procedures, FamilyBWaitsTwentyMillisecondsAndRestoresTheLineRetryWait) {
  build({{5, 16, false}});
  bus->setFault(16, false, silence());
  activate(0, "/Comm/Addr");
  const auto before = clock.now();
  EXPECT_FALSE(pollInstrument(*context, 0));
  // Three requests of 14 characters (14.6 ms at 9600 baud), three
  // time-outs of 195 ms, 20 ms after each failed attempt and after the item
  // (with the line's own 10 ms it would be 40 ms less).
  EXPECT_GE(clock.now() - before, 3 * 14ms + 3 * 195ms + 4 * 20ms);
  // The upper bound allows about 2 ms of slack per transmission and per time-out.
  EXPECT_LT(clock.now() - before, 3 * 16ms + 3 * 197ms + 4 * 20ms);
  EXPECT_EQ(context->retryWaitMs(), 10);
}

// Writing 19200 to a type-5 instrument on a line whose instruments can all change speed sends code
// 4 and then "APLY" to each one in address order. The poll then saves code 4 once and reopens the
// port at 19200.
TEST_F(Procedures, SpeedChangeOfAWholeLine) {
  build({{5, 16, false}, {6, 32, false}});
  clientWrite(0, "/Comm/bPS", Variant::i4(19200));
  pollInstrument(*context, 0);
  const auto heard = requests();
  ASSERT_EQ(heard.size(), 4u);
  const std::pair<int, const char*> expected[] = {
      {16, "bPS "}, {16, "APLY"}, {32, "bPS "}, {32, "APLY"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(heard[i].addressKey, key(expected[i].first)) << i;
    EXPECT_EQ(heard[i].hash, nameHash(expected[i].second)) << i;
    EXPECT_FALSE(heard[i].read);
  }
  EXPECT_EQ(heard[0].data, Bytes{4});
  EXPECT_TRUE(heard[1].data.empty());
  EXPECT_EQ(savedSpeeds, std::vector<int>{4});
  EXPECT_EQ(opens, 2) << "the port was reopened";
  EXPECT_EQ(sio->port().baud(), 19200u);
  EXPECT_FALSE(record(0, "/Comm/bPS").pendingWrite);
}

// A type-0 instrument at 8 prevents the line change. Only instrument 32 gets "bPS " with code 4:
// there is no "APLY", nothing is saved and the port stays at 9600 with a single open.
TEST_F(Procedures, NoSpeedChangeOnALineWithATypeZeroInstrument) {
  build({{0, 8, false}, {5, 32, false}});
  clientWrite(1, "/Comm/bPS", Variant::i4(19200));
  pollInstrument(*context, 1);
  const auto heard = requests();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].addressKey, key(32));
  EXPECT_EQ(heard[0].hash, nameHash("bPS "));
  EXPECT_EQ(heard[0].data, Bytes{4});
  EXPECT_TRUE(savedSpeeds.empty());
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(sio->port().baud(), 9600u);
}

TEST_F(Procedures, OutputModuleRateChangesTheWholeLineOrEndsUnsent) {
  // Beside a type-5 instrument the line changes speed with the nine-entry code.
  build({{9, 16, false}, {5, 32, false}});
  clientWrite(0, "/Comm/bPS", Variant::i4(19200));
  pollInstrument(*context, 0);
  auto heard = requests();
  // Both instruments are told the code ("APLY", which the output module
  // does not know, is tried in the attempts left).
  std::vector<std::uint16_t> told;
  // Collects the addresses that received "bPS " in send order; each must carry code 4.
  for (const auto& r : heard)
    if (r.hash == nameHash("bPS ")) {
      told.push_back(r.addressKey);
      EXPECT_EQ(r.data, Bytes{4});
    }
  EXPECT_EQ(told, (std::vector<std::uint16_t>{key(16), key(32)}));
  EXPECT_EQ(savedSpeeds, std::vector<int>{4});
  EXPECT_FALSE(record(0, "/Comm/bPS").pendingWrite);
  TearDown();
  // The second half expects no saved speeds, so the first half's save is removed here.
  savedSpeeds.clear();

  // Beside a type-0 instrument nothing is sent, the write ends and the item
  // is read again.
  build({{9, 16, false}, {0, 32, false}});
  activate(0, "/Comm/bPS");
  // With a type-0 neighbour the type-9 write cannot change the line, so it is dropped unsent and
  // the next poll only reads.
  clientWrite(0, "/Comm/bPS", Variant::i4(19200));
  pollInstrument(*context, 0);
  EXPECT_FALSE(record(0, "/Comm/bPS").pendingWrite);
  pollInstrument(*context, 0);
  heard = requests();
  ASSERT_FALSE(heard.empty());
  for (const auto& r : heard) EXPECT_TRUE(r.read) << "no write went out";
  EXPECT_EQ(heard.back().hash, nameHash("bPS "));
  EXPECT_TRUE(savedSpeeds.empty());
  EXPECT_EQ(record(0, "/Comm/bPS").quality, kQualityGood);
}

TEST_F(Procedures, CalibrationSurvivesASpeedChange) {
  // Old mode needs the busy-loop calibration that this test runs.
  settings.sio.oldMode = true;
  build({{5, 16, false}});
  // One loop iteration takes one nanosecond of the virtual clock.
  sio->port().setBusyLoop([this](int n) { clock.advance(std::chrono::nanoseconds(n)); });
  // The loop hook advances the virtual clock, so calibration measures loop counts against it and
  // ends with values other than -1.
  sio->port().calibrate();
  const int magic1 = sio->port().magic1();
  const int magic2 = sio->port().magic2();
  ASSERT_NE(magic1, -1);
  // Changing to code 4 sets 19200 baud and must keep both calibration values.
  ASSERT_TRUE(context->changeLineSpeed(4));
  EXPECT_EQ(sio->port().baud(), 19200u);
  EXPECT_EQ(sio->port().magic1(), magic1);
  EXPECT_EQ(sio->port().magic2(), magic2);
}

// 12345 is not in the rate table, so the write is dropped without a request. The pending flag
// clears and no speed is saved.
TEST_F(Procedures, ARateOutsideTheTableIsDroppedUnsent) {
  build({{5, 16, false}, {6, 32, false}});
  clientWrite(0, "/Comm/bPS", Variant::i4(12345));
  pollInstrument(*context, 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(record(0, "/Comm/bPS").pendingWrite);
  EXPECT_TRUE(savedSpeeds.empty());
}

}  // namespace
}  // namespace kelm::rs485
