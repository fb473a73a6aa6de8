/*
 * Runs kelm-mbconf in process through runKelmMbconf, capturing out and err in strings, against a
 * folder that holds a sample configuration file and an empty template folder. The fixture writes
 * that file from the shared sample tree before each test, and each run() adds the template folder
 * and --engineer. Later runs in a test see what its earlier imports stored. The tests cover the
 * import and export round trip, refused files, show output, template reports and usage errors.
 */
#include "tools/kelm-mbconf/mbconf_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/store/file_replace.h"
#include "mbopc/store/tests/configuration_tree.h"

namespace kelm::tools {
namespace {

using namespace kelm::mbopc;
namespace fs = std::filesystem;

// The exit code and everything the command wrote to out and err.
struct outcome {
  int code;
  std::string out;
  std::string err;
};

class KelmMbconf : public ::testing::Test {
 protected:
  // Ports 1 to 3 and the built-in templates serve only to build the tree; the tool itself later
  // loads with every port and the template folder.
  KelmMbconf() {
    fs::create_directories(folder / "devices");
    // The sample tree in a configuration file, with DV105 to bind to.
    com_port_table coms{{1, 2, 3}};
    device_templates templates;
    for (auto& t : builtin_device_templates()) templates.add(std::move(t));
    load_context context;
    context.com_table = &coms;
    context.templates = &templates;
    config_node tree;
    test::build_sample_tree(tree, context);
    // Keeps the exact file contents, so that an export can be compared byte for byte.
    sample_bytes = configuration_file_bytes(tree);
    write(folder / "plant.mbc", sample_bytes);
  }
  // Removes the folder, so the next test starts with an empty template folder.
  ~KelmMbconf() override { fs::remove_all(folder); }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::string bytes;
    std::string reason;
    read_whole_file(path.string(), bytes, reason);
    return bytes;
  }
  // Options are appended after the caller's words, which works because runKelmMbconf accepts
  // options anywhere; --engineer also makes the built-in templates available.
  outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "kelm-mbconf");
    args.push_back("--templates");
    args.push_back((folder / "devices").string());
    args.push_back("--engineer");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out;
    std::ostringstream err;
    const int code = runKelmMbconf(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
  }

  // Lies under HOME, which the test main points into the sandbox before any test runs.
  fs::path folder = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "mbconf";
  std::string sample_bytes;
};

TEST_F(KelmMbconf, ImportThenExportGivesTheSameFile) {
  EXPECT_EQ(run({"export", (folder / "none.mbc").string()}).code, 1) << "nothing stored yet";
  const outcome imported = run({"import", (folder / "plant.mbc").string()});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 2 port(s), 2 device(s), 43 variable(s) from " +
                              (folder / "plant.mbc").string() + "\n");

  // The upper-case extension checks that the .mbc match ignores case, and equal bytes show the
  // round trip keeps the file unchanged.
  const outcome exported = run({"export", (folder / "again.MBC").string()});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(read(folder / "again.MBC"), sample_bytes);

  ASSERT_EQ(run({"export", (folder / "plant.xml").string()}).code, 0);
  const std::string xml = read(folder / "plant.xml");
  EXPECT_NE(xml.find("<modbus_device name=\"meter\""), std::string::npos) << xml;

  // The XML goes back in onto one port.
  const outcome from_xml = run({"import", (folder / "plant.xml").string(), "--port", "COM7"});
  ASSERT_EQ(from_xml.code, 0) << from_xml.err;
  const outcome shown = run({"show"});
  // The devices now sit under COM7, and their item paths begin with the port name.
  EXPECT_NE(shown.out.find("COM7 (serPort)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("item=COM7/meter/group1/energy"), std::string::npos) << shown.out;
}

TEST_F(KelmMbconf, RefusedFilesChangeNothing) {
  ASSERT_EQ(run({"import", (folder / "plant.mbc").string()}).code, 0);
  // The whole JSON tree is the reference; every refused import below must leave it identical.
  const std::string before = run({"show", "--json"}).out;
  // Drops the last three bytes, so the file is truncated but still ends in .mbc.
  write(folder / "cut.mbc", sample_bytes.substr(0, sample_bytes.size() - 3));
  write(folder / "other.mbc", "\x0cMb_ObArchivX");
  write(folder / "broken.xml", "<modbus_device name=\"a\"><variable name=\"v\">");
  // Its extension alone makes this case a usage error with code 2.
  write(folder / "config.txt", "x");
  const struct {
    std::string file;
    int code;
    const char* message;
  } cases[] = {
      {"cut.mbc", 1, "Неверный формат файла конфигурации."},
      {"other.mbc", 1, "Неверный формат файла конфигурации."},
      {"broken.xml", 1, "Неверный формат файла конфигурации."},
      {"missing.mbc", 1, "Неверный формат файла конфигурации."},
      {"config.txt", 2, "not a .mbc or .xml file"},
  };
  for (const auto& c : cases) {
    const outcome r = run({"import", (folder / c.file).string()});
    EXPECT_EQ(r.code, c.code) << c.file;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
    EXPECT_EQ(run({"show", "--json"}).out, before) << c.file;
  }
  // An export that cannot be written leaves the file it would replace.
  const outcome failed = run({"export", (folder / "no-folder" / "x.mbc").string()});
  // A missing folder makes the save fail, which gives 1 and the save error message.
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("Ошибка сохранения конфигурации в файл."), std::string::npos);
}

