/*
 * Tests the registry's keys, values and hives, each case on the fresh pair of hive files made by
 * RegistryTest. The cases cover lookup without regard to case while the first spelling is kept,
 * the orders in which subkeys and values enumerate, and every value type surviving a close and
 * reopen. They also cover deleting keys, trees and values, what happens to handles left behind,
 * access checks, name limits and where hive files live. The last group shows how a read-only,
 * unmakeable or foreign hive file behaves. closeAllHives between steps makes later reads come from
 * the files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/registry/location.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

namespace kelm::registry {
namespace {

using ::testing::ElementsAre;

TEST_F(RegistryTest, KeysAndValuesAreFoundWithoutRegardToCaseAndKeepTheirCase) {
  struct Case {
    const char* created;
    const char* lookedUp;
  };
  // The last case shows that leading, trailing and doubled backslashes are dropped. Cyrillic, Ё
  // and ß lookups must match in other cases too.
  const Case cases[] = {
      {"Software\\Kelm\\rs485opc", "SOFTWARE\\KELM\\RS485OPC"},
      {"Software\\Kelm\\Line0", "software\\kelm\\line0"},
      {"Software\\Кэлм\\Линия", "SOFTWARE\\КЭЛМ\\линия"},
      {"Software\\Ёлка\\Straße", "software\\ёЛКА\\STRAßE"},
      {"\\Software\\\\Kelm\\Double\\", "Software\\Kelm\\double"},
  };
  for (const auto& c : cases) {
    RegKey made = create(c.created);
    ASSERT_EQ(made.writeDword("Used", 1), Status::Success);
    RegKey found;
    ASSERT_EQ(found.open(Hive::CurrentUser, c.lookedUp, Access::Read), Status::Success)
        << c.lookedUp;
    // path() gives the stored spelling, not the one used to look the key up.
    EXPECT_EQ(found.path(), made.path());
    EXPECT_EQ(found.readDword("USED"), 1u) << c.lookedUp;
    EXPECT_EQ(found.readDword("used"), 1u);
    EXPECT_THAT(found.valueNames(), ElementsAre("Used"));
  }
  // The stored case is the one of the first creation.
  RegKey again = create("SOFTWARE\\KELM\\RS485OPC");
  EXPECT_EQ(again.path(), "Software\\Kelm\\rs485opc");
  EXPECT_EQ(again.name(), "rs485opc");
  ASSERT_EQ(again.writeDword("USED", 7), Status::Success);
  EXPECT_THAT(again.valueNames(), ElementsAre("Used"));
  EXPECT_EQ(again.readDword("used"), 7u);

  RegKey parent = create("Software\\Kelm");
  // Only Double, Line0 and rs485opc are under Kelm; the Кэлм and Ёлка keys are its siblings under
  // Software.
  EXPECT_THAT(parent.subkeyNames(), ElementsAre("Double", "Line0", "rs485opc"));
}

TEST_F(RegistryTest, SubkeysEnumerateAlphabeticallyValuesInWritingOrder) {
  RegKey key = create("Software\\Order");
  for (const char* name : {"b", "COM2", "A", "COM10", "Яблоко", "ёж", "Арбуз", "a1", "_x"}) {
    RegKey sub;
    // Each name is made a direct subkey of Software\Order.
    ASSERT_EQ(sub.open(key, name, Access::Full, OpenMode::Create), Status::Success);
  }
  // Upper-cased ordinal order, as Windows: "_" (0x5F) after the letters,
  // Cyrillic after Latin, Ё (U+0401) before А (U+0410).
  EXPECT_THAT(key.subkeyNames(),
              ElementsAre("A", "a1", "b", "COM10", "COM2", "_x", "ёж", "Арбуз", "Яблоко"));

  ASSERT_EQ(key.writeDword("Zeta", 1), Status::Success);
  ASSERT_EQ(key.writeDword("alpha", 2), Status::Success);
  ASSERT_EQ(key.writeDword("Mid", 3), Status::Success);
  ASSERT_EQ(key.writeDword("Beta", 3), Status::Success);
  // Overwriting keeps a value's place; deleting and writing again moves it
  // to the end.
  ASSERT_EQ(key.writeString("ALPHA", "now a string"), Status::Success);
  ASSERT_EQ(key.deleteValue("zeta"), Status::Success);
  ASSERT_EQ(key.writeDword("Zeta", 4), Status::Success);
  EXPECT_THAT(key.valueNames(), ElementsAre("alpha", "Mid", "Beta", "Zeta"));
  EXPECT_EQ(key.readString("Alpha"), "now a string");
  EXPECT_EQ(key.readDword("alpha"), std::nullopt) << "the type changed with the write";
}

TEST_F(RegistryTest, EveryKindOfValueComesBackAsWritten) {
  // Includes an empty string, an empty binary, the default value named by the empty string and the
  // type number 0x20000, which has no named type. Each must compare equal after a reopen.
  const NamedValue cases[] = {
      {"dword", Value::dword(0xFFFFFFFFu)},
      {"qword", Value::qword(0x0123456789ABCDEFull)},
      {"sz", Value::string("Ошибка открытия порта COM1")},
      {"empty sz", Value::string("")},
      {"expand", Value::string("%HOME%\\kelm", ValueType::ExpandSz)},
      {"binary", Value::binary(std::string("\x00\xFF\x10\x00", 4))},
      {"empty binary", Value::binary("")},
      {"multi", Value::multiString({"COM1", "Линия 2", "x"})},
      {"none", Value::binary("\x01", ValueType::None)},
      {"", Value::string("default value")},
      {"odd type", Value::binary("abc", static_cast<ValueType>(0x20000))},
  };
  RegKey key = create("Software\\Kinds");
  for (const auto& c : cases) ASSERT_EQ(key.writeValue(c.name, c.value), Status::Success) << c.name;

  closeAllHives();  // read back from the file, not from this process
  RegKey reopened;
  ASSERT_EQ(reopened.open(Hive::CurrentUser, "software\\kinds", Access::Read), Status::Success);
  for (const auto& c : cases) {
    Value v;
    ASSERT_EQ(reopened.readValue(c.name, v), Status::Success) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
  EXPECT_EQ(reopened.readDword("dword"), 0xFFFFFFFFu);
  EXPECT_EQ(reopened.readQword("qword"), 0x0123456789ABCDEFull);
  EXPECT_EQ(reopened.readString("sz"), "Ошибка открытия порта COM1");
  EXPECT_EQ(reopened.readString("expand"), "%HOME%\\kelm");
  EXPECT_THAT(*reopened.readMultiString("multi"), ElementsAre("COM1", "Линия 2", "x"));
  EXPECT_EQ(reopened.readBinary("binary"), std::string("\x00\xFF\x10\x00", 4));

  // A typed read of another type or of a missing value gives nothing.
  EXPECT_EQ(reopened.readDword("sz"), std::nullopt);
  EXPECT_EQ(reopened.readString("dword"), std::nullopt);
  EXPECT_EQ(reopened.readQword("dword"), std::nullopt);
  EXPECT_EQ(reopened.readDword("missing"), std::nullopt);
  Value v;
  // readValue reports a missing value by status, while typed reads return nullopt.
  EXPECT_EQ(reopened.readValue("missing", v), Status::FileNotFound);
}

TEST_F(RegistryTest, MultiStringsStopAtTheFirstEmptyString) {
  EXPECT_THAT(*Value::multiString({"a", "", "b"}).asMultiString(), ElementsAre("a"));
  // Given its terminators, the data yields the strings up to the empty one that ends the list.
  EXPECT_THAT(*Value::binary(std::string("a\0b\0\0", 5), ValueType::MultiSz).asMultiString(),
              ElementsAre("a", "b"));
  EXPECT_THAT(*Value::binary("a\0b", ValueType::MultiSz).asMultiString(), ElementsAre("a"));
  EXPECT_TRUE(Value::multiString({}).asMultiString()->empty());
  // Three bytes are too short for a dword, so asDword gives nothing even though the type says
  // dword.
  EXPECT_EQ(Value::binary("abc", ValueType::Dword).asDword(), std::nullopt);
}

TEST_F(RegistryTest, DeletingKeysValuesAndTrees) {
  RegKey root = create("Software\\KELM\\DAV-OzeDiz");
  for (const char* path :
       {"configuration\\0\\0\\1", "configuration\\0\\1", "configuration\\1", "System"}) {
    RegKey k;
    ASSERT_EQ(k.open(root, path, Access::Full, OpenMode::Create), Status::Success);
    ASSERT_EQ(k.writeString("name", path), Status::Success);
  }
  RegKey deep;
  // deep is opened before its tree is removed, so the stale handle can be checked afterwards.
  ASSERT_EQ(deep.open(root, "configuration\\0\\0\\1", Access::Full), Status::Success);

  // A key with subkeys is not deleted alone, as RegDeleteKey.
  EXPECT_EQ(root.deleteKey("configuration\\0"), Status::AccessDenied);
  EXPECT_EQ(root.deleteKey("configuration\\1"), Status::Success);
  // A second delete of the same key reports FileNotFound.
  EXPECT_EQ(root.deleteKey("configuration\\1"), Status::FileNotFound);

  // The name matches without regard to case, and all descendants go with it.
  EXPECT_EQ(root.deleteTree("Configuration"), Status::Success);
  RegKey gone;
  EXPECT_EQ(gone.open(root, "configuration", Access::Read), Status::FileNotFound);
  EXPECT_EQ(gone.open(root, "configuration\\0\\0\\1", Access::Read), Status::FileNotFound);
  EXPECT_THAT(root.subkeyNames(), ElementsAre("System"));

  // A handle to a key that went away says so, and creating a new key of the
  // same name does not bring the old handle back to life.
  EXPECT_EQ(deep.writeDword("x", 1), Status::KeyDeleted);
  Value v;
  EXPECT_EQ(deep.readValue("name", v), Status::KeyDeleted);
  RegKey fresh;
  ASSERT_EQ(fresh.open(root, "configuration\\0\\0\\1", Access::Full, OpenMode::Create),
            Status::Success);
  // After fresh recreates the path, the old handle still reports KeyDeleted, and the new key has
  // none of the old values.
  EXPECT_EQ(deep.readValue("name", v), Status::KeyDeleted);
  EXPECT_FALSE(fresh.hasValue("name"));

  // An empty path clears the key itself but keeps it.
  RegKey system;
  ASSERT_EQ(system.open(root, "system", Access::Full), Status::Success);
  RegKey sub;
  ASSERT_EQ(sub.open(system, "a\\b", Access::Full, OpenMode::Create), Status::Success);
  EXPECT_EQ(system.deleteTree(""), Status::Success);
  EXPECT_TRUE(system.subkeyNames().empty());
  EXPECT_TRUE(system.valueNames().empty());
  EXPECT_EQ(system.writeDword("still", 1), Status::Success);

  EXPECT_EQ(system.deleteValue("still"), Status::Success);
  EXPECT_EQ(system.deleteValue("still"), Status::FileNotFound);
  // SQLite's own integrity check confirms that the file is consistent after all the deletes.
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(RegistryTest, HandlesRefuseWhatTheirAccessDoesNotAllow) {
  create("Software\\Kelm\\rs232opc");
  RegKey reader;
  ASSERT_EQ(reader.open(Hive::CurrentUser, "Software\\Kelm\\rs232opc", Access::Read),
            Status::Success);
  EXPECT_EQ(reader.writeDword("Used", 1), Status::AccessDenied);
  EXPECT_EQ(reader.deleteValue("Used"), Status::AccessDenied);
  // A read handle refuses every change, even clearing its own key.
  EXPECT_EQ(reader.deleteTree(""), Status::AccessDenied);

  RegKey key;
  EXPECT_EQ(key.open(Hive::CurrentUser, "Software\\Kelm\\missing", Access::Read),
            Status::FileNotFound);
  EXPECT_FALSE(key.isOpen());
  // A failed open leaves the handle closed: writes give InvalidHandle and enumeration gives an
  // empty list.
  EXPECT_EQ(key.writeDword("x", 1), Status::InvalidHandle);
  EXPECT_TRUE(key.subkeyNames().empty());

  // A 256-character name, bytes that are not valid UTF-8 and 513 nested levels are each refused as
  // InvalidParameter.
  const std::string tooLong(256, 'k');
  EXPECT_EQ(key.open(Hive::CurrentUser, "Software\\" + tooLong, Access::Full, OpenMode::Create),
            Status::InvalidParameter);
  EXPECT_EQ(key.open(Hive::CurrentUser, "Software\\\xFF\xFE", Access::Full, OpenMode::Create),
            Status::InvalidParameter);
  std::string tooDeep;
  for (int i = 0; i < 513; ++i) tooDeep += "d\\";
  EXPECT_EQ(key.open(Hive::CurrentUser, tooDeep, Access::Full, OpenMode::Create),
            Status::InvalidParameter);

  RegKey root;
  ASSERT_EQ(root.open(Hive::CurrentUser, "", Access::Full), Status::Success);
  EXPECT_EQ(root.deleteKey(""), Status::AccessDenied) << "the hive root stays";
  // Software is the hive root's only subkey, so the refused paths above left no keys behind.
  EXPECT_THAT(root.subkeyNames(), ElementsAre("Software"));
}

TEST_F(RegistryTest, HivesAreSeparateFilesInTheRegistryFolder) {
  // Each hive is its own file in KELM_REGISTRY_DIR, and a key made in one is absent from the
  // other.
  EXPECT_EQ(hiveFile(Hive::CurrentUser), dir_ + "/hkcu.db");
  EXPECT_EQ(hiveFile(Hive::LocalMachine), dir_ + "/hklm.db");
  RegKey user = create("SOFTWARE\\KELM\\CfgStudio", Hive::CurrentUser);
  RegKey machine;
  EXPECT_EQ(machine.open(Hive::LocalMachine, "SOFTWARE\\KELM\\CfgStudio", Access::Read),
            Status::FileNotFound);
  // Hive names match in any case and in short form, and HKEY_USERS is not accepted.
  EXPECT_EQ(hiveFromName("hkey_local_machine"), Hive::LocalMachine);
  EXPECT_EQ(hiveFromName("HKCU"), Hive::CurrentUser);
  EXPECT_EQ(hiveFromName("HKEY_USERS"), std::nullopt);
}

TEST_F(RegistryTest, WithoutTheRegistryFolderTheUserHiveFollowsXdg) {
  unsetenv("KELM_REGISTRY_DIR");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  // Without KELM_REGISTRY_DIR the user hive goes under XDG_CONFIG_HOME, or under HOME/.config when
  // that is unset; the machine hive has a fixed path.
  EXPECT_EQ(hiveFile(Hive::CurrentUser), "/somewhere/config/kelm/hkcu.db");
  EXPECT_EQ(hiveFile(Hive::LocalMachine), "/var/lib/kelm/hklm.db");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(hiveFile(Hive::CurrentUser), home + "/.config/kelm/hkcu.db");
  // Restored so that TearDown still works in the test's own folder.
  setenv("KELM_REGISTRY_DIR", dir_.c_str(), 1);
}

TEST_F(RegistryTest, AReadOnlyMachineHiveReadsButRefusesChanges) {
  {
    RegKey k = create("SOFTWARE\\KELM\\CfgStudio", Hive::LocalMachine);
    ASSERT_EQ(k.writeString("COM", "COM3"), Status::Success);
  }
  closeAllHives();
  const std::string file = hiveFile(Hive::LocalMachine);
  // The hives were closed first, so the next open finds the file read-only.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);

  RegKey reader;
  ASSERT_EQ(reader.open(Hive::LocalMachine, "SOFTWARE\\KELM\\CfgStudio", Access::Read),
            Status::Success);
  EXPECT_EQ(reader.readString("COM"), "COM3");
  RegKey writer;
  // Full access is refused even for an existing key, and Create is refused even when only Read
  // access is asked for.
  EXPECT_EQ(writer.open(Hive::LocalMachine, "SOFTWARE\\KELM\\CfgStudio", Access::Full),
            Status::AccessDenied);
  EXPECT_EQ(writer.open(Hive::LocalMachine, "SOFTWARE\\KELM\\New", Access::Read, OpenMode::Create),
            Status::AccessDenied);
  // A batch on the read-only hive fails at once, and its commit returns the same status.
  Batch batch(Hive::LocalMachine);
  EXPECT_EQ(batch.status(), Status::AccessDenied);
  EXPECT_EQ(batch.commit(), Status::AccessDenied);
  // The user's hive is not affected.
  create("Software\\Kelm");
}

TEST_F(RegistryTest, AMachineHiveThatCannotBeMadeReadsAsEmpty) {
  const std::string sub = dir_ + "/locked";
  // In a folder that cannot be written, the machine hive cannot be made. Reads see an empty root
  // and missing keys, and creating gives AccessDenied.
  ASSERT_EQ(mkdir(sub.c_str(), 0555), 0);
  setenv("KELM_REGISTRY_DIR", sub.c_str(), 1);
  closeAllHives();
  RegKey root;
  ASSERT_EQ(root.open(Hive::LocalMachine, "", Access::Read), Status::Success);
  EXPECT_TRUE(root.subkeyNames().empty());
  RegKey key;
  EXPECT_EQ(key.open(Hive::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM", Access::Read),
            Status::FileNotFound);
  EXPECT_EQ(key.open(Hive::LocalMachine, "SOFTWARE", Access::Full, OpenMode::Create),
            Status::AccessDenied);
}

TEST_F(RegistryTest, AFileThatIsNotAHiveIsReportedNotOverwritten) {
  FILE* f = std::fopen(hiveFile(Hive::CurrentUser).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a database, and it is long enough to have a header of sorts......\n", f);
  std::fclose(f);
  RegKey key;
  // Text in place of a hive file gives BadDatabase instead of a fresh hive.
  EXPECT_EQ(key.open(Hive::CurrentUser, "Software", Access::Full, OpenMode::Create),
            Status::BadDatabase);
}

TEST_F(RegistryTest, RegLocationsNameAKeyOfTheUserHive) {
  // Only the exact lowercase prefix reg:: names a location; what follows it is a path in the user
  // hive.
  EXPECT_EQ(regLocationPath("reg::SOFTWARE\\KELM\\DAV-OzeDiz"), "SOFTWARE\\KELM\\DAV-OzeDiz");
  EXPECT_EQ(regLocationPath("internal::SOFTWARE\\KELM"), std::nullopt);
  EXPECT_EQ(regLocationPath("SOFTWARE\\KELM"), std::nullopt);
  EXPECT_EQ(regLocationPath("REG::x"), std::nullopt);

  RegKey key;
  // The subpath's leading backslash is dropped when it is joined to the location's path.
  ASSERT_EQ(openRegLocation("reg::SOFTWARE\\KELM\\DAV-OzeDiz", "\\configuration", Access::Full,
                            OpenMode::Create, key),
            Status::Success);
  EXPECT_EQ(key.path(), "SOFTWARE\\KELM\\DAV-OzeDiz\\configuration");
  EXPECT_EQ(key.hive(), Hive::CurrentUser);
  // Any other prefix fails with FileNotFound and leaves the handle closed.
  EXPECT_EQ(openRegLocation("internal::SOFTWARE\\KELM\\DAV-OzeDiz", "", Access::Read,
                            OpenMode::Existing, key),
            Status::FileNotFound);
  EXPECT_FALSE(key.isOpen());
  EXPECT_EQ(openRegLocation("SOFTWARE\\KELM", "x", Access::Full, OpenMode::Create, key),
            Status::FileNotFound);
  RegKey kelm;
  ASSERT_EQ(kelm.open(Hive::CurrentUser, "SOFTWARE\\KELM", Access::Read), Status::Success);
  EXPECT_THAT(kelm.subkeyNames(), ElementsAre("DAV-OzeDiz")) << "nothing written elsewhere";
}

}  // namespace
}  // namespace kelm::registry
