#include <gtest/gtest.h>

#include "opcframe/toolkit/item_key.h"

namespace kelm::opc {
namespace {

TEST(ItemKey, FoldsAsciiAndCyrillicCapitals) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Status/Active", "status/active"},
      {"Com1/DV101(8bit adr=16)", "com1/dv101(8bit adr=16)"},
      {"КАНАЛ Ёж", "канал ёж"},          // U+0401 folds to U+0451
      {"ЯЮЭ/АБВ", "яюэ/абв"},            // both halves of the capital range
      {"уже строчные", "уже строчные"},  // lower case stays
      {"\xD0", "\xD0"},                  // a cut sequence is kept as it is
  };
  for (const Case& c : cases) EXPECT_EQ(foldCase(c.in), c.out) << c.in;
}

TEST(ItemKey, ValidIds) {
  struct Case {
    const char* id;
    bool valid;
  };
  const Case cases[] = {
      {"Status/active", true}, {"a", true},   {"Com1/T (x)/Prt", true}, {"", false},
      {"/a", false},           {"a/", false}, {"a//b", false},          {"a/\nb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidItemId(c.id, '/'), c.valid) << c.id;
}

TEST(ItemKey, SplitsLevels) {
  const auto levels = splitLevels("Com1/DV(8bit adr=1)/Channel2/PV", '/');
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[1], "DV(8bit adr=1)");
  EXPECT_EQ(levels[3], "PV");
}

}  // namespace
}  // namespace kelm::opc
