#pragma once
// Small text rules of the XML layer: trimming, the five predefined entity
// references, and name comparison without regard to ASCII case.
#include <string>
#include <string_view>

namespace kelm::mbopc {

// Without leading and trailing ASCII white space (space, tab, line feed,
// vertical tab, form feed, carriage return). Bytes of multibyte characters
// are never white space, so this is safe on UTF-8 and single-byte text.
std::string_view trim_blanks(std::string_view text);

// Replaces "&amp;", "&quot;", "&apos;", "&lt;" and "&gt;" by their
// characters. Numeric character references and any other '&' stay as they
// are.
std::string decode_entities(std::string_view text);

// Replaces '&', '"', '<' and '>' by their references, so that a value read
// back through decode_entities is the value written.
std::string escape_markup(std::string_view text);

// ASCII letters compared without regard to case; other bytes exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace kelm::mbopc
