#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mbopc/store/mbc_records.h"
#include "mbopc/store/tests/archive_bytes.h"

namespace kelm::mbopc {
namespace {

using test::bytes;
using test::i32;
using test::text;

// A small configuration: COM1 with one device holding one variable.
std::vector<mbc_record> small_configuration() {
  mbc_record port = mbc_record::of_kind(*find_mbc_kind("serPort"));
  port.name = "COM1";
  port.child_counter = 1;
  port.fields = {1000, 0, 9600, 8, 0, 0};

  mbc_record device = mbc_record::of_kind(*find_mbc_kind("modbusDevice"));
  device.name = "dev1";
  device.child_counter = 2;
  device.group_counter = 1;
  device.description = "Счётчик";
  device.identity = "D2F06B18-3E9C-4A75-B0C4-1E8F5A2D7C69";
  device.fields = {20, 3, 1, 0, 0, 16, 1};

  mbc_record variable = mbc_record::of_kind(*find_mbc_kind("modbusVariable"));
  variable.name = "var1";
  variable.protection = 7;
  variable.fields = {2, 1, 1, 3, 16, -1, 0, 0, 2, -1, 0, 1};

  device.children.push_back(variable);
  port.children.push_back(device);
  return {port};
}

// The same configuration, derived by hand from the file layout:
//
//   bytes                               meaning
//   0C "Mb_ObArchive"                   signature, 1-byte length
//   06 "childs" 01000000                root's children block, 1 child
//   07 "serPort"                        its type name
//   EB030000                            record version 1003
//   04 "COM1"                           name
//   01000000 00000000 00000000          child counter, group counter, protection
//   00                                  description ""
//   00                                  identity flag: none
//   E8030000 00000000 80250000          period 1000, atype 0, baud 9600
//   08000000 00000000 00000000          databits 8, parity 0, stopbits 0
//   06 "childs" 01000000                port's children block
//   0C "modbusDevice"  EB030000  04 "dev1"
//   02000000 01000000 00000000          child counter 2, group counter 1, protection 0
//   07 D1 F7 B8 F2 F7 E8 EA             description "Счётчик" in Windows-1251
//   01 24 "D2F06B18-..."                identity flag, 36-character GUID text
//   14000000 03000000 01000000          delay 20, retries 3, address 1
//   00000000 00000000                   proto 0, answerTimeout 0
//   10000000 01000000                   maxOpRegs 16, enableGrouping 1
//   06 "childs" 01000000                device's children block
//   0E "modbusVariable"  EB030000  04 "var1"
//   00000000 00000000 07000000          counters 0, protection 7
//   00 00                               description "", no identity
//   02000000 01000000 01000000          dtype 2, sgn 1, order 1 (Motorola)
//   03000000 10000000                   readFunc 3, readOffset 16
//   FFFFFFFF 00000000 00000000          writeFunc -1, writeOffset 0, datalength 0
//   02000000 FFFFFFFF 00000000 01000000 statusType 2, statusFunc -1, statusOffset 0, statusOrder 1
//                                       (a variable has no children block)
std::string small_configuration_bytes() {
  std::string b;
  b += text("Mb_ObArchive");
  b += text("childs") + i32(1);
  b += text("serPort") + i32(1003) + text("COM1") + i32(1) + i32(0) + i32(0);
  b += bytes({0x00, 0x00});
  b += i32(1000) + i32(0) + i32(9600) + i32(8) + i32(0) + i32(0);
  b += text("childs") + i32(1);
  b += text("modbusDevice") + i32(1003) + text("dev1") + i32(2) + i32(1) + i32(0);
  b += bytes({0x07, 0xD1, 0xF7, 0xB8, 0xF2, 0xF7, 0xE8, 0xEA});
  b += bytes({0x01}) + text("D2F06B18-3E9C-4A75-B0C4-1E8F5A2D7C69");
  b += i32(20) + i32(3) + i32(1) + i32(0) + i32(0) + i32(16) + i32(1);
  b += text("childs") + i32(1);
  b += text("modbusVariable") + i32(1003) + text("var1") + i32(0) + i32(0) + i32(7);
  b += bytes({0x00, 0x00});
  b += i32(2) + i32(1) + i32(1) + i32(3) + i32(16) + i32(-1) + i32(0) + i32(0);
  b += i32(2) + i32(-1) + i32(0) + i32(1);
  return b;
}

TEST(MbcRecords, SmallConfigurationBytes) {
  std::string written;
  ASSERT_TRUE(write_mbc(small_configuration(), written));
  EXPECT_EQ(written, small_configuration_bytes());

  std::vector<mbc_record> read;
  const mbc_read_error error = read_mbc(small_configuration_bytes(), read);
  ASSERT_FALSE(error) << mbc_status_text(error.status);
  EXPECT_EQ(read, small_configuration());
  EXPECT_EQ(read[0].children[0].field("maxOpRegs"), 16);
  EXPECT_EQ(read[0].field("baud"), 9600);
  EXPECT_EQ(read[0].field("delay"), std::nullopt);
}

TEST(MbcRecords, OlderRecordsLackTheGatedFields) {
  const auto file = [](int version, const std::string& gated) {
    return text("Mb_ObArchive") + text("childs") + i32(1) + text("group") + i32(version) +
           text("g") + i32(4) + i32(5) + i32(6) + gated + text("childs") + i32(0);
  };
  const struct {
    int version;
    std::string gated;  // description and identity as the version carries them
    const char* description;
    const char* identity;
  } cases[] = {
      {1, "", "", nullptr},
      {1000, "", "", nullptr},
      {1001, bytes({0x04, 0xEE, 0xEF, 0xE8, 0xF1}), "опис", nullptr},
      {1002, text("d") + bytes({0x00}), "d", nullptr},
      {1002, text("d") + bytes({0x01}) + text("id"), "d", "id"},
      {1003, text("") + bytes({0x01}) + text(""), "", ""},
  };
  for (const auto& c : cases) {
    std::vector<mbc_record> read;
    const mbc_read_error error = read_mbc(file(c.version, c.gated), read);
    ASSERT_FALSE(error) << c.version << ": " << mbc_status_text(error.status);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].version, c.version);
    EXPECT_EQ(read[0].name, "g");
    EXPECT_EQ(read[0].child_counter, 4);
    EXPECT_EQ(read[0].group_counter, 5);
    EXPECT_EQ(read[0].protection, 6);
    EXPECT_EQ(read[0].description, c.description) << c.version;
    EXPECT_EQ(read[0].identity.has_value(), c.identity != nullptr) << c.version;
    if (c.identity) {
      EXPECT_EQ(*read[0].identity, c.identity);
    }
  }
}

