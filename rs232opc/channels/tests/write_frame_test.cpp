/*
 * Checks the write frame byte by byte. Set points are encoded as 13-bit tenths at bytes 4 to 11,
 * with flag 0x01 in byte 3. Refused writes must leave the frame as it was, and the relays set flag
 * and value bits in byte 3. Finally, a 21-byte answer refreshes the set points, and the sent copy
 * gets fixed bytes 1 and 2 and a CRC in byte 12.
 */
#include "rs232opc/channels/write_frame.h"

#include <gtest/gtest.h>

#include "opcframe/toolkit/toolkit.h"
#include "rs232opc/channels/value_codecs.h"

namespace kelm::rs232 {
namespace {

TEST(WriteFrame, SetPointsAsThirteenBits) {
  const struct {
    Dv306Tag tag;
    double value;
    std::size_t at;
    std::uint8_t low, high;
  } cases[] = {
      {Dv306Tag::U1, -2.5, 4, 0xE7, 0x1F},  {Dv306Tag::Delta1, 2.5, 6, 0x19, 0x00},
      {Dv306Tag::U2, 409.5, 8, 0xFF, 0x0F}, {Dv306Tag::Delta2, -409.5, 10, 0x01, 0x10},
      {Dv306Tag::U1, -0.19, 4, 0xFF, 0x1F},  // truncated towards zero: -1
  };
  for (const auto& c : cases) {
    WriteFrame f{};
    ASSERT_EQ(applyWrite(f, c.tag, Variant::r8(c.value)), S_OK) << c.value;
    EXPECT_EQ(f[3], 0x01) << c.value;
    EXPECT_EQ(f[c.at], c.low) << c.value;
    EXPECT_EQ(f[c.at + 1], c.high) << c.value;
  }
}

TEST(WriteFrame, RefusedValuesLeaveTheFrame) {
  const struct {
    Dv306Tag tag;
    Variant value;
  } cases[] = {{Dv306Tag::U1, Variant::r8(409.6)},
               {Dv306Tag::U2, Variant::r8(-500.0)},
               {Dv306Tag::Delta1, Variant::bstr("abc")},
               {Dv306Tag::Temperature, Variant::r8(1.0)}};
  for (const auto& c : cases) {
    WriteFrame f{};
    f[5] = 0x42;
    const WriteFrame before = f;
    EXPECT_NE(applyWrite(f, c.tag, c.value), S_OK);
    EXPECT_EQ(f, before);
  }
}

TEST(WriteFrame, Relays) {
  WriteFrame f{};
  ASSERT_EQ(applyWrite(f, Dv306Tag::Rele1, Variant::boolean(true)), S_OK);
  // Rele1 sets flag 0x02 and value bit 0x40; Rele2 adds 0x04 and 0x80. Any non-zero number, such
  // as r8(1), counts as on.
  EXPECT_EQ(f[3], 0x02 | 0x40);
  ASSERT_EQ(applyWrite(f, Dv306Tag::Rele2, Variant::r8(1)), S_OK);
  EXPECT_EQ(f[3], 0x02 | 0x40 | 0x04 | 0x80);
  ASSERT_EQ(applyWrite(f, Dv306Tag::Rele1, Variant::boolean(false)), S_OK);
  EXPECT_EQ(f[3], 0x02 | 0x04 | 0x80);  // the flag stays, the value bit clears
}

TEST(WriteFrame, RefreshAndSend) {
  WriteFrame f{};
  f[3] = 0x01;
  std::vector<std::uint8_t> answer(21);
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(0x30 + i);
  refreshFromAnswer(f, answer);
  EXPECT_EQ(f[0], kWriteFrameStart);
  EXPECT_EQ(f[3], 0x01);
  // Frame bytes 4 to 11 take answer bytes 11 to 18, while byte 3 keeps its flags.
  for (std::size_t i = 4; i <= 11; ++i) EXPECT_EQ(f[i], answer[i + 7]) << i;
  const WriteFrame sent = frameToSend(f);
  EXPECT_EQ(sent[1], 0xA0);
  EXPECT_EQ(sent[2], 0x09);
  EXPECT_EQ(sent[12], crc8(std::span(sent.data(), 12)));
  WriteFrame unchanged{};
  // A 20-byte answer is one byte short, so the frame stays all zero.
  refreshFromAnswer(unchanged, std::span(answer.data(), 20));
  EXPECT_EQ(unchanged, WriteFrame{});
}

}  // namespace
}  // namespace kelm::rs232
