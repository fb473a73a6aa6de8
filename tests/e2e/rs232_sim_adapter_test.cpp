// The UX-4 simulator judged against the server's own link: the adapter
// port selects channels by its pulse trains, each family's exchange and
// decoding read the simulated instruments, and a DV306-family write frame
// changes what the instrument reads back. In-memory line, virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"
#include "rs232opc/channels/answer_decode.h"
#include "rs232opc/channels/write_frame.h"
#include "rs232opc/link/family_exchange.h"
#include "sim/ux4/ux4_sim.h"

namespace kelm::rs232 {
namespace {

using opc::kQualityDeviceFailure;
using opc::kQualityGood;
using opc::kQualitySensorFailure;

struct Bench {
  // withModemLines false: a line like a pty's, where RTS and DTR do not exist.
  explicit Bench(std::string_view options, bool withModemLines = true) {
    auto memory = std::make_unique<serial::MemoryPort>(clock, "COM1");
    memory->setModemLinesSupported(withModemLines);
    sim::Ux4Options parsed;
    std::string error;
    EXPECT_TRUE(sim::parseUx4Options(options, parsed, error)) << error;
    auto device = std::make_unique<sim::Ux4Adapter>(std::move(parsed));
    adapter = device.get();
    memory->attach(std::move(device));
    LinkReports reports;
    reports.failure = [this](std::string_view label, unsigned) { failures.emplace_back(label); };
    reports.noSwitching = [this] { ++noSwitchingReports; };
    port = std::make_unique<AdapterPort>(std::move(memory), clock, reports);
  }

