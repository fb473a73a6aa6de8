#pragma once
// Modbus words shown to the user or stored in device templates: exception
// texts and function names.
#include <string>
#include <string_view>

namespace kelm::mbopc {

// Russian text of an exception code, e.g. "недопустимый адрес (2)".
std::string exception_text(unsigned code);

// The whole text as a decimal, 0x hexadecimal or 0 octal integer; 0 when
// it is not one or does not fit 32 bits.
int parse_integer_literal(std::string_view text);

// Template name of a function code; "none" for codes without one.
std::string_view function_name(int code);

// A number (decimal, 0x hexadecimal, 0 octal) or a function name back to
// its code; -1 for "none" and anything unknown.
int parse_function_name(std::string_view text);

}  // namespace kelm::mbopc
