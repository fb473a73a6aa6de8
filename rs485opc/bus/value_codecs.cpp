/*
 * Converts instrument value bytes to client Variants and back. The low-level codecs cover SDOT
 * (sign, decimal places and mantissa in up to four bytes), 24- and 32-bit IEEE floats, big-endian
 * unsigned integers and reversed strings. readIeee32, decodeTypeWord and readUnivValue choose
 * among these by length, type code or UnivBaseType, and pass each single-precision result through
 * singleToDouble. encodeUnivWrite goes the other way: it takes the client's variant and returns
 * the bytes with a status.
 */
#include "rs485opc/bus/value_codecs.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "platform/text/codepage.h"
#include "rs485opc/bus/time_bcd.h"

namespace kelm::rs485 {

namespace {

float floatFromBits(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

std::uint32_t bitsFromFloat(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// Folds the first n bytes most significant first. Callers keep n at four or less.
std::uint32_t bigEndian(ByteView data, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | data[i];
  return v;
}

// Scaling by ten in single precision leaves values such as 0.01 * 100 a
// few units of the last place away from the whole number they stand for.
bool isWhole(float a) {
  // The allowed gap is 4e-7 of a, so 123.00001 counts as whole.
  return std::fabs(a - std::nearbyint(a)) <= a * 4e-7f;
}

unsigned mantissaOf(float a) {
  // Rounds values that isWhole accepts and truncates the rest, so 12.3 gives 12.
  return static_cast<unsigned>(isWhole(a) ? std::nearbyint(a) : std::trunc(a));
}

// Indexed by the three-bit place count of an SDOT first byte, 0 to 7.
constexpr float kPowersOfTen[8] = {1.0f, 10.0f, 100.0f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// One mantissa width of the multi-byte SDOT forms: scale up by tens until
// the value is whole, the mantissa limit is reached or four places are used;
// a step that went too far is taken back.
void scaleForMantissa(float& a, unsigned& d, float limit) {
  do {
    a *= 10.0f;
    ++d;
  } while (a < limit && d <= 3 && !isWhole(a));
  // a past the limit means the last multiply overshot. 1500 becomes 15000, which is over 4095, and
  // is taken back to 1500 with no places.
  if (a > limit || d > 4) {
    --d;
    a /= 10.0f;
  }
}

std::int32_t truncateToInt(double v) {
  // Saturates at the int32 bounds and maps NaN to 0 before the cast.
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

}  // namespace

float decodeSdot(ByteView data) {
  if (data.empty()) return 0.0f;
  // Bytes past the fourth are ignored, which keeps the mantissa within 28 bits.
  const std::size_t n = data.size() < 4 ? data.size() : 4;
  const unsigned places = (data[0] >> 4) & 7u;
  std::uint32_t mantissa = data[0] & 0x0Fu;
  for (std::size_t i = 1; i < n; ++i) mantissa = mantissa << 8 | data[i];
  float value = static_cast<float>(mantissa) / kPowersOfTen[places];
  if ((data[0] & 0x80u) != 0) value = -value;
  return value;
}

std::optional<Bytes> encodeSdot(float value) {
  if (value == 0.0f) return Bytes{0x00};
  const unsigned sign = value < 0.0f ? 0x80u : 0u;
  float a = std::fabs(value);
  unsigned d = 0;
  // The one-byte form holds mantissas 0 to 15. A whole value under 15 is scaled by ten until it
  // reaches 15 or four places, then the overshooting step is undone, so 1.0 goes to 10, to 100 and
  // back to 10 with one place.
  if (a < 15.0f && isWhole(a)) {
    while (a < 15.0f && d < 4) {
      a *= 10.0f;
      ++d;
    }
    if (a > 15.0f || d > 4) {
      --d;
      a /= 10.0f;
    }
    const unsigned m = mantissaOf(a);
    return Bytes{static_cast<std::uint8_t>(sign | d << 4 | m)};
  }
  // Two bytes give a 12-bit mantissa and three bytes a 20-bit one. NaN fails every comparison and
  // falls through to the end.
  if (a < 4095.0f) {
    scaleForMantissa(a, d, 4095.0f);
    const unsigned m = mantissaOf(a);
    return Bytes{static_cast<std::uint8_t>(sign | d << 4 | m >> 8),
                 static_cast<std::uint8_t>(m & 0xFFu)};
  }
  if (a < 1048575.0f) {
    scaleForMantissa(a, d, 1048575.0f);
    const unsigned m = mantissaOf(a);
    return Bytes{static_cast<std::uint8_t>(sign | d << 4 | m >> 16),
                 static_cast<std::uint8_t>((m >> 8) & 0xFFu), static_cast<std::uint8_t>(m & 0xFFu)};
  }
  return std::nullopt;  // too large, or not a number
}

float decodeIeee24(ByteView data) {
  if (data.size() < 3) return 0.0f;
  // The three bytes become the top of a single, with a zero low byte.
  return floatFromBits(bigEndian(data, 3) << 8);
}

Bytes encodeIeee24(float value) {
  const std::uint32_t bits = bitsFromFloat(value);
  // The low eight bits are dropped, not rounded, so 0x3DCCCCCD becomes 3D CC CC.
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8)};
}

float decodeIeee32(ByteView data) {
  if (data.size() < 4) return 0.0f;
  return floatFromBits(bigEndian(data, 4));
}

Bytes encodeIeee32(float value) {
  const std::uint32_t bits = bitsFromFloat(value);
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

std::optional<std::uint32_t> ieee32ErrorCode(ByteView data) {
  // Code 5 is widened with the second byte's low nibble, so 0xF5 0x07 gives 0x507, or 0x500 when
  // no second byte exists.
  if (data.empty() || data[0] < 0xF0) return std::nullopt;
  const std::uint32_t code = data[0] & 0x0Fu;
  if (code == 5) return 0x500u + (data.size() > 1 ? (data[1] & 0x0Fu) : 0u);
  return code;
}

Reading readIeee32(ByteView data) {
  if (data.empty()) return {std::nullopt, kQualityBad};
  // Four bytes are a value and six are a value with its index; both carry any marker in byte 0.
  // Other lengths are error answers, with code 0 when unmarked.
  if (data.size() == 4 || data.size() == 6) {
    // A value followed by index bytes carries the error marker the same way.
    if (const auto code = ieee32ErrorCode(data)) {
      return {Variant::r8(static_cast<double>(*code)), kQualitySensorFailure};
    }
    return {Variant::r8(singleToDouble(decodeIeee32(data))), kQualityGood};
  }
  const auto code = ieee32ErrorCode(data);
  return {Variant::r8(static_cast<double>(code.value_or(0))), kQualitySensorFailure};
}

std::optional<std::uint32_t> decodeUnsigned(ByteView data) {
  if (data.empty() || data.size() > 4) return std::nullopt;
  return bigEndian(data, data.size());
}

double singleToDouble(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  // The shortest text that reads back as the same single, read as a double.
  std::array<char, 32> text{};
  // 46.1f is 46.09999847 as an exact double, but its shortest text 46.1, read back as a double,
  // gives 46.1. On any conversion error the plain widening is used.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  double result = 0.0;
  const auto read = std::from_chars(text.data(), written.ptr, result);
  if (written.ec != std::errc() || read.ec != std::errc()) return static_cast<double>(value);
  return result;
}

// Kind 2 gives a double. Code 1 is SDOT, code 5 is plain bytes decoded by length, code 7 is a
// single stored least significant byte first, and other codes give no value.
std::optional<Variant> decodeTypeWord(std::uint8_t code, std::uint8_t kind, ByteView data) {
  const bool floating = kind == 2;
  switch (code) {
    case 1: {
      const float v = decodeSdot(data);
      if (floating) return Variant::r8(singleToDouble(v));
      return Variant::i4(truncateToInt(singleToDouble(v)));
    }
    case 5: {
      if (floating) {
        switch (data.size()) {
          case 0:
            return Variant::r8(0.0);
          case 1:
            return Variant::r8(data[0]);
          case 2:
            return Variant::r8(bigEndian(data, 2));
          case 3:
            return Variant::r8(singleToDouble(decodeIeee24(data)));
          default:
            return Variant::r8(singleToDouble(decodeIeee32(data)));
        }
      }
      // Three bytes with kind 1 give no value, and neither do plain integers longer than four
      // bytes.
      if (kind == 1 && data.size() == 3) return std::nullopt;
      const auto v = decodeUnsigned(data);
      if (!v) return std::nullopt;
      return Variant::i4(static_cast<std::int32_t>(*v));
    }
    case 7: {
      // Exactly four bytes are needed. 0x00 0x00 0x20 0x41 reassembles as 0x41200000, which is
      // 10.0.
      if (data.size() != 4) return std::nullopt;
      const std::uint32_t bits = static_cast<std::uint32_t>(data[3]) << 24 |
                                 static_cast<std::uint32_t>(data[2]) << 16 |
                                 static_cast<std::uint32_t>(data[1]) << 8 | data[0];
      const float v = floatFromBits(bits);
      if (floating) return Variant::r8(singleToDouble(v));
      return Variant::i4(truncateToInt(singleToDouble(v)));
    }
    default:
      return std::nullopt;
  }
}

std::string decodeStr(ByteView data) {
  // Characters come last first, so the bytes are reversed before the Windows-1251 text is
  // converted to UTF-8.
  std::string bytes(data.rbegin(), data.rend());
  // A terminating zero the instrument may send ends the text.
  if (const auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  return text::toUtf8(bytes, text::Codepage::Cp1251);
}

ByteView withoutIndex(ByteView data) {
  // Data shorter than two bytes has no index pair and is returned whole.
  if (data.size() < 2) return data;
  return data.first(data.size() - 2);
}

void appendIndex(Bytes& data, std::uint8_t index) {
  data.push_back(0);
  data.push_back(index);
}

UnivReading readUnivValue(UnivBaseType type, ByteView data, bool indexSent) {
  // Only the decoders that take value lose the index pair. TIME, BCD_TIME, IEEE32 and STR read the
  // whole field.
  const ByteView value = indexSent ? withoutIndex(data) : data;
  switch (type) {
    case UnivBaseType::IEEE24:
      return {{Variant::r8(singleToDouble(decodeIeee24(value))), kQualityGood}};
    case UnivBaseType::SDOT:
      return {{Variant::r8(singleToDouble(decodeSdot(value))), kQualityGood}};
    case UnivBaseType::TIME:
    case UnivBaseType::BCD_TIME:
      return {{Variant::bstr(timeText(data)), kQualityGood}};
    case UnivBaseType::IEEE32:
      // Four bytes are a value, six a value with its index: no stripping.
      return {readIeee32(data)};
    case UnivBaseType::U_BYTE:
    case UnivBaseType::U_SHORT:
    case UnivBaseType::U_INT: {
      const auto v = decodeUnsigned(value);
      if (!v) return {{std::nullopt, kQualityBad}};
      return {{Variant::i4(static_cast<std::int32_t>(*v)), kQualityGood}};
    }
    case UnivBaseType::S_BYTE:
    case UnivBaseType::S_SHORT:
    case UnivBaseType::S_INT:
      // Signed types share the SDOT layout and truncate toward zero, so 0x9A, which is -1.0, gives
      // -1.
      return {{Variant::i4(truncateToInt(singleToDouble(decodeSdot(value)))), kQualityGood}};
    case UnivBaseType::STR:
      return {{Variant::bstr(decodeStr(data)), kQualityGood}};
    case UnivBaseType::U_BCD:
    case UnivBaseType::BCD:
      break;
  }
  // The false marks the type unsupported. U_BCD, BCD and numbers outside the enumeration land
  // here.
  return {{std::nullopt, kQualityBad}, false};
}

float clientFloat(const Variant& value) {
  // Only R8 and R4 are read. Any other variant yields 0, which callers still encode and send.
  if (value.type() == VT_R8 || value.type() == VT_R4) return value.asFloat();
  return 0.0f;
}

std::int32_t clientInteger(const Variant& value) {
  if (value.type() == VT_I2 || value.type() == VT_I4) {
    return static_cast<std::int32_t>(value.asInt64());
  }
  return 0;
}

Bytes encodeTwoBytes(std::int32_t value) {
  // Keeps the low 16 bits, high byte first, so 300 gives 0x01 0x2C.
  const auto v = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>((v >> 8) & 0xFFu), static_cast<std::uint8_t>(v & 0xFFu)};
}

WriteEncoding encodeUnivWrite(UnivBaseType type, const Variant& value) {
  switch (type) {
    case UnivBaseType::SDOT: {
      auto bytes = encodeSdot(clientFloat(value));
      // A value the SDOT forms cannot hold sends nothing, not an error status.
      if (!bytes) return {WriteStatus::Nothing, {}};
      return {WriteStatus::Send, std::move(*bytes)};
    }
    case UnivBaseType::IEEE24:
      return {WriteStatus::Send, encodeIeee24(clientFloat(value))};
    case UnivBaseType::IEEE32:
      return {WriteStatus::Send, encodeIeee32(clientFloat(value))};
    case UnivBaseType::U_BYTE:
    case UnivBaseType::U_SHORT:
    case UnivBaseType::U_INT:
    case UnivBaseType::S_BYTE:
    case UnivBaseType::S_SHORT:
    case UnivBaseType::S_INT:
      // Every integer type, byte and int included, is written as two bytes.
      return {WriteStatus::Send, encodeTwoBytes(clientInteger(value))};
    case UnivBaseType::TIME:
    case UnivBaseType::BCD_TIME:
    case UnivBaseType::U_BCD:
    case UnivBaseType::BCD:
    case UnivBaseType::STR:
      break;
  }
  return {WriteStatus::UnsupportedType, {}};
}

}  // namespace kelm::rs485
