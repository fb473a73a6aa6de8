/*
 * Converts between UTF-8 and three single-byte Cyrillic code pages, and between UTF-8 and UTF-16.
 * Each code page's upper 128 bytes are decoded once through iconv into a table that tableFor
 * keeps. toUtf8 maps bytes through that table. fromUtf8 decodes UTF-8 with nextCodePoint and looks
 * each code point up in the table's reverse map. utf8ToUtf16 and isValidUtf8 share nextCodePoint,
 * so all of them agree on what input is malformed.
 */
#include "platform/text/codepage.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <unordered_map>

namespace kelm::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The upper half of each code page, decoded once through iconv; the lower
// half is ASCII in all three.
struct CodepageTable {
  // Entry i holds the code point of byte 0x80+i, or U+FFFD where iconv could not decode that byte.
  std::array<char32_t, 128> upper{};
  // Undefined bytes are never entered here, so U+FFFD never encodes back to a byte.
  std::unordered_map<char32_t, unsigned char> reverse;
};

const char* iconvName(Codepage cp) {
  switch (cp) {
    case Codepage::Cp1251:
      return "CP1251";
    case Codepage::Cp866:
      return "CP866";
    case Codepage::Koi8r:
      return "KOI8-R";
  }
  // Reached only for a value outside the enumerators.
  return "CP1251";
}

CodepageTable buildTable(Codepage cp) {
  CodepageTable table;
  // UTF-32LE gives one fixed four-byte little-endian unit per character. If iconv_open fails,
  // every entry stays U+FFFD.
  iconv_t cd = iconv_open("UTF-32LE", iconvName(cp));
  for (unsigned i = 0; i < 128; ++i) {
    char in = static_cast<char>(0x80 + i);
    std::uint8_t out[4] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    char32_t decoded = kReplacement;
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      // Resets the conversion state before each byte, so a failed byte cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
          outLeft == 0) {
        std::uint32_t value = 0;
        // Reads the unit little-endian, high byte first from out[3]; for example {0x1E,0x04,0,0}
        // gives 0x041E.
        for (int b = 3; b >= 0; --b) value = (value << 8) | out[b];
        decoded = static_cast<char32_t>(value);
      }
    }
    table.upper[i] = decoded;
    if (decoded != kReplacement)
      table.reverse.emplace(decoded, static_cast<unsigned char>(0x80 + i));
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

const CodepageTable& tableFor(Codepage cp) {
  // All three tables are built on the first call to tableFor, whichever code page is asked for.
  // Later calls reuse them; C++ static initialisation runs once even across threads.
  static const CodepageTable cp1251 = buildTable(Codepage::Cp1251);
  static const CodepageTable cp866 = buildTable(Codepage::Cp866);
  static const CodepageTable koi8r = buildTable(Codepage::Koi8r);
  switch (cp) {
    case Codepage::Cp1251:
      return cp1251;
    case Codepage::Cp866:
      return cp866;
    case Codepage::Koi8r:
      return koi8r;
  }
  return cp1251;
}

// Plain UTF-8 encoding chosen by range. For example, U+041E is below 0x800 and becomes 0xC0|0x10 =
// 0xD0 followed by 0x80|0x1E = 0x9E.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at pos; malformed input yields U+FFFD and
// advances by one byte, so decoding always makes progress.
char32_t nextCodePoint(std::string_view s, std::size_t& pos, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  valid = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length = 0;
  char32_t c = 0, minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  }
  // Length 0 covers stray continuation bytes and 0xF8..0xFF. The size check catches a sequence cut
  // off by the end of the input.
  if (length == 0 || pos + static_cast<std::size_t>(length) > s.size()) {
    valid = false;
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) {
      valid = false;
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 gives 0, below the minimum 0x80), values past U+10FFFF, and
  // encoded surrogates.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    valid = false;
    ++pos;
    return kReplacement;
  }
  pos += static_cast<std::size_t>(length);
  return c;
}

}  // namespace

std::string toUtf8(std::string_view bytes, Codepage cp, bool* lossy) {
  const CodepageTable& table = tableFor(cp);
  std::string out;
  // Two bytes per input byte fits Cyrillic letters; wider characters simply grow the string.
  out.reserve(bytes.size() * 2);
  bool lost = false;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    const char32_t c = table.upper[b - 0x80];
    // The U+FFFD is still written, so each undefined byte stays visible in the output.
    lost |= c == kReplacement;
    appendUtf8(out, c);
  }
  if (lossy) *lossy = lost;
  return out;
}

std::string fromUtf8(std::string_view utf8, Codepage cp, bool* lossy) {
  const CodepageTable& table = tableFor(cp);
  std::string out;
  out.reserve(utf8.size());
  bool lost = false;
  for (std::size_t pos = 0; pos < utf8.size();) {
    bool valid = true;
    const char32_t c = nextCodePoint(utf8, pos, valid);
    if (valid && c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const auto found = valid ? table.reverse.find(c) : table.reverse.end();
    if (found == table.reverse.end()) {
      out += '?';
      lost = true;
    } else {
      out += static_cast<char>(found->second);
    }
  }
  if (lossy) *lossy = lost;
  return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    bool valid = true;
    char32_t c = nextCodePoint(utf8, pos, valid);
    // Splits into a surrogate pair: U+1F600 - 0x10000 = 0xF600, high 0xD800+0x3D = 0xD83D, low
    // 0xDC00+0x200 = 0xDE00. Invalid input arrives here as U+FFFD and takes the single-unit
    // branch.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 2);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Reverses the split: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

// Stops at the first malformed sequence; empty input is valid.
bool isValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    bool valid = true;
    nextCodePoint(bytes, pos, valid);
    if (!valid) return false;
  }
  return true;
}

}  // namespace kelm::text
