/*
 * Exercises the Modbus ASCII codec. Encode wraps a PDU as a colon, upper-case hex digits, an LRC
 * byte and a line end. Feed scans a byte stream chunk by chunk, skips noise before the colon and
 * reports one status per call together with the count of bytes it used. A frame reported as
 * feed_frame is then collected with take_payload, and reset drops whatever is held. The final mode
 * judges what is held when no more bytes will come.
 */
#include <gtest/gtest.h>

#include <string>

#include "mbopc/modbus/frame_codec.h"
#include "mbopc/modbus/tests/hex.h"

namespace kelm::mbopc {
namespace {

using test::chars;
using test::hex;
using test::to_hex;
using namespace std::string_literals;

// The LRC is the two's complement of the byte sum: for F7 00 the sum is 0xF7, and 0x100 - 0xF7
// gives the 09 before the line end.
TEST(AsciiCodec, EncodeWritesColonHexLrcAndCrLf) {
  modbus_ascii_codec codec;
  const struct {
    const char* pdu;
    const char* frame;
  } cases[] = {
      {"11 03 00 6B 00 03", ":1103006B00037E\r\n"},
      {"01 03 00 00 00 0A", ":01030000000AF2\r\n"},
      {"F7 00", ":F70009\r\n"},
  };
  for (const auto& c : cases) {
    // The leading "x" shows that encode appends to out, and the returned length counts the whole
    // vector, prefix included.
    byte_vector out = chars("x");
    const int length = codec.encode(hex(c.pdu), out);
    EXPECT_EQ(length, static_cast<int>(out.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string("x") + c.frame) << c.pdu;
  }
  byte_vector out;
  // A one-byte PDU is refused with -2 and nothing is written.
  EXPECT_EQ(codec.encode(hex("01"), out), -2);
  EXPECT_TRUE(out.empty());
}

struct FeedCase {
  const char* name;
  std::string bytes;
  int status;
  std::size_t consumed;
  const char* payload;  // when status is 1
};

TEST(AsciiCodec, FeedScansAndValidates) {
  // consumed counts skipped noise as well: the noise case uses 4 bytes before the 15-byte frame,
  // 19 in all. Bytes after the line end are never taken.
  const FeedCase cases[] = {
      {"CR LF", ":0103020001F9\r\n", feed_frame, 15, "01 03 02 00 01"},
      {"LF CR", ":0103020001F9\n\r", feed_frame, 15, "01 03 02 00 01"},
      {"CR CR", ":0103020001F9\r\r", feed_bad_line_end, 15, nullptr},
      {"lowercase digits", ":0103020001f9\r\n", feed_frame, 15, "01 03 02 00 01"},
      {"noise before the colon", "\x00\xFFzz:0103020001F9\r\n"s, feed_frame, 19, "01 03 02 00 01"},
      {"bytes after the frame are left", ":0103020001F9\r\n:01", feed_frame, 15, "01 03 02 00 01"},
      {"noise only", "0103020001F9\r\n", feed_incomplete, 14, nullptr},
      {"one line end is not the end", ":0103020001F9\r", feed_incomplete, 14, nullptr},
      {"lrc mismatch", ":0103020001F8\r\n", feed_bad_checksum, 15, nullptr},
      {"not hexadecimal", ":01G3020001F9\r\n", feed_bad_character, 15, nullptr},
      {"lrc not hexadecimal", ":0103020001FZ\r\n", feed_bad_character, 15, nullptr},
      {"second colon inside", ":0103:20001F9\r\n", feed_bad_character, 15, nullptr},
      {"too short", ":0103F\r\n", feed_too_short, 8, nullptr},
      {"line end inside the data", ":01\r03020001F9\n", feed_bad_character, 15, nullptr},
  };
  for (const auto& c : cases) {
    modbus_ascii_codec codec;
    // No case expects 99, so each case proves that feed set consumed.
    std::size_t consumed = 99;
    EXPECT_EQ(codec.feed(feed_chunk, chars(c.bytes), consumed), c.status) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
    if (c.payload) {
      byte_vector payload;
      codec.take_payload(payload);
      EXPECT_EQ(to_hex(payload), c.payload) << c.name;
    }
  }
}

TEST(AsciiCodec, FrameSplitAcrossChunksAndNoiseBetweenThem) {
  modbus_ascii_codec codec;
  std::size_t consumed = 0;
  EXPECT_EQ(codec.feed(feed_chunk, chars("garbage"), consumed), feed_incomplete);
  // Noise without a colon is consumed whole. The colon in the second chunk opens a frame that the
  // next two chunks finish, and its LRC 7A is 0x100 minus 01+83+02.
  EXPECT_EQ(consumed, 7U);
  EXPECT_EQ(codec.feed(feed_chunk, chars("##:01830"), consumed), feed_incomplete);
  EXPECT_EQ(consumed, 8U);
  EXPECT_EQ(codec.feed(feed_chunk, chars("27A\r"), consumed), feed_incomplete);
  EXPECT_EQ(codec.feed(feed_chunk, chars("\n"), consumed), feed_frame);
  byte_vector payload;
  codec.take_payload(payload);
  EXPECT_EQ(to_hex(payload), "01 83 02");
  EXPECT_EQ(codec.remaining(), 256);
}

TEST(AsciiCodec, FinalFeed) {
  modbus_ascii_codec codec;
  std::size_t consumed = 0;
  EXPECT_EQ(codec.feed(feed_final, {}, consumed), feed_nothing);
  // Noise alone leaves nothing held, so the end still finds nothing.
  EXPECT_EQ(codec.feed(feed_chunk, chars("abc"), consumed), feed_incomplete);
  EXPECT_EQ(codec.feed(feed_final, {}, consumed), feed_nothing);
  // An unterminated frame is not judged.
  EXPECT_EQ(codec.feed(feed_chunk, chars(":0103020001F9"), consumed), feed_incomplete);
  EXPECT_EQ(codec.feed(feed_final, {}, consumed), feed_incomplete);
  // A final feed may still carry bytes; here they end the held frame.
  EXPECT_EQ(codec.feed(feed_final, chars("\r\n"), consumed), feed_frame);
  // Only feed_chunk and feed_final are modes, so 3 is refused with feed_bad_mode.
  EXPECT_EQ(codec.feed(3, {}, consumed), feed_bad_mode);

  codec.reset();
  EXPECT_EQ(codec.feed(feed_final, {}, consumed), feed_nothing);
  // After reset one line end no longer counts from the previous frame.
  EXPECT_EQ(codec.feed(feed_chunk, chars(":0103020001F9\n"), consumed), feed_incomplete);
}

TEST(AsciiCodec, EndlessFrameStopsAtTheLargestFrame) {
  modbus_ascii_codec codec;
  std::string endless = ":" + std::string(max_frame_bytes + 100, '0');
  std::size_t consumed = 0;
  EXPECT_EQ(codec.feed(feed_chunk, chars(endless), consumed), feed_too_long);
  // The codec stops one byte past the largest frame and reports feed_too_long instead of growing
  // without bound.
  EXPECT_EQ(consumed, max_frame_bytes + 1);
}

TEST(AsciiCodec, RoundTripThroughEncode) {
  modbus_ascii_codec codec;
  const byte_vector pdu = hex("0A 10 00 01 00 02 04 12 34 AB CD");
  byte_vector frame;
  codec.encode(pdu, frame);
  std::size_t consumed = 0;
  ASSERT_EQ(codec.feed(feed_chunk, frame, consumed), feed_frame);
  byte_vector payload;
  codec.take_payload(payload);
  EXPECT_EQ(payload, pdu);
}

}  // namespace
}  // namespace kelm::mbopc
