// Values shown by type and edited within their limits.
#include "cfgstudio/model/value_text.h"

#include <gtest/gtest.h>

namespace kelm::cfgstudio::model {
namespace {

// Builds an entry with only its value type and value bytes set; all other fields keep their
// defaults.
ConfigParameter entry(std::uint16_t type, Bytes value) {
  ConfigParameter p;
  p.valueType = type;
  p.value = std::move(value);
  return p;
}

// Values are little-endian: {0xFB, 0xFF} read as int16 is -5, {0,0,0,0x80} read as int32 is the
// lowest int32, and 0x3FC00000 is the float 1.5. Only the byte 1 shows as on.
TEST(ValueText, ShownByType) {
  struct Case {
    std::uint16_t type;
    Bytes value;
    const char* shown;
  } const cases[] = {
      {0, {1}, "Вкл"},
      {0, {2}, "Выкл"},
      {1, {0xFB, 0xFF}, "-5"},
      {2, {0xFF}, "255"},
      {3, {0xFF, 0xFF}, "65535"},
      {4, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
      {5, {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
      {6, {0x00, 0x00, 0xC0, 0x3F}, "1.500000"},
      {8, {'a', 'b', 0}, "ab"},
      {8, {0xFF, 0}, "я"},    // Windows-1251 on file
      {8, {'a', 'b'}, "ab"},  // no zero byte: the value ends it
      {4, {0x07}, "7"},       // shorter than its type
      {7, {1, 2}, "не известный тип"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatValue(entry(c.type, c.value)), c.shown) << c.type;
}

// A refused edit leaves the bytes as they were. A stored integer keeps the value's length: "300"
// in one byte keeps 44 (the low byte of 0x12C), 65536 in two bytes leaves zeros, and -100 in two
// bytes is 0xFF9C. Loose types read "abc" as 0, which a min of 1 refuses. The unknown type 9 is
// stored without any check.
TEST(ValueText, EditsCheckedByTypeAndLimits) {
  struct Case {
    std::uint16_t type;
    Bytes before;
    const char* text;
    const char* min;
    const char* max;
    bool accepted;
    Bytes after;
  } const cases[] = {
      {4, {0, 0, 0, 0}, " 12 ", "0", "100", true, {12, 0, 0, 0}},
      {4, {0, 0, 0, 0}, "12a", "0", "100", false, {0, 0, 0, 0}},
      {4, {0, 0, 0, 0}, "-", "", "", false, {0, 0, 0, 0}},
      {4, {5, 0, 0, 0}, "", "", "", true, {0, 0, 0, 0}},
      {4, {0, 0, 0, 0}, "101", "0", "100", false, {0, 0, 0, 0}},
      {1, {0, 0}, "-100", "-100", "100", true, {0x9C, 0xFF}},
      {1, {0, 0}, "-101", "-100", "100", false, {0, 0}},
      {2, {9}, "abc", "", "", true, {0}},
      {2, {9}, "abc", "1", "", false, {9}},
      {2, {0}, "300", "", "", true, {44}},
      {3, {0, 0}, "65536", "", "70000", true, {0, 0}},
      {6, {0, 0, 0, 0}, "1.5", "0.1", "100", true, {0x00, 0x00, 0xC0, 0x3F}},
      {6, {0, 0, 0, 0}, "1.2.3", "", "", false, {0, 0, 0, 0}},
      {6, {0, 0, 0, 0}, "0.05", "0.1", "100", false, {0, 0, 0, 0}},
      {8, {'a', 'b', 0}, "abcd", "", "", true, {'a', 'b', 'c', 'd', 0}},
      {8, {'a', 0}, "я", "", "", true, {0xFF, 0}},
      {9, {1}, "7", "", "", true, {7}},
  };
  for (const Case& c : cases) {
    ConfigParameter p = entry(c.type, c.before);
    EXPECT_EQ(applyText(p, c.text, c.min, c.max), c.accepted) << c.type << " " << c.text;
    EXPECT_EQ(p.value, c.after) << c.type << " " << c.text;
  }
}

// A symbolic description whose first symbol has a Russian name and whose second has only a Latin
// one, with the second stored as value 5.
description::ParameterDescription symbolic() {
  description::ParameterDescription d;
  d.simple = false;
  d.defaultValue = "1";
  d.symbols = {{0, "Stop", "Стоп", 0}, {1, "Run", "", 5}};
  return d;
}

TEST(ValueText, SymbolsShownAndChosenByTheirDisplayedNames) {
  const description::ParameterDescription d = symbolic();
  ConfigParameter p = entry(2, {5});
  // Byte 5 matches the second symbol's value, and the default "1" also names that symbol.
  EXPECT_EQ(formatSymbol(p, d), "Run");
  EXPECT_EQ(formatDefault(p, d, nullptr), "Run");
  EXPECT_TRUE(applyChoice(p, "Стоп", d));
  EXPECT_EQ(p.value, Bytes{0});
  EXPECT_EQ(formatSymbol(p, d), "Стоп");
  EXPECT_FALSE(applyChoice(p, "Stop", d));  // the Russian name is what is shown
  p.value = {9};
  // A byte that matches no symbol value shows the not-found text.
  EXPECT_EQ(formatSymbol(p, d), "не найден параметр");
}

// For a switch, a description default of "TRUE" shows on. A reference's own non-empty default
// overrides it and must be exactly "TRUE" or "FALSE", otherwise nothing is shown. A numeric entry
// shows the reference default verbatim and falls back to the description's once the reference
// default is cleared.
TEST(ValueText, DefaultsOfSwitchesAndReferences) {
  description::ParameterDescription d;
  d.defaultValue = "TRUE";
  description::ParameterReference own;
  const ConfigParameter onOff = entry(0, {0});
  EXPECT_EQ(formatDefault(onOff, d, nullptr), "Вкл");
  own.defaultValue = "FALSE";
  EXPECT_EQ(formatDefault(onOff, d, &own), "Выкл");
  own.defaultValue = "maybe";
  EXPECT_EQ(formatDefault(onOff, d, &own), "");
  own.defaultValue = "50";
  d.defaultValue = "100";
  EXPECT_EQ(formatDefault(entry(4, {0, 0, 0, 0}), d, &own), "50");
  own.defaultValue.clear();
  EXPECT_EQ(formatDefault(entry(4, {0, 0, 0, 0}), d, &own), "100");
}

}  // namespace
}  // namespace kelm::cfgstudio::model