std::string replaced(std::string file, const std::string& from, const std::string& to) {
  const auto at = file.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return file.replace(at, from.size(), to);
}

// Groups nested `levels` deep under one port-level group.
std::string nested_groups(int levels) {
  std::string file = text("Mb_ObArchive") + text("childs") + i32(1);
  for (int i = 0; i < levels; ++i) {
    file += text("group") + i32(1003) + text("g") + i32(0) + i32(0) + i32(0) + bytes({0, 0});
    file += text("childs") + i32(i + 1 < levels ? 1 : 0);
  }
  return file;
}

TEST(MbcRecords, BadFilesAreRefusedAndChangeNothing) {
  const std::string good = small_configuration_bytes();
  const std::string identity_flag = bytes({0x01, 0x24}) + "D2F0";
  const struct {
    const char* what;
    std::string file;
    int status;
  } cases[] = {
      {"empty", "", mbc_truncated},
      {"another signature", replaced(good, text("Mb_ObArchive"), text("Mb_ObArchivE")),
       mbc_bad_signature},
      {"a text file", "Mb_ObArchive childs", mbc_truncated},  // 'M' claims 77 bytes
      {"a short other string", text("MbArchive") + text("childs") + i32(0), mbc_bad_signature},
      {"children tag", replaced(good, text("childs"), text("childz")), mbc_bad_children_tag},
      {"type name case", replaced(good, text("serPort"), text("SerPort")), mbc_unknown_type},
      {"type the files do not hold", replaced(good, text("modbusVariable"), text("object")),
       mbc_unknown_type},
      {"newer record", replaced(good, i32(1003), i32(1004)), mbc_newer_version},
      {"identity flag 2", replaced(good, identity_flag, bytes({0x02, 0x24}) + "D2F0"),
       mbc_bad_flag},
      {"negative count", replaced(good, text("childs") + i32(1), text("childs") + i32(-1)),
       mbc_bad_count},
      {"count beyond the records", replaced(good, text("childs") + i32(1), text("childs") + i32(2)),
       mbc_truncated},
      {"count of a billion", replaced(good, text("childs") + i32(1), text("childs") + i32(1 << 30)),
       mbc_truncated},
      {"nested too deep", nested_groups(9), mbc_too_deep},
  };
  for (const auto& c : cases) {
    std::vector<mbc_record> current = small_configuration();
    const mbc_read_error error = read_mbc(c.file, current);
    EXPECT_EQ(error.status, c.status) << c.what << ": " << mbc_status_text(error.status);
    EXPECT_EQ(current, small_configuration()) << c.what;
  }
  std::vector<mbc_record> read;
  EXPECT_FALSE(read_mbc(nested_groups(8), read));
}

