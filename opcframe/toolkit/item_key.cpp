/*
 * Normalises and checks item IDs. foldCase builds lookup keys by lowering ASCII capitals and the
 * UTF-8 Cyrillic capitals U+0400..U+042F. isValidItemId rejects IDs that would give an empty level
 * or that hold control characters. splitLevels cuts a path at the separator into views on the
 * caller's string. The service validates an ID before splitting it, so that split never yields
 * empty levels there.
 */
#include "opcframe/toolkit/item_key.h"

namespace kelm::opc {

std::string foldCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 'A' && c <= 'Z') {
      // Adding 0x20 maps 'A'..'Z' onto 'a'..'z'; lead bytes of 0x80 and above never match here, so
      // they reach the Cyrillic check intact.
      out += static_cast<char>(c + ('a' - 'A'));
      continue;
    }
    // Two-byte sequences D0 80..D0 BF cover U+0400..U+043F: capitals
    // U+0400..U+040F fold to U+0450..U+045F, U+0410..U+042F to U+0430..U+044F.
    if (c == 0xD0 && i + 1 < utf8.size()) {
      const auto d = static_cast<unsigned char>(utf8[i + 1]);
      if (d >= 0x80 && d <= 0x8F) {  // U+0400..U+040F -> D1 90..D1 9F
        out += static_cast<char>(0xD1);
        out += static_cast<char>(d + 0x10);
        ++i;
        continue;
      }
      if (d >= 0x90 && d <= 0x9F) {  // U+0410..U+041F -> D0 B0..D0 BF
        out += static_cast<char>(0xD0);
        out += static_cast<char>(d + 0x20);
        ++i;
        continue;
      }
      if (d >= 0xA0 && d <= 0xAF) {  // U+0420..U+042F -> D1 80..D1 8F
        out += static_cast<char>(0xD1);
        out += static_cast<char>(d - 0x20);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

bool isValidItemId(std::string_view itemId, char separator) {
  if (itemId.empty()) return false;
  if (itemId.front() == separator || itemId.back() == separator) return false;
  char previous = '\0';
  for (char c : itemId) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (c == separator && previous == separator) return false;
    previous = c;
  }
  return true;
}

std::vector<std::string_view> splitLevels(std::string_view path, char separator) {
  std::vector<std::string_view> levels;
  std::size_t start = 0;
  // Using <= lets a trailing separator yield a final empty level, and an empty path yields one
  // empty level; the views point into path and must not outlive it.
  while (start <= path.size()) {
    const std::size_t end = path.find(separator, start);
    if (end == std::string_view::npos) {
      levels.push_back(path.substr(start));
      break;
    }
    levels.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

}  // namespace kelm::opc
