/*
 * Turns values into the archive byte layout and back: archive_writer appends to a string it owns,
 * while archive_reader walks a borrowed view with a cursor that moves only after a read has
 * checked that enough bytes remain. Strings pass through the length prefix both ways; the writer
 * picks narrow Windows-1251 or UTF-16LE characters, and the reader undoes whichever it finds.
 */
#include "mbopc/store/archive_stream.h"

#include <utility>

#include "platform/text/codepage.h"

namespace kelm::mbopc {
namespace {

constexpr std::uint8_t long_length = 0xFF;
constexpr std::uint16_t wide_marker = 0xFFFE;
constexpr std::uint16_t longer_length = 0xFFFF;

}  // namespace

void archive_writer::write_int32(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out_ += static_cast<char>((bits >> shift) & 0xFF);
}

void archive_writer::write_uint16(std::uint16_t value) {
  out_ += static_cast<char>(value & 0xFF);
  out_ += static_cast<char>(value >> 8);
}

void archive_writer::write_bool(bool value) {
  out_ += static_cast<char>(value ? 1 : 0);
}

// Example: 200 gives one byte; 300 gives FF 2C 01; 70000 gives FF FF FF 70 11 01 00. A length of
// 0xFFFE takes the 32-bit form, since its 16-bit form would read back as the wide marker.
void archive_writer::write_length(std::size_t length) {
  if (length < long_length) {
    out_ += static_cast<char>(length);
  } else if (length < wide_marker) {
    out_ += static_cast<char>(long_length);
    write_uint16(static_cast<std::uint16_t>(length));
  } else {
    out_ += static_cast<char>(long_length);
    write_uint16(longer_length);
    write_int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(length)));
  }
}

void archive_writer::write_string(std::string_view utf8) {
  bool lossy = false;
  const std::string narrow = text::fromUtf8(utf8, text::Codepage::Cp1251, &lossy);
  // Goes wide when any character has no Windows-1251 form or the input is not valid UTF-8; the
  // wide length counts UTF-16 units, not bytes.
  if (!lossy && text::isValidUtf8(utf8)) {
    write_length(narrow.size());
    out_ += narrow;
    return;
  }
  const std::u16string wide = text::utf8ToUtf16(utf8);
  out_ += static_cast<char>(long_length);
  write_uint16(wide_marker);
  write_length(wide.size());
  for (char16_t unit : wide) write_uint16(static_cast<std::uint16_t>(unit));
}

bool archive_reader::read_byte(std::uint8_t& value) {
  // Subtracting rather than adding keeps the check from overflowing; it relies on position_ never
  // passing the end.
  if (in_.size() - position_ < 1) return false;
  value = static_cast<std::uint8_t>(in_[position_++]);
  return true;
}

bool archive_reader::read_uint16(std::uint16_t& value) {
  if (in_.size() - position_ < 2) return false;
  value = static_cast<std::uint16_t>(static_cast<std::uint8_t>(in_[position_]) |
                                     static_cast<std::uint8_t>(in_[position_ + 1]) << 8);
  position_ += 2;
  return true;
}

bool archive_reader::read_uint32(std::uint32_t& value) {
  if (in_.size() - position_ < 4) return false;
  std::uint32_t result = 0;
  // Builds the value from the last byte down, so bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) {
    result =
        (result << 8) | static_cast<std::uint8_t>(in_[position_ + static_cast<std::size_t>(i)]);
  }
  value = result;
  position_ += 4;
  return true;
}

bool archive_reader::read_int32(std::int32_t& value) {
  std::uint32_t bits = 0;
  if (!read_uint32(bits)) return false;
  value = static_cast<std::int32_t>(bits);
  return true;
}

bool archive_reader::read_length(std::size_t& length, bool& wide) {
  wide = false;
  for (;;) {
    std::uint8_t first = 0;
    if (!read_byte(first)) return false;
    if (first < long_length) {
      length = first;
      return true;
    }
    std::uint16_t second = 0;
    if (!read_uint16(second)) return false;
    // A real prefix with the character count follows the marker, hence the loop goes round once
    // more; a second marker is rejected.
    if (second == wide_marker) {
      if (wide) return false;  // one marker per string
      wide = true;
      continue;
    }
    if (second < wide_marker) {
      length = second;
      return true;
    }
    std::uint32_t third = 0;
    if (!read_uint32(third)) return false;
    length = third;
    return true;
  }
}

bool archive_reader::read_string(std::string& utf8) {
  const std::size_t start = position_;
  std::size_t length = 0;
  bool wide = false;
  if (!read_length(length, wide)) {
    // On any failure the cursor returns to where the prefix began, so a failed read consumes
    // nothing.
    position_ = start;
    return false;
  }
  const std::size_t byte_count = wide ? 2 * length : length;
  // Comparing length with the buffer size first keeps 2 * length from wrapping before the room
  // check.
  if (length > in_.size() || in_.size() - position_ < byte_count) {
    position_ = start;
    return false;
  }
  const std::string_view chars = in_.substr(position_, byte_count);
  position_ += byte_count;
  if (!wide) {
    utf8 = text::toUtf8(chars, text::Codepage::Cp1251);
    return true;
  }
  std::u16string units(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) {
    units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(chars[2 * i]) |
                                     static_cast<std::uint8_t>(chars[2 * i + 1]) << 8);
  }
  utf8 = text::utf16ToUtf8(units);
  return true;
}

}  // namespace kelm::mbopc
