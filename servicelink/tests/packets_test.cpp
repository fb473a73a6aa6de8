/*
 * Checks exact packet bytes against fixed byte strings: data-packet framing and its checksum,
 * control-packet encoding and decoding, and the request bodies the channel wraps in data packets.
 */
#include "servicelink/packets.h"

#include <gtest/gtest.h>

namespace kelm::servicelink {
namespace {

TEST(PacketsTest, TypeQueryPacketHasKnownChecksum) {
  Bytes packet = encodeDataPacket(1, true, typeQueryRequest());
  // The 8-byte header is marker, length 5, number 1, checksum, last flag. The checksum traces as
  // 0x54 + 5 + 1 + 1 + 0x42 + 4 * 0xFF = 0x499, which keeps 0x99.
  EXPECT_EQ(packet, (Bytes{0xAA, 0xAA, 5, 0, 1, 0, 0x99, 1, 0x42, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(PacketsTest, ChecksumIgnoresItsOwnByteAndWraps) {
  // A 300-byte body gives length 0x012C, stored low byte first. Number 0x0102 is stored the same
  // way.
  Bytes packet = encodeDataPacket(0x0102, false, Bytes(300, 0xFF));
  // 0x54 + length (0x2C, 0x01) + number (0x02, 0x01) + last 0 + 300 * 0xFF
  unsigned expected = (0x54 + 0x2C + 0x01 + 0x02 + 0x01 + 300u * 0xFF) & 0xFF;
  EXPECT_EQ(packet[6], expected);
  // Spoiling the stored checksum byte must not change the recomputed sum, so packetChecksum skips
  // index 6.
  packet[6] = 0x77;
  EXPECT_EQ(packetChecksum(std::span(packet).first(8), std::span(packet).subspan(8)), expected);
}

TEST(PacketsTest, ControlPacketRoundTrip) {
  Bytes bytes = encodeControlPacket({kControlMarker, kCodeRepeat, 0x0203});
  // Six bytes: marker 0x55 0x55, code 20 as two bytes, and number 0x0203 low byte first.
  EXPECT_EQ(bytes, (Bytes{0x55, 0x55, 20, 0, 3, 2}));
  auto decoded = decodeControl(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (ControlPacket{kControlMarker, 20, 0x0203}));
  // Five bytes are one short of a control packet, so decoding fails.
  EXPECT_FALSE(decodeControl(std::span(bytes).first(5)));
}

struct RequestCase {
  const char* what;
  Bytes body;
  Bytes expected;
};

TEST(PacketsTest, RequestBodies) {
  // The plain read field counts name, zero and an always-present 0xCD pad. The even field counts
  // name and zero, rounded up to even. So "abc" gives 4 with no pad, and "ab" gives 4 with a pad.
  const RequestCase cases[] = {
      {"command", commandRequest("GetTime"),
       Bytes{0x92, 0, 0, 0, 0, 'G', 'e', 't', 'T', 'i', 'm', 'e', 0}},
      {"read, plain field", fileReadRequestPlain("ab"), Bytes{0x31, 0, 4, 0, 'a', 'b', 0, 0xCD}},
      {"read, plain field, odd name", fileReadRequestPlain("abc"),
       Bytes{0x31, 0, 5, 0, 'a', 'b', 'c', 0, 0xCD}},
      {"read, even field, odd name", fileReadRequestEven("abc"),
       Bytes{0x31, 0, 4, 0, 'a', 'b', 'c', 0}},
      {"read, even field, even name", fileReadRequestEven("ab"),
       Bytes{0x31, 0, 4, 0, 'a', 'b', 0, 0xCD}},
      {"next block", nextBlockRequest(), Bytes{0x32}},
      {"end of exchange", endExchangeRequest(), Bytes{0x02}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body, c.expected) << c.what;
  // A command body is the text plus 0x92, four zeros and a closing zero.
  EXPECT_EQ(commandRequest("GetTime").size(), std::string_view("GetTime").size() + 6);
}

}  // namespace
}  // namespace kelm::servicelink
