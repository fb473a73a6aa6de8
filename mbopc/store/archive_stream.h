#pragma once
// The class library's binary archive encoding that configuration files use:
// 32-bit integers little-endian, booleans as one byte, and strings as a
// length prefix followed by the characters. The prefix is one byte below
// 255; otherwise 0xFF and a 16-bit length, or 0xFF, 0xFFFF and a 32-bit
// length. 0xFF 0xFFFE before the prefix marks 16-bit characters (UTF-16LE).
// Narrow strings are Windows-1251; inside the program strings are UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::mbopc {

class archive_writer {
 public:
  void write_int32(std::int32_t value);
  void write_bool(bool value);
  // Written narrow in Windows-1251 when that code page holds every
  // character, otherwise in 16-bit characters, so that nothing is lost.
  void write_string(std::string_view utf8);

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void write_length(std::size_t length);
  void write_uint16(std::uint16_t value);

  std::string out_;
};

// Reads from bytes that must outlive the reader. Every read fails (returns
// false and leaves its output alone) rather than go past the end.
class archive_reader {
 public:
  explicit archive_reader(std::string_view bytes) : in_(bytes) {}

  bool read_int32(std::int32_t& value);
  bool read_byte(std::uint8_t& value);
  bool read_string(std::string& utf8);

  std::size_t position() const { return position_; }
  bool at_end() const { return position_ == in_.size(); }

 private:
  bool read_uint16(std::uint16_t& value);
  bool read_uint32(std::uint32_t& value);
  bool read_length(std::size_t& length, bool& wide);

  std::string_view in_;
  std::size_t position_ = 0;
};

}  // namespace kelm::mbopc
