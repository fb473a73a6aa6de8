/*
 * Describes each Modbus variable data type in one fixed table, and converts values between raw
 * register bytes and OPC variants. Lookups by code or XML name go through the table. value_size
 * and item_count turn a type into a byte count, and into a count of bits or registers for a
 * request. decode_value and encode_value are inverses: gather and scatter assemble or lay out an
 * integer in either byte order, the integer is reinterpreted as the type, and changeType moves it
 * to or from the type's OPC variant type. value_text formats a variant for logs.
 */
#include "mbopc/model/data_type.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/text/codepage.h"

namespace kelm::mbopc {
namespace {

// There is one entry per type code. bytes is 0 for strings because their length comes from the
// variable. float24 has no XML name, so it is written out as "short".
constexpr std::array<data_type_info, 8> kTypes{{
    {type_char, "char", "Байт (BYTE)", 1, VT_I1, VT_UI1},
    {type_short, "short", "Слово (WORD)", 2, VT_I2, VT_UI2},
    {type_long, "long", "Двойное словo (DWORD)", 4, VT_I4, VT_UI4},
    {type_long64, "long64", "64-битное слово", 8, VT_I8, VT_UI8},
    {type_float24, nullptr, "FLOAT24", 3, VT_R4, VT_R4},
    {type_float, "float", "FLOAT", 4, VT_R4, VT_R4},
    {type_double, "double", "DOUBLE FLOAT", 8, VT_R8, VT_R8},
    {type_string, "string", "Строка", 0, VT_BSTR, VT_BSTR},
}};

// Host-order integer from `n` bytes; Motorola order has the most
// significant byte first, Intel order the least significant.
std::uint64_t gather(std::span<const std::uint8_t> bytes, byte_order order) {
  std::uint64_t v = 0;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Example: bytes 12 34 give 0x1234 in Motorola order and 0x3412 in Intel order; past eight
    // bytes, the earliest bytes shift out of the 64-bit value.
    const std::uint8_t b = order == byte_order::motorola ? bytes[i] : bytes[n - 1 - i];
    v = (v << 8) | b;
  }
  return v;
}

void scatter(std::uint64_t v, std::size_t n, byte_order order, byte_vector& out) {
  out.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Byte i carries bits 8i to 8i+7, so only the low n bytes of v are written and any higher bits
    // are dropped.
    const auto b = static_cast<std::uint8_t>(v >> (8 * i));
    if (order == byte_order::motorola) {
      out[n - 1 - i] = b;
    } else {
      out[i] = b;
    }
  }
}

// Sign-extends the low `bytes` bytes of v.
std::int64_t sign_extend(std::uint64_t v, std::size_t bytes) {
  if (bytes >= 8) return static_cast<std::int64_t>(v);
  const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
  // Moving the value's top byte up to bit 63 and shifting back arithmetically copies its sign bit;
  // example: 0xFFFE with two bytes shifts by 48 and gives -2.
  return static_cast<std::int64_t>(v << shift) >> shift;
}

}  // namespace