  sysobj::VirtualClock clock;
  sim::Ux4Adapter* adapter = nullptr;
  std::unique_ptr<AdapterPort> port;
  std::vector<std::string> failures;
  int noSwitchingReports = 0;
};

TEST(Ux4SimAgainstTheLink, EveryChannelIsReachedByItsPulseTrain) {
  Bench bench("ch1=DV116&ch2=DV116&ch3=DV116&ch4=DV116&ch5=DV116&ch6=DV116&ch7=DV116&ch8=DV116");
  for (int k : {4, 0, 7, 3, 1, 6, 2, 5}) {
    const auto answers = exchangeMulti(*bench.port, {k, 3, 0});
    ASSERT_TRUE(answers) << "channel " << k + 1;
    // The simulator's first reading on channel n is 200 + 10 n tenths.
    const std::vector<TagUpdate> tags = decodeMulti(3, {answers->first, {}, false, 1});
    ASSERT_FALSE(tags.empty());
    EXPECT_DOUBLE_EQ(tags[0].value.value_or(-1), 20.0 + (k + 1)) << "channel " << k + 1;
    EXPECT_EQ(bench.adapter->selections().back(), k + 1);
  }
  EXPECT_TRUE(bench.failures.empty());
}

TEST(Ux4SimAgainstTheLink, EachFamilyReadsAndDecodes) {
  // A value of NaN: the tag keeps the value it had.
  struct Expect {
    std::size_t tag;
    double value;
    opc::Quality quality;
  };
  const double kept = std::nan("");
  struct Case {
    std::string options;
    ChannelMode mode;
    int dividerIndex;
    std::vector<Expect> expected;
  };
  const Case cases[] = {
      // Tprod 1600, Tsux 100, Tvlag -1600 (out of range), Vlag not valid;
      // tags in the order Tsux, Tvlag, Tprod, Vlag.
      {"ch2=DV123&ch2.speed=2&ch2.data=900112900152900192000063",
       {1, 1, 2},
       1,
       {{0, 100.0, kQualityGood},
        {1, 0.0, kQualityDeviceFailure},
        {2, 1600.0, kQualityGood},
        {3, 0.0, kQualityDeviceFailure}}},
      // DV118: Temperature1 0xBBBB, Temperature2 -2000 tenths, Temperature3
      // 0x8100 out of range; Ust1_Low 30.0 (word 8), Ust1_High 30.4 (word 12).
      {"ch3=DV118&ch3.word=0:BBBB,1:F830,2:8100",
       {2, 10, 0},
       1,
       {{0, 0.0, kQualitySensorFailure},
        {1, -200.0, kQualityGood},
        {2, kept, kQualitySensorFailure},
        {4, 30.0, kQualityGood},
        {8, 30.4, kQualityGood}}},
      // DV117_IU, 4800 baud: exponent byte 3 for channel 1 -> scale 100.
      {"ch4=DV117_IU&ch4.speed=2&ch4.word=0:04D2&ch4.second=0A00" + std::string(28, '0') + "03",
       {3, 12, 2},
       1,
       {{0, 12.34, kQualityGood}, {16, 0.1, kQualityGood}}},
      // DV117_TP, divider index 3: scale 100.
      {"ch8=DV117_TP&ch8.word=0:04D2", {7, 14, 0}, 3, {{0, 12.34, kQualityGood}}},
      // DV117_R without its second answer: the deltas read 0xBBBB.
      {"ch5=DV117_R:nosecond",
       {4, 13, 0},
       1,
       {{0, 25.0, kQualityGood}, {16, 0.0, kQualitySensorFailure}}},
  };
  for (const Case& c : cases) {
    Bench bench(c.options);
    std::vector<TagUpdate> tags;
    if (c.mode.type == 1) {
      const auto answer = exchangeDv123(*bench.port, c.mode);
      ASSERT_TRUE(answer) << c.options;
      tags = decodeDv123(*answer);
    } else {
      const auto answers = exchangeMulti(*bench.port, c.mode);
      ASSERT_TRUE(answers) << c.options;
      std::vector<std::uint8_t> second = answers->second;
      if (!answers->secondOk) second.assign(32, 0xBB);
      tags = decodeMulti(c.mode.type, {answers->first, second, answers->secondOk, c.dividerIndex});
    }
    for (const Expect& e : c.expected) {
      ASSERT_LT(e.tag, tags.size()) << c.options;
      if (std::isnan(e.value)) {
        EXPECT_FALSE(tags[e.tag].value) << c.options << " tag " << e.tag;
      } else {
        EXPECT_NEAR(tags[e.tag].value.value_or(-12345), e.value, 1e-9)
            << c.options << " tag " << e.tag;
      }
      EXPECT_EQ(tags[e.tag].quality.value_or(9999), e.quality) << c.options << " tag " << e.tag;
    }
  }
}

TEST(Ux4SimAgainstTheLink, Dv306IdentifiesReadsThroughNoiseAndTakesWrites) {
  // Stray bytes before every echo: the identification fails, the read
  // realigns on its echo.
  Bench noisy("ch6=DV302:noise");
  const Dv306Outcome throughNoise = exchangeDv306(*noisy.port, {5, 5, 0}, {true, std::nullopt});
  EXPECT_FALSE(throughNoise.identified);
  ASSERT_TRUE(throughNoise.answer);
  EXPECT_DOUBLE_EQ(decodeDv306(*throughNoise.answer).at(0).value.value_or(0), 25.6);

  Bench bench("ch6=DV302");
  const ChannelMode mode{5, 5, 0};
  Dv306Outcome first = exchangeDv306(*bench.port, mode, {true, std::nullopt});
  EXPECT_TRUE(first.identified);
  ASSERT_TRUE(first.answer);
  std::vector<TagUpdate> tags = decodeDv306(*first.answer);
  ASSERT_GE(tags.size(), 7u);
  EXPECT_DOUBLE_EQ(tags[0].value.value_or(0), 25.6);  // Temperature
  EXPECT_DOUBLE_EQ(tags[3].value.value_or(0), 50.0);  // U1

  WriteFrame frame{};
  refreshFromAnswer(frame, *first.answer);
  ASSERT_EQ(applyWrite(frame, Dv306Tag::U1, Variant::r8(-2.5)), S_OK);
  ASSERT_EQ(applyWrite(frame, Dv306Tag::Rele2, Variant::boolean(true)), S_OK);
  ASSERT_EQ(applyWrite(frame, Dv306Tag::Delta2, Variant::r8(3.5)), S_OK);
  const Dv306Outcome written = exchangeDv306(*bench.port, mode, {false, frame});
  EXPECT_TRUE(written.writeAccepted);
  ASSERT_TRUE(written.answer);
  EXPECT_EQ(bench.adapter->instrument(6).writesAccepted, 1);
  tags = decodeDv306(*written.answer);
  EXPECT_DOUBLE_EQ(tags[1].value.value_or(-1), 0.0);  // Rele1 untouched
  EXPECT_DOUBLE_EQ(tags[2].value.value_or(-1), 1.0);  // Rele2
  EXPECT_DOUBLE_EQ(tags[3].value.value_or(0), -2.5);  // U1
  EXPECT_DOUBLE_EQ(tags[4].value.value_or(0), 60.0);  // U2 kept
  EXPECT_DOUBLE_EQ(tags[6].value.value_or(0), 3.5);   // Delta2
}

TEST(Ux4SimAgainstTheLink, ASilentInstrumentFailsOnTheEchoTimeout) {
  Bench bench("ch2=DV116:silent");
  const auto start = bench.clock.now();
  EXPECT_FALSE(exchangeMulti(*bench.port, {1, 3, 0}));
  // Selection (about 0.2 s), the adapter's check, then 6 s of waiting
  // after the echo.
  EXPECT_GE(bench.clock.now() - start, std::chrono::milliseconds(6000));
  EXPECT_LT(bench.clock.now() - start, std::chrono::milliseconds(6500));
  const auto exchanges = bench.adapter->exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_TRUE(exchanges[0].answered);   // 0x71
  EXPECT_FALSE(exchanges[1].answered);  // 0x04 0xA0
}

// The stand-in for lines without modem lines: the simulator stays on one
// channel, the link says once that it cannot switch and carries on, and
// every channel's exchange reaches that one instrument.
TEST(Ux4SimAgainstTheLink, WithoutModemLinesTheFixedChannelAnswersEveryPoll) {
  Bench bench("ch3=DV303&channel=3", false);
  for (int k : {2, 0, 6}) {
    const Dv306Outcome out = exchangeDv306(*bench.port, {k, 6, 0}, {false, std::nullopt});
    ASSERT_TRUE(out.answer) << "channel " << k + 1;
    EXPECT_DOUBLE_EQ(decodeDv306(*out.answer).at(0).value.value_or(0), 25.3);
  }
  EXPECT_EQ(bench.noSwitchingReports, 1);
  EXPECT_TRUE(bench.failures.empty());
  EXPECT_TRUE(bench.adapter->selections().empty());
}

}  // namespace
}  // namespace kelm::rs232
