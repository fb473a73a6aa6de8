// Values typed on the kelm-opc command line, and how values print.
#include <gtest/gtest.h>

#include "tools/kelm-opc/value_text.h"

namespace kelm::opcua::cli {
namespace {

// Each case parses text as the given type and, on success, prints the value back; a failure must
// leave a reason. Boundaries sit just past each type's range, and 1e39 exceeds the largest float.
TEST(ValueText, ParsesWithinTheTypeRangeOnly) {
  struct Case {
    const char* text;
    BuiltinType type;
    bool ok;
    const char* printed;
  };
  const Case cases[] = {
      {"-128", BuiltinType::SByte, true, "-128"},
      {"128", BuiltinType::SByte, false, ""},
      {"255", BuiltinType::Byte, true, "255"},
      {"-1", BuiltinType::Byte, false, ""},
      {"65536", BuiltinType::UInt16, false, ""},
      {"-2147483648", BuiltinType::Int32, true, "-2147483648"},
      {"4294967296", BuiltinType::UInt32, false, ""},
      {"18446744073709551615", BuiltinType::UInt64, true, "18446744073709551615"},
      {"1.5", BuiltinType::Float, true, "1.5"},
      {"1e39", BuiltinType::Float, false, ""},
      {"2.25", BuiltinType::Double, true, "2.25"},
      {"12abc", BuiltinType::Double, false, ""},
      {"nan", BuiltinType::Double, false, ""},
      {"true", BuiltinType::Boolean, true, "true"},
      {"0", BuiltinType::Boolean, true, "false"},
      {"yes", BuiltinType::Boolean, false, ""},
      {"Привет", BuiltinType::String, true, "Привет"},
      {"1", BuiltinType::Null, false, ""},
  };
  // Boolean "0" shows that the parsed value prints in canonical form, not as the text typed.
  for (const auto& c : cases) {
    Variant v;
    std::string reason;
    EXPECT_EQ(parseValue(c.text, c.type, v, reason), c.ok) << c.text << " " << typeName(c.type);
    if (c.ok) {
      EXPECT_EQ(v.type, c.type) << c.text;
      EXPECT_EQ(formatValue(v), c.printed) << c.text;
    } else {
      EXPECT_FALSE(reason.empty()) << c.text;
    }
  }
}

// typeFromName matches names exactly, so "double" is unknown and gives Null. A DateTime of 0
// prints as a dash, and arrays print in brackets with ", " between elements.
TEST(ValueText, TypeNamesAndTimes) {
  EXPECT_EQ(typeFromName("Double"), BuiltinType::Double);
  EXPECT_EQ(typeFromName("double"), BuiltinType::Null);
  EXPECT_EQ(typeName(BuiltinType::Int64), "Int64");
  EXPECT_EQ(formatDateTime(0), "-");
  // 2026-12-14 14:03:07.042 UTC
  EXPECT_EQ(formatDateTime(134417305870420000), "2026-12-14T14:03:07.042Z");
  EXPECT_EQ(formatValue(Variant::stringArray({"a", "b"})), "[a, b]");
}

}  // namespace
}  // namespace kelm::opcua::cli
