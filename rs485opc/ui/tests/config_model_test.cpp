// The configuration window's rules without widgets: the address rules of
// the grid, adding and storing instruments, the compatibility check, the
// changed flag, the tabs with unavailable ports, and the ".oxw" round trip.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/serial/open_port.h"
#include "platform/serial/pty.h"
#include "platform/serial/sim_device.h"
#include "rs485opc/config/registry_store.h"
#include "rs485opc/ui/config_model.h"
#include "rs485opc/ui/config_port_probe.h"
#include "rs485opc/ui/config_texts.h"

using namespace kelm::rs485;
namespace t = kelm::rs485::texts;

namespace {

// Type codes as stored in devType, each with the number of consecutive addresses it occupies. The
// alignment and conflict rules work from these spans.
constexpr int kDv101 = 0;   // span 8
constexpr int kDv104 = 3;   // span 1
constexpr int kDv106 = 5;   // span 2
constexpr int kDv110 = 9;   // span 8
constexpr int kDv111 = 13;  // span 8
constexpr int kDv112 = 17;  // span 8

// Port n is openable only if n is in the set. COM numbers start at 1, so {5} opens COM5, which is
// line index 4.
PortProbe ports(std::set<int> available) {
  return [available](int n) { return available.count(n) > 0; };
}

// A model on COM1 (used) with the given rows.
ConfigModel modelWith(std::vector<GridRow> rows, bool serverMode = false) {
  _DriverCfg cfg;
  cfg.lines[0].used = 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    cfg.lines[0].devices[i] = {rows[i].adrType, rows[i].adr, rows[i].devType};
  }
  ConfigModel model(cfg, ports({1}), serverMode);
  model.rebuildTabs();
  return model;
}

// Uses KELM_TEST_TMP when it is set, else the system temporary folder.
std::filesystem::path tempDir() {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  return tmp ? tmp : std::filesystem::temp_directory_path();
}

// The rows in others come first and the edited row is appended last. edited holds the row before
// the edit, and a null warning means the edit must be accepted.
struct AddressCase {
  const char* name;
  std::vector<GridRow> others;
  GridRow edited;  // its address before the edit
  const char* text;
  const char* warning;  // nullptr: taken
};

class AddressRules : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressRules, EditIsTakenOrRefusedWithItsWarning) {
  const AddressCase& c = GetParam();
  std::vector<GridRow> rows = c.others;
  rows.push_back(c.edited);
  ConfigModel model = modelWith(rows);
  const int row = static_cast<int>(rows.size()) - 1;
  const char* warning = model.setAddress(row, c.text);
  if (c.warning == nullptr) {
    EXPECT_EQ(warning, nullptr) << warning;
    // Accepted text becomes the number it spells: "16" gives 16.
    EXPECT_EQ(model.form().rows[static_cast<std::size_t>(row)].adr, std::atoi(c.text));
  } else {
    ASSERT_NE(warning, nullptr);
    EXPECT_STREQ(warning, c.warning);
    // A refusal must leave the whole row as it was, not just its address.
    EXPECT_EQ(model.form().rows[static_cast<std::size_t>(row)], c.edited) << "old value kept";
  }
}

