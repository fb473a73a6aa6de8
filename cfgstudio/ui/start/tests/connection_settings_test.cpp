// The start dialog's rules without the dialog: port numbers from port
// names, the four address fields, the port list and the remembered choice.
#include <gtest/gtest.h>

#include "cfgstudio/ui/start/connection_settings.h"
#include "platform/registry/registry.h"
#include "platform/serial/registry_port_map.h"

namespace kelm::cfgstudio::ui {
namespace {

// In each case the text after the third character must be a positive number. "XYZ7" shows that the
// first three characters are never checked, "COM0" shows that zero is refused, and "COM" shows
// that nothing after them gives no number.
TEST(ConnectionSettings, PortNumberIsTheNameAfterItsFirstThreeCharacters) {
  const struct {
    const char* name;
    std::optional<int> number;
  } cases[] = {
      {"COM1", 1},
      {"COM12", 12},
      {"XYZ7", 7},
      {"ttyS3", std::nullopt},  // "S3" is no number
      {"COM", std::nullopt},
      {"COMx", std::nullopt},
      {"COM0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(portNumberFromName(c.name), c.number) << c.name;
}

TEST(ConnectionSettings, AddressNeedsAllFourFields) {
  const struct {
    std::array<std::string, 4> fields;
    std::optional<std::uint32_t> ip;
  } cases[] = {
      {{"192", "168", "1", "100"}, 0xC0A80164u}, {{"0", "0", "0", "0"}, 0u},
      {{"10", "", "0", "1"}, std::nullopt},      {{"10", "0", "0", ""}, std::nullopt},
      {{"256", "0", "0", "1"}, std::nullopt},    {{"1a", "0", "0", "1"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(addressFromFields(c.fields), c.ip) << c.fields[0];
  // fieldsFromAddress turns the address back into the four decimal fields, the inverse of the
  // table's first case.
  EXPECT_EQ(fieldsFromAddress(0xC0A80164u), (std::array<std::string, 4>{"192", "168", "1", "100"}));
}

TEST(ConnectionSettings, ListsPublishedPortsSortedIgnoringCase) {
  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::LocalMachine, serial::kSerialCommKey, registry::Access::Full,
                     registry::OpenMode::Create),
            registry::Status::Success);
  key.writeString("\\Device\\Serial9", "COM2");
  key.writeString("\\Device\\Serial1", "COM10");
  key.writeString("\\Device\\Empty", "");
  key.writeString("\\Device\\Serial0", "com1");
  std::vector<std::string> listed;
  // The listing is filtered down to the test's own values, so other published ports do not disturb
  // the check. The empty value must not appear.
  for (const std::string& p : listedSerialPorts()) {
    if (p == "COM2" || p == "COM10" || p == "com1" || p.empty()) listed.push_back(p);
  }
  // Case is ignored but numbers are not read as numbers, so "COM10" sorts before "COM2".
  EXPECT_EQ(listed, (std::vector<std::string>{"com1", "COM10", "COM2"}));
  key.deleteTree("");
}

TEST(ConnectionSettings, RemembersTheChoiceOnlyWhereTheKeyExists) {
  registry::RegKey software;
  ASSERT_EQ(software.open(registry::Hive::LocalMachine, "SOFTWARE", registry::Access::Full,
                          registry::OpenMode::Create),
            registry::Status::Success);
  // Removing this subtree makes the first half run with no settings key at all.
  software.deleteTree("KELM\\CfgStudio");
  ConnectionSettings chosen;
  chosen.kind = servicelink::LinkKind::Serial;
  chosen.ip = 0x0A000001;
  // This name is longer than the stored form can hold, which the load below shows.
  chosen.portName = "COM12345678901";
  // No key: nothing loaded, nothing stored, and the key is not made.
  EXPECT_FALSE(loadConnectionSettings());
  // Storing must fail without a key. The probe below confirms that the store did not create the
  // key either.
  EXPECT_FALSE(storeConnectionSettings(chosen));
  registry::RegKey probe;
  EXPECT_NE(probe.open(registry::Hive::LocalMachine, kSettingsKey, registry::Access::Read),
            registry::Status::Success);

  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::LocalMachine, kSettingsKey, registry::Access::Full,
                     registry::OpenMode::Create),
            registry::Status::Success);
  ASSERT_TRUE(storeConnectionSettings(chosen));
  // A serial choice is stored as type 1 and the address as a plain DWORD.
  EXPECT_EQ(key.readDword("type"), 1u);
  EXPECT_EQ(key.readDword("ip"), 0x0A000001u);
  const auto loaded = loadConnectionSettings();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->kind, servicelink::LinkKind::Serial);
  EXPECT_EQ(loaded->ip, 0x0A000001u);
  // The name is kept in ten bytes with its terminating zero.
  EXPECT_EQ(loaded->portName, "COM123456");
  // Type 0 reads back as a TCP link.
  key.writeDword("type", 0);
  EXPECT_EQ(loadConnectionSettings()->kind, servicelink::LinkKind::Tcp);
}

}  // namespace
}  // namespace kelm::cfgstudio::ui
