/*
 * Tests the .mbc file functions with a sample tree and real files in a temporary folder. A tree
 * saved and loaded back must equal the original in stored form, a small tree must give the bytes
 * the record tests build by hand, and malformed bytes must be refused without touching the tree.
 * Older record versions must load without their later parts, and every failed save must leave the
 * old file and no temporary file. The fixture gives each test the sample tree and context, and a
 * fresh folder.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/store/mbc_configuration.h"
#include "mbopc/store/tests/configuration_tree.h"
#include "mbopc/store/tests/small_configuration.h"

namespace kelm::mbopc {
namespace {

using test::i32;
using test::text;

std::string temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/mbc-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place and returns null on failure, in which case the folder
  // name is empty.
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string file_text(const std::string& path) {
  std::string bytes;
  std::string reason;
  read_whole_file(path, bytes, reason);
  return bytes;
}

class ConfigurationFile : public ::testing::Test, protected test::sample_configuration {
 protected:
  std::string folder = temp_folder();
};

TEST_F(ConfigurationFile, TreeToFileToTreeIsEqual) {
  const std::string path = folder + "/plant.mbc";
  const file_result saved = save_configuration_file(tree, path);
  ASSERT_TRUE(saved.ok) << saved.detail;

  // The loaded tree gets its own port table instead of the one the sample tree was loaded with.
  com_port_table other_coms{{1, 2, 3}};
  load_context other = context;
  other.com_table = &other_coms;
  config_node loaded;
  const file_result result = load_configuration_file(loaded, path, other);
  ASSERT_TRUE(result.ok) << result.detail;
  EXPECT_TRUE(result.problems.empty());
  // The trees are compared in stored form, without template nodes, since the loaded tree also
  // holds its template's nodes.
  EXPECT_EQ(test::stored_form(loaded), test::stored_form(tree));

  // The bound device got its 40 template variables back besides its own.
  const config_node& bound = *loaded.children()[1]->children()[0];
  ASSERT_EQ(bound.children().size(), 9u);
  EXPECT_EQ(bound.children()[0]->path(), "COM2/dv/channel1");
  EXPECT_EQ(bound.children()[8]->name(), "extra");
  // Template nodes were not written: the port's device holds one child.
  const std::vector<mbc_record> records = configuration_records(tree);
  EXPECT_EQ(records[1].children[0].children.size(), 1u);
}

// The same small configuration the record tests spell out byte by byte,
// built as a tree: the file bytes are exactly the hand-derived ones.
TEST_F(ConfigurationFile, SmallTreeGivesTheHandDerivedBytes) {
  memory_storage stored;
  // The stored form is built key by key, as load_children reads it from any node storage.
  memory_storage& port = test::stored_node(stored, "serPort", "COM1");
  port.write_number("lastCh", 1);
  memory_storage& device = test::stored_node(port, "modbusDevice", "dev1");
  device.write_number("lastCh", 2);
  device.write_number("lastGr", 1);
  device.write_number("address", 1);
  device.write_number("delay", 20);
  device.write_text("description", "Счётчик");
  device.write_text("objId", "d2f06b18-3e9c-4a75-b0c4-1e8f5a2d7c69");  // stored upper case
  test::stored_variable(device, "var1", 2, 3, 16).write_number("ro", 7);
  com_port_table fresh{{1}};
  load_context plain;  // no templates: the device keeps only its own variable
  plain.com_table = &fresh;
  config_node root;
  load_children(root, stored, plain);
  // write_offset is set to 0 after loading so the tree gives the hand-derived bytes.
  static_cast<modbus_variable&>(*root.children()[0]->children()[0]->children()[0]).write_offset = 0;
  EXPECT_EQ(configuration_file_bytes(root), test::small_configuration_bytes());
}

TEST_F(ConfigurationFile, RefusedFilesLeaveTheCurrentTreeAlone) {
  const std::string good = configuration_file_bytes(tree);
  // A valid start with one root child, for the cases that break the first record.
  const std::string header = text("Mb_ObArchive") + text("childs") + i32(1);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"other signature", text("Mb_ObArchivX") + text("childs") + i32(0)},
      {"signature only", text("Mb_ObArchive")},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"unknown type", header + text("tcpPort") + i32(1003)},
      {"newer record", header + text("group") + i32(1004) + text("g") + i32(0) + i32(0) + i32(0)},
      {"negative count", text("Mb_ObArchive") + text("childs") + i32(-1)},
      {"children tag wrong", text("Mb_ObArchive") + text("child$") + i32(0)},
  };
  const std::vector<mbc_record> before = test::stored_form(tree);
  for (const auto& c : cases) {
    // The same tree receives every bad input in turn, and its stored form must stay as it was each
    // time.
    const file_result r = load_configuration_bytes(tree, c.bytes, context);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.message, "Неверный формат файла конфигурации.") << c.what;
    EXPECT_FALSE(r.detail.empty()) << c.what;
    EXPECT_EQ(test::stored_form(tree), before) << c.what;
  }
  // A missing file is refused with the format message as well.
  const file_result missing = load_configuration_file(tree, folder + "/none.mbc", context);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, mbc_format_message);
  EXPECT_EQ(test::stored_form(tree), before);
}

TEST_F(ConfigurationFile, OlderRecordsLoadWithoutTheirLaterFields) {
  // Version 1000 has neither description nor identity; 1001 a description.
  const auto port = [](int version, const std::string& gated) {
    return text("serPort") + i32(version) + text("COM3") + i32(0) + i32(0) + i32(0) + gated +
           i32(500) + i32(1) + i32(4800) + i32(7) + i32(2) + i32(2) + text("childs") + i32(0);
  };
  // For 1002 the description is followed by a zero identity flag, so obj_id stays at kZeroObjId in
  // every case.
  const struct {
    int version;
    std::string gated;
    const char* description;
  } cases[] = {{1000, "", ""},
               {1001, text("old"), "old"},
               {1002, text("new") + std::string(1, '\0'), "new"}};
  for (const auto& c : cases) {
    com_port_table fresh{{3}};  // outlives the tree that holds COM3
    config_node root;
    load_context ctx;
    ctx.com_table = &fresh;
    const std::string bytes =
        text("Mb_ObArchive") + text("childs") + i32(1) + port(c.version, c.gated);
    const file_result r = load_configuration_bytes(root, bytes, ctx);
    ASSERT_TRUE(r.ok) << c.version << ": " << r.detail;
    ASSERT_EQ(root.children().size(), 1u);
    const auto& p = static_cast<const ser_port&>(*root.children()[0]);
    EXPECT_EQ(p.description, c.description);
    EXPECT_EQ(p.baud, 4800);
    EXPECT_EQ(p.databits, 7);
    EXPECT_EQ(p.obj_id, kZeroObjId);
  }
}

// The old file survives every failed save: a write that stops half way
// for a full disk (an injected writer, and the real file size limit in a
// child process), with no temporary file left behind.
TEST_F(ConfigurationFile, AFailedSaveLeavesTheOldFile) {
  const std::string path = folder + "/plant.mbc";
  com_port_table fresh{{1}};
  config_node small;
  load_context ctx;
  ctx.com_table = &fresh;
  // The small tree is loaded from bytes and saved, so the file holds known bytes that every failed
  // save below must keep.
  ASSERT_TRUE(load_configuration_bytes(small, test::small_configuration_bytes(), ctx).ok);
  ASSERT_TRUE(save_configuration_file(small, path).ok);
  const std::string old_bytes = file_text(path);

  int calls = 0;
  const file_result full = save_configuration_file(
      tree, path, [&](int fd, const char* data, std::size_t size) -> ssize_t {
        // The first call writes at most 16 bytes and every later call fails with ENOSPC, so the
        // save stops part way through the file.
        if (calls++ > 0) {
          errno = ENOSPC;
          return -1;
        }
        return ::write(fd, data, std::min<std::size_t>(size, 16));
      });
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.message, "Ошибка сохранения конфигурации в файл.");
  // The reason from the failed write reaches the detail after the path.
  EXPECT_NE(full.detail.find("No space"), std::string::npos) << full.detail;
  EXPECT_EQ(file_text(path), old_bytes);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, so the save's own failure path runs.
    std::signal(SIGXFSZ, SIG_IGN);
    // A 64-byte limit on file size, which the save of the sample tree must pass to fail.
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The exit code inverts the result: 0 means that the save reported a failure, as the parent
    // expects.
    _exit(save_configuration_file(tree, path).ok ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save past the size limit reported success";
  EXPECT_EQ(file_text(path), old_bytes);

  // A path inside a folder that does not exist must also fail.
  const file_result no_folder = save_configuration_file(tree, folder + "/none/plant.mbc");
  EXPECT_FALSE(no_folder.ok);

  std::size_t entries = 0;
  // After all the failed saves above, only plant.mbc may remain in the folder.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left in the folder";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelm::mbopc
