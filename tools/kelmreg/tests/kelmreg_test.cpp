/*
 * Drives runKelmreg end to end against a registry kept in a directory per test. The tests cover
 * adding and querying each writable type, flat and recursive listings, the ask-or-force rules for
 * add and delete, export and import in both .reg formats, and help and usage errors. SetUp points
 * KELM_REGISTRY_DIR at a fresh directory named after the test and closes open hives, so no state
 * carries over. run builds argv with the program name first and feeds scripted answers to any
 * question.
 */
#include "tools/kelmreg/kelmreg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace kelm::tools {
namespace {

using registry::Access;
using registry::Hive;
using registry::RegKey;
using ::testing::HasSubstr;
using ::testing::Not;

// What one run returned: its exit code and everything written to out and err.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class KelmregTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // KELM_TEST_TMP must be set. Each test gets its own subdirectory, wiped and recreated by the
    // shell command.
    dir_ = std::string(std::getenv("KELM_TEST_TMP")) + "/" + info->name();
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    setenv("KELM_REGISTRY_DIR", dir_.c_str(), 1);
    // Closes hives left open by an earlier test, which used another directory.
    registry::closeAllHives();
  }

  // interactive defaults to false, so questions are refused unless a test passes true along with
  // answers, one per line.
  Outcome run(const std::vector<std::string>& args, const std::string& answers = "",
              bool interactive = false) {
    std::vector<std::string> storage = {"kelmreg"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into storage, which lives until runKelmreg returns. string::data() gives a
    // writable char* since C++17.
    for (auto& s : storage) argv.push_back(s.data());
    std::istringstream in(answers);
    std::ostringstream out, err;
    const int code =
        runKelmreg(static_cast<int>(argv.size()), argv.data(), in, out, err, interactive);
    return {code, out.str(), err.str()};
  }

  std::string dir_;
};

