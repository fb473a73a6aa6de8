/*
 * Maps Modbus exception codes to Russian messages, and function codes to template names and back,
 * by linear scans of two fixed tables. parse_function_name first tries the whole text as an
 * integer. It then tries the special read name for code 24, then the name table with code 24
 * skipped. As a result, that code is written under one name and read under another.
 */
#include "mbopc/modbus/vocabulary.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kelm::mbopc {

namespace {

struct exception_entry {
  unsigned code;
  std::string_view text;
};

constexpr std::array<exception_entry, 7> exception_texts{{
    {1, "функция не поддерживается (1)"},
    {2, "недопустимый адрес (2)"},
    {3, "недопустимое значение данных (3)"},
    {4, "произошла авария (4)"},
    {5, "начата долговременная операция (5)"},
    {6, "прибор занят выполнением долговременной операции (6)"},
    {7, "функция программирования не может быть выполнена (7)"},
}};

struct function_entry {
  int code;
  std::string_view name;
};

constexpr std::array<function_entry, 18> function_names{{
    {1, "read-coils"},
    {2, "read-discrete-inputs"},
    {3, "read-holding-registers"},
    {4, "read-input-registers"},
    {5, "write-coil"},
    {6, "write-reg"},
    {7, "read-exception"},
    {8, "diagnostics"},
    {11, "get-com-event-counter"},
    {12, "get-com-event-log"},
    {15, "write-coils"},
    {16, "write-regs"},
    {17, "report-slave-id"},
    {20, "read-file-rec"},
    {21, "write-file-rec"},
    {22, "mask-write-reg"},
    {23, "read-write-regs"},
    {24, "read-fifo-regs"},
}};

constexpr int fifo_code = 24;
constexpr std::string_view fifo_parse_name = "read-fifo-queue";

}  // namespace

// The whole text as a C-style integer literal, or 0.
int parse_integer_literal(std::string_view text) {
  // Empty text or text over 32 characters is refused outright. The copy gives strtol a
  // NUL-terminated string, which a string_view need not provide.
  if (text.empty() || text.size() > 32) return 0;
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x"/"0X" means hex, a leading 0 means octal, anything
  // else is decimal.
  const long value = std::strtol(copy.c_str(), &end, 0);
  // errno catches overflow of long. An end pointer short of the copy's end rejects trailing text
  // such as "12abc", or a bare "0x", where strtol stops after the 0.
  if (errno != 0 || end != copy.c_str() + copy.size()) return 0;
  // Where long is 64 bits, strtol succeeds on values beyond int, so the 32-bit range is checked
  // here.
  if (value < -2147483647L - 1 || value > 2147483647L) return 0;
  return static_cast<int>(value);
}

std::string exception_text(unsigned code) {
  for (const auto& e : exception_texts) {
    if (e.code == code) return std::string(e.text);
  }
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "неизвестный код ошибки (%u)", code);
  return buffer;
}

std::string_view function_name(int code) {
  for (const auto& f : function_names) {
    if (f.code == code) return f.name;
  }
  return "none";
}

int parse_function_name(std::string_view text) {
  // Any nonzero integer is returned as is, even one with no table entry. Since 0 means both a
  // failed parse and a literal zero, "0" falls through and ends as -1.
  if (const int number = parse_integer_literal(text); number != 0) return number;
  if (text == fifo_parse_name) return fifo_code;
  for (const auto& f : function_names) {
    if (f.code != fifo_code && f.name == text) return f.code;
  }
  return -1;
}

}  // namespace kelm::mbopc
