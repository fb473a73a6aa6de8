/*
 * Orders column texts for the tree's sort. For each text, compareNames finds the first run of
 * ASCII digits. When both texts have the same text before that run, the runs are compared as
 * numbers. Otherwise, and on equal numbers, the texts are compared byte by byte in Windows-1251
 * with Latin capitals folded. Example: "Модуль 2" and "Модуль 10" share "Модуль ", and 2 < 10, so
 * "Модуль 2" sorts first.
 */
#include "cfgstudio/ui/tree/name_order.h"

#include <cstdint>
#include <string>

#include "platform/text/codepage.h"

namespace kelm::cfgstudio::ui {
namespace {

struct DigitRun {
  std::size_t start = std::string_view::npos;  // the first digit
  std::string_view digits;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A text without digits gives start npos and empty digits.
DigitRun firstDigitRun(std::string_view text) {
  DigitRun run;
  std::size_t i = 0;
  while (i < text.size() && !isDigit(text[i])) ++i;
  if (i == text.size()) return run;
  run.start = i;
  std::size_t end = i;
  while (end < text.size() && isDigit(text[end])) ++end;
  run.digits = text.substr(i, end - i);
  return run;
}

// The digits as a number; very long runs stay at the top of the range.
std::uint64_t numberOf(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // This checks before multiplying whether v*10+d would exceed the range. In that case the
    // result saturates, so two very long runs compare equal and fall back to text.
    if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
    v = v * 10 + d;
  }
  return v;
}

unsigned char folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Only ASCII A to Z are folded. Cyrillic bytes are compared unchanged.
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

int compareIgnoringLatinCase(std::string_view a, std::string_view b) {
  // Conversion to Windows-1251 makes the order follow its byte values rather than UTF-8's.
  const std::string x = text::fromUtf8(a, text::Codepage::Cp1251);
  const std::string y = text::fromUtf8(b, text::Codepage::Cp1251);
  const std::size_t n = x.size() < y.size() ? x.size() : y.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char p = folded(x[i]), q = folded(y[i]);
    if (p != q) return p < q ? -1 : 1;
  }
  if (x.size() == y.size()) return 0;
  // When one text is a prefix of the other, the shorter sorts first.
  return x.size() < y.size() ? -1 : 1;
}

int compareNames(std::string_view a, std::string_view b) {
  const DigitRun ra = firstDigitRun(a), rb = firstDigitRun(b);
  if (ra.digits.empty() && rb.digits.empty()) return compareIgnoringLatinCase(a, b);
  // A text without digits keeps its whole length as prefix, so it matches only an identical
  // prefix. For example, "Модуль" and "Модуль 2" differ and are compared as text.
  const std::string_view prefixA = a.substr(0, ra.start), prefixB = b.substr(0, rb.start);
  if (prefixA != prefixB) return compareIgnoringLatinCase(a, b);
  const std::uint64_t na = numberOf(ra.digits), nb = numberOf(rb.digits);
  // Equal numbers, such as "a02" and "a2", fall to text comparison, where '0' < '2' puts "a02"
  // first.
  if (na != nb) return na < nb ? -1 : 1;
  return compareIgnoringLatinCase(a, b);
}

}  // namespace kelm::cfgstudio::ui
