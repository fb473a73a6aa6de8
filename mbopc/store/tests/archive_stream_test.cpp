/*
 * Tests the byte format of archive_writer and archive_reader: little-endian 32-bit integers and
 * one-byte booleans, the prefixes that strings take as their length grows, narrow Windows-1251
 * text against 16-bit text, string forms this writer never produces, and reads that fail. Each
 * case is either written and read back or read from spelled-out bytes, and the reader must end
 * exactly at the input's end.
 */
#include <gtest/gtest.h>

#include <string>

#include "mbopc/store/archive_stream.h"
#include "mbopc/store/tests/archive_bytes.h"

namespace kelm::mbopc {
namespace {

using test::bytes;

TEST(ArchiveStream, IntegersAndBooleans) {
  archive_writer writer;
  writer.write_int32(1003);
  writer.write_int32(-1);
  // The minimum int32 is spelled as an expression because the literal 2147483648 does not fit in
  // an int.
  writer.write_int32(-2147483647 - 1);
  writer.write_bool(true);
  writer.write_bool(false);
  EXPECT_EQ(writer.bytes(), bytes({0xEB, 0x03, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                                   0x80, 0x01, 0x00}));
  archive_reader reader(writer.bytes());
  std::int32_t a = 0, b = 0, c = 0;
  // f starts at 9 so the check below proves that the read stored 0 instead of leaving f alone.
  std::uint8_t t = 0, f = 9;
  ASSERT_TRUE(reader.read_int32(a) && reader.read_int32(b) && reader.read_int32(c) &&
              reader.read_byte(t) && reader.read_byte(f));
  EXPECT_EQ(a, 1003);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, -2147483647 - 1);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(f, 0);
  EXPECT_TRUE(reader.at_end());
  // A read past the end fails instead of yielding a value.
  EXPECT_FALSE(reader.read_byte(t));
}

TEST(ArchiveStream, StringLengthForms) {
  // Each length sits where the prefix changes form, and the prefix grows from one byte to three
  // and then to seven.
  const struct {
    std::size_t length;
    std::string prefix;
  } cases[] = {
      {0, bytes({0x00})},
      {254, bytes({0xFE})},
      {255, bytes({0xFF, 0xFF, 0x00})},
      {0xFFFD, bytes({0xFF, 0xFD, 0xFF})},
      {0xFFFE, bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {0x10000, bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00})},
  };
  for (const auto& c : cases) {
    // Only ASCII 'x', so the narrow form is used and the expected bytes are just the prefix
    // followed by the text.
    const std::string text(c.length, 'x');
    archive_writer writer;
    writer.write_string(text);
    EXPECT_EQ(writer.bytes(), c.prefix + text) << c.length;
    archive_reader reader(writer.bytes());
    std::string back;
    ASSERT_TRUE(reader.read_string(back)) << c.length;
    EXPECT_EQ(back, text) << c.length;
    EXPECT_TRUE(reader.at_end()) << c.length;
  }
}

TEST(ArchiveStream, NarrowIsWindows1251AndWideKeepsTheRest) {
  // Each case is checked both ways: writing the text gives exactly these bytes, and reading the
  // bytes gives the text back.
  const struct {
    const char* text;
    std::string encoded;
  } cases[] = {
      {"Счётчик", bytes({0x07, 0xD1, 0xF7, 0xB8, 0xF2, 0xF7, 0xE8, 0xEA})},
      // a character Windows-1251 lacks: the whole string goes 16-bit
      {"Т中", bytes({0xFF, 0xFE, 0xFF, 0x02, 0x22, 0x04, 0x2D, 0x4E})},
      {"", bytes({0x00})},
  };
  for (const auto& c : cases) {
    archive_writer writer;
    writer.write_string(c.text);
    EXPECT_EQ(writer.bytes(), c.encoded) << c.text;
    archive_reader reader(c.encoded);
    std::string back;
    ASSERT_TRUE(reader.read_string(back)) << c.text;
    EXPECT_EQ(back, c.text);
  }
}

TEST(ArchiveStream, WideStringsFromOtherWriters) {
  // Forms that the reader must accept although this writer would write the same text differently.
  const struct {
    std::string encoded;
    const char* text;
  } cases[] = {
      // wide marker, then a 16-bit length
      {bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01}) + std::string(2 * 256, '\0'), nullptr},
      {bytes({0xFF, 0xFE, 0xFF, 0x01, 0x41, 0x00}), "A"},
      // an unpaired surrogate becomes U+FFFD
      {bytes({0xFF, 0xFE, 0xFF, 0x01, 0x00, 0xD8}), "\uFFFD"},
      // an undefined Windows-1251 byte becomes U+FFFD
      {bytes({0x01, 0x98}), "\uFFFD"},
  };
  for (const auto& c : cases) {
    archive_reader reader(c.encoded);
    std::string back;
    ASSERT_TRUE(reader.read_string(back));
    // A null text marks the case whose expected string holds NUL characters, which a C string
    // cannot carry.
    if (c.text)
      EXPECT_EQ(back, c.text);
    else
      EXPECT_EQ(back, std::string(256, '\0'));
    EXPECT_TRUE(reader.at_end());
  }
}

TEST(ArchiveStream, TruncatedOrBrokenStringsFailInPlace) {
  // Each input ends early or breaks the string format; a failed read must leave both the output
  // and the position unchanged, which lets callers report where reading stopped.
  const std::string cases[] = {
      bytes({}),
      bytes({0x03, 'a', 'b'}),
      bytes({0xFF}),
      bytes({0xFF, 0x00}),
      bytes({0xFF, 0x00, 0x01, 'a'}),
      bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00}),
      bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),  // 4 GiB claimed
      bytes({0xFF, 0xFE, 0xFF, 0x02, 0x41, 0x00, 0x42}),  // odd byte of a wide char
      bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x00}),  // two wide markers
  };
  for (const auto& c : cases) {
    archive_reader reader(c);
    std::string back = "kept";
    EXPECT_FALSE(reader.read_string(back)) << c.size();
    EXPECT_EQ(back, "kept");
    EXPECT_EQ(reader.position(), 0u);
  }
}

}  // namespace
}  // namespace kelm::mbopc
