/*
 * Tests the Modbus RTU codec. Encode appends the PDU and its CRC-16, low byte first. Feed reads
 * the first three bytes, works out the length the function implies and checks the CRC once the
 * frame is whole. remaining() tells how many more bytes the current frame needs, and a function
 * without a length rule is closed only by a final feed or by the largest frame size. The base
 * frame_codec answers every call with -1 or a refusal.
 */
#include <gtest/gtest.h>

#include "mbopc/modbus/frame_codec.h"
#include "mbopc/modbus/tests/hex.h"

namespace kelm::mbopc {
namespace {

using test::hex;
using test::to_hex;

TEST(RtuCodec, EncodeAppendsCrcLowByteFirst) {
  struct Case {
    const char* pdu;
    const char* frame;
  };
  // C5 CD is the CRC 0xCDC5 written low byte first.
  const Case cases[] = {
      {"01 03 00 00 00 0A", "01 03 00 00 00 0A C5 CD"},
      {"11 03 00 6B 00 03", "11 03 00 6B 00 03 76 87"},
      {"01 05 00 AC FF 00", "01 05 00 AC FF 00 4C 1B"},
      {"01 06", "01 06 80 22"},
  };
  modbus_rtu_codec codec;
  for (const auto& c : cases) {
    // The returned length is the size of the whole vector, including the AA that was already
    // there.
    byte_vector out = hex("AA");  // encode appends, it never clears
    const int length = codec.encode(hex(c.pdu), out);
    EXPECT_EQ(length, static_cast<int>(out.size()));
    EXPECT_EQ(to_hex(out), std::string("AA ") + c.frame) << c.pdu;
  }
}

// The table-driven CRC takes bytes in groups with a byte-wise tail: every
// length, so every split between the two, matches the bit-by-bit
// definition.
TEST(RtuCodec, CrcMatchesBitwiseDefinitionForEveryLength) {
  // Reference CRC: start at 0xFFFF, XOR each byte in, and shift right eight times, XORing 0xA001
  // whenever the dropped bit is one.
  const auto bitwise = [](std::span<const std::uint8_t> bytes) {
    unsigned crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
      crc ^= b;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
  };
  byte_vector bytes;
  unsigned seed = 12345;
  // A linear congruential sequence fills 300 bytes, so the data is fixed from run to run but not
  // regular.
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245U + 12345U;
    bytes.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  for (std::size_t length = 0; length <= 40; ++length) {
    // Offsets 0 to 3 also shift where each piece starts in the buffer, and length 0 covers the
    // empty input.
    for (std::size_t offset = 0; offset < 4; ++offset) {
      const auto piece = std::span(bytes).subspan(offset, length);
      EXPECT_EQ(modbus_crc16(piece), bitwise(piece)) << "length " << length << " at " << offset;
    }
  }
  EXPECT_EQ(modbus_crc16(bytes), bitwise(bytes));
  // The check value of this CRC over the nine ASCII digits.
  EXPECT_EQ(modbus_crc16(test::chars("123456789")), 0x4B37);
}

TEST(RtuCodec, EncodeRefusesPduShorterThanTwoBytes) {
  modbus_rtu_codec codec;
  byte_vector out;
  EXPECT_EQ(codec.encode(hex("01"), out), -2);
  // Fewer than two PDU bytes is refused with -2, and out stays empty.
  EXPECT_EQ(codec.encode({}, out), -2);
  EXPECT_TRUE(out.empty());
}

struct FeedCase {
  const char* name;
  const char* bytes;
  int status;  // after feeding all bytes in one chunk (mode 0)
  std::size_t consumed;
  const char* payload;  // when status is 1
};

TEST(RtuCodec, FeedRecognisesCompleteFramesByLength) {
  // A read reply is 3 header bytes, then byte-count data bytes, then 2 CRC bytes, so byte count 2
  // gives 7. An exception reply is 5 bytes and a write echo 8. On a CRC mismatch the frame is
  // still consumed, but take_payload yields an empty vector. Function 8 has no length rule, so
  // even a well-formed frame stays incomplete.
  const FeedCase cases[] = {
      {"read reply", "01 03 02 00 01 79 84", feed_frame, 7, "01 03 02 00 01"},
      {"exception reply is complete at 5 bytes", "01 83 02 C0 F1", feed_frame, 5, "01 83 02"},
      {"write echo", "01 06 00 01 00 03 98 0B", feed_frame, 8, "01 06 00 01 00 03"},
      {"bytes past the frame are left", "01 83 02 C0 F1 11 22", feed_frame, 5, "01 83 02"},
      {"crc mismatch hands over no payload", "01 03 02 00 01 79 85", feed_bad_checksum, 7, ""},
      {"byte count not yet satisfied", "01 03 04 00 01 00 02", feed_incomplete, 7, nullptr},
      {"unknown function waits for the end", "01 08 00 00 12 34 ED 7C", feed_incomplete, 8,
       nullptr},
      {"header only", "01 03", feed_incomplete, 2, nullptr},
  };
  for (const auto& c : cases) {
    modbus_rtu_codec codec;
    std::size_t consumed = 99;
    // 99 is never an expected count, so each case proves that feed wrote consumed.
    EXPECT_EQ(codec.feed(feed_chunk, hex(c.bytes), consumed), c.status) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
    if (c.payload) {
      byte_vector payload;
      codec.take_payload(payload);
      EXPECT_EQ(to_hex(payload), c.payload) << c.name;
    }
  }
}

TEST(RtuCodec, ByteByByteFeedTracksRemaining) {
  modbus_rtu_codec codec;
  const byte_vector frame = hex("01 03 04 00 0A 00 0B 9B F6");
  ASSERT_EQ(modbus_crc16(std::span(frame).first(7)), 0xF69B);
  // While the header comes in, remaining counts down 3, 2, 1. Byte count 4 then raises it to 4
  // data plus 2 CRC, which is 6, and it counts down to 0 at the frame.
  const int remaining_before[] = {3, 2, 1, 6, 5, 4, 3, 2, 1};
  for (std::size_t i = 0; i < frame.size(); ++i) {
    EXPECT_EQ(codec.remaining(), remaining_before[i]) << "before byte " << i;
    std::size_t consumed = 0;
    const int status = codec.feed(feed_chunk, std::span(frame).subspan(i, 1), consumed);
    EXPECT_EQ(consumed, 1U);
    EXPECT_EQ(status, i + 1 == frame.size() ? feed_frame : feed_incomplete) << "byte " << i;
  }
  EXPECT_EQ(codec.remaining(), 0);
  byte_vector payload;
  codec.take_payload(payload);
  EXPECT_EQ(to_hex(payload), "01 03 04 00 0A 00 0B");

  codec.reset();
  EXPECT_EQ(codec.remaining(), 3);
  std::size_t consumed = 0;
  // After reset nothing is held, so a final feed reports feed_nothing.
  EXPECT_EQ(codec.feed(feed_final, {}, consumed), feed_nothing);
}

// A reply may come in pieces cut anywhere, also inside the header that
// gives its length; bytes after the frame stay unused wherever the cut is.
TEST(RtuCodec, FrameSplitAnywhereIsJudgedOnce) {
  const byte_vector frame = hex("01 03 04 00 0A 00 0B 9B F6 55 55");
  // Every cut from 1 to 10 is tried. The bytes consumed by the two feeds must add up to 9, leaving
  // the two 0x55 bytes unused.
  for (std::size_t cut = 1; cut < frame.size(); ++cut) {
    modbus_rtu_codec codec;
    std::size_t first = 0;
    std::size_t second = 0;
    const int head = codec.feed(feed_chunk, std::span(frame).first(cut), first);
    // If the first chunk already holds the whole frame, the second feed is skipped and second
    // stays 0.
    const int rest = head == feed_incomplete
                         ? codec.feed(feed_chunk, std::span(frame).subspan(cut), second)
                         : head;
    EXPECT_EQ(rest, feed_frame) << "cut " << cut;
    EXPECT_EQ(first + second, 9U) << "cut " << cut;
    byte_vector payload;
    codec.take_payload(payload);
    EXPECT_EQ(to_hex(payload), "01 03 04 00 0A 00 0B") << "cut " << cut;
  }
}

// The payload changes hands: taken once it is gone from the codec, and the
// buffer the caller gave back never leaks into the next frame.
TEST(RtuCodec, PayloadIsTakenOnceAndBuffersDoNotLeak) {
  modbus_rtu_codec codec;
  std::size_t consumed = 0;
  ASSERT_EQ(codec.feed(feed_chunk, hex("01 03 04 00 0A 00 0B 9B F6"), consumed), feed_frame);
  byte_vector payload = hex("EE EE EE EE EE EE EE EE EE EE");
  // The caller's longer buffer is replaced rather than overwritten in place, so no EE bytes
  // remain.
  codec.take_payload(payload);
  EXPECT_EQ(to_hex(payload), "01 03 04 00 0A 00 0B");
  byte_vector again = hex("77");
  // A second take gets an empty vector, because the payload left the codec on the first take.
  codec.take_payload(again);
  EXPECT_TRUE(again.empty());

  codec.reset();
  ASSERT_EQ(codec.feed(feed_chunk, hex("01 83 02 C0 F1"), consumed), feed_frame);
  codec.take_payload(payload);
  EXPECT_EQ(to_hex(payload), "01 83 02");
}

TEST(RtuCodec, FinalFeedJudgesWhatIsHeld) {
  struct Case {
    const char* name;
    const char* held;
    int status;
  };
  // The final feed judges the held bytes: three bytes are too short, the function-8 frame passes
  // its CRC, and a read reply cut at six bytes fails its CRC.
  const Case cases[] = {
      {"nothing", "", feed_nothing},
      {"three bytes", "01 83 02", feed_too_short},
      {"frame of unknown function", "01 08 00 00 12 34 ED 7C", feed_frame},
      {"frame cut short", "01 03 04 00 0A 00", feed_bad_checksum},
  };
  for (const auto& c : cases) {
    modbus_rtu_codec codec;
    std::size_t consumed = 0;
    const byte_vector held = hex(c.held);
    if (!held.empty()) codec.feed(feed_chunk, held, consumed);
    EXPECT_EQ(codec.feed(feed_final, {}, consumed), c.status) << c.name;
  }
}

TEST(RtuCodec, RefusesUnknownModeAndEndlessFrames) {
  modbus_rtu_codec codec;
  std::size_t consumed = 0;
  EXPECT_EQ(codec.feed(2, hex("01"), consumed), feed_bad_mode);
  EXPECT_EQ(codec.feed(-1, hex("01"), consumed), feed_bad_mode);

  // Function 8 has no length rule: the codec collects until told to stop,
  // but not beyond the largest possible frame.
  byte_vector noise(max_frame_bytes + 10, 0x08);
  // The function byte is 8, which has no length rule, so only the size limit ends the frame.
  EXPECT_EQ(codec.feed(feed_chunk, noise, consumed), feed_too_long);
  EXPECT_EQ(consumed, max_frame_bytes + 1);
}

TEST(RtuCodec, TimingAndIdentity) {
  modbus_rtu_codec rtu;
  modbus_ascii_codec ascii;
  frame_codec base;
  const struct {
    int kind, rtu, ascii;
  } cases[] = {
      {0, 50000, 1000000}, {1, 50000, 1000000}, {2, 1000000, 1000000}, {3, -1, -1}, {-1, -1, -1}};
  // Timing kinds 0 and 1 give 50000 for RTU and 1000000 for ASCII at these settings, and kind 2
  // gives 1000000 for both. Any other kind, and every kind of the base codec, gives -1.
  for (const auto& c : cases) {
    EXPECT_EQ(rtu.timing(c.kind, 9600, 8, 0), c.rtu) << c.kind;
    EXPECT_EQ(ascii.timing(c.kind, 115200, 7, 1), c.ascii) << c.kind;
    EXPECT_EQ(base.timing(c.kind, 9600, 8, 0), -1);
  }
  EXPECT_EQ(rtu.codec_name(), "modbus_rtu_codec");
  EXPECT_EQ(ascii.codec_name(), "modbus_ascii_codec");
  EXPECT_EQ(base.codec_name(), "frame_codec");
  // RTU accepts any byte as a frame start, while ASCII accepts only the colon.
  EXPECT_TRUE(rtu.is_frame_start(0x00));
  EXPECT_TRUE(rtu.is_frame_start(':'));
  EXPECT_TRUE(ascii.is_frame_start(':'));
  EXPECT_FALSE(ascii.is_frame_start('0'));
  EXPECT_FALSE(base.is_frame_start(':'));
  byte_vector out;
  std::size_t consumed = 0;
  EXPECT_EQ(base.encode(test::hex("01 03"), out), -1);
  EXPECT_EQ(base.feed(feed_chunk, test::hex("01"), consumed), -1);
  EXPECT_EQ(base.remaining(), -1);
}

}  // namespace
}  // namespace kelm::mbopc
