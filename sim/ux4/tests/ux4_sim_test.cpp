/*
 * Tests drive a Ux4Adapter through an in-memory port on a virtual clock, so pulse timings are
 * exact and no real time passes. Ux4Line builds the adapter from an option string, select() plays
 * the RTS/DTR train for a channel, and exchange() writes a request and collects the answer. The
 * port modes, the CRC and the three-byte value formula are written out independently here, so the
 * simulator's own tables are judged against them. The cases cover selection timing, port modes,
 * answer layouts and lengths, DV306-family writes, configured faults, option parsing, the
 * fixed-channel mode, and one run through a real pty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/serial/pty_simulator.h"
#include "platform/serial/termios_port.h"
#include "platform/sysobj/virtual_clock.h"
#include "sim/ux4/ux4_sim.h"

namespace kelm::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using serial::LineSettings;
using serial::Parity;
using serial::StopBits;

// The port modes of the families, written out here so that the simulator's
// own table is judged against them.
const LineSettings kMulti{9600, 8, Parity::Even, StopBits::Two};
// Port mode of the DV301, DV120 and DV302-304 family.
const LineSettings kDv306{1200, 8, Parity::None, StopBits::One};
// The baud rate doubles with each speed step: speed 0 gives 300 and speed 7 gives 300 << 7 =
// 38400.
LineSettings dv123(int speed) {
  return {300u << speed, 8, Parity::Even, StopBits::One};
}
// Same doubling from 1200, so speed 4 gives 19200 baud.
LineSettings dv117(int speed) {
  return {1200u << speed, 8, Parity::Even, StopBits::Two};
}

// Bit-reflected CRC-8 with polynomial 0x8C and start value 0, taken over the first count bytes
// only, so the callers can leave out a trailing CRC byte.
std::uint8_t crc8(const Bytes& bytes, std::size_t count) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C)
                      : static_cast<std::uint8_t>(crc >> 1);
  }
  return crc;
}

// DV306-family answers end with the complement of the CRC of every byte before it, echo included.
// Write frames instead carry the plain CRC.
std::uint8_t closing(const Bytes& bytes, std::size_t count) {
  return static_cast<std::uint8_t>(~crc8(bytes, count));
}

// Little-endian: bytes {0x00, 0x01} at `at` give 256.
unsigned word(const Bytes& bytes, std::size_t at) {
  return static_cast<unsigned>(bytes[at] | (bytes[at + 1] << 8));
}

// Pulse-train timing, milliseconds: RTS low, RTS high before the first DTR
// pulse, DTR high, DTR low, quiet time before the first byte.
struct Train {
  // The 20 ms defaults pass the adapter's minimum line times, while the cases below show that 10
  // ms or 5 ms break a train.
  int rtsLow = 20;
  int rtsSettle = 20;
  int dtrHigh = 20;
  int dtrLow = 20;
  // The adapter measures this gap only when the first byte arrives. With 50 ms the train is
  // refused.
  int quiet = 100;
  // Ends the train on a DTR rise without the following fall, so DTR is still high when the bytes
  // come.
  bool leaveDtrHigh = false;
};

// The program's end of an in-memory line with the adapter on the other.
class Ux4Line {
 public:
  // The port owns the adapter after attach, and the raw pointer is kept only to inspect the
  // adapter's counters. The virtual clock drives both sides.
  explicit Ux4Line(std::string_view options) : port(clock, "COM1") {
    Ux4Options parsed;
    std::string error;
    EXPECT_TRUE(parseUx4Options(options, parsed, error)) << error;
    auto device = std::make_unique<Ux4Adapter>(std::move(parsed));
    adapter = device.get();
    port.attach(std::move(device));
    // Every read waits for the whole count or 1 s, whichever comes first.
    port.setTimeouts({0, 0, 1000, 0, 0});
  }

  // channelIndex pulses select channel channelIndex + 1: select(4) gives four DTR pulses and
  // channel 5. Both lines drop first, so RTS rises with DTR low, which the adapter requires.
  void select(int channelIndex, const Train& t = {}) {
    port.setDtr(false);
    port.setRts(false);
    clock.advance(std::chrono::milliseconds(t.rtsLow));
    port.setRts(true);
    clock.advance(std::chrono::milliseconds(t.rtsSettle));
    for (int k = 0; k < channelIndex; ++k) {
      port.setDtr(true);
      clock.advance(std::chrono::milliseconds(t.dtrHigh));
      if (t.leaveDtrHigh && k + 1 == channelIndex) break;
      port.setDtr(false);
      clock.advance(std::chrono::milliseconds(t.dtrLow));
    }
    clock.advance(std::chrono::milliseconds(t.quiet));
  }

  // Sends a request and collects what comes within a second (up to 64 bytes).
  Bytes exchange(const Bytes& request) {
    // Clears bytes left from an earlier exchange, so only this request's echo and answer are
    // counted.
    port.purge(serial::PURGE_RXCLEAR);
    EXPECT_EQ(port.write(request).status, serial::Status::Ok);
    Bytes all;
    std::uint8_t buffer[64];
    const serial::IoResult r = port.read(buffer);
    all.assign(buffer, buffer + r.count);
    // Pushes the clock past any answer delay, so late bytes are removed by the next purge instead
    // of being mixed into the next exchange.
    clock.advance(1s);  // lets any late byte show up in the next purge
    return all;
  }

  sysobj::VirtualClock clock;
  serial::MemoryPort port;
  Ux4Adapter* adapter = nullptr;
};

constexpr const char* kEveryChannelMulti =
    "ch1=DV116&ch2=DV116&ch3=DV116&ch4=DV116&ch5=DV116&ch6=DV116&ch7=DV116&ch8=DV116";

// A multi-channel answer is the 2-byte echo followed by 33 bytes, 35 in all.
TEST(Ux4Selection, EachChannelByItsCountOfDtrPulsesAfterTheRtsEdge) {
  Ux4Line line(kEveryChannelMulti);
  line.port.setLine(kMulti);
  // Channel 1 gets no pulse, channel 5 four, channel 8 seven; the default
  // first word of every channel differs (200 + 10 x channel).
  for (int index : {4, 0, 7, 1, 2, 3, 5, 6}) {
    line.select(index);
    const Bytes got = line.exchange({0x04, 0xA0});
    ASSERT_EQ(got.size(), 35u) << "channel " << index + 1;
    EXPECT_EQ(got[0], 0x04);
    EXPECT_EQ(got[1], 0xA0);
    EXPECT_EQ(word(got, 2), 200u + 10u * static_cast<unsigned>(index + 1)) << index + 1;
    EXPECT_EQ(line.adapter->selections().back(), index + 1);
  }
  // The channel stays selected for further exchanges while RTS stays up.
  EXPECT_EQ(line.exchange({0x71}), (Bytes{0x71, 0x55}));
  EXPECT_EQ(line.adapter->selectedChannel(), 7);
}

// Each broken train must select nothing, be recorded as 0, and leave the adapter able to take the
// next proper train.
TEST(Ux4Selection, TrainsThatBreakTheTimingSelectNothing) {
  struct Case {
    const char* what;
    int pulses;
    Train train;
  };
  // Eight pulses go beyond the seven needed for channel 8, so that train is refused as well.
  const Case cases[] = {
      {"DTR high 10 ms", 3, {.dtrHigh = 10}},
      {"DTR low 10 ms", 3, {.dtrLow = 10}},
      {"first pulse 5 ms after RTS rose", 2, {.rtsSettle = 5}},
      {"first byte 50 ms after the last edge", 4, {.quiet = 50}},
      {"DTR left high", 2, {.leaveDtrHigh = true}},
      {"eight pulses", 8, {}},
  };
  for (const Case& c : cases) {
    Ux4Line line(kEveryChannelMulti);
    line.port.setLine(kMulti);
    line.select(c.pulses, c.train);
    EXPECT_EQ(line.exchange({0x04, 0xA0}), Bytes{}) << c.what;
    EXPECT_EQ(line.adapter->selections(), std::vector<int>{0}) << c.what;
    // A proper train afterwards works again.
    line.select(2);
    EXPECT_EQ(line.exchange({0x04, 0xA0}).size(), 35u) << c.what;
  }
  // RTS low for 5 ms between two trains: the edge does not count.
  Ux4Line line(kEveryChannelMulti);
  line.port.setLine(kMulti);
  line.select(1);
  EXPECT_EQ(line.exchange({0x71}), (Bytes{0x71, 0x55}));
  // RTS comes back up only 5 ms after falling, so this train is marked broken from its start and
  // is recorded as 0 after the valid selection of channel 2.
  line.select(3, {.rtsLow = 5});
  EXPECT_EQ(line.exchange({0x71}), Bytes{});
  EXPECT_EQ(line.adapter->selections(), (std::vector<int>{2, 0}));
}

TEST(Ux4Modes, AnInstrumentAnswersOnlyInItsFamilysPortMode) {
  struct Case {
    const char* options;
    Bytes request;
    std::size_t answerBytes;  // echo included
    LineSettings right;
    std::vector<LineSettings> wrong;
  };
  // A DV123 at speed 7 answers only at 38400 baud. Both 300 and 19200 are refused.
  const Case cases[] = {
      {"ch1=DV123", {0x55}, 13, dv123(0), {dv123(1), {300, 8, Parity::None, StopBits::One}}},
      {"ch1=DV123&ch1.speed=7", {0x55}, 13, dv123(7), {dv123(0), dv123(6)}},
      {"ch1=DV116",
       {0x04, 0xA0},
       35,
       kMulti,
       {{9600, 8, Parity::Even, StopBits::One}, {19200, 8, Parity::Even, StopBits::Two}}},
      {"ch1=DV119", {0x04, 0xA0}, 35, kMulti, {kDv306}},
      {"ch1=DV117_R&ch1.speed=4", {0x04, 0xA0}, 35, dv117(4), {dv117(0), kMulti}},
      {"ch1=DV117_TP", {0x04, 0xA0}, 35, dv117(0), {{1200, 8, Parity::Even, StopBits::One}}},
      {"ch1=DV302",
       {0x46, 0xE0, 0x10},
       21,
       kDv306,
       {{1200, 8, Parity::Even, StopBits::One}, {2400, 8, Parity::None, StopBits::One}}},
  };
  for (const Case& c : cases) {
    Ux4Line line(c.options);
    // No pulses select channel 1. Each request sent in a wrong mode gets no echo at all and adds
    // one to wrongModeSends.
    line.select(0);
    for (const LineSettings& wrong : c.wrong) {
      line.port.setLine(wrong);
      EXPECT_EQ(line.exchange(c.request), Bytes{}) << c.options << " at " << wrong.baud;
    }
    EXPECT_EQ(line.adapter->wrongModeSends(), static_cast<int>(c.wrong.size())) << c.options;
    line.port.setLine(c.right);
    EXPECT_EQ(line.exchange(c.request).size(), c.answerBytes) << c.options;
  }
}

TEST(Ux4Answers, EachFamilyAnswersInItsOwnBytes) {
  struct Case {
    std::string options;
    LineSettings mode;
    Bytes request;
    Bytes expected;  // echo included; the closing byte is checked separately
  };
  // Given as the channel's data option, so the answer after the echo must repeat these twelve
  // bytes.
  const Bytes dv123Data = {0x90, 0x01, 0x12, 0x90, 0x01, 0x52, 0x90, 0x01, 0x92, 0x00, 0x00, 0x63};
  // Four set bytes and 28 zero bytes make the 32 data bytes that match the hex option below: 8
  // characters plus 56 zeros.
  Bytes multiWords(32, 0);
  multiWords[0] = 0xBB;
  multiWords[1] = 0xBB;
  multiWords[2] = 0x30;
  multiWords[3] = 0xF8;
  Bytes withSum = {0x04, 0xA0};
  withSum.insert(withSum.end(), multiWords.begin(), multiWords.end());
  const Case cases[] = {
      {"ch1=DV123&ch1.data=900112900152900192000063",
       dv123(0),
       {0x55},
       [&] {
         Bytes b = {0x55};
         b.insert(b.end(), dv123Data.begin(), dv123Data.end());
         return b;
       }()},
      {"ch1=DV116&ch1.data=" + std::string("BBBB30F8") + std::string(56, '0'),
       kMulti,
       {0x04, 0xA0},
       withSum},
      {"ch1=DV116", kMulti, {0x71}, {0x71, 0x55}},
      {"ch1=DV117_IU", dv117(0), {0x71}, {0x71, 0x55}},
  };
  for (const Case& c : cases) {
    Ux4Line line(c.options);
    line.select(0);
    line.port.setLine(c.mode);
    const Bytes got = line.exchange(c.request);
    // Only the prefix is compared, so the closing byte that follows the data is not checked here.
    ASSERT_GE(got.size(), c.expected.size()) << c.options;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.expected.size())),
              c.expected)
        << c.options;
  }
}

// A total of 2 means the type does not serve that request and only the adapter's echo comes back.
// DV117_R answers 0x03 0xC0 with 17 bytes after the echo, while the other types answer 0x04 with
// 33.
TEST(Ux4Answers, MultiChannelRequestsAndTheirLengths) {
  struct Case {
    const char* type;
    LineSettings mode;
    Bytes request;
    std::size_t total;  // echo + answer; 2: only the echo
  };
  const Case cases[] = {
      {"DV116", kMulti, {0x04, 0xA0}, 35},      {"DV116", kMulti, {0x04, 0xC0}, 2},
      {"DV114", kMulti, {0x04, 0xA0}, 35},      {"DV115", kMulti, {0x04, 0xA0}, 35},
      {"DV118", kMulti, {0x04, 0xA0}, 35},      {"DV117_IU", dv117(0), {0x04, 0xC0}, 35},
      {"DV117_TP", dv117(0), {0x04, 0xC0}, 35}, {"DV117_R", dv117(0), {0x03, 0xC0}, 19},
      {"DV117_R", dv117(0), {0x04, 0xC0}, 2},   {"DV117_IU", dv117(0), {0x03, 0xC0}, 2},
  };
  for (const Case& c : cases) {
    Ux4Line line(std::string("ch3=") + c.type);
    line.select(2);
    line.port.setLine(c.mode);
    const Bytes got = line.exchange(c.request);
    ASSERT_EQ(got.size(), c.total) << c.type;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), c.request) << c.type;
  }
  // The DV117_IU second answer carries the deltas and the exponent bytes.
  Ux4Line line("ch1=DV117_IU&ch1.second=0300BBBB");
  line.select(0);
  line.port.setLine(dv117(0));
  const Bytes got = line.exchange({0x04, 0xC0});
  ASSERT_EQ(got.size(), 35u);
  EXPECT_EQ(word(got, 2), 3u);
  EXPECT_EQ(word(got, 4), 0xBBBBu);
  EXPECT_EQ(got[2 + 16], 4);  // exponent byte of channel 1: tenths
}

TEST(Ux4Answers, Dv306IdentificationAndReadCarryTheirClosingCrc) {
  // The standard check value of this CRC.
  const std::string check = "123456789";
  // The reference check value of 0xA1 for "123456789" pins the CRC that the instruments' closing
  // bytes use.
  EXPECT_EQ(crc8Maxim(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xA1);

  for (const char* type : {"DV301", "DV120", "DV302", "DV303", "DV304"}) {
    Ux4Line line(std::string("ch6=") + type);
    line.select(5);
    line.port.setLine(kDv306);
    const Bytes id = line.exchange({0x16});
    // Identification: echo 0x16, three bytes, then the closing byte computed over all four before
    // it.
    ASSERT_EQ(id.size(), 5u) << type;
    EXPECT_EQ(id[0], 0x16);
    EXPECT_EQ(id[4], closing(id, 4)) << type;

    const Bytes read = line.exchange({0x46, 0xE0, 0x10});
    ASSERT_EQ(read.size(), 21u) << type;
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 3), (Bytes{0x46, 0xE0, 0x10}));
    EXPECT_EQ(read[20], closing(read, 20)) << type;
    // The default reading depends on the channel: channel 6 gives 256.
    EXPECT_EQ(word(read, 6), 256u) << type;  // 25.6 on channel 6
    EXPECT_EQ(word(read, 11), 500u);         // U1
    EXPECT_EQ(word(read, 13), 10u);          // Delta1
    EXPECT_EQ(word(read, 15), 600u);         // U2
    EXPECT_EQ(word(read, 17), 20u);          // Delta2
  }
}

// A write frame as the program builds it: 0x26 0xA0 0x09, flags, four
// 13-bit words, the CRC of the twelve bytes before.
Bytes writeFrame(std::uint8_t flags, unsigned u1, unsigned d1, unsigned u2, unsigned d2) {
  Bytes f = {0x26, 0xA0, 0x09, flags};
  for (unsigned w : {u1, d1, u2, d2}) {
    f.push_back(static_cast<std::uint8_t>(w & 0xFF));
    f.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  f.push_back(crc8(f, 12));
  return f;
}

TEST(Ux4Writes, Dv306WriteFramesChangeWhatTheInstrumentReads) {
  struct Case {
    const char* what;
    Bytes frame;
    bool accepted;
    std::uint8_t relays;  // answer byte 8 afterwards
    unsigned u1, d1, u2, d2;
  };
  Bytes wrongCrc = writeFrame(0x01, 0x1FE7, 1, 2, 3);
  // Flipping the CRC byte leaves the rest of the frame valid, so only the check fails.
  wrongCrc[12] ^= 0xFF;
  Bytes wrongHeader = writeFrame(0x01, 0x1FE7, 1, 2, 3);
  // The length byte drops from 0x09 to 0x08 and the CRC is recomputed, so only the header is
  // wrong.
  wrongHeader[2] = 0x08;
  wrongHeader[12] = crc8(wrongHeader, 12);
  // In these cases the four words change only when flag bit 0 is set. Otherwise they keep the
  // defaults 500, 10, 600 and 20. Each case starts on a fresh line, so no earlier write carries
  // over.
  const Case cases[] = {
      {"U1 -2.5 and the rest", writeFrame(0x01, 0x1FE7, 15, 0x1000 | 0x0F9C, 7), true, 0, 0x1FE7,
       15, 0x1F9C, 7},
      {"Rele1 on", writeFrame(0x02 | 0x40, 0, 0, 0, 0), true, 0x01, 500, 10, 600, 20},
      {"Rele2 on, Rele1 untouched", writeFrame(0x04 | 0x80 | 0x40, 0, 0, 0, 0), true, 0x02, 500, 10,
       600, 20},
      {"both relays and words", writeFrame(0x07 | 0xC0, 100, 2, 200, 4), true, 0x03, 100, 2, 200,
       4},
      {"wrong CRC", wrongCrc, false, 0, 500, 10, 600, 20},
      {"wrong header", wrongHeader, false, 0, 500, 10, 600, 20},
  };
  for (const Case& c : cases) {
    Ux4Line line("ch2=DV304");
    line.select(1);
    line.port.setLine(kDv306);
    const Bytes ack = line.exchange(c.frame);
    if (c.accepted) {
      // An accepted frame is echoed in full (13 bytes) and followed by one byte, the complement of
      // the frame's CRC.
      ASSERT_EQ(ack.size(), 14u) << c.what;
      EXPECT_EQ(ack[13], static_cast<std::uint8_t>(~c.frame[12])) << c.what;
    } else {
      EXPECT_EQ(ack, c.frame) << c.what;  // the echo alone
    }
    const Bytes read = line.exchange({0x46, 0xE0, 0x10});
    ASSERT_EQ(read.size(), 21u) << c.what;
    EXPECT_EQ(read[8], c.relays) << c.what;
    EXPECT_EQ(word(read, 11), c.u1) << c.what;
    EXPECT_EQ(word(read, 13), c.d1) << c.what;
    EXPECT_EQ(word(read, 15), c.u2) << c.what;
    EXPECT_EQ(word(read, 17), c.d2) << c.what;
    EXPECT_EQ(read[20], closing(read, 20)) << c.what;
    EXPECT_EQ(line.adapter->instrument(2).writesAccepted, c.accepted ? 1 : 0) << c.what;
  }
}

TEST(Ux4Faults, FaultyChannelsAnswerAsConfigured) {
  struct Case {
    const char* options;
    LineSettings mode;
    Bytes request;
    std::size_t total;
    const char* check;  // "echo", "stray", "badcrc" or "" for the length only
  };
  const Case cases[] = {
      {"ch1=DV116:silent", kMulti, {0x04, 0xA0}, 2, "echo"},
      {"ch1=DV116:silent", kMulti, {0x71}, 2, ""},  // the adapter still answers its check
      {"ch1=DV116:short", kMulti, {0x04, 0xA0}, 34, ""},
      {"ch1=DV116:long", kMulti, {0x04, 0xA0}, 37, ""},
      {"ch1=DV123:silent", dv123(0), {0x55}, 1, "echo"},
      {"ch1=DV302:noise", kDv306, {0x46, 0xE0, 0x10}, 23, "stray"},
      {"ch1=DV302:badcrc", kDv306, {0x46, 0xE0, 0x10}, 21, "badcrc"},
      {"ch1=DV302:noid", kDv306, {0x16}, 1, "echo"},
      {"ch1=DV302:noid", kDv306, {0x46, 0xE0, 0x10}, 21, ""},
      {"ch1=DV117_TP:nosecond", dv117(0), {0x04, 0xC0}, 2, "echo"},
      {"ch1=DV117_TP:nosecond", dv117(0), {0x04, 0xA0}, 35, ""},
      {"ch1=none", kDv306, {0x46, 0xE0, 0x10}, 3, "echo"},
  };
  for (const Case& c : cases) {
    Ux4Line line(c.options);
    line.select(0);
    line.port.setLine(c.mode);
    const Bytes got = line.exchange(c.request);
    ASSERT_EQ(got.size(), c.total) << c.options;
    const std::string check = c.check;
    if (check == "echo") {
      EXPECT_EQ(got, c.request) << c.options;
    }
    if (check == "stray") {
      // The stray bytes come before the echo, so the echo starts at index 2 and the CRC check
      // needs the two stray bytes dropped.
      EXPECT_EQ(got[2], 0x46) << c.options;
      const Bytes aligned(got.begin() + 2, got.end());
      EXPECT_EQ(aligned[20], closing(aligned, 20)) << c.options;
    }
    if (check == "badcrc") {
      EXPECT_NE(got[20], closing(got, 20)) << c.options;
    }
  }
  // A silent DV306-family instrument takes no write either.
  Ux4Line line("ch1=DV303:silent");
  line.select(0);
  line.port.setLine(kDv306);
  line.exchange(writeFrame(0x01, 1, 2, 3, 4));
  EXPECT_EQ(line.adapter->instrument(1).writesAccepted, 0);
}

TEST(Ux4Values, ThreeByteValuesReadBackThroughTheirFormula) {
  // value = (m0 + 256 m1) * 2^x, x = (e & 0x3F) - 16 negated by bit 6, the
  // whole negated by bit 7.
  const auto decode = [](const std::vector<std::uint8_t>& b) {
    // A zero exponent byte stands for 0 whatever the mantissa, which is how 0.0 round-trips.
    if (b[2] == 0) return 0.0;
    int x = (b[2] & 0x3F) - 16;
    if (b[2] & 0x40) x = -x;
    const double v = std::ldexp(b[0] + 256.0 * b[1], x);
    return (b[2] & 0x80) ? -v : v;
  };
  for (double v : {0.0, 1600.0, 100.0, -273.0, 121.5, 60.25, 5000.0, 0.125, -0.5})
    EXPECT_DOUBLE_EQ(decode(encodeThreeByteValue(v)), v) << v;
  // The values in the documentation's example.
  EXPECT_DOUBLE_EQ(decode({0x90, 0x01, 0x12}), 1600.0);
  EXPECT_DOUBLE_EQ(decode({0x90, 0x01, 0x52}), 100.0);
  // The default DV123 instrument on channel 1: Tprod 121.5, then 60.25, 45, 75.5.
  const Ux4Instrument dv = makeUx4Instrument(1, 1);
  ASSERT_EQ(dv.data.size(), 12u);
  const double expected[] = {121.5, 60.25, 45.0, 75.5};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_DOUBLE_EQ(decode({dv.data[3 * i], dv.data[3 * i + 1], dv.data[3 * i + 2]}), expected[i]);
}

TEST(Ux4Options, BadOptionsAreRefusedWithAReason) {
  struct Case {
    std::string text;
    const char* inError;
  };
  // 26 hex characters make 13 bytes, one more than a DV123 takes. Word 16 is outside 0..15, and a
  // channel option without a channel type is refused.
  const Case cases[] = {
      {"ch9=DV123", "unknown option ch9"},
      {"ch1=DV999", "unknown channel type DV999"},
      {"ch1=15", "unknown channel type 15"},
      {"ch1=DV123:boom", "unknown fault boom"},
      {"ch1=DV123&ch1.data=ZZ", "ch1.data"},
      {"ch1=DV123&ch1.data=" + std::string(26, '0'), "at most 12"},
      {"ch1.word=0:BBBB", "ch1.word"},
      {"ch2=DV116&ch2.word=16:0001", "ch2.word"},
      {"ch1=DV123&ch1.speed=8", "speed needs"},
      {"channel=0", "channel needs"},
      {"delay=-1", "delay needs"},
      {"ch1.colour=red", "unknown channel option colour"},
  };
  for (const Case& c : cases) {
    Ux4Options options;
    std::string error;
    EXPECT_FALSE(parseUx4Options(c.text, options, error)) << c.text;
    EXPECT_NE(error.find(c.inError), std::string::npos) << c.text << ": " << error;
  }
  Ux4Options options;
  std::string error;
  // Type names are accepted in lower case, faults can be chained with ':', and a type can be given
  // by number: ch8=5.
  ASSERT_TRUE(parseUx4Options("ch2=dv117_iu:noise:nosecond&ch2.speed=3&ch8=5&channel=8&delay=0",
                              options, error))
      << error;
  // channels is indexed from 0, so ch2 is channels[1], and DV117_IU is type 12.
  EXPECT_EQ(options.channels[1].type, 12);
  EXPECT_EQ(options.channels[1].speed, 3);
  EXPECT_TRUE(options.channels[1].has(Ux4Fault::Noise));
  EXPECT_TRUE(options.channels[1].has(Ux4Fault::NoSecondAnswer));
  EXPECT_EQ(options.channels[7].type, 5);
  EXPECT_EQ(options.fixedChannel, 8);
  EXPECT_EQ(options.delay, 0ms);
}

TEST(Ux4FixedChannel, WithoutModemLinesOneChannelAnswersEverything) {
  Ux4Line line("ch1=DV116&ch3=DV302&channel=3");
  // With the modem lines off, RTS cannot be set, so only the fixed channel=3 can answer.
  line.port.setModemLinesSupported(false);
  EXPECT_EQ(line.port.setRts(true), serial::Status::Unsupported);
  line.port.setLine(kDv306);
  EXPECT_EQ(line.exchange({0x46, 0xE0, 0x10}).size(), 21u);
  line.port.setLine(kMulti);
  // Channel 3 is a DV302 and does not answer in the multi-channel mode, so even the echo is
  // missing.
  EXPECT_EQ(line.exchange({0x04, 0xA0}), Bytes{});  // channel 1 is out of reach
}

// On a pty the adapter sees the program's line settings through the
// terminal's attributes, so the port modes still count.
TEST(Ux4Pty, TheCommandsStandInAnswersThroughTheTermiosBackend) {
  // Needed so that makeSimDevice can resolve the "sim:ux4" prefix.
  registerUx4Simulator();
  std::string error;
  // The six data bytes follow the three-byte echo, so read[6] is 0x0A and read[8] is 0x01.
  auto device = serial::makeSimDevice("sim:ux4?ch4=DV120&ch4.data=0000000A0001&channel=4", error);
  ASSERT_NE(device, nullptr) << error;
  int systemError = 0;
  auto pty = serial::Pty::create({}, &systemError);
  ASSERT_TRUE(pty) << serial::systemErrorText(systemError);
  serial::PtySimulator simulator(std::move(device), std::move(*pty));
  ASSERT_TRUE(simulator.start(&systemError)) << serial::systemErrorText(systemError);
  serial::OpenResult r = serial::openTermiosPort(simulator.path());
  ASSERT_EQ(r.status, serial::Status::Ok);
  serial::SerialPort& port = *r.port;
  EXPECT_EQ(port.setRts(true), serial::Status::Unsupported);
  // The pty runs on real time, so the wait is long.
  ASSERT_EQ(port.setTimeouts({0, 0, 10000, 0, 0}), serial::Status::Ok);

  const auto readRequest = [&](const LineSettings& mode) {
    EXPECT_EQ(port.setLine(mode), serial::Status::Ok);
    port.purge(serial::PURGE_RXCLEAR);
    const Bytes request = {0x46, 0xE0, 0x10};
    EXPECT_EQ(port.write(request).status, serial::Status::Ok);
    Bytes got(21);
    std::size_t have = 0;
    // A pty can deliver the answer in pieces, so reads continue until 21 bytes have arrived or a
    // read returns nothing.
    while (have < got.size()) {
      const serial::IoResult io = port.read(std::span(got).subspan(have));
      if (io.count == 0) break;
      have += io.count;
    }
    got.resize(have);
    return got;
  };
  const Bytes read = readRequest(kDv306);
  ASSERT_EQ(read.size(), 21u);
  EXPECT_EQ(read[6], 0x0A);  // temperature 1.0
  EXPECT_EQ(read[8], 0x01);  // Rele1
  EXPECT_EQ(read[20], closing(read, 20));

  // In the multi-channel mode nothing comes back, not even the echo.
  ASSERT_EQ(port.setTimeouts({0, 0, 300, 0, 0}), serial::Status::Ok);
  EXPECT_EQ(readRequest(kMulti), Bytes{});
}

}  // namespace
}  // namespace kelm::sim
