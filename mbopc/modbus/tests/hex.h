#pragma once
// Test helpers: byte vectors written as hexadecimal text or as characters.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::mbopc::test {

// "01 03 00 0A" -> {0x01, 0x03, 0x00, 0x0A}
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::istringstream in{std::string(text)};
  std::string pair;
  while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

inline std::vector<std::uint8_t> chars(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace kelm::mbopc::test
