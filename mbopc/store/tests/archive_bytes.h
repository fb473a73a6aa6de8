#pragma once
// Spelling archive bytes out in tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelm::mbopc::test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A 32-bit integer, little-endian.
inline std::string i32(int v) {
  const auto u = static_cast<std::uint32_t>(v);
  return bytes({static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF),
                static_cast<int>((u >> 16) & 0xFF), static_cast<int>(u >> 24)});
}

// A narrow string shorter than 255 bytes: its one-byte length, then itself.
inline std::string text(std::string_view narrow) {
  return static_cast<char>(narrow.size()) + std::string(narrow);
}

}  // namespace kelm::mbopc::test
