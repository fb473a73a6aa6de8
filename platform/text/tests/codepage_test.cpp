/*
 * Checks the conversions against fixed Cyrillic samples in all three code pages and round-trips
 * every single byte. It also checks the one-'?'-per-character rule, embedded NUL and cut-off
 * input, UTF-16 surrogate pairs, and the rejection of overlong, surrogate and truncated UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/text/codepage.h"

namespace kelm::text {
namespace {

// One known pair: bytes in cp must decode to utf8 exactly, and utf8 must encode back to the same
// bytes.
struct Sample {
  Codepage cp;
  std::string bytes;
  std::string utf8;
};

// "Ошибка" and "Ёё№" in each code page, with ASCII around them.
const Sample kSamples[] = {
    {Codepage::Cp1251, "\xCE\xF8\xE8\xE1\xEA\xE0 1", "Ошибка 1"},
    {Codepage::Cp1251, "\xA8\xB8\xB9", "Ёё№"},
    {Codepage::Cp866, "\x8E\xE8\xA8\xA1\xAA\xA0 1", "Ошибка 1"},
    {Codepage::Cp866, "\xF0\xF1\xFC", "Ёё№"},
    {Codepage::Koi8r, "\xEF\xDB\xC9\xC2\xCB\xC1 1", "Ошибка 1"},
    {Codepage::Koi8r, "\xB3\xA3", "Ёё"},
};

TEST(Codepage, DecodesAndEncodesCyrillicInEachCodePage) {
  for (const auto& s : kSamples) {
    // lossy starts true, so the test proves that toUtf8 clears the flag rather than leaving it
    // untouched.
    bool lossy = true;
    EXPECT_EQ(toUtf8(s.bytes, s.cp, &lossy), s.utf8);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(fromUtf8(s.utf8, s.cp, &lossy), s.bytes);
    EXPECT_FALSE(lossy);
  }
}

TEST(Codepage, EveryByteRoundTripsWhereTheCodePageDefinesIt) {
  for (Codepage cp : {Codepage::Cp1251, Codepage::Cp866, Codepage::Koi8r}) {
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      bool lossy = false;
      const std::string utf8 = toUtf8(byte, cp, &lossy);
      // A lossy byte decoded to U+FFFD, which cannot encode back, so only defined bytes take part
      // in the round trip.
      if (lossy) {
        EXPECT_EQ(utf8, "\xEF\xBF\xBD") << b;  // U+FFFD for the undefined byte
        continue;
      }
      EXPECT_EQ(fromUtf8(utf8, cp), byte) << "code page " << static_cast<int>(cp) << " byte " << b;
    }
  }
}

TEST(Codepage, UnmappableCharactersBecomeOneQuestionMarkEach) {
  bool lossy = false;
  // A CJK character, an emoji (4-byte UTF-8) and invalid UTF-8 bytes.
  EXPECT_EQ(fromUtf8("a\xE4\xB8\xAD"
                     "b\xF0\x9F\x98\x80"
                     "c\xFF\xC3",
                     Codepage::Cp1251, &lossy),
            "a?b?c??");
  EXPECT_TRUE(lossy);
  // 0x98 is undefined in Windows-1251.
  EXPECT_EQ(toUtf8("x\x98y", Codepage::Cp1251, &lossy), "x\xEF\xBF\xBDy");
  EXPECT_TRUE(lossy);
}

TEST(Codepage, NothingIsTruncatedAtEmbeddedNulOrEnd) {
  // The length constructor keeps the NUL; the expected result proves both functions walk by size
  // rather than up to a terminator.
  const std::string bytes("a\0\xCE", 3);
  EXPECT_EQ(toUtf8(bytes, Codepage::Cp1251), std::string("a\0О", 4));
  EXPECT_EQ(fromUtf8("\xD0", Codepage::Cp1251), "?");  // cut multi-byte sequence
}

TEST(Utf16, RoundTripsIncludingSurrogatePairs) {
  const std::string text = "Ключ \xF0\x9F\x98\x80 end";
  const std::u16string wide = utf8ToUtf16(text);
  // 11 units: four letters, a space, the emoji as a surrogate pair of two, then " end" as four.
  EXPECT_EQ(wide.size(), 11u);
  EXPECT_EQ(utf16ToUtf8(wide), text);
  // A lone high surrogate followed by 'x' becomes U+FFFD, and the 'x' survives.
  EXPECT_EQ(utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(isValidUtf8("Привет"));
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));      // overlong NUL
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // encoded surrogate
  EXPECT_FALSE(isValidUtf8("\xE0\xA4"));      // cut short
}

}  // namespace
}  // namespace kelm::text