// Notable cases: "-8" is a multiple of 8 but is refused as negative, and a number too long for any
// integer is reported as too large, not as not a number. A span of 8 at 8 covers 8..15 and so
// meets the single at 13, and a span of 2 at 4 also covers 5. A row never conflicts with its own
// address.
INSTANTIATE_TEST_SUITE_P(
    Grid, AddressRules,
    testing::Values(
        AddressCase{"letters", {}, {0, 0, kDv104}, "abc", t::kNotANumber},
        AddressCase{"empty", {}, {0, 0, kDv104}, "", t::kNotANumber},
        AddressCase{"trailing junk", {}, {0, 0, kDv104}, "12x", t::kNotANumber},
        AddressCase{"span 8 at 10", {}, {0, 0, kDv101}, "10", t::kNotMultipleOf8},
        AddressCase{"span 8 at 8", {}, {0, 0, kDv101}, "8", nullptr},
        AddressCase{"span 8 negative multiple", {}, {0, 0, kDv101}, "-8", t::kNegative},
        AddressCase{"negative", {}, {0, 0, kDv104}, "-1", t::kNegative},
        AddressCase{"8-bit 255", {}, {0, 0, kDv104}, "255", nullptr},
        AddressCase{"8-bit 256", {}, {0, 0, kDv104}, "256", t::k8BitTooLarge},
        AddressCase{"11-bit 2047", {}, {1, 0, kDv104}, "2047", nullptr},
        AddressCase{"11-bit 2048", {}, {1, 0, kDv104}, "2048", t::k11BitTooLarge},
        AddressCase{
            "beyond any integer", {}, {0, 0, kDv104}, "99999999999999999999", t::k8BitTooLarge},
        AddressCase{"inside a span of 8", {{0, 8, kDv101}}, {0, 0, kDv104}, "12", t::kConflict},
        AddressCase{"just after a span of 8", {{0, 8, kDv101}}, {0, 0, kDv104}, "16", nullptr},
        AddressCase{
            "span of 8 over a single", {{0, 13, kDv104}}, {0, 0, kDv101}, "8", t::kConflict},
        AddressCase{
            "second address of a span 2", {{0, 4, kDv106}}, {0, 0, kDv104}, "5", t::kConflict},
        AddressCase{"same single address", {{0, 20, kDv104}}, {0, 0, kDv104}, "20", t::kConflict},
        AddressCase{"next single address", {{0, 20, kDv104}}, {0, 0, kDv104}, "21", nullptr},
        AddressCase{"its own address", {}, {0, 8, kDv101}, "8", nullptr}),
    [](const testing::TestParamInfo<AddressCase>& param) {
      // Parameter names allow only letters, digits and underscores, so every other character
      // becomes '_': "8-bit 255" becomes "8_bit_255".
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(GridRules, NameAndAddressTypeChangesKeepTheRules) {
  ConfigModel model =
      modelWith({{0, 4, kDv104}, {0, 16, kDv104}, {0, 17, kDv104}, {1, 300, kDv104}});
  // A span of 8 at 4 is not aligned; a span of 2 at 16 would cover 17.
  EXPECT_STREQ(model.setDevType(0, kDv101), t::kNotMultipleOf8);
  EXPECT_STREQ(model.setDevType(1, kDv106), t::kConflict);
  // A refused type change keeps the row's old type.
  EXPECT_EQ(model.form().rows[1].devType, kDv104);
  // DV106 at 17 covers 17 and 18, both free, so the change is accepted.
  EXPECT_EQ(model.setDevType(2, kDv106), nullptr);
  // 300 does not fit 8 bits.
  EXPECT_STREQ(model.setAddressType(3, 0), t::k8BitTooLarge);
  // The refused change keeps the row 11-bit.
  EXPECT_EQ(model.form().rows[3].adrType, 1);
}

TEST(GridRules, AddTakesTheFirstFreeMultipleOf8) {
  ConfigModel model = modelWith({});
  // Each add appends an 8-bit DV101 row at the lowest multiple of 8 whose whole span is free.
  for (int expected : {0, 8, 16}) {
    ASSERT_EQ(model.addRow(), nullptr);
    EXPECT_EQ(model.form().rows.back(), (GridRow{0, expected, 0}));
  }
  // A single instrument at 25 takes the span 24..31 away.
  ConfigModel busy = modelWith({{0, 25, kDv104}, {0, 0, kDv101}});
  // 0..7 is held by the DV101, so 8 is the first free span.
  ASSERT_EQ(busy.addRow(), nullptr);
  EXPECT_EQ(busy.form().rows.back().adr, 8);
  // Editing form() directly skips the rules; it only moves the row so that 8 is free again.
  busy.form().rows.back().adr = 16;
  ASSERT_EQ(busy.addRow(), nullptr);
  EXPECT_EQ(busy.form().rows.back().adr, 8);
  ASSERT_EQ(busy.addRow(), nullptr);
  // 8 and 16 are now taken and 24..31 is blocked by 25, so the next free span starts at 32.
  EXPECT_EQ(busy.form().rows.back().adr, 32);
}

TEST(GridRules, AddStopsAt128AndWhenNo8BitAddressIsFree) {
  std::vector<GridRow> full;
  // Single 11-bit instruments at distinct even addresses fill all kSlotCount slots, which the size
  // check shows to be 128.
  for (int i = 0; i < kSlotCount; ++i) full.push_back({1, 2 * i, kDv104});
  ConfigModel model = modelWith(full);
  EXPECT_STREQ(model.addRow(), t::kTooManyInstruments);
  EXPECT_EQ(model.form().rows.size(), 128u);

  std::vector<GridRow> spans;
  // 32 span-8 instruments at 0, 8, ..., 248 cover every 8-bit address from 0 to 255.
  for (int adr = 0; adr < 256; adr += 8) spans.push_back({0, adr, kDv101});
  ConfigModel crowded = modelWith(spans);
  // Slots remain free, but no 8-bit address does, so the add is refused and no row is added.
  EXPECT_STREQ(crowded.addRow(), t::kNoFreeAddress);
  EXPECT_EQ(crowded.form().rows.size(), 32u);
}

TEST(StoreTab, RowsFillSlotsInOrderAndTheRestIsEmpty) {
  ConfigModel model = modelWith({{0, 0, kDv101}, {0, 8, kDv101}, {1, 1000, kDv104}});
  // Deleting the first row leaves the rows at 8 and 1000, which storeTab packs into slots 0 and 1.
  model.deleteRow(0);
  model.form().period = 2500;
  model.form().dataBits = 1;
  model.form().transmCtrl = 1;
  ASSERT_TRUE(model.storeTab());
  const _OneLineCfg& line = model.config().lines[0];
  EXPECT_EQ(line.devices[0], (OneDevCfg{0, 8, kDv101}));
  EXPECT_EQ(line.devices[1], (OneDevCfg{1, 1000, kDv104}));
  EXPECT_TRUE(line.devices[2].isEmpty());
  EXPECT_EQ(line.period, 2500u);
  EXPECT_EQ(line.dataBits, 1);
  EXPECT_EQ(line.transmCtrl, 1);

  model.form().period = 5;  // below the valid range
  // An out-of-range value makes storeTab fail and write nothing, so the period stays 2500.
  EXPECT_FALSE(model.storeTab());
  EXPECT_EQ(model.config().lines[0].period, 2500u);
}

TEST(StoreTab, ChangedFollowsTheDifferenceFromTheSavedConfiguration) {
  // changed() compares stored values, not edits, so a value set and then set back counts as
  // unchanged.
  ConfigModel model = modelWith({{0, 0, kDv101}});
  ASSERT_TRUE(model.storeTab());
  EXPECT_FALSE(model.changed());
  model.form().waitTime = 20;
  ASSERT_TRUE(model.storeTab());
  EXPECT_TRUE(model.changed());
  model.form().waitTime = 10;
  ASSERT_TRUE(model.storeTab());
  EXPECT_FALSE(model.changed()) << "back to the saved values";
  // The show-all-ports flag counts as a change too.
  model.setShowAllPorts(true);
  EXPECT_TRUE(model.changed());
  std::string reason;
  // save writes the registry and resets the reference, so changed() drops to false and a reload
  // matches config().
  ASSERT_TRUE(model.save(reason)) << reason;
  EXPECT_FALSE(model.changed());
  _DriverCfg stored;
  ASSERT_EQ(loadFromRegistry(stored), kelm::registry::Status::Success);
  EXPECT_EQ(stored, model.config());
}

struct FrameCase {
  // The line's used flag and frame codes plus the instrument type. incompatible is the result the
  // exit check must give.
  int used, dataBits, parity, stopBits, devType;
  bool incompatible;
};

class Compatibility : public testing::TestWithParam<FrameCase> {};

TEST_P(Compatibility, FrameAgainstInstrumentTypes) {
  const FrameCase& c = GetParam();
  _DriverCfg cfg;
  // Line index 4 is COM5, matching ports({5}). The instrument sits in slot 7 at 8-bit address 56.
  _OneLineCfg& line = cfg.lines[4];
  line.used = c.used;
  line.dataBits = c.dataBits;
  line.parity = c.parity;
  line.stopBits = c.stopBits;
  line.devices[7] = {0, 56, c.devType};
  ConfigModel model(cfg, ports({5}));
  model.rebuildTabs();
  EXPECT_EQ(model.hasIncompatibleLine(), c.incompatible);
}

// Per the case comments, dataBits 0 is 7 and 1 is 8; parity 0 is none, 1 even and 2 odd; stopBits
// 0 is one and 2 is two. An unused line is not reported even with an incompatible frame.
INSTANTIATE_TEST_SUITE_P(Exit, Compatibility,
                         testing::Values(FrameCase{1, 0, 0, 0, kDv101, true},   // 7N1
                                         FrameCase{0, 0, 0, 0, kDv101, false},  // line unused
                                         FrameCase{1, 0, 0, 0, kDv104, false},
                                         FrameCase{1, 1, 1, 2, kDv110, true},  // 8E2
                                         FrameCase{1, 1, 2, 2, kDv112, true},  // 8O2
                                         FrameCase{1, 1, 1, 2, kDv111, true},
                                         FrameCase{1, 1, 0, 2, kDv101, false},    // 8N2
                                         FrameCase{1, 0, 1, 0, kDv101, false},    // 7E1
                                         FrameCase{1, 1, 1, 0, kDv111, false}));  // 8E1

struct EnablingCase {
  // The inputs come first (the three boxes and server mode), then the expected enabled state of
  // the line controls, the transmission-control combo and the extra timeout.
  bool used, auto485, isRadio, serverMode;
  bool line, transmCtrl, addTimeout;
};

class Enabling : public testing::TestWithParam<EnablingCase> {};

TEST_P(Enabling, LineControlsFollowTheirBoxes) {
  const EnablingCase& c = GetParam();
  ConfigModel model = modelWith({}, c.serverMode);
  model.form().used = c.used;
  model.form().auto485 = c.auto485;
  model.form().isRadio = c.isRadio;
  EXPECT_EQ(model.lineControlsEnabled(), c.line);
  EXPECT_EQ(model.transmCtrlEnabled(), c.transmCtrl);
  EXPECT_EQ(model.addTimeoutEnabled(), c.addTimeout);
}

// In these cases line controls need used and no server mode; transmission control also needs
// auto485 off, and the extra timeout also needs isRadio.
INSTANTIATE_TEST_SUITE_P(
    Controls, Enabling,
    testing::Values(EnablingCase{true, false, false, false, true, true, false},
                    EnablingCase{true, true, true, false, true, false, true},
                    EnablingCase{false, false, true, false, false, false, false},
                    EnablingCase{true, false, true, true, false, false, false}));

TEST(Tabs, UnavailablePortsAreHiddenOrMarkedAndUsedOnesReportedOnce) {
  _DriverCfg cfg;
  cfg.lines[1].used = 1;  // COM2, which cannot be opened
  cfg.lines[2].used = 1;
  ConfigModel model(cfg, ports({1, 3}));
  // rebuildTabs returns the used lines that cannot be opened, here line index 1 (COM2). COM3 is
  // used but openable, so it is not listed.
  EXPECT_EQ(model.rebuildTabs(), std::vector<int>{1});
  ASSERT_EQ(model.tabs().size(), 2u);
  EXPECT_EQ(model.tabs()[0].title, "COM1:");
  EXPECT_EQ(model.tabs()[1].title, "COM3:");

  model.setShowAllPorts(true);
  EXPECT_TRUE(model.rebuildTabs().empty()) << "asked once per start";
  // With all ports shown, every line gets a tab, and the unopenable ones are marked "(нет)".
  ASSERT_EQ(model.tabs().size(), 32u);
  EXPECT_EQ(model.tabs()[1].title, "COM2:(нет)");
  EXPECT_EQ(model.tabs()[31].title, "COM32:(нет)");

  model.excludeLine(1);
  EXPECT_EQ(model.config().lines[1].used, 0);

  // With no openable ports there are no tabs, and currentTab reports -1.
  ConfigModel none(_DriverCfg{}, ports({}));
  none.rebuildTabs();
  EXPECT_TRUE(none.tabs().empty());
  EXPECT_EQ(none.currentTab(), -1);
}

TEST(Tabs, SwitchingStoresTheOldTabAndLoadsTheNew) {
  _DriverCfg cfg;
  cfg.lines[2].devices[0] = {1, 700, kDv104};
  ConfigModel model(cfg, ports({1, 3}));
  model.rebuildTabs();
  model.form().used = true;
  // The row added on COM1 is an 8-bit DV101 at 0, that is {0, 0, 0}.
  ASSERT_EQ(model.addRow(), nullptr);
  // selectTab takes a tab index, and tab 1 is COM3. Switching stores COM1's form, including its
  // used flag, before loading COM3's rows.
  ASSERT_TRUE(model.selectTab(1));
  EXPECT_EQ(model.config().lines[0].used, 1);
  EXPECT_EQ(model.config().lines[0].devices[0], (OneDevCfg{0, 0, 0}));
  ASSERT_EQ(model.form().rows.size(), 1u);
  EXPECT_EQ(model.form().rows[0], (GridRow{1, 700, kDv104}));
}

TEST(Tabs, ServerModeNeverChangesTheConfiguration) {
  ConfigModel model = modelWith({{0, 0, kDv101}}, true);
  const _DriverCfg before = model.config();
  model.form().period = 4000;
  model.form().rows.clear();
  // In server mode storeTab reports success but leaves config() as it was.
  EXPECT_TRUE(model.storeTab());
  EXPECT_EQ(model.config(), before);
  EXPECT_FALSE(model.lineControlsEnabled());
}

TEST(OxwFile, ExportThenImportRestoresTheEditedConfiguration) {
  ConfigModel model = modelWith({{0, 8, kDv101}});
  model.form().period = 3000;  // exported without storing first
  std::string reason;
  const std::string path = (tempDir() / "lines").string();
  // exportTo appends ".oxw" to the path it is given.
  ASSERT_TRUE(model.exportTo(path, reason)) << reason;
  ASSERT_TRUE(std::filesystem::exists(path + ".oxw"));

  model.form().rows.clear();
  model.form().period = 1000;
  ASSERT_TRUE(model.storeTab());
  // importFrom gives a value only on success and loads the first tab into form() again.
  ASSERT_TRUE(model.importFrom(path + ".oxw", reason).has_value()) << reason;
  EXPECT_EQ(model.config().lines[0].period, 3000u);
  ASSERT_EQ(model.form().rows.size(), 1u) << "the first tab is loaded again";
  EXPECT_EQ(model.form().rows[0], (GridRow{0, 8, kDv101}));

  const std::string bad = (tempDir() / "bad.oxw").string();
  // Well-formed XML with an unexpected root. The import fails and config() stays as before.
  std::ofstream(bad) << "<?xml version=\"1.0\"?>\n<OTHER/>\n";
  const _DriverCfg before = model.config();
  EXPECT_FALSE(model.importFrom(bad, reason).has_value());
  EXPECT_EQ(model.config(), before);
}

}  // namespace

namespace {

// A simulator device that ignores every received byte, since the probe only needs the port to
// open.
class SilentDevice final : public kelm::serial::SimDevice {
 public:
  void onReceive(std::span<const std::uint8_t>, kelm::sysobj::Clock::TimePoint,
                 kelm::serial::SimLine&) override {}
};

// Ports as the window finds them: through the port map, simulator ports
// included, and a port another program holds counts as unavailable.
TEST(PortProbe, OpensThroughTheMapAndRespectsAnotherHolder) {
  auto pty = kelm::serial::Pty::create();
  ASSERT_TRUE(pty.has_value());
  ASSERT_TRUE(kelm::serial::registerSimulator(
      "probe", [](std::string_view, std::string&) { return std::make_unique<SilentDevice>(); }));
  // The map lists "COMn=target" pairs separated by ';': COM4 to the pty, COM5 to the "probe"
  // simulator and COM6 to a path that does not exist.
  const std::string map =
      "COM4=" + pty->path() + ";COM5=sim:probe;COM6=" + (tempDir() / "no-such-tty").string();
  // Overwrites any map already in the environment.
  ASSERT_EQ(setenv(kelm::serial::kPortMapEnvironment, map.c_str(), 1), 0);
  EXPECT_TRUE(portOpensExclusively(4));
  EXPECT_TRUE(portOpensExclusively(5));
  EXPECT_FALSE(portOpensExclusively(6));
  {
    // While this handle is held, the probe reports COM4 unavailable, because it needs exclusive
    // access.
    kelm::serial::OpenResult held = kelm::serial::openPort("COM4");
    ASSERT_EQ(held.status, kelm::serial::Status::Ok);
    EXPECT_FALSE(portOpensExclusively(4));
  }
  EXPECT_TRUE(portOpensExclusively(4)) << "free again once the holder closed it";
  // The map and the simulator are removed so that later tests do not see them.
  unsetenv(kelm::serial::kPortMapEnvironment);
  kelm::serial::unregisterSimulator("probe");
}

}  // namespace