TEST_F(KelmregTest, AddAndQueryEveryType) {
  const std::string key = "HKCU\\Software\\Kelm\\rs485opc\\Line0";
  struct Case {
    std::vector<std::string> args;  // after add KEY
    std::string shown;              // the line query prints
  };
  // Each case pairs add's switches with the line query prints. For example, 0x3E8 comes back as
  // lower-case 0x3e8, a comma separator still displays as \0 between parts, and binary prints as
  // upper-case hex.
  const Case cases[] = {
      {{"/v", "Used", "/t", "REG_DWORD", "/d", "1"}, "    Used    REG_DWORD    0x1"},
      {{"/v", "Period", "/t", "reg_dword", "/d", "0x3E8"}, "    Period    REG_DWORD    0x3e8"},
      {{"/v", "Имя", "/d", "Прибор №1"}, "    Имя    REG_SZ    Прибор №1"},
      {{"/ve", "/d", "по умолчанию"}, "    (Default)    REG_SZ    по умолчанию"},
      {{"/v", "Ports", "/t", "REG_MULTI_SZ", "/d", "COM1\\0COM2"},
       "    Ports    REG_MULTI_SZ    COM1\\0COM2"},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/s", ",", "/d", "a,б"},
       "    List    REG_MULTI_SZ    a\\0б"},
      {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x10000000000"},
       "    Big    REG_QWORD    0x10000000000"},
      {{"/v", "Raw", "/t", "REG_BINARY", "/d", "00ff10"}, "    Raw    REG_BINARY    00FF10"},
      {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%"},
       "    Path    REG_EXPAND_SZ    %HOME%"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"add", key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // The key is typed in a different letter case. It is still found, and the header shows the
  // stored spelling.
  const Outcome all = run({"query", "hkey_current_user\\software\\kelm\\RS485OPC\\line0"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("HKEY_CURRENT_USER\\Software\\Kelm\\rs485opc\\Line0\n"));
  for (const auto& c : cases) EXPECT_THAT(all.out, HasSubstr(c.shown + "\n"));

  // The value is asked for as "used", but the line shows the stored name Used, and only that value
  // is printed.
  const Outcome one = run({"query", key, "/v", "used"});
  EXPECT_EQ(one.code, 0);
  EXPECT_THAT(one.out, HasSubstr("    Used    REG_DWORD    0x1\n"));
  EXPECT_THAT(one.out, Not(HasSubstr("Period")));

  // The bad adds are: a DWORD one past 32 bits, trailing junk, a non-hex digit and an unknown
  // type. All exit 1 and, since data is checked before the key opens, none leaves a value x
  // behind.
  for (auto bad : {std::vector<std::string>{"/v", "x", "/t", "REG_DWORD", "/d", "4294967296"},
                   {"/v", "x", "/t", "REG_DWORD", "/d", "12abc"},
                   {"/v", "x", "/t", "REG_BINARY", "/d", "0g"},
                   {"/v", "x", "/t", "REG_WORD", "/d", "1"}}) {
    std::vector<std::string> args = {"add", key};
    args.insert(args.end(), bad.begin(), bad.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("ERROR"));
  }
  RegKey k;
  ASSERT_EQ(k.open(Hive::CurrentUser, "Software\\Kelm\\rs485opc\\Line0", Access::Read),
            registry::Status::Success);
  EXPECT_FALSE(k.hasValue("x"));
}

TEST_F(KelmregTest, QueryListsSubkeysAndRecursesWithS) {
  run({"add", "HKCU\\Software\\Kelm\\b", "/v", "v", "/d", "1"});
  run({"add", "HKCU\\Software\\Kelm\\A\\deep", "/v", "w", "/d", "2"});
  // Without /s, only the subkeys' full names are listed, each after a newline. Kelm itself has no
  // values.
  const Outcome flat = run({"query", "HKCU\\Software\\Kelm"});
  EXPECT_EQ(flat.out,
            "\nHKEY_CURRENT_USER\\Software\\Kelm\n"
            "\nHKEY_CURRENT_USER\\Software\\Kelm\\A"
            "\nHKEY_CURRENT_USER\\Software\\Kelm\\b\n");
  const Outcome deep = run({"query", "HKCU\\Software\\Kelm", "/s"});
  // With /s, the nested key appears with its value. "2" was added without /t, so it is REG_SZ.
  EXPECT_THAT(deep.out,
              HasSubstr("HKEY_CURRENT_USER\\Software\\Kelm\\A\\deep\n    w    REG_SZ    2"));

  const Outcome missing = run({"query", "HKCU\\Software\\Nothing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("unable to find"));
  // HKEY_USERS is not an accepted hive, so this fails with exit 1.
  EXPECT_EQ(run({"query", "HKEY_USERS\\x"}).code, 1);
}

TEST_F(KelmregTest, ChangesAskFirstUnlessForced) {
  run({"add", "HKCU\\Software\\Kelm", "/v", "v", "/d", "old"});
  // Not interactive and no /f: refused, nothing changes.
  Outcome r = run({"add", "HKCU\\Software\\Kelm", "/v", "v", "/d", "new"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(run({"query", "HKCU\\Software\\Kelm", "/v", "v"}).out, HasSubstr("old"));
  // Interactive, but the answer is no: refused with exit 1.
  r = run({"add", "HKCU\\Software\\Kelm", "/v", "v", "/d", "new"}, "no\n", true);
  EXPECT_EQ(r.code, 1);
  r = run({"add", "HKCU\\Software\\Kelm", "/v", "v", "/d", "new"}, "yes\n", true);
  EXPECT_EQ(r.code, 0);
  // The question itself is written to out.
  EXPECT_THAT(r.out, HasSubstr("overwrite"));
  EXPECT_THAT(run({"query", "HKCU\\Software\\Kelm", "/v", "v"}).out, HasSubstr("new"));

  run({"add", "HKCU\\Software\\Kelm\\sub\\deeper"});
  // Deleting a whole key without /f, in a run that is not interactive, is refused.
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Kelm"}).code, 1);
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Kelm", "/v", "v", "/f"}).code, 0);
  EXPECT_EQ(run({"query", "HKCU\\Software\\Kelm", "/v", "v"}).code, 1);
  // A yes answer removes the key together with sub\deeper, while the parent Software stays.
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Kelm"}, "y\n", true).code, 0);
  EXPECT_EQ(run({"query", "HKCU\\Software\\Kelm"}).code, 1);
  EXPECT_EQ(run({"query", "HKCU\\Software"}).code, 0);
  // A hive root cannot be deleted even with /f.
  EXPECT_EQ(run({"delete", "HKCU", "/f"}).code, 1);

  run({"add", "HKCU\\Software\\V", "/v", "a", "/d", "1"});
  run({"add", "HKCU\\Software\\V", "/v", "b", "/d", "2"});
  run({"add", "HKCU\\Software\\V\\keep"});
  // /va removes the values a and b but leaves the subkey keep.
  EXPECT_EQ(run({"delete", "HKCU\\Software\\V", "/va", "/f"}).code, 0);
  const Outcome left = run({"query", "HKCU\\Software\\V"});
  EXPECT_THAT(left.out, Not(HasSubstr("REG_SZ")));
  EXPECT_THAT(left.out, HasSubstr("V\\keep"));
}

TEST_F(KelmregTest, ExportAndImportFilesInBothFormats) {
  run({"add", "HKCU\\Software\\Kelm\\DAV-OzeDiz\\System", "/v", "EngineerMode", "/d", "слово"});
  run({"add", "HKCU\\Software\\Kelm\\rs485opc\\Line3", "/v", "Used", "/t", "REG_DWORD", "/d", "1"});
  const std::string v5 = dir_ + "/kelm5.reg";
  const std::string v4 = dir_ + "/kelm4.reg";
  ASSERT_EQ(run({"export", "HKCU\\Software\\Kelm", v5}).code, 0);
  ASSERT_EQ(run({"export", "HKCU\\Software\\Kelm", v4, "/regedit4"}).code, 0);
  // Export refuses to replace an existing file without /y, and /y on the next line allows it.
  EXPECT_EQ(run({"export", "HKCU\\Software\\Kelm", v4}).code, 1) << "exists, not overwritten";
  EXPECT_EQ(run({"export", "HKCU\\Software\\Kelm", v4, "/y", "/regedit4"}).code, 0);

  std::ifstream f4(v4, std::ios::binary);
  std::string head(8, '\0');
  f4.read(head.data(), 8);
  EXPECT_EQ(head, "REGEDIT4");
  std::ifstream f5(v5, std::ios::binary);
  f5.read(head.data(), 2);
  // The version-5 file starts with the UTF-16 little-endian byte order mark.
  EXPECT_EQ(head.substr(0, 2), "\xFF\xFE");

  // Each format round-trips: the tree is deleted, the file imported, and both values come back
  // unchanged.
  for (const std::string& file : {v5, v4}) {
    ASSERT_EQ(run({"delete", "HKCU\\Software\\Kelm", "/f"}).code, 0);
    const Outcome r = run({"import", file});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(run({"query", "HKCU\\Software\\Kelm\\DAV-OzeDiz\\System"}).out,
                HasSubstr("EngineerMode    REG_SZ    слово"));
    EXPECT_THAT(run({"query", "HKCU\\Software\\Kelm\\rs485opc\\Line3"}).out,
                HasSubstr("Used    REG_DWORD    0x1"));
  }

  const std::string bad = dir_ + "/bad.reg";
  std::ofstream(bad) << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\New]\r\n\"a\"=dword:1\r\n"
                        "\"b\"=oops\r\n";
  const Outcome r = run({"import", bad});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("bad.reg:5:"));
  EXPECT_THAT(r.err, HasSubstr("Nothing was imported"));
  EXPECT_EQ(run({"query", "HKCU\\Software\\New"}).code, 1);
  // A file that does not exist fails at opening, with exit 1.
  EXPECT_EQ(run({"import", dir_ + "/missing.reg"}).code, 1);
}

TEST_F(KelmregTest, HelpAndUsage) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* verb : {"query", "add", "delete", "export", "import"}) {
    EXPECT_THAT(help.out, HasSubstr(std::string("kelmreg ") + verb));
  }
  // /? after the verb shows help and exits 0, without needing a KEY.
  EXPECT_EQ(run({"query", "/?"}).code, 0);
  EXPECT_EQ(run({"frobnicate"}).code, 1);
  EXPECT_EQ(run({"query"}).code, 1);
  // /v as the last argument has no value, so argument parsing fails with exit 1.
  EXPECT_EQ(run({"add", "HKCU\\x", "/v"}).code, 1);
}

}  // namespace
}  // namespace kelm::tools
