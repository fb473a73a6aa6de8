#pragma once
// Key and value names compare as Windows compares them: each character
// upper-cased by a fixed table, then ordinal. The folded form is what the
// store indexes and sorts by; the name keeps its own case beside it.
#include <optional>
#include <string>
#include <string_view>

namespace kelm::registry {

// The folded form of a UTF-8 name; nothing when the bytes are not UTF-8.
std::optional<std::string> foldName(std::string_view utf8);

// Whether a single key name (no separators) is acceptable: 1..255 UTF-16
// units, valid UTF-8, no backslash.
bool isValidKeyName(std::string_view utf8);

// Whether a value name is acceptable: valid UTF-8, at most 16383 units.
bool isValidValueName(std::string_view utf8);

}  // namespace kelm::registry
