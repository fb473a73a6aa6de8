// The order of the tree's column texts: numbers inside names as numbers,
// otherwise Windows-1251 bytes with only Latin capitals folded.
#include <gtest/gtest.h>

#include "cfgstudio/ui/tree/name_order.h"

namespace kelm::cfgstudio::ui {
namespace {

struct OrderCase {
  const char* a;
  const char* b;
  int expected;  // sign of compareNames(a, b)
};

int sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(NameOrder, ComparesNumbersInsideNamesAsNumbers) {
  const OrderCase cases[] = {
      {"Модуль 2", "Модуль 10", -1},
      {"Модуль 10", "Модуль 2", 1},
      {"Модуль 7", "Модуль 7", 0},
      {"AI4", "AI12", -1},
      // Equal numbers fall back to the texts: '0' comes before '1'.
      {"a01", "a1", -1},
      // A text without digits counts as 0 against the same prefix.
      {"abc", "abc1", -1},
      // Different prefixes compare as texts, whatever the numbers.
      {"x10", "y2", -1},
      {"Вход 10", "Выход 2", -1},
      {"Z9", "a10", 1},  // 'z' after 'a' once folded
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(sign(compareNames(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(NameOrder, FoldsOnlyLatinCapitals) {
  const OrderCase cases[] = {
      {"abc", "ABD", -1},
      {"ABC", "abc", 0},
      {"A", "b", -1},
      // Every Cyrillic capital before every Cyrillic small letter.
      {"Я", "а", -1},
      {"Яблоко", "ананас", -1},
      {"б", "Б", 1},
      // Windows-1251 puts Ё (0xA8) and ё (0xB8) before А (0xC0).
      {"ё", "А", -1},
      // Latin before Cyrillic, a shorter text before its continuation.
      {"z", "а", -1},
      {"Вход", "Входы", -1},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(sign(compareNames(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace kelm::cfgstudio::ui
