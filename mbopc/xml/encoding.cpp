/*
 * Maps between encoding names, the enum and byte conversions. Name lookups scan one table in
 * order, so the first entry for an encoding is the name written and every entry is accepted on
 * reading. Conversions send the three single-byte encodings through the platform code-page
 * converter. Every other value, none included, is handled as UTF-8 with repair.
 */
#include "mbopc/xml/encoding.h"

#include <array>

#include "mbopc/xml/markup_text.h"
#include "platform/text/codepage.h"

namespace kelm::mbopc {
namespace {

struct encoding_name {
  xml_encoding encoding;
  std::string_view name;
};

// The first name of each encoding is the one written; the others are the
// registered names other programs write for the same code pages.
constexpr std::array<encoding_name, 6> encoding_names{{
    {xml_encoding::utf8, "UTF-8"},
    {xml_encoding::cp1251, "CP1251"},
    {xml_encoding::cp866, "CP866"},
    {xml_encoding::koi8r, "KOI8-R"},
    {xml_encoding::cp1251, "windows-1251"},
    {xml_encoding::cp866, "IBM866"},
}};

text::Codepage codepage_of(xml_encoding encoding) {
  switch (encoding) {
    case xml_encoding::cp866:
      return text::Codepage::Cp866;
    case xml_encoding::koi8r:
      return text::Codepage::Koi8r;
    default:
      // Only cp1251 reaches this default, since both callers check is_single_byte first.
      return text::Codepage::Cp1251;
  }
}

bool is_single_byte(xml_encoding encoding) {
  return encoding == xml_encoding::cp1251 || encoding == xml_encoding::cp866 ||
         encoding == xml_encoding::koi8r;
}

// Valid input is copied unchanged; otherwise a round trip through UTF-16 replaces the broken
// sequences.
std::string repaired_utf8(std::string_view bytes) {
  if (text::isValidUtf8(bytes)) return std::string(bytes);
  return text::utf16ToUtf8(text::utf8ToUtf16(bytes));
}

}  // namespace

std::string_view xml_encoding_name(xml_encoding encoding) {
  for (const auto& entry : encoding_names) {
    if (entry.encoding == encoding) return entry.name;
  }
  return {};
}

xml_encoding xml_encoding_from_name(std::string_view name) {
  for (const auto& entry : encoding_names) {
    if (equal_ignoring_case(entry.name, name)) return entry.encoding;
  }
  return xml_encoding::none;
}

xml_encoding xml_effective_encoding(xml_encoding declared, std::string_view document) {
  if (declared != xml_encoding::none) return declared;
  // The whole document is checked, so one invalid byte anywhere makes the entire file read as
  // cp1251.
  return text::isValidUtf8(document) ? xml_encoding::utf8 : xml_encoding::cp1251;
}

std::string xml_to_utf8(std::string_view bytes, xml_encoding encoding) {
  if (is_single_byte(encoding)) return text::toUtf8(bytes, codepage_of(encoding));
  return repaired_utf8(bytes);
}

std::string xml_from_utf8(std::string_view utf8, xml_encoding encoding, bool* lossy) {
  bool lost = false;
  std::string bytes;
  if (is_single_byte(encoding)) {
    bytes = text::fromUtf8(utf8, codepage_of(encoding), &lost);
  } else {
    // For a UTF-8 target, loss means the input held invalid sequences that the repair replaced.
    lost = !text::isValidUtf8(utf8);
    bytes = repaired_utf8(utf8);
  }
  if (lossy && lost) *lossy = true;
  return bytes;
}

}  // namespace kelm::mbopc
