// kelm-opc users: accounts added, changed, listed and removed through the
// command, the password taken from standard input only, and every refusal
// leaving the accounts as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opcua/users/password_hash.h"
#include "opcua/users/user_store.h"
#include "tests/support/file_text.h"
#include "tools/kelm-opc/users_command.h"

namespace kelm::opcua::cli {
namespace {

namespace fs = std::filesystem;

// Exit code plus captured standard output and standard error of one run.
struct Result {
  int rc = -1;
  std::string out, err;
};

// Reads a temporary file from its first byte to its end; the caller closes it.
std::string readAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

// Runs "kelm-opc users ARGS" with `input` on standard input.
Result users(std::vector<std::string> args, const std::string& input = "") {
  // Standard input is a temporary file holding input, rewound so the command reads from its start.
  // Because it is a file and not a terminal, the password is read as one line with no prompt.
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  // Unlike kelmOpc in the pki test, argv holds the arguments alone, because runUsersCommand
  // expects the action as argv[0].
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Result r;
  r.rc = runUsersCommand(static_cast<int>(argv.size()), argv.data(), in, out, err);
  r.out = readAll(out);
  r.err = readAll(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return r;
}

class UsersCommandTest : public ::testing::Test {
 protected:
  // Deletes the whole folder that holds mbopc's users file, so every test starts with no accounts.
  void SetUp() override { fs::remove_all(fs::path(users::usersFileOf("mbopc")).parent_path()); }
  // Asks the user store directly, not the command, whether the name and password log in. It
  // returns the role on success and nullopt otherwise.
  std::optional<users::Role> check(const std::string& name, const std::string& password) {
    std::string error;
    return users::authenticate(users::usersFileOf("mbopc"), name, password, error);
  }
};

TEST_F(UsersCommandTest, AddPasswdListRemove) {
  auto added = users({"add", "mbopc", "operator"}, "first pass\n");
  ASSERT_EQ(added.rc, 0) << added.err;
  EXPECT_EQ(added.err, "");  // no prompt for a pipe
  // A trailing CR LF is dropped and later lines are ignored. The next check shows that the CR is
  // not kept in the password.
  ASSERT_EQ(users({"add", "mbopc", "Инженер", "--role", "write"}, "второй\r\nignored\n").rc, 0);
  EXPECT_EQ(check("operator", "first pass"), users::Role::Read);
  EXPECT_EQ(check("Инженер", "второй"), users::Role::Write);
  EXPECT_EQ(check("Инженер", "второй\r"), std::nullopt);
  // The password must not appear in clear text in the users file.
  EXPECT_EQ(kelm::testing::fileText(users::usersFileOf("mbopc")).find("first pass"),
            std::string::npos);

  auto listed = users({"list", "mbopc"});
  EXPECT_EQ(listed.rc, 0);
  EXPECT_EQ(listed.out, "operator read\nИнженер write\n");

  // --role=write is the one-argument form of --role write. Here passwd applies it together with
  // the new password.
  ASSERT_EQ(users({"passwd", "mbopc", "operator", "--role=write"}, "new pass").rc, 0);
  EXPECT_EQ(check("operator", "first pass"), std::nullopt);
  EXPECT_EQ(check("operator", "new pass"), users::Role::Write);
  ASSERT_EQ(users({"passwd", "mbopc", "Инженер"}, "третий\n").rc, 0);
  EXPECT_EQ(check("Инженер", "третий"), users::Role::Write);  // the role stays

  ASSERT_EQ(users({"remove", "mbopc", "operator"}).rc, 0);
  EXPECT_EQ(users({"list", "mbopc"}).out, "Инженер write\n");
  EXPECT_EQ(check("operator", "new pass"), std::nullopt);
}

// Each refusal is checked against its exact message and against the file text taken before the
// cases run. Exit 1 means the store or the input refused; exit 2 means a bad name, program, role
// or usage.
TEST_F(UsersCommandTest, RefusalsSayWhyAndChangeNothing) {
  ASSERT_EQ(users({"add", "mbopc", "operator"}, "keep\n").rc, 0);
  const std::string before = kelm::testing::fileText(users::usersFileOf("mbopc"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int rc;
    std::string err;
  };
  const Case cases[] = {
      {{"add", "mbopc", "operator"},
       "x\n",
       1,
       "kelm-opc: mbopc already has a user operator (kelm-opc users passwd changes the "
       "password)\n"},
      {{"passwd", "mbopc", "nobody"}, "x\n", 1, "kelm-opc: mbopc has no user nobody\n"},
      {{"remove", "mbopc", "nobody"}, "", 1, "kelm-opc: mbopc has no user nobody\n"},
      {{"passwd", "mbopc", "operator"},
       "\n",
       1,
       "kelm-opc: the password is empty; nothing changed\n"},
      {{"add", "mbopc", "second"},
       "",
       1,
       "kelm-opc: no password on standard input; nothing changed\n"},
      {{"add", "mbopc", "op:er"},
       "x\n",
       2,
       "kelm-opc: \"op:er\" cannot be a user name (1 to 64 bytes, no blanks, control characters, "
       "':', '/' or '\\')\n"},
      {{"add", "../etc", "x"},
       "x\n",
       2,
       "kelm-opc: \"../etc\" is not a program name (letters, digits, '-', '_', '.')\n"},
      {{"add", "mbopc", "x", "--role", "admin"},
       "x\n",
       2,
       "kelm-opc: the role is read or write, not \"admin\"\n"},
  };
  for (const auto& c : cases) {
    auto r = users(c.args, c.input);
    EXPECT_EQ(r.rc, c.rc) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.err, c.err);
    // The file must stay byte for byte as it was before the cases.
    EXPECT_EQ(kelm::testing::fileText(users::usersFileOf("mbopc")), before);
  }
  // Usage errors: wrong action or count, a password on the command line
  // is just one argument too many.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"show", "mbopc"},
                                        {"add", "mbopc"},
                                        {"add", "mbopc", "x", "secret"},
                                        {"list", "mbopc", "x"},
                                        {"remove", "mbopc", "x", "--role", "read"},
                                        {"add", "mbopc", "x", "--role"}}) {
    // A password is always supplied, so any failure here comes from the arguments alone.
    auto r = users(args, "x\n");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("usage: kelm-opc users"), std::string::npos);
    EXPECT_EQ(kelm::testing::fileText(users::usersFileOf("mbopc")), before);
  }
}

// A users-file line with an unusable hash makes both list and add fail with exit 1, naming the
// file and the line. The file keeps its text.
TEST_F(UsersCommandTest, ADamagedFileIsReportedAndLeftAlone) {
  const std::string path = users::usersFileOf("mbopc");
  fs::create_directories(fs::path(path).parent_path());
  // One account line whose hash field is not a password hash.
  std::ofstream(path) << "operator:read:broken\n";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"list", "mbopc"}, {"add", "mbopc", "other"}}) {
    auto r = users(args, "x\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "kelm-opc: " + path + " line 1: damaged password hash\n");
  }
  EXPECT_EQ(kelm::testing::fileText(path), "operator:read:broken\n");
}

// With no users file at all, list still succeeds and names the path where the accounts would live.
TEST_F(UsersCommandTest, AnEmptyListNamesTheFile) {
  auto r = users({"list", "mbopc"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "mbopc has no users (" + users::usersFileOf("mbopc") + ")\n");
}

}  // namespace
}  // namespace kelm::opcua::cli
