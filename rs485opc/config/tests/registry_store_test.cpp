/*
 * Checks loading and saving the driver configuration in the current user's registry, one LineN
 * subkey per line under Software\Kelm\rs485opc. Each test starts from an empty tree. Values are
 * also written and read directly through RegKey, so the stored form is checked and not only what a
 * round trip returns.
 */
#include <gtest/gtest.h>

#include "rs485opc/config/registry_store.h"

namespace kelm::rs485 {
namespace {

using registry::Access;
using registry::Hive;
using registry::RegKey;
using registry::Status;

class RegistryStore : public ::testing::Test {
 protected:
  // Deletes the whole rs485opc tree when the parent key opens. When it does not open there is
  // nothing to delete, so every test begins without stored settings.
  void SetUp() override {
    RegKey root;
    if (root.open(Hive::CurrentUser, "Software\\Kelm", Access::Full) == Status::Success)
      root.deleteTree("rs485opc");
  }
};

TEST_F(RegistryStore, EmptyHiveGivesUnusedLinesWithDefaults) {
  _DriverCfg cfg;
  cfg.lines[3].used = 1;  // must be replaced, not merged
  ASSERT_EQ(loadFromRegistry(cfg), Status::Success);
  for (const auto& line : cfg.lines) {
    EXPECT_EQ(line.used, 0);
    EXPECT_EQ(line.speed, 0);     // 2400 baud
    EXPECT_EQ(line.dataBits, 0);  // 7 data bits
    EXPECT_EQ(line.period, 1000u);
    EXPECT_EQ(line.waitTime, 10);
    EXPECT_EQ(line.restarts, 2);
    for (const auto& dev : line.devices) EXPECT_EQ(dev, (OneDevCfg{-1, -1, -1}));
  }
}

// Uses the last line and the last slot, and moves every field away from its default. The raw key
// then shows no UseOldMode value, address 2047 stored as a DWORD, and an empty slot's type stored
// as 0xFFFFFFFF, which is -1. The load matches the saved configuration except that oldMode is
// cleared.
TEST_F(RegistryStore, SaveAndLoadRoundTripWithoutWritingOldMode) {
  _DriverCfg cfg;
  cfg.showAllPorts = 1;
  _OneLineCfg& line = cfg.lines[31];
  line.used = 1;
  line.speed = 8;
  line.parity = 2;
  line.stopBits = 2;
  line.period = 250;
  line.waitTime = 5;
  line.restarts = 0;
  line.auto485 = 1;
  line.transmCtrl = 1;
  line.dataBits = 1;
  line.isRadio = 1;
  line.addTimeout = 3000;
  line.oldMode = 1;  // read-only setting: must not be saved
  line.devices[127] = {1, 2047, 35};
  line.devices[0] = {0, 16, 0};
  ASSERT_EQ(saveToRegistry(cfg), Status::Success);

  RegKey key;
  ASSERT_EQ(key.open(Hive::CurrentUser, "Software\\Kelm\\rs485opc\\Line31", Access::Read),
            Status::Success);
  EXPECT_FALSE(key.hasValue("UseOldMode"));
  EXPECT_EQ(key.readDword("Adr127"), 2047u);
  EXPECT_EQ(key.readDword("DevType5"), 0xFFFFFFFFu);

  _DriverCfg loaded;
  ASSERT_EQ(loadFromRegistry(loaded), Status::Success);
  _DriverCfg expected = cfg;
  expected.lines[31].oldMode = 0;
  EXPECT_EQ(loaded, expected);

  // The old mode comes only from the registry, written by hand.
  RegKey writable;
  ASSERT_EQ(writable.open(Hive::CurrentUser, "Software\\Kelm\\rs485opc\\Line31", Access::Full),
            Status::Success);
  ASSERT_EQ(writable.writeDword("UseOldMode", 1), Status::Success);
  ASSERT_EQ(loadFromRegistry(loaded), Status::Success);
  EXPECT_EQ(loaded.lines[31].oldMode, 1);
}

// The line key is created holding only Used and DevType7. Every other value falls back to its
// default, as it does for an absent line.
TEST_F(RegistryStore, MissingValuesTakeTheirDefaults) {
  RegKey key;
  ASSERT_EQ(key.open(Hive::CurrentUser, "Software\\Kelm\\rs485opc\\Line2", Access::Full,
                     registry::OpenMode::Create),
            Status::Success);
  ASSERT_EQ(key.writeDword("Used", 1), Status::Success);
  ASSERT_EQ(key.writeDword("DevType7", 13), Status::Success);
  _DriverCfg cfg;
  ASSERT_EQ(loadFromRegistry(cfg), Status::Success);
  EXPECT_EQ(cfg.lines[2].used, 1);
  EXPECT_EQ(cfg.lines[2].period, 1000u);
  EXPECT_EQ(cfg.lines[2].restarts, 2);
  // An instrument without an address cannot be asked: the slot is empty.
  EXPECT_EQ(cfg.lines[2].devices[7], OneDevCfg{});
}

TEST_F(RegistryStore, ValuesOutOfRangeAreReplacedAndNamed) {
  RegKey line;
  ASSERT_EQ(line.open(Hive::CurrentUser, std::string(kSettingsKey) + "\\Line3", Access::Full,
                      registry::OpenMode::Create),
            Status::Success);
  const std::pair<const char*, std::uint32_t> values[] = {
      {"Used", 1},          {"Restarts", 0x7FFFFFFF}, {"Period", 5},   {"WaitTime", 0xFFFFFFFF},
      {"AddTimeout", 3001}, {"DevType0", 5},          {"AdrType0", 0}, {"Adr0", 16},
      {"DevType1", 77},     {"AdrType1", 0},          {"Adr1", 17},    {"DevType2", 0},
      {"AdrType2", 1},      {"Adr2", 2048},
  };
  for (const auto& [name, v] : values) ASSERT_EQ(line.writeDword(name, v), Status::Success);
  _DriverCfg cfg;
  std::vector<std::string> notes;
  ASSERT_EQ(loadFromRegistry(cfg, &notes), Status::Success);
  const _OneLineCfg& l = cfg.lines[3];
  EXPECT_EQ(l.restarts, 2);
  EXPECT_EQ(l.period, 1000u);
  EXPECT_EQ(l.waitTime, 10);
  EXPECT_EQ(l.addTimeout, 0);
  EXPECT_EQ(l.devices[0], (OneDevCfg{0, 16, 5})) << "a sound slot stays";
  EXPECT_EQ(l.devices[1], OneDevCfg{});
  EXPECT_EQ(l.devices[2], OneDevCfg{});
  const std::vector<std::string> expected = {
      "COM4: \"WaitTime\" = -1 is outside 0..300, 10 is used",
      "COM4: \"Restarts\" = 2147483647 is outside 0..5, 2 is used",
      "COM4: \"AddTimeout\" = 3001 is outside 0..3000, 0 is used",
      "COM4: \"Period\" = 5 is outside 10..3600000, 1000 is used",
      "COM4: slot 1: type 77 is not valid, the slot is left empty",
      "COM4: slot 2: address 2048 is not valid, the slot is left empty",
  };
  EXPECT_EQ(notes, expected);
}

}  // namespace
}  // namespace kelm::rs485
