/*
 * Table tests for the time and BCD helpers: timeText slot filling from the trailing descriptor
 * byte, BCD byte, word, tenths, counter and timer decoding, and both baud-rate code tables in each
 * direction.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rs485opc/bus/time_bcd.h"

namespace kelm::rs485 {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TimeCase {
  const char* what;
  Bytes field;
  const char* text;
};

TEST(TimeText, FillsSlotsFromTheDescriptor) {
  // In the first case the descriptor 0x31 names three parts starting at slot 1. Read backwards,
  // 0x05, 0x1E and 0x0C become seconds 5, minutes 30 and hours 12, and the trailing colon turns
  // into a space.
  const TimeCase cases[] = {
      {"hours minutes seconds", {0x0C, 0x1E, 0x05, 0x31}, "12:30:05 "},
      {"all seven slots", {26, 12, 14, 9, 5, 3, 7, 0x70}, "09:05:03:007 14/12/2026"},
      {"date only", {26, 12, 14, 0x34}, "14/12/2026"},
      {"milliseconds only", {5, 0x10}, "005 "},
      {"day and month", {1, 31, 0x24}, "31/01"},
      {"slot 7 named", {1, 2, 0x26}, "Неверный формат времени"},
      {"first slot beyond 6", {1, 0x17}, "Неверный формат времени"},
      {"more parts than bytes", {0x0C, 0x33}, "12 "},
      {"no parts", {0x00}, ""},
      {"empty field", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(timeText(c.field), c.text) << c.what;
}

TEST(Bcd, BytesWordsTenthsAndCounters) {
  EXPECT_EQ(bcdByte(0x59), 59);
  EXPECT_EQ(bcdByte(0x00), 0);
  EXPECT_EQ(bcdWordHigh(1234), 0x12);
  EXPECT_EQ(bcdWordLow(1234), 0x34);
  EXPECT_EQ(bcdWordHigh(7), 0x00);
  EXPECT_EQ(bcdWordLow(7), 0x07);
  EXPECT_DOUBLE_EQ(bcdTenths(Bytes{0x99, 0x12, 0x34}), 123.4);
  // 0x81 sets the sign bit and leaves BCD 01, so 1*1000000 + 23*10000 + 45*100 + 67 gives
  // -1234567. Three bytes are too few for a counter.
  EXPECT_EQ(bcdCounter(Bytes{0x81, 0x23, 0x45, 0x67}), -1234567);
  EXPECT_EQ(bcdCounter(Bytes{0x12, 0x34, 0x56, 0x78}), 12345678);
  EXPECT_FALSE(bcdCounter(Bytes{0x12, 0x34, 0x56}));
}

TEST(Bcd, TimerTotalsAndText) {
  // Hours come from BCD 00, 01, 02 as 0*10000 + 1*100 + 2 = 102. Hundredths 5 print as 50
  // milliseconds, and the last byte is not read.
  const auto t = bcdTimer(Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x99});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->hours, 102);
  EXPECT_EQ(t->minutes, 3);
  EXPECT_EQ(t->seconds, 4);
  EXPECT_EQ(t->hundredths, 5);
  EXPECT_EQ(t->totalMs, 102LL * 3600000 + 3 * 60000 + 4 * 1000 + 50);
  EXPECT_EQ(t->text, "102:3:4:50");
  EXPECT_FALSE(bcdTimer(Bytes{0x00, 0x01}));
}

struct BaudCase {
  int type;
  int code;
  std::optional<std::uint32_t> rate;
};

TEST(BaudCodes, TwoTables) {
  // Types 3, 10, 11 and 12 use the seven-entry table and other types the nine-entry one. So code 9
  // is past the end for type 0, and code 7 is past the end for type 11.
  const BaudCase cases[] = {
      {0, 0, 2400},  {0, 3, 14400},   {0, 5, 28800},         {0, 8, 115200}, {0, 9, std::nullopt},
      {3, 3, 19200}, {10, 6, 115200}, {11, 7, std::nullopt}, {12, 2, 9600},  {5, -1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(baudFromCode(c.type, c.code), c.rate) << c.type << "/" << c.code;
  EXPECT_EQ(codeFromBaud(0, 14400), 3);
  EXPECT_EQ(codeFromBaud(3, 19200), 3);
  EXPECT_FALSE(codeFromBaud(3, 14400));
  EXPECT_FALSE(codeFromBaud(0, 1200));
  EXPECT_FALSE(codeFromBaud(12, 1200));
}

}  // namespace
}  // namespace kelm::rs485
