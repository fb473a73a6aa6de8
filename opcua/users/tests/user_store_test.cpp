// The accounts file: what is saved comes back, it is private to its owner,
// damaged files are refused with the line that is wrong, and a write that
// fails leaves the previous accounts in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opcua/users/password_hash.h"
#include "opcua/users/user_store.h"
#include "tests/support/file_text.h"

namespace kelm::opcua::users {
namespace {

namespace fs = std::filesystem;

// SetUp removes the whole users folder, so each test starts with neither file nor folder, and save
// has to create the folder itself.
class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = usersFileOf("unit");
    fs::remove_all(fs::path(path).parent_path());
  }
  // Uses kMinIterations to keep hashing cheap while still producing a hash that load accepts.
  User user(const std::string& name, Role role, const std::string& password) {
    return {name, role, hashPassword(password, kMinIterations)};
  }
  std::string path;
};

TEST_F(UserStoreTest, TheFileLivesInTheConfigFolderAndIsPrivate) {
  // Relies on XDG_CONFIG_HOME being set for the test run, because usersFileOf prefers it over
  // HOME.
  EXPECT_EQ(path, std::string(std::getenv("XDG_CONFIG_HOME")) + "/kelm/users/unit.users");
  UserStore store(path);
  std::string error;
  ASSERT_TRUE(store.load(error)) << error;  // no file yet: no users
  EXPECT_TRUE(store.users().empty());
  ASSERT_TRUE(store.add(user("operator", Role::Read, "secret-one")));
  ASSERT_TRUE(store.add(user("Инженер", Role::Write, "secret-two")));
  // The name is already taken, so the role and password of this second entry are ignored.
  EXPECT_FALSE(store.add(user("operator", Role::Write, "other")));
  ASSERT_TRUE(store.save(error)) << error;

  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &folder), 0);
  // The folder is new, so makeFolders creates it with 0700. The file mode comes from mkstemp.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  const std::string text = kelm::testing::fileText(path);
  // Only hashes are stored: none of the saved passwords may appear in the text.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // A single entry in the folder shows that the temporary file was renamed rather than copied.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()),
      1);  // no temporary file left

  UserStore again(path);
  ASSERT_TRUE(again.load(error)) << error;
  ASSERT_EQ(again.users().size(), 2u);
  EXPECT_EQ(again.find("operator")->role, Role::Read);
  EXPECT_EQ(again.find("Инженер")->role, Role::Write);
  EXPECT_TRUE(verifyPassword("secret-two", again.find("Инженер")->hash));
  // Removing a name that is already gone reports false and changes nothing.
  EXPECT_TRUE(again.remove("operator"));
  EXPECT_FALSE(again.remove("operator"));
  ASSERT_TRUE(again.save(error)) << error;
  UserStore third(path);
  ASSERT_TRUE(third.load(error));
  EXPECT_EQ(third.users().size(), 1u);
}

TEST_F(UserStoreTest, ADamagedFileIsRefusedNamingTheLine) {
  const std::string hash = hashPassword("pw", kMinIterations);
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"# header\nalice:read:" + hash + "\nbob\n", "line 3: not NAME:ROLE:HASH"},
      {"alice:admin:" + hash + "\n", "line 1: the role is neither read nor write"},
      {"alice:read:pbkdf2-sha256$1000$00$11\n", "line 1: damaged password hash"},
      {"alice:read:" + hash.substr(0, hash.size() - 4) + "\n", "line 1: damaged password hash"},
      {":read:" + hash + "\n", "line 1: bad user name"},
      {"al ice:read:" + hash + "\n", "line 1: bad user name"},
      {"alice:read:" + hash + "\nalice:write:" + hash + "\n", "line 2: user alice appears twice"},
  };
  fs::create_directories(fs::path(path).parent_path());
  for (const auto& c : cases) {
    std::ofstream(path) << c.content;
    UserStore store(path);
    std::string error;
    EXPECT_FALSE(store.load(error)) << c.content;
    // load prefixes every message with the path and a space.
    EXPECT_EQ(error, path + " " + c.expected);
    EXPECT_TRUE(store.users().empty());
    std::string why;
    // authenticate clears its error and then gets load's message, so both texts must match.
    EXPECT_FALSE(authenticate(path, "alice", "pw", why));
    EXPECT_EQ(why, error);
  }
}

// Runs the failing save in a forked child, so the file-size limit does not affect the test
// process.
TEST_F(UserStoreTest, AFailedWriteKeepsThePreviousAccounts) {
  UserStore store(path);
  std::string error;
  ASSERT_TRUE(store.add(user("keep", Role::Write, "pw")));
  ASSERT_TRUE(store.save(error)) << error;
  const std::string before = kelm::testing::fileText(path);

  // A child whose files may not grow past 100 bytes tries to save more.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    UserStore bigger(path);
    std::string e;
    bool loaded = bigger.load(e);
    // Copies an existing hash, so the extra lines need no hashing and all pass load's checks.
    for (int i = 0; loaded && i < 5; ++i)
      bigger.add(User{"user" + std::to_string(i), Role::Read, bigger.users()[0].hash});
    bool saved = bigger.save(e);
    ::_exit(loaded && !saved && e.rfind("cannot write " + path, 0) == 0 ? 0 : 1);
  }
  int statusCode = 0;
  ASSERT_EQ(::waitpid(child, &statusCode, 0), child);
  ASSERT_TRUE(WIFEXITED(statusCode));
  EXPECT_EQ(WEXITSTATUS(statusCode), 0);
  // The old contents and a single folder entry show that the temporary file was unlinked and the
  // old file left alone.
  EXPECT_EQ(kelm::testing::fileText(path), before);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()),
      1);
}

TEST_F(UserStoreTest, AuthenticationGivesTheRoleOnlyForTheRightPassword) {
  UserStore store(path);
  std::string error;
  store.add(user("reader", Role::Read, "r-pass"));
  store.add(user("writer", Role::Write, "w-pass"));
  ASSERT_TRUE(store.save(error));
  EXPECT_EQ(authenticate(path, "reader", "r-pass", error), Role::Read);
  EXPECT_EQ(authenticate(path, "writer", "w-pass", error), Role::Write);
  // A wrong password and an unknown name both give no role without setting an error.
  EXPECT_EQ(authenticate(path, "writer", "r-pass", error), std::nullopt);
  EXPECT_EQ(authenticate(path, "nobody", "r-pass", error), std::nullopt);
  EXPECT_TRUE(error.empty()) << error;
  // A missing file loads as an empty store, so the result is only "no such user", with no error.
  EXPECT_EQ(authenticate(path + ".missing", "reader", "r-pass", error), std::nullopt);
  EXPECT_TRUE(error.empty()) << error;
}

TEST(UserNames, SeparatorsAndControlCharactersAreRefused) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"operator", true},
      {"Оператор.2", true},
      {"a-b_c@plant", true},
      {"", false},
      {"a b", false},
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\tb", false},
      {std::string("a\nb"), false},
      {"a\x7f", false},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(validUserName(c.name), c.valid) << c.name;
  EXPECT_TRUE(validProgramName("rs485opc"));
  for (const char* bad : {"", ".hidden", "../x", "a/b", "a b"})
    EXPECT_FALSE(validProgramName(bad)) << bad;
}

}  // namespace
}  // namespace kelm::opcua::users
