/*
 * Tests the Modbus vocabulary functions against fixed case tables. The tables cover exception
 * messages, function names in both directions, and parsing of numeric literals and malformed text.
 * Each check streams its input so a failure names the case.
 */
#include <gtest/gtest.h>

#include "mbopc/modbus/vocabulary.h"

namespace kelm::mbopc {
namespace {

// Codes 1 to 7 have their own message; any other code, including 0, gets the generic text with the
// number filled in.
TEST(Vocabulary, ExceptionTexts) {
  const struct {
    unsigned code;
    const char* text;
  } cases[] = {
      {1, "функция не поддерживается (1)"},
      {2, "недопустимый адрес (2)"},
      {3, "недопустимое значение данных (3)"},
      {4, "произошла авария (4)"},
      {5, "начата долговременная операция (5)"},
      {6, "прибор занят выполнением долговременной операции (6)"},
      {7, "функция программирования не может быть выполнена (7)"},
      {0, "неизвестный код ошибки (0)"},
      {8, "неизвестный код ошибки (8)"},
      {255, "неизвестный код ошибки (255)"},
  };
  for (const auto& c : cases) EXPECT_EQ(exception_text(c.code), c.text) << c.code;
}

// Each code maps to its name and the name maps back. 24 is written as "read-fifo-regs", but only
// "read-fifo-queue" parses to it. "none" parses to -1 because no table entry carries that name.
TEST(Vocabulary, FunctionNamesRoundTrip) {
  const struct {
    int code;
    const char* name;
    int parsed_back;
  } cases[] = {
      {1, "read-coils", 1},
      {2, "read-discrete-inputs", 2},
      {3, "read-holding-registers", 3},
      {4, "read-input-registers", 4},
      {5, "write-coil", 5},
      {6, "write-reg", 6},
      {7, "read-exception", 7},
      {8, "diagnostics", 8},
      {11, "get-com-event-counter", 11},
      {12, "get-com-event-log", 12},
      {15, "write-coils", 15},
      {16, "write-regs", 16},
      {17, "report-slave-id", 17},
      {20, "read-file-rec", 20},
      {21, "write-file-rec", 21},
      {22, "mask-write-reg", 22},
      {23, "read-write-regs", 23},
      {24, "read-fifo-regs", -1},  // written under one name, read under another
      {0, "none", -1},
      {9, "none", -1},
      {-1, "none", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(function_name(c.code), c.name) << c.code;
    EXPECT_EQ(parse_function_name(c.name), c.parsed_back) << c.name;
  }
}

// Numbers go through strtol with base 0, so "010" is octal 8 and "0X1f" gives 31 even without a
// table entry. "0" yields -1 because a zero parse counts as failure. "0x" and "12abc" fail because
// strtol stops before the end. Names must match exactly, case and spaces included.
TEST(Vocabulary, ParseNumbersAndOddText) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"read-fifo-queue", 24},
      {"0x10", 16},
      {"0X1f", 31},
      {"16", 16},
      {"010", 8},
      {"3", 3},
      {"0", -1},
      {"", -1},
      {"0x", -1},
      {"12abc", -1},
      {"Write-Reg", -1},
      {"write-reg ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_function_name(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace kelm::mbopc
