/*
 * Turns the generated scanner's lexemes into the numbers and trimmed text that ScannerState holds.
 */
#include "cfgstudio/description/scanner_state.h"

#include <algorithm>
#include <limits>

namespace kelm::cfgstudio::description {

// "  ab  " gives "ab", and a text of spaces only gives an empty view.
std::string_view trimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::int32_t leadingNumber(std::string_view digits) {
  constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // The check runs at each step, so the 64-bit value never overflows: "99999999999" stops at
    // 2147483647. "12x3" gives 12, and a leading non-digit gives 0.
    if (value > top) return static_cast<std::int32_t>(top);
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t firstDigitRun(std::string_view text) {
  const auto first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return 0;
  // "%IW12" gives 12, because the search skips to the first digit; a text with no digit at all
  // gives 0.
  return leadingNumber(text.substr(first));
}

std::int32_t decimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The value is held at top + 1 so that a minus sign can still reach the 32-bit minimum:
    // "-2147483648" gives -2147483648, while "2147483648" is cut to 2147483647 below.
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), top + 1);
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min(value, top));
}

}  // namespace kelm::cfgstudio::description