TEST_F(KelmMbconf, ShowListsPropertiesAndItems) {
  ASSERT_EQ(run({"import", (folder / "plant.mbc").string()}).code, 0);
  const outcome text = run({"show"});
  ASSERT_EQ(text.code, 0) << text.err;
  // Two spaces of indent mark a device directly under its port.
  EXPECT_NE(
      text.out.find(
          "  meter (modbusDevice) address=5 answerTimeout=0 delay=0 enableGrouping=1 lastCh=3"),
      std::string::npos)
      << text.out;
  // Text values pass through JsonWriter::quote, and the non-ASCII characters and & < > stay as
  // they are.
  EXPECT_NE(text.out.find("description=\"Счётчик «A» & <B>\""), std::string::npos);
  EXPECT_NE(text.out.find("    channel1 (modbusVarGroup) [template]"), std::string::npos);
  // The count of 44 includes the Status/active item appended after the variables, which the next
  // check finds last.
  EXPECT_NE(text.out.find("OPC items (44):\n  COM1/meter/power\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  COM2/dv/channel8/temp\n  COM2/dv/extra\n  Status/active\n"),
            std::string::npos);

  const outcome json = run({"show", "--json"});
  ASSERT_EQ(json.code, 0);
  EXPECT_EQ(json.out.rfind("{\"children\":[{\"type\":\"serPort\",\"name\":\"COM1\"", 0), 0u)
      << json.out.substr(0, 200);
  EXPECT_NE(json.out.find("\"item\":\"COM2/dv/extra\""), std::string::npos);
  EXPECT_NE(json.out.find("\"items\":[\"COM1/meter/power\""), std::string::npos);
}

TEST_F(KelmMbconf, TemplatesSaysWhatWasFoundAndSkipped) {
  // good.xml gives template TR8, while bad.xml has an unclosed variable and must be reported as
  // skipped.
  write(folder / "devices" / "good.xml", "<modbus_device name=\"TR8\" description=\"t\"/>");
  write(folder / "devices" / "bad.xml", "<modbus_device name=\"x\"><variable></modbus_device>");
  const outcome text = run({"templates"});
  ASSERT_EQ(text.code, 0);
  // In engineer mode, the description of a file template gets " (external)" appended.
  EXPECT_NE(text.out.find("TR8  00000000-0000-0000-0000-000000000000  \"t (external)\""),
            std::string::npos)
      << text.out;
  // A built-in template appears because run() passes --engineer.
  EXPECT_NE(text.out.find("DV110  E85A2C07-9B1F-4D36-A4E2-6C7B0F3D1A58  \"DV110 (builtin)\""),
            std::string::npos);
  EXPECT_NE(text.out.find("skipped " + (folder / "devices" / "bad.xml").string() + ": "),
            std::string::npos);
  const outcome json = run({"templates", "--json"});
  EXPECT_NE(json.out.find("{\"path\":\"" + (folder / "devices" / "good.xml").string() +
                          "\",\"template\":\"TR8\",\"skipped\":null}"),
            std::string::npos)
      << json.out;
}

// Builds argv without run(), so no options are added; every case, whether it succeeds or not, must
// print the usage text to out or err.
TEST_F(KelmMbconf, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--help"}, 0},     {{}, 2},
      {{"import"}, 2},     {{"show", "extra"}, 2},
      {{"frobnicate"}, 2}, {{"show", "--verbose"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kelm-mbconf");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runKelmMbconf(static_cast<int>(argv.size()), argv.data(), out, err), c.code)
        << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE((out.str() + err.str()).find("Usage: kelm-mbconf"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelm::tools