TEST(MbcRecords, BytesAfterTheRootBlockAreIgnored) {
  // What the root's children block holds is the whole configuration.
  std::vector<mbc_record> read;
  ASSERT_FALSE(read_mbc(small_configuration_bytes() + "\x01\x02junk", read));
  EXPECT_EQ(read, small_configuration());
}

TEST(MbcRecords, EveryTruncationIsRefused) {
  const std::string good = small_configuration_bytes();
  for (std::size_t length = 0; length < good.size(); ++length) {
    std::vector<mbc_record> current = small_configuration();
    const mbc_read_error error = read_mbc(good.substr(0, length), current);
    EXPECT_EQ(error.status, mbc_truncated) << length;
    EXPECT_LE(error.offset, length);
    EXPECT_EQ(current, small_configuration()) << length;
  }
}

TEST(MbcRecords, WritingRefusesRecordsTheFilesCannotHold) {
  const auto with = [](auto change) {
    std::vector<mbc_record> configuration = small_configuration();
    change(configuration[0]);
    return configuration;
  };
  const struct {
    const char* what;
    std::vector<mbc_record> configuration;
  } cases[] = {
      {"unknown type", with([](mbc_record& port) { port.type = "object"; })},
      {"missing field", with([](mbc_record& port) { port.fields.pop_back(); })},
      {"children of a variable", with([](mbc_record& port) {
         auto& variable = port.children[0].children[0];
         variable.children.push_back(variable);
       })},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    EXPECT_FALSE(write_mbc(c.configuration, out)) << c.what;
    EXPECT_EQ(out, "kept") << c.what;
  }
}

TEST(MbcRecords, FieldsByStoredKey) {
  mbc_record variable = mbc_record::of_kind(*find_mbc_kind("modbusVariable"));
  EXPECT_TRUE(variable.set_field("statusOrder", 1));
  EXPECT_TRUE(variable.set_field("dtype", 6));
  EXPECT_FALSE(variable.set_field("baud", 9600));
  EXPECT_EQ(variable.fields, (std::vector<std::int32_t>{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(find_mbc_kind("modbusVarGroup")->fields.size(), 0u);
  EXPECT_EQ(find_mbc_kind("object"), nullptr);
}

}  // namespace
}  // namespace kelm::mbopc
