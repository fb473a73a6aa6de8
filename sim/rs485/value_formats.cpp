/*
 * Converts between numbers and the byte fields of each ValueFormat. The fields are unsigned
 * integers, IEEE floats in four bytes or their top three, and a packed decimal whose first byte
 * holds the sign in bit 7, the decimal places in bits 4 to 6 and the top four mantissa bits. Every
 * field is big-endian, built by bigEndian and read by fromBigEndian.
 */
#include "sim/rs485/value_formats.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelm::sim {
namespace {

Bytes bigEndian(std::uint32_t v, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

std::uint32_t fromBigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t v = 0;
  for (const std::uint8_t b : bytes) v = v << 8 | b;
  return v;
}

// The fewest bytes whose mantissa holds the value with as many decimal
// places as fit (at most 7): one byte holds 4 bits of mantissa, each more
// byte 8 more.
std::optional<Bytes> encodeDecimal(double value) {
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  // For 12.5, one byte (limit 15) rounds to 13 at 0 places, which misses by 0.5. Two bytes (limit
  // 4095) then take 1250 at 2 places, trimmed to 125 at 1 place, giving 10 7D.
  for (int bytes = 1; bytes <= 3; ++bytes) {
    const double limit = std::ldexp(1.0, 4 + 8 * (bytes - 1)) - 1;
    for (int places = 7; places >= 0; --places) {
      const double scaled = std::round(magnitude * std::pow(10.0, places));
      if (scaled > limit) continue;
      // Only as many places as the value needs.
      int used = places;
      auto mantissa = static_cast<std::uint32_t>(scaled);
      while (used > 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        --used;
      }
      // Only one- and two-byte fields give up on an inexact fit; three bytes accept the rounded
      // value. A magnitude that rounds above 2^20 - 1 gets no encoding.
      if (std::fabs(mantissa / std::pow(10.0, used) - magnitude) >
              1e-6 * std::max(1.0, magnitude) &&
          bytes < 3)
        break;  // a longer field keeps more of the value
      Bytes out = bigEndian(mantissa, bytes);
      out[0] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | used << 4 | (out[0] & 0x0F));
      return out;
    }
  }
  return std::nullopt;
}

double decodeDecimal(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  std::uint32_t mantissa = bytes[0] & 0x0Fu;
  for (std::size_t i = 1; i < bytes.size() && i < 4; ++i) mantissa = mantissa << 8 | bytes[i];
  // Places use three bits, so 0 to 7 as the encoder writes. Bytes past the fourth are ignored.
  const int places = bytes[0] >> 4 & 0x07;
  const double v = mantissa / std::pow(10.0, places);
  return bytes[0] & 0x80 ? -v : v;
}

}  // namespace

std::optional<Bytes> encodeValue(ValueFormat format, double value) {
  switch (format) {
    case ValueFormat::None:
      return Bytes{};
    case ValueFormat::Raw:
      return std::nullopt;
    case ValueFormat::Byte:
      // The range is checked before rounding, so 255.4 gives 255 while 255.6 and -0.4 are refused.
      if (value < 0 || value > 255) return std::nullopt;
      return Bytes{static_cast<std::uint8_t>(std::lround(value))};
    case ValueFormat::Word:
      if (value < 0 || value > 65535) return std::nullopt;
      return bigEndian(static_cast<std::uint32_t>(std::lround(value)), 2);
    case ValueFormat::Decimal:
      return encodeDecimal(value);
    case ValueFormat::Float24:
    case ValueFormat::Float32: {
      Bytes b = bigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
      // Float24 keeps the float's top three bytes and drops the lowest mantissa byte. decodeValue
      // shifts a zero byte back in its place.
      if (format == ValueFormat::Float24) b.pop_back();
      return b;
    }
  }
  return std::nullopt;
}

std::optional<double> decodeValue(ValueFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case ValueFormat::None:
    case ValueFormat::Raw:
      return std::nullopt;
    case ValueFormat::Byte:
    case ValueFormat::Word:
      // Byte and Word both read one to four bytes as a single big-endian unsigned number.
      if (bytes.empty() || bytes.size() > 4) return std::nullopt;
      return static_cast<double>(fromBigEndian(bytes));
    case ValueFormat::Decimal:
      if (bytes.empty() || bytes.size() > 4) return std::nullopt;
      return decodeDecimal(bytes);
    case ValueFormat::Float24:
      if (bytes.size() != 3) return std::nullopt;
      return static_cast<double>(std::bit_cast<float>(fromBigEndian(bytes) << 8));
    case ValueFormat::Float32:
      if (bytes.size() != 4) return std::nullopt;
      return static_cast<double>(std::bit_cast<float>(fromBigEndian(bytes)));
  }
  return std::nullopt;
}

}  // namespace kelm::sim
