/*
 * Tests the binary archive reader and writer for configuration records against hand-built byte
 * strings and the small configuration. The tests check the exact written bytes and which fields
 * each record version carries. They check that every malformed, truncated or too deeply nested
 * input is refused with a status while the caller's vector stays as it was. They also check that
 * writing refuses records the format cannot hold, and that fields can be reached by their stored
 * key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mbopc/store/mbc_records.h"
#include "mbopc/store/tests/archive_bytes.h"
#include "mbopc/store/tests/small_configuration.h"

namespace kelm::mbopc {
namespace {

using test::bytes;
using test::i32;
using test::small_configuration;
using test::small_configuration_bytes;
using test::text;

// Writing and reading are checked against the same bytes, so both directions must agree with the
// fixed layout.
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
  // A key that the port's kind lacks gives nullopt, not zero.
  EXPECT_EQ(read[0].field("delay"), std::nullopt);
}

TEST(MbcRecords, OlderRecordsLackTheGatedFields) {
  // Builds one port-level group record with the given version, name g and counters 4, 5 and 6.
  // Whatever bytes the version carries follow, then an empty children block.
  const auto file = [](int version, const std::string& gated) {
    return text("Mb_ObArchive") + text("childs") + i32(1) + text("group") + i32(version) +
           text("g") + i32(4) + i32(5) + i32(6) + gated + text("childs") + i32(0);
  };
  // Versions 1 and 1000 carry nothing after the counters, and 1001 adds the description alone.
  // From 1002 on, a flag byte follows the description, with identity text only when the flag is 1.
  // The 1003 row shows that an empty identity is kept apart from having no identity.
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

// Replaces only the first occurrence. EXPECT_NE reports a failure when from is absent.
std::string replaced(std::string file, const std::string& from, const std::string& to) {
  const auto at = file.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return file.replace(at, from.size(), to);
}

// Groups nested `levels` deep under one port-level group.
std::string nested_groups(int levels) {
  // Each level is a version-1003 group with zero counters, followed by an empty description and a
  // zero identity flag, laid out as in the gated cases. Every level but the last declares one
  // child.
  std::string file = text("Mb_ObArchive") + text("childs") + i32(1);
  for (int i = 0; i < levels; ++i) {
    file += text("group") + i32(1003) + text("g") + i32(0) + i32(0) + i32(0) + bytes({0, 0});
    file += text("childs") + i32(i + 1 < levels ? 1 : 0);
  }
  return file;
}

TEST(MbcRecords, BadFilesAreRefusedAndChangeNothing) {
  const std::string good = small_configuration_bytes();
  // Matches the identity flag together with the start of the identity text, so the replacement
  // changes that flag and nothing else.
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
  // The output starts as the small configuration, not empty, so each refusal is checked to leave a
  // filled vector untouched.
  for (const auto& c : cases) {
    std::vector<mbc_record> current = small_configuration();
    const mbc_read_error error = read_mbc(c.file, current);
    EXPECT_EQ(error.status, c.status) << c.what << ": " << mbc_status_text(error.status);
    EXPECT_EQ(current, small_configuration()) << c.what;
  }
  std::vector<mbc_record> read;
  // Eight levels still read, so the depth limit sits between eight and nine.
  EXPECT_FALSE(read_mbc(nested_groups(8), read));
}

TEST(MbcRecords, BytesAfterTheRootBlockAreIgnored) {
  // What the root's children block holds is the whole configuration.
  std::vector<mbc_record> read;
  // Extra bytes after the root's children block neither fail the read nor add records.
  ASSERT_FALSE(read_mbc(small_configuration_bytes() + "\x01\x02junk", read));
  EXPECT_EQ(read, small_configuration());
}

TEST(MbcRecords, EveryTruncationIsRefused) {
  const std::string good = small_configuration_bytes();
  // Each proper prefix, from empty up to one byte short, must fail as truncated, with an offset no
  // further than the bytes given.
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
         // Gives the variable a child copied from itself, so the variable now has children.
         variable.children.push_back(variable);
       })},
  };
  for (const auto& c : cases) {
    // out starts non-empty so that a refused write can be seen to leave it alone.
    std::string out = "kept";
    EXPECT_FALSE(write_mbc(c.configuration, out)) << c.what;
    EXPECT_EQ(out, "kept") << c.what;
  }
}

TEST(MbcRecords, FieldsByStoredKey) {
  // of_kind starts the record with every field of the kind set to zero, so only the two fields set
  // below change.
  mbc_record variable = mbc_record::of_kind(*find_mbc_kind("modbusVariable"));
  EXPECT_TRUE(variable.set_field("statusOrder", 1));
  EXPECT_TRUE(variable.set_field("dtype", 6));
  EXPECT_FALSE(variable.set_field("baud", 9600));
  // dtype is the first of the twelve variable fields and statusOrder the last. The refused baud
  // key leaves the rest at zero.
  EXPECT_EQ(variable.fields, (std::vector<std::int32_t>{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(find_mbc_kind("modbusVarGroup")->fields.size(), 0u);
  EXPECT_EQ(find_mbc_kind("object"), nullptr);
}

}  // namespace
}  // namespace kelm::mbopc
