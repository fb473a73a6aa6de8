#pragma once
// The data types of Modbus variables: their codes, names and sizes, and the
// conversions between the bytes of registers (or bits) and OPC values, in
// both byte orders. Pure functions, no I/O.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mbopc/modbus/frame_codec.h"
#include "platform/variant/variant.h"

namespace kelm::mbopc {

enum data_type_code : int {
  type_char = 1,
  type_short = 2,
  type_long = 3,
  type_long64 = 4,
  type_float24 = 5,
  type_float = 6,
  type_double = 7,
  type_string = 8,
};

struct data_type_info {
  int code;
  const char* xml_name;  // nullptr: none (formatted as "short")
  const char* label;     // what the user sees
  int bytes;             // 0 for strings: their length is the variable's
  VarType signed_type;
  VarType unsigned_type;
};

// nullptr for a code outside 1..8.
const data_type_info* find_data_type(int code);
bool valid_data_type(int code);

// "char", "short", ...; a code without a name gives "short".
std::string_view xml_type_name(int code);
// An unknown name gives 2.
int parse_xml_type_name(std::string_view name);

// The OPC type of values of this type.
VarType opc_type(int code, bool is_signed);

// Bytes of a value: the type's size, or for strings `string_length`.
std::size_t value_size(int code, int string_length);

// How many items a read of the value covers: bits for functions 1 and 2
// (8 per byte), registers (two bytes each, rounded up) otherwise.
int item_count(int code, int string_length, int function);

// Byte order of a variable's value in the registers.
enum class byte_order { intel = 0, motorola = 1 };

enum class decode_status { ok, short_data, bad_value };

// Decodes the value that starts `at` bytes into `data` and converts it to
// the OPC type. short_data: the data ends before the value; bad_value: the
// value cannot be held by the OPC type.
decode_status decode_value(int code, bool is_signed, byte_order order, int string_length,
                           std::span<const std::uint8_t> data, std::size_t at, Variant& out);

// The inverse: `value` converted to the type (integers narrowed, reals as
// single or double, strings copied) and laid out in `out` (value_size
// bytes). False when the value does not convert.
bool encode_value(int code, bool is_signed, byte_order order, int string_length,
                  const Variant& value, byte_vector& out);

// A value as log lines show it: signed or unsigned decimal, reals with six
// decimals, "TRUE"/"FALSE", "unknown" for anything else.
std::string value_text(const Variant& value);

}  // namespace kelm::mbopc
