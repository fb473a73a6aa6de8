/*
 * Tests exporting a registry subtree to .reg text and importing it back, each case on
 * RegistryTest's fresh hives. fillSettings builds a tree with every value kind and Cyrillic text,
 * and dump renders a subtree as text so two states can be compared exactly. The tests show that
 * import applies a whole file or none of it, whether the fault is a syntax error or a hive that
 * cannot be written.
 */
#include "platform/registry/reg_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/registry/tests/registry_fixture.h"
#include "platform/text/codepage.h"

namespace kelm::registry {
namespace {

using ::testing::ElementsAre;

class RegTransferTest : public RegistryTest {
 protected:
  // A settings tree as the servers leave it, with Cyrillic names and texts.
  void fillSettings() {
    RegKey line = create("Software\\Kelm\\rs485opc\\Line0");
    line.writeDword("Used", 1);
    line.writeDword("Speed", 4);
    line.writeDword("DevType0", 0xFFFFFFFF);
    RegKey system = create("Software\\Kelm\\DAV-OzeDiz\\System");
    system.writeString("EngineerMode", "слово");
    RegKey node = create("Software\\Kelm\\DAV-OzeDiz\\configuration\\0");
    node.writeString("name", "Порт №1");
    node.writeString("description", "Ёмкость \"бак\" C:\\данные");
    node.writeMultiString("list", {"один", "два"});
    node.writeQword("big", 1ull << 40);
    node.writeBinary("raw", std::string("\x00\xCF\xF0", 3));
    node.writeValue("expand", Value::string("%HOME%\\кэлм", ValueType::ExpandSz));
    node.writeString("", "по умолчанию");
    create("Software\\Kelm\\empty");
  }

  // The whole tree below a key as text, for comparing one tree with another.
  std::string dump(std::string_view path) {
    std::string out;
    RegKey key;
    // A missing start key renders as "(missing)", so a deleted tree never compares equal to a real
    // dump.
    if (key.open(Hive::CurrentUser, path, Access::Read) != Status::Success) return "(missing)";
    dumpKey(key, out);
    return out;
  }
  void dumpKey(const RegKey& key, std::string& out) {
    out += "[" + key.path() + "]\n";
    for (const auto& v : key.values()) {
      // The type is printed as its number and the data as raw bytes, so a changed type or a single
      // changed byte breaks the comparison.
      out +=
          v.name + "=" + std::to_string(static_cast<int>(v.value.type)) + ":" + v.value.data + "\n";
    }
    // Subkeys are visited in enumeration order, which is alphabetical, so two dumps of equal trees
    // match line for line.
    for (const auto& name : key.subkeyNames()) {
      RegKey sub;
      sub.open(key, name, Access::Read);
      dumpKey(sub, out);
    }
  }
};

TEST_F(RegTransferTest, ExportAndImportRoundTripInBothFormats) {
  fillSettings();
  const std::string before = dump("Software\\Kelm");
  for (RegFormat format : {RegFormat::Regedit5, RegFormat::Regedit4}) {
    std::string file;
    bool lossy = true;
    // The path is given in lower case; export still finds the key because lookup ignores case.
    ASSERT_EQ(exportRegFile(Hive::CurrentUser, "software\\kelm", format, file, &lossy),
              Status::Success);
    EXPECT_FALSE(lossy);
    if (format == RegFormat::Regedit5) {
      EXPECT_TRUE(
          file.starts_with("\xFF\xFE"
                           "W\0i\0n\0d\0o\0w\0s\0"));
    } else {
      EXPECT_TRUE(file.starts_with("REGEDIT4\r\n"));
      EXPECT_NE(file.find(text::fromUtf8("\"Порт №1\"", text::Codepage::Cp1251)),
                std::string::npos);
    }
    // The tree is removed before import, so the later comparison proves the import rebuilt all of
    // it.
    RegKey root = create("Software");
    ASSERT_EQ(root.deleteTree("Kelm"), Status::Success);
    ASSERT_EQ(dump("Software\\Kelm"), "(missing)");

    ImportResult r = importRegFile(file);
    ASSERT_EQ(r.status, Status::Success) << r.errorLine << ": " << r.message;
    // Eight keys: Kelm, rs485opc, Line0, DAV-OzeDiz, System, configuration, 0 and empty.
    EXPECT_EQ(r.keys, 8);
    EXPECT_EQ(dump("Software\\Kelm"), before);
  }
}

TEST_F(RegTransferTest, ImportDeletesKeysAndValuesTheFileNames) {
  fillSettings();
  const std::string file =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Kelm\\DAV-OzeDiz\\configuration]\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Kelm\\never-there]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelm\\rs485opc\\Line0]\r\n"
      "\"speed\"=-\r\n"
      "\"never-there\"=-\r\n"
      "\"Used\"=dword:00000000\r\n";
  // "speed" in lower case deletes Speed. Deleting a value or key that was never there is not an
  // error.
  ImportResult r = importRegFile(file);
  ASSERT_EQ(r.status, Status::Success) << r.message;
  RegKey key;
  EXPECT_EQ(key.open(Hive::CurrentUser, "Software\\Kelm\\DAV-OzeDiz\\configuration", Access::Read),
            Status::FileNotFound);
  ASSERT_EQ(key.open(Hive::CurrentUser, "Software\\Kelm\\rs485opc\\Line0", Access::Read),
            Status::Success);
  // Speed's removal leaves DevType0 after Used, and Used keeps its first place when it is
  // overwritten.
  EXPECT_THAT(key.valueNames(), ElementsAre("Used", "DevType0"));
  EXPECT_EQ(key.readDword("Used"), 0u);
}

TEST_F(RegTransferTest, NothingOfAFaultyFileIsImported) {
  fillSettings();
  const std::string before = dump("Software");
  const std::string malformed =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Kelm]\r\n"
      "[HKEY_CURRENT_USER\\Software\\New]\r\n"
      "\"a\"=dword:00000001\r\n"
      "\"b\"=dword:xyz\r\n";
  ImportResult r = importRegFile(malformed);
  EXPECT_EQ(r.status, Status::InvalidParameter);
  EXPECT_EQ(r.errorLine, 6);
  EXPECT_FALSE(r.message.empty());
  EXPECT_EQ(dump("Software"), before);

  // Well formed, but the machine hive cannot be written: the user hive part
  // is not applied either.
  create("SOFTWARE", Hive::LocalMachine);
  // The hives are closed first, so the next open reads the file after it is made read-only.
  closeAllHives();
  ASSERT_EQ(chmod(hiveFile(Hive::LocalMachine).c_str(), 0444), 0);
  const std::string refused =
      "REGEDIT4\r\n\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Kelm]\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KELM\\CfgStudio]\r\n"
      "\"COM\"=\"COM1\"\r\n";
  r = importRegFile(refused);
  EXPECT_EQ(r.status, Status::AccessDenied);
  EXPECT_EQ(r.errorLine, 4);
  EXPECT_EQ(dump("Software"), before);
}

TEST_F(RegTransferTest, ExportOfAMissingKeyFails) {
  std::string file = "untouched";
  EXPECT_EQ(exportRegFile(Hive::CurrentUser, "Software\\Nothing", RegFormat::Regedit5, file),
            Status::FileNotFound);
  // On failure the output string is left as it was.
  EXPECT_EQ(file, "untouched");
}

}  // namespace
}  // namespace kelm::registry