const data_type_info* find_data_type(int code) {
  for (const data_type_info& t : kTypes) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

bool valid_data_type(int code) {
  return find_data_type(code) != nullptr;
}

std::string_view xml_type_name(int code) {
  const data_type_info* t = find_data_type(code);
  // An unknown code also gives "short".
  return t && t->xml_name ? t->xml_name : "short";
}

int parse_xml_type_name(std::string_view name) {
  for (const data_type_info& t : kTypes) {
    if (t.xml_name && name == t.xml_name) return t.code;
  }
  // Names must match exactly, case included.
  return type_short;
}

VarType opc_type(int code, bool is_signed) {
  const data_type_info* t = find_data_type(code);
  if (!t) return VT_EMPTY;
  return is_signed ? t->signed_type : t->unsigned_type;
}

std::size_t value_size(int code, int string_length) {
  // A negative string length counts as zero bytes.
  if (code == type_string) return static_cast<std::size_t>(std::max(string_length, 0));
  const data_type_info* t = find_data_type(code);
  return t ? static_cast<std::size_t>(t->bytes) : 0;
}

int item_count(int code, int string_length, int function) {
  const auto bytes = static_cast<int>(value_size(code, string_length));
  // Example: a long of 4 bytes covers 32 items for functions 1 and 2, and (4+1)/2 = 2 registers
  // otherwise; a 3-byte float24 rounds up to 2 registers as well.
  if (function == 1 || function == 2) return bytes * 8;
  return (bytes + 1) / 2;
}

decode_status decode_value(int code, bool is_signed, byte_order order, int string_length,
                           std::span<const std::uint8_t> data, std::size_t at, Variant& out) {
  const std::size_t size = value_size(code, string_length);
  // Testing at > data.size() first keeps the unsigned subtraction from wrapping. An invalid code
  // is reported as short_data too.
  if (!valid_data_type(code) || at > data.size() || data.size() - at < size) {
    return decode_status::short_data;
  }
  const std::span<const std::uint8_t> bytes = data.subspan(at, size);
  Variant decoded;
  switch (code) {
    case type_char:
    case type_short:
    case type_long:
    case type_long64: {
      // A single byte has no order to undo.
      const std::uint64_t raw = gather(bytes, size == 1 ? byte_order::motorola : order);
      decoded = is_signed ? Variant::i8(sign_extend(raw, size)) : Variant::ui8(raw);
      break;
    }
    case type_float24: {
      // The three bytes are the upper three of a single; the low mantissa
      // byte is zero.
      const auto bits = static_cast<std::uint32_t>(gather(bytes, order) << 8);
      decoded = Variant::r4(std::bit_cast<float>(bits));
      break;
    }
    case type_float:
      decoded = Variant::r4(std::bit_cast<float>(static_cast<std::uint32_t>(gather(bytes, order))));
      break;
    case type_double:
      decoded = Variant::r8(std::bit_cast<double>(gather(bytes, order)));
      break;
    case type_string: {
      std::string text(bytes.begin(), bytes.end());
      // The text ends at the first NUL, and the remaining bytes are read as code page 1251 and
      // converted to UTF-8.
      if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
      decoded = Variant::bstr(text::toUtf8(text, text::Codepage::Cp1251));
      break;
    }
    default:
      return decode_status::short_data;
  }
  // The decoded variant is converted to the type's OPC type, and a value that cannot be held by it
  // yields bad_value.
  if (!succeeded(changeType(decoded, opc_type(code, is_signed), out))) {
    return decode_status::bad_value;
  }
  return decode_status::ok;
}

bool encode_value(int code, bool is_signed, byte_order order, int string_length,
                  const Variant& value, byte_vector& out) {
  const std::size_t size = value_size(code, string_length);
  Variant typed;
  // The value is converted to the OPC type first, so the switch below can read it with the
  // matching accessor. A failure returns false before out is touched.
  if (!valid_data_type(code) || !succeeded(changeType(value, opc_type(code, is_signed), typed))) {
    return false;
  }
  switch (code) {
    case type_char:
    case type_short:
    case type_long:
    case type_long64: {
      const std::uint64_t raw =
          is_signed ? static_cast<std::uint64_t>(typed.asInt64()) : typed.asUint64();
      scatter(raw, size, size == 1 ? byte_order::motorola : order, out);
      return true;
    }
    case type_float24:
      // Dropping the low mantissa byte undoes the decode shift, leaving the three bytes that are
      // written out.
      scatter(std::bit_cast<std::uint32_t>(typed.asFloat()) >> 8, size, order, out);
      return true;
    case type_float:
      scatter(std::bit_cast<std::uint32_t>(typed.asFloat()), size, order, out);
      return true;
    case type_double:
      scatter(std::bit_cast<std::uint64_t>(typed.asDouble()), size, order, out);
      return true;
    case type_string: {
      const std::string bytes = text::fromUtf8(typed.asString(), text::Codepage::Cp1251);
      out.assign(size, 0);
      // Longer text is cut to size bytes, and shorter text is padded with zeros.
      std::copy_n(bytes.begin(), std::min(size, bytes.size()), out.begin());
      return true;
    }
    default:
      return false;
  }
}

std::string value_text(const Variant& value) {
  char text[64];
  switch (value.type()) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
      // Each listed integer type is widened to 64 bits first, so one format string serves them
      // all.
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value.asInt64()));
      return text;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value.asUint64()));
      return text;
    case VT_R4:
    case VT_R8:
      std::snprintf(text, sizeof text, "%f", value.asDouble());
      return text;
    case VT_BOOL:
      return value.asBool() ? "TRUE" : "FALSE";
    default:
      return "unknown";
  }
}

}  // namespace kelm::mbopc
