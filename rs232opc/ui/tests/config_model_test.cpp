/*
 * Checks the configuration model without a window: which ports get tabs, how period text is taken
 * or refused, how speed and divider stay inside each type's lists, when the registry is written,
 * the 125 ms spin steps and the Russian build date. Each model is built over a probe from opens().
 * Settings count ports and channels from 0 while the model's methods count from 1, so port(1) is
 * ports[0].
 */
#include "rs232opc/ui/config_model.h"

#include <gtest/gtest.h>

#include "rs232opc/ui/tests/model_fixture.h"
#include "rs232opc/ui/window_texts.h"

namespace kelm::rs232 {
namespace {

using testing::clearRegistry;
using testing::opens;

// COM7 opens while unused and still gets a tab; COM5 and COM32 are used but do not open. Port 33
// answers the probe, yet it is expected to get no tab.
TEST(ConfigModel, PortsThatOpenGetTabsAndUsedOnesThatDoNotAreListed) {
  Settings s;
  s.ports[1].used = true;   // COM2: opens
  s.ports[4].used = true;   // COM5: does not
  s.ports[31].used = true;  // COM32: does not
  ConfigModel model(s, opens({2, 7, 32 + 1}));
  EXPECT_EQ(model.availablePorts(), (std::vector<int>{2, 7}));
  EXPECT_EQ(model.unopenedUsedPorts(), (std::vector<int>{5, 32}));
}

// Each case uses a fresh model, so a refusal leaves the default 1000. Spaces around the number are
// dropped; a minus sign counts as below the range, and twenty digits count as above it.
TEST(ConfigModel, PeriodFieldTakesNumbersInItsRangeOnly) {
  const struct {
    const char* text;
    const char* refusal;  // nullptr: taken
    int period;           // the stored period afterwards
  } cases[] = {
      {"1500", nullptr, 1500},
      {" 2000 ", nullptr, 2000},
      {"0", nullptr, 0},
      {"3600000", nullptr, 3600000},
      {"", text::kPeriodNotNumber, 1000},
      {"12a", text::kPeriodNotNumber, 1000},
      {"1.5", text::kPeriodNotNumber, 1000},
      {"+5", text::kPeriodNotNumber, 1000},
      {"-5", text::kPeriodOutOfRange, 1000},
      {"3600001", text::kPeriodOutOfRange, 1000},
      {"99999999999999999999", text::kPeriodOutOfRange, 1000},
  };
  for (const auto& c : cases) {
    ConfigModel model(Settings{}, opens({1}));
    const auto refusal = model.setPeriodText(1, c.text);
    if (c.refusal) {
      ASSERT_TRUE(refusal.has_value()) << c.text;
      EXPECT_EQ(*refusal, c.refusal) << c.text;
    } else {
      EXPECT_FALSE(refusal.has_value()) << c.text << ": " << refusal.value_or("");
    }
    EXPECT_EQ(model.port(1).period, c.period) << c.text;
    EXPECT_EQ(model.changed(), c.period != 1000) << c.text;
  }
}

// Speed and divider are indices into the type's lists. Per the cases, an index past the end of a
// five-entry list becomes 3, and one inside it stays.
TEST(ConfigModel, ListsKeepTheirChoicesWithinTheTypesLists) {
  // {type before, speed before, new type, speed after}
  const struct {
    int from, speed, to, after;
  } typeChanges[] = {
      {1, 6, 12, 3},  // 9600 baud has no place among DV117's five entries
      {1, 4, 13, 4}, {12, 2, 1, 2}, {1, 7, 0, 7},  // a type without a list keeps the hidden value
      {1, 5, 15, 5},                               // no such type: nothing changes
  };
  for (const auto& c : typeChanges) {
    Settings s;
    s.ports[0].channels[2] = {c.from, c.speed, 1};
    ConfigModel model(s, opens({1}));
    model.setChannelType(1, 3, c.to);
    EXPECT_EQ(model.port(1).channels[2].type, c.to == 15 ? c.from : c.to) << c.to;
    EXPECT_EQ(model.port(1).channels[2].speed, c.after) << c.from << "->" << c.to;
  }

  // The shown speed is fitted to the list while the stored 6 stays as loaded. The next four calls
  // each fall outside a list and are ignored, so nothing counts as changed.
  Settings s;
  s.ports[0].channels[0] = {13, 6, 1};  // as an old registry may hold it
  s.ports[0].channels[1] = {0, 2, 1};
  ConfigModel model(s, opens({1}));
  EXPECT_EQ(model.shownSpeed(1, 1), 3);
  EXPECT_EQ(model.shownSpeed(1, 2), -1);
  model.setSpeed(1, 2, 1);  // no list for type 0
  model.setDivider(1, 2, 0);
  model.setSpeed(1, 1, 5);  // beyond DV117's list
  model.setDivider(1, 1, 4);
  EXPECT_FALSE(model.changed());
  model.setSpeed(1, 1, 4);
  model.setDivider(1, 1, 0);
  model.setRestarts(1, 18);  // beyond "20"
  // 18 is refused and the default 3 remains; 17 is the last index taken.
  EXPECT_EQ(model.port(1).restarts, 3);
  model.setRestarts(1, 17);
  EXPECT_EQ(model.port(1).channels[0].speed, 4);
  EXPECT_EQ(model.port(1).channels[0].divider, 0);
  EXPECT_EQ(model.port(1).restarts, 17);
}

TEST(ConfigModel, RegistryIsWrittenOnlyBySaveAndExclude) {
  clearRegistry();
  ConfigModel model(loadSettings(), opens({1, 2}));
  model.setUsed(2, true);
  model.setChannelType(2, 8, 14);
  model.setDivider(2, 8, 3);
  EXPECT_TRUE(model.changed());
  EXPECT_FALSE(loadSettings().ports[1].used);

  // Back to what is stored: nothing to save.
  model.setUsed(2, false);
  // Restored while the type is still 14: after type 0, setDivider() would be ignored and changed()
  // would stay true.
  model.setDivider(2, 8, 1);
  model.setChannelType(2, 8, 0);
  EXPECT_FALSE(model.changed());

  model.setUsed(2, true);
  model.setChannelType(2, 8, 14);
  model.setDivider(2, 8, 3);
  ASSERT_TRUE(model.setPeriodText(2, "2500") == std::nullopt);
  // save() makes the stored settings the new baseline, so changed() drops. Port 2 and channel 8
  // land in ports[1] and channels[7].
  ASSERT_EQ(model.save(), registry::Status::Success);
  EXPECT_FALSE(model.changed());
  const Settings stored = loadSettings();
  EXPECT_EQ(stored, model.settings());
  EXPECT_TRUE(stored.ports[1].used);
  EXPECT_EQ(stored.ports[1].period, 2500);
  EXPECT_EQ(stored.ports[1].channels[7].type, 14);
  EXPECT_EQ(stored.ports[1].channels[7].divider, 3);

  model.setPeriodText(2, "4000");  // an unsaved edit goes out with the exclusion
  ASSERT_EQ(model.exclude(2), registry::Status::Success);
  EXPECT_FALSE(loadSettings().ports[1].used);
  EXPECT_EQ(loadSettings().ports[1].period, 4000);
  EXPECT_FALSE(model.changed());
}

// The position is the period divided by 125, truncated and capped at 28800 (3600000 / 125): 1124
// gives 8. Going back, a position is multiplied by 125 and kept within 0 to 3600000.
TEST(ConfigModel, SpinStepsOf125Milliseconds) {
  const struct {
    int period, position;
  } positions[] = {{0, 0}, {1000, 8}, {1010, 8}, {1124, 8}, {3600000, 28800}, {4000000, 28800}};
  for (const auto& c : positions) EXPECT_EQ(periodSpinPosition(c.period), c.position) << c.period;
  EXPECT_EQ(periodFromSpin(9), 1125);
  EXPECT_EQ(periodFromSpin(-1), 0);
  EXPECT_EQ(periodFromSpin(28801), 3600000);
}

// Dates in the __DATE__ form, day padded by a space, become day, Russian genitive month and year.
// Anything else passes through unchanged.
TEST(ConfigModel, BuildDateInRussian) {
  const struct {
    const char* date;
    const char* expected;
  } cases[] = {
      {"Dec 14 2026", "Скомпилировано 14 декабря 2026 10:22:05"},
      {"Mar  3 2025", "Скомпилировано 3 марта 2025 10:22:05"},
      {"Jan 31 2024", "Скомпилировано 31 января 2024 10:22:05"},
      {"???", "Скомпилировано ??? 10:22:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(builtOnText(c.date, "10:22:05"), c.expected) << c.date;
}

}  // namespace
}  // namespace kelm::rs232
