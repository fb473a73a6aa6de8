// The launcher as users run it: a copy of the binary in a folder with a
// blank in its name starts a recording script and ends at once. The script
// writes its working folder and arguments once it is allowed to go on, so
// the tests also see that the program outlives the launcher.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "launch/starter.h"
#include "tests/support/wait_until.h"

namespace kelm::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for a file to appear, with a deadline generous for a loaded machine.
bool waitForFile(const fs::path& p) {
  return kelm::testing::waitUntil([&] { return fs::exists(p); });
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("KELM_TEST_TMP");
    root = fs::weakly_canonical(fs::path(tmp != nullptr ? tmp : "/tmp") / "launch");
    fs::remove_all(root);
    folder = root / "install dir";
    tools = root / "my tools";
    fs::create_directories(folder);
    fs::create_directories(tools);
    launcher = folder / "launch";
    fs::copy_file(std::getenv("LAUNCH_BINARY"), launcher);
    script = tools / "rec ord.sh";
    writeScript(script);
  }

  // A script that waits for "go", then records where it runs and its
  // arguments (one per line, in brackets).
  void writeScript(const fs::path& path) {
    std::ofstream(path) << "#!/bin/sh\n"
                        << "while [ ! -e " << quoted(root / "go") << " ]; do sleep 0.02; done\n"
                        << "{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > "
                        << quoted(root / "out.tmp") << "\n"
                        << "mv " << quoted(root / "out.tmp") << " " << quoted(root / "out") << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // Runs the launcher from `cwd`; returns its exit code, stderr in `errors`.
  int run(const std::string& arguments, const fs::path& cwd) {
    const std::string command = "cd " + quoted(cwd) + " && " + quoted(launcher) + " " + arguments +
                                " 2> " + quoted(root / "stderr");
    const int status = std::system(command.c_str());
    errors = readAll(root / "stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void go() { std::ofstream(root / "go").close(); }

  fs::path root, folder, tools, launcher, script;
  std::string errors;
};

TEST_F(Launcher, QuotedNameWithBlanksAndTwoSwitchesRunsDetachedInItsFolder) {
  ASSERT_EQ(run(quoted(script) + " -a '--bee=two words'", root), 0) << errors;
  // The launcher has ended; the program still waits for "go".
  EXPECT_FALSE(fs::exists(root / "out"));
  go();
  ASSERT_TRUE(waitForFile(root / "out"));
  EXPECT_EQ(readAll(root / "out"), folder.string() + "\n[-a]\n[--bee=two words]\n");
}

TEST_F(Launcher, NameAloneRelativeToTheCallersFolder) {
  go();
  ASSERT_EQ(run("'./my tools/rec ord.sh'", root), 0) << errors;
  ASSERT_TRUE(waitForFile(root / "out"));
  EXPECT_EQ(readAll(root / "out"), folder.string() + "\n");
}

TEST_F(Launcher, ProgramThatCannotBeStartedStillEndsWithZero) {
  EXPECT_EQ(run(quoted(root / "no such program"), root), 0);
  EXPECT_NE(errors.find("no such program or file"), std::string::npos) << errors;
  // A file that claims to be a program but is not one.
  const fs::path broken = tools / "broken";
  std::ofstream(broken) << "\x7f"
                           "ELF garbage";
  fs::permissions(broken, fs::perms::owner_all);
  EXPECT_EQ(run(quoted(broken), root), 0);
  EXPECT_NE(errors.find("broken"), std::string::npos) << errors;
}

TEST_F(Launcher, HelpAndNothingToStart) {
  EXPECT_EQ(run("--help", root), 0);
  EXPECT_EQ(run("", root), 2);
  EXPECT_NE(errors.find("usage: launch PROGRAM"), std::string::npos);
}

TEST_F(Launcher, DocumentOpensThroughTheOpenerWithItsAbsolutePath) {
  const fs::path document = tools / "notes.txt";
  std::ofstream(document) << "text";
  go();
  LaunchRequest request{"../my tools/notes.txt", {"ignored"}};
  const StartResult r = startDetached(request, folder, folder, script.string());
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.throughOpener);
  ASSERT_TRUE(waitForFile(root / "out"));
  EXPECT_EQ(readAll(root / "out"), folder.string() + "\n[" + document.string() + "]\n");
  ::waitpid(r.pid, nullptr, 0);
}

}  // namespace
}  // namespace kelm::launch
