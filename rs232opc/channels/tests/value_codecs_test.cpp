/*
 * Pins each number format with worked values: the CRC and the complement that closes a frame,
 * readWord's no-value and range rules at scale 10, the two scale helpers, the 13-bit format in
 * both directions, and the 3-byte format with its sign bits and its -273..5000 range.
 */
#include "rs232opc/channels/value_codecs.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelm::rs232 {
namespace {

TEST(Crc8, KnownCheckValueAndFrameClosing) {
  // The catalogue check value of CRC-8/MAXIM over "123456789".
  const std::vector<std::uint8_t> text{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc8(text), 0xA1);
  std::vector<std::uint8_t> frame{0x16, 0x01, 0x02, 0x03};
  // Appending the complement of the CRC closes the frame. Flipping one bit of byte 2 breaks it,
  // and flipping it back restores it.
  frame.push_back(static_cast<std::uint8_t>(~crc8(frame)));
  EXPECT_TRUE(closedByCrcComplement(frame));
  frame[2] ^= 0x10;
  EXPECT_FALSE(closedByCrcComplement(frame));
  frame[2] ^= 0x10;
  frame.back() = crc8(std::span(frame.data(), 4));  // the CRC itself does not close a frame
  EXPECT_FALSE(closedByCrcComplement(frame));
}

TEST(WordCodec, ValuesRangesAndGaps) {
  struct Case {
    std::uint16_t w;
    bool noValue;
    bool outOfRange;
    double value;
  };
  // 0x80FF = 33023 still counts as positive (3302.3), because words are negative only from 0x8100.
  // 0xF82F = -2001 is the first word out of range and 0xF830 = -2000 is not.
  const Case cases[] = {
      {0xAAAA, true, false, 0},      {0xBBBB, true, false, 0},       {0x0000, false, false, 0},
      {0x04D2, false, false, 123.4}, {0x80FF, false, false, 3302.3}, {0x8100, false, true, -3251.2},
      {0xF82F, false, true, -200.1}, {0xF830, false, false, -200.0}, {0xFFFF, false, false, -0.1},
  };
  for (const Case& c : cases) {
    const WordReading r = readWord(c.w, 10.0);
    EXPECT_EQ(r.noValue, c.noValue) << std::hex << c.w;
    EXPECT_EQ(r.outOfRange, c.outOfRange) << std::hex << c.w;
    if (!c.noValue) {
      EXPECT_DOUBLE_EQ(r.value, c.value) << std::hex << c.w;
    }
  }
}

// scaleFromByte(b) is 10^(5-b). Divider indices 0 and 2 both give 10.
TEST(WordCodec, Scales) {
  EXPECT_DOUBLE_EQ(scaleFromByte(3), 100.0);
  EXPECT_DOUBLE_EQ(scaleFromByte(5), 1.0);
  EXPECT_DOUBLE_EQ(scaleFromByte(6), 0.1);
  EXPECT_DOUBLE_EQ(readWord(1234, scaleFromByte(3)).value, 12.34);
  const double divider[] = {10, 1, 10, 100};
  for (int d = 0; d < 4; ++d) EXPECT_DOUBLE_EQ(dividerScale(d), divider[d]) << d;
}

TEST(ThirteenBitCodec, DecodeAndEncode) {
  struct Case {
    std::uint16_t w;
    std::optional<int> v;
  };
  // 0x1FE7 is 8167, and 8167 - 8192 = -25: bit 12 is the sign of a 13-bit two's-complement number.
  const Case decode[] = {{0x1FE7, -25}, {0x0019, 25}, {0x0FFF, 4095}, {0x1001, -4095},
                         {0x0000, 0},   {0xAAAA, {}}, {0xBBBB, {}}};
  for (const Case& c : decode) EXPECT_EQ(decode13Bit(c.w), c.v) << std::hex << c.w;
  const struct {
    int v;
    std::optional<std::uint16_t> w;
  } encode[] = {{-25, 0x1FE7}, {25, 0x0019}, {4095, 0x0FFF}, {-4095, 0x1001},
                {0, 0x0000},   {4096, {}},   {-4096, {}}};
  for (const auto& c : encode) {
    EXPECT_EQ(encode13Bit(c.v), c.w) << c.v;
    if (c.w) {
      EXPECT_EQ(decode13Bit(*c.w), c.v) << c.v;  // what is written reads back
    }
  }
}

TEST(ThreeByteCodec, ExponentSignAndRange) {
  struct Case {
    std::uint8_t m0, m1, e;
    std::optional<double> v;
  };
  // In e, bit 7 negates the value, bit 6 negates the exponent, and bits 0-5 minus 16 give the
  // exponent, so 0x12 gives +2 and 0x52 gives -2. The mantissa is m0 + 256·m1.
  const Case cases[] = {
      {0x90, 0x01, 0x12, 1600.0},  // 400 * 2^2
      {0x90, 0x01, 0x52, 100.0},   // 400 * 2^-2
      {0x90, 0x01, 0x92, {}},      // -1600: below -273
      {0x90, 0x01, 0xD2, -100.0},  // both signs
      {0x12, 0x34, 0x00, 0.0},     // exponent byte 0: zero
      {0x90, 0x01, 0x63, {}},      // the "no value" mark
      {0x88, 0x13, 0x10, 5000.0},  // 5000 * 2^0: the top of the range
      {0x89, 0x13, 0x10, {}},      // 5001
      {0x11, 0x01, 0x90, -273.0},  // the bottom of the range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode3Byte(c.m0, c.m1, c.e), c.v)
        << std::hex << int{c.m0} << " " << int{c.m1} << " " << int{c.e};
  }
}

}  // namespace
}  // namespace kelm::rs232
