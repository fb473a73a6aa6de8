/*
 * Holds plain parsers for the updater's own data: the value parts of the first two lines of
 * plc.ini, a scan of the kernel image for the target-version marker, a text sort of port names,
 * and the port number in a name.
 */
#include "fwupdate/flow/setup_files.h"

#include <algorithm>
#include <charconv>

namespace kelm::fwupdate {

namespace {

// Keeps the text after the first "=", or the whole line when it has none, then drops CR and LF and
// trims spaces and tabs. For example, "anything = CTR 720 \r" becomes "CTR 720".
std::string valueOf(std::string_view line) {
  if (std::size_t eq = line.find('='); eq != std::string_view::npos) line.remove_prefix(eq + 1);
  std::string value;
  for (char c : line) {
    if (c != '\r' && c != '\n') value += c;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.back())) value.pop_back();
  std::size_t start = 0;
  while (start < value.size() && blank(value[start])) ++start;
  return value.substr(start);
}

}  // namespace

// Needs a line feed after the first line and at least one character after it. The second line ends
// at the next line feed or at the end of the text.
std::optional<PlcIni> parsePlcIni(std::string_view text) {
  const std::size_t end1 = text.find('\n');
  if (end1 == std::string_view::npos) return std::nullopt;
  std::string_view second = text.substr(end1 + 1);
  if (second.empty()) return std::nullopt;
  second = second.substr(0, second.find('\n'));
  return PlcIni{valueOf(text.substr(0, end1)), valueOf(second)};
}

// The scan starts at each 'T' and compares the bytes after it, so in "TTarget version 3.1.7 " the
// first 'T' does not match and the second does. Only the first match counts, and a version with no
// space after it gives nothing.
std::optional<std::string> findTargetVersion(std::string_view image) {
  constexpr std::string_view marker = "arget version";
  for (std::size_t at = image.find('T'); at != std::string_view::npos;
       at = image.find('T', at + 1)) {
    if (image.substr(at + 1, marker.size()) != marker) continue;
    std::size_t i = at + 1 + marker.size();
    while (i < image.size() && image[i] == ' ') ++i;
    const std::size_t end = image.find(' ', i);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(image.substr(i, end - i));
  }
  return std::nullopt;
}

// Plain string order, so "COM10" sorts before "COM2".
std::vector<std::string> sortedPortNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// from_chars stops at the first non-digit and leaves 0 when there is no digit. Names of three
// characters or fewer give 0.
int portNumberOf(std::string_view name) {
  if (name.size() <= 3) return 0;
  int number = 0;
  const char* begin = name.data() + 3;
  std::from_chars(begin, name.data() + name.size(), number);
  return number;
}

}  // namespace kelm::fwupdate
