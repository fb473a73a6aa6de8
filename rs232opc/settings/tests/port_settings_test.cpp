/*
 * Tests loading and saving of port settings against the current user's registry. Most tests first
 * delete the whole settings key, so only what the test writes is present. The main case table
 * stores one raw DWORD and checks the loaded value and the number of notes. One test calls
 * enforceRanges on settings built in memory, and the last writes settings and reads them back.
 */
#include "rs232opc/settings/port_settings.h"

#include <gtest/gtest.h>

namespace kelm::rs232 {
namespace {

// Creates the key "Com<n>" when it is missing. A failed open is recorded by EXPECT_EQ, but the key
// is still returned, so the following write fails too.
registry::RegKey portKey(int port) {
  registry::RegKey key;
  EXPECT_EQ(key.open(registry::Hive::CurrentUser,
                     std::string(kSettingsKey) + "\\Com" + std::to_string(port),
                     registry::Access::Full, registry::OpenMode::Create),
            registry::Status::Success);
  return key;
}

// With the tree gone, every value takes its default. The default restarts index 3 gives 3 + 4 = 7
// attempts.
TEST(PortSettings, DefaultsWithoutKeys) {
  registry::RegKey root;
  root.open(registry::Hive::CurrentUser, kSettingsKey, registry::Access::Full);
  if (root.isOpen()) root.deleteTree("");
  std::vector<std::string> notes;
  const Settings s = loadSettings(&notes);
  EXPECT_TRUE(notes.empty());
  for (const PortSettings& p : s.ports) {
    EXPECT_FALSE(p.used);
    EXPECT_EQ(p.period, 1000);
    EXPECT_EQ(p.restarts, 3);
    EXPECT_EQ(p.attempts(), 7);
    EXPECT_EQ(p.ux4Type, 1);
    for (const ChannelSettings& c : p.channels) {
      EXPECT_EQ(c.type, 0);
      EXPECT_EQ(c.speed, 0);
      EXPECT_EQ(c.divider, 1);
    }
  }
}

// Port numbers are 1-based, and so are the digits in the channel value names: "Speed2" is
// channels[1]. A value in range is kept without a note. A value out of range falls back to its
// default and yields one note. For example, Restarts 17 gives 21 attempts, while 18 keeps the
// default 3. Used 5 reads as true. ChType8 99 is kept with no note.
TEST(PortSettings, StoredValuesAndReplacedOnes) {
  const struct {
    const char* name;
    std::uint32_t stored;
    int port;
    int (*read)(const PortSettings&);
    int expected;
    bool noted;
  } cases[] = {
      {"Period", 500, 2, [](const PortSettings& p) { return p.period; }, 500, false},
      {"Period", 3600001, 2, [](const PortSettings& p) { return p.period; }, 1000, true},
      {"Period", 0xFFFFFFFF, 2, [](const PortSettings& p) { return p.period; }, 1000, true},
      {"Restarts", 0, 3, [](const PortSettings& p) { return p.attempts(); }, 4, false},
      {"Restarts", 17, 3, [](const PortSettings& p) { return p.attempts(); }, 21, false},
      {"Restarts", 18, 3, [](const PortSettings& p) { return p.restarts; }, 3, true},
      {"ux4Type", 0, 4, [](const PortSettings& p) { return p.ux4Type; }, 0, false},
      {"ux4Type", 7, 4, [](const PortSettings& p) { return p.ux4Type; }, 1, true},
      {"Used", 5, 5, [](const PortSettings& p) { return p.used ? 1 : 0; }, 1, false},
      {"Speed2", 7, 6, [](const PortSettings& p) { return p.channels[1].speed; }, 7, false},
      {"Speed2", 8, 6, [](const PortSettings& p) { return p.channels[1].speed; }, 0, true},
      {"Delit3", 3, 7, [](const PortSettings& p) { return p.channels[2].divider; }, 3, false},
      {"Delit3", 4, 7, [](const PortSettings& p) { return p.channels[2].divider; }, 1, true},
      {"ChType8", 99, 8, [](const PortSettings& p) { return p.channels[7].type; }, 99, false},
  };
  // Each case starts from an empty tree, so the note can only come from the one stored value.
  for (const auto& c : cases) {
    registry::RegKey root;
    if (root.open(registry::Hive::CurrentUser, kSettingsKey, registry::Access::Full) ==
        registry::Status::Success)
      root.deleteTree("");
    portKey(c.port).writeDword(c.name, c.stored);
    std::vector<std::string> notes;
    const Settings s = loadSettings(&notes);
    EXPECT_EQ(c.read(s.ports[static_cast<std::size_t>(c.port - 1)]), c.expected)
        << c.name << "=" << c.stored;
    ASSERT_EQ(notes.size(), c.noted ? 1u : 0u) << c.name << "=" << c.stored;
    if (c.noted) {
      // The note has to name the port and the quoted value name, as in Com3: "Restarts".
      EXPECT_NE(notes[0].find(std::string("Com") + std::to_string(c.port) + ": \"" + c.name + "\""),
                std::string::npos)
          << notes[0];
    }
  }
}

// The first channel's speed 6 lies beyond type 12's speed list, so it becomes entry 3. Type 1
// keeps speed 6. That makes exactly one note.
TEST(PortSettings, Dv117SpeedAboveItsListShowsAsEntryThree) {
  Settings s;
  s.ports[0].channels[0] = {12, 6, 1};
  s.ports[0].channels[1] = {1, 6, 1};
  const auto notes = enforceRanges(s);
  EXPECT_EQ(s.ports[0].channels[0].speed, 3);
  EXPECT_EQ(s.ports[0].channels[1].speed, 6);
  EXPECT_EQ(notes.size(), 1u);
}

// This test does not clear the tree first; it relies on the save writing every port before the
// load.
TEST(PortSettings, SaveAndLoadAgain) {
  Settings s;
  s.ports[9].used = true;
  s.ports[9].period = 2500;
  s.ports[9].restarts = 0;
  s.ports[9].ux4Type = 0;
  s.ports[9].channels[4] = {14, 2, 3};
  ASSERT_EQ(saveSettings(s), registry::Status::Success);
  const Settings back = loadSettings();
  const PortSettings& p = back.ports[9];
  EXPECT_TRUE(p.used);
  EXPECT_EQ(p.period, 2500);
  EXPECT_EQ(p.cycle(), std::chrono::milliseconds(2500));
  EXPECT_EQ(p.restarts, 0);
  EXPECT_EQ(p.ux4Type, 0);
  EXPECT_EQ(p.channels[4].type, 14);
  EXPECT_EQ(p.channels[4].speed, 2);
  EXPECT_EQ(p.channels[4].divider, 3);
  // cycle() raises a 10 ms period to the one-second floor.
  s.ports[9].period = 10;
  EXPECT_EQ(s.ports[9].cycle(), std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace kelm::rs232
