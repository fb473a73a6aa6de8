#pragma once
// How the simulated instruments carry numbers in the data bytes of a frame,
// written from the instruments' side: decimal with point, the upper three
// bytes of a single, a whole single, plain integers, texts last character
// first, time fields. Each parameter has one format it answers in and one
// format a write to it arrives in; a written value is stored converted to
// the parameter's own format, as a real instrument keeps it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelm::sim {

using Bytes = std::vector<std::uint8_t>;

enum class ValueFormat {
  None,     // no data (commands)
  Raw,      // bytes kept as they come
  Byte,     // one-byte unsigned integer
  Word,     // two-byte unsigned integer, high byte first
  Decimal,  // sign bit, three bits of decimal places, mantissa
  Float24,  // the upper three bytes of a big-endian single
  Float32,  // a big-endian single
};

// The bytes of a value in a format; nothing when the format cannot hold it.
std::optional<Bytes> encodeValue(ValueFormat format, double value);
// The value of bytes in a format; nothing when they do not form one.
std::optional<double> decodeValue(ValueFormat format, std::span<const std::uint8_t> bytes);

}  // namespace kelm::sim
