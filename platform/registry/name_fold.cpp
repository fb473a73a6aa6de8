/*
 * Folds names to the upper-case form the store compares by, and checks key and value names against
 * their encoding and length limits. Pure ASCII takes a byte-wise path; other text goes through
 * UTF-16, each unit mapped by fixed ranges, then back to UTF-8. Lengths are counted in UTF-16
 * units.
 */
#include "platform/registry/name_fold.h"

#include "platform/text/codepage.h"

namespace kelm::registry {
namespace {

constexpr std::size_t kMaxKeyNameUnits = 255;
constexpr std::size_t kMaxValueNameUnits = 16383;

// Simple upper-case mapping for the scripts the programs' names use: Latin,
// Latin-1, Latin Extended-A, Greek and Cyrillic. Everything else is kept.
char16_t upcase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // Latin-1 small letters sit 0x20 above their capitals, e.g. 0xE9 becomes 0xC9; 0xF7 is left out
  // of the range.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  const bool oddLower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
                        (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
                        (c >= 0x4D0 && c <= 0x52F);
  // In these blocks the capital is even and the small letter odd, e.g. 0x101 becomes 0x100; even
  // units fall through unchanged.
  if (oddLower && (c & 1)) return static_cast<char16_t>(c - 1);
  const bool evenLower =
      (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE);
  if (evenLower && !(c & 1)) return static_cast<char16_t>(c - 1);
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // e.g. 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

}  // namespace

std::optional<std::string> foldName(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    return out;
  }
  // Non-ASCII bytes that are not UTF-8 fold to nothing.
  if (!text::isValidUtf8(utf8)) return std::nullopt;
  std::u16string units = text::utf8ToUtf16(utf8);
  for (char16_t& c : units) c = upcase(c);
  return text::utf16ToUtf8(units);
}

bool isValidKeyName(std::string_view utf8) {
  if (utf8.empty() || utf8.find('\\') != std::string_view::npos) return false;
  if (!text::isValidUtf8(utf8)) return false;
  return text::utf8ToUtf16(utf8).size() <= kMaxKeyNameUnits;
}

bool isValidValueName(std::string_view utf8) {
  if (!text::isValidUtf8(utf8)) return false;
  // A UTF-8 byte count is never below its UTF-16 unit count, so short names skip the conversion.
  return utf8.size() <= kMaxValueNameUnits || text::utf8ToUtf16(utf8).size() <= kMaxValueNameUnits;
}

}  // namespace kelm::registry
