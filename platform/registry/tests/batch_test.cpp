/*
 * Tests Batch against the behaviour the header promises: visibility only at commit, rollback when
 * a scope ends, nesting, other threads waiting, Busy from another process's lock, and survival of
 * a killed writer. Cross-process cases use a second raw SQLite connection or spawn registry_child,
 * whose output arrives on a pipe so the test can wait for a given point in the child's save.
 * Results are checked both through RegKey and through the fixture's integrity() of the database
 * file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

extern char** environ;

namespace kelm::registry {
namespace {

using ::testing::ElementsAre;

// A child process running registry_child, with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;

  static Child start(std::vector<std::string> args) {
    // argv[0] is the helper's path from the KELM_REGISTRY_CHILD macro; argv points into args,
    // which must outlive the spawn.
    args.insert(args.begin(), KELM_REGISTRY_CHILD);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child drops the read end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so the read end sees end of file once the child exits.
    close(fds[1]);
    child.out = fdopen(fds[0], "r");
    return child;
  }

  std::string readLine() {
    char buf[64] = {};
    // Returns "" at end of file; a line longer than 63 characters comes back in pieces.
    if (!std::fgets(buf, sizeof buf, out)) return {};
    return buf;
  }

  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    std::fclose(out);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A killed child reports 128 plus the signal number, e.g. 137 for SIGKILL.
    return 128 + WTERMSIG(status);
  }
};

class BatchTest : public RegistryTest {
 protected:
  void TearDown() override {
    // Restores the default of 5000 ms in case a test lowered it.
    setBusyTimeoutMs(5000);
    RegistryTest::TearDown();
  }

  // Writes the line configuration as the child's save does, in this process.
  void saveHere(std::uint32_t generation) {
    // All 32 lines of 129 dwords each go into one transaction, so readers see either the old or
    // the new generation whole.
    Batch batch(Hive::CurrentUser);
    RegKey root = create("Software\\Kelm\\crash");
    root.deleteTree("configuration");
    for (int line = 0; line < 32; ++line) {
      RegKey key;
      ASSERT_EQ(key.open(root, "configuration\\Line" + std::to_string(line), Access::Full,
                         OpenMode::Create),
                Status::Success);
      key.writeDword("Used", generation);
      for (int slot = 0; slot < 128; ++slot)
        key.writeDword("Adr" + std::to_string(slot), generation);
    }
    root.writeDword("generation", generation);
    ASSERT_EQ(batch.commit(), Status::Success);
  }

  // Every line of the saved configuration carries the same generation.
  void expectGeneration(std::uint32_t generation) {
    RegKey root;
    ASSERT_EQ(root.open(Hive::CurrentUser, "Software\\Kelm\\crash", Access::Read), Status::Success);
    EXPECT_EQ(root.readDword("generation"), generation);
    RegKey config;
    ASSERT_EQ(config.open(root, "configuration", Access::Read), Status::Success);
    EXPECT_EQ(config.subkeyNames().size(), 32u);
    // Only Used and Adr127, the first and last values written for each line, are checked.
    for (const auto& name : config.subkeyNames()) {
      RegKey line;
      ASSERT_EQ(line.open(config, name, Access::Read), Status::Success);
      EXPECT_EQ(line.readDword("Used"), generation) << name;
      EXPECT_EQ(line.readDword("Adr127"), generation) << name;
    }
  }
};

TEST_F(BatchTest, ChangesBecomeVisibleToOthersOnlyAtCommit) {
  RegKey key = create("Software\\Kelm\\rs485opc\\Line0");
  ASSERT_EQ(key.writeDword("Used", 0), Status::Success);

  sqlite3* other = nullptr;
  // A connection outside the registry code, so it sees only what has been committed to the file.
  ASSERT_EQ(sqlite3_open(hiveFile(Hive::CurrentUser).c_str(), &other), SQLITE_OK);
  auto usedSeenByOther = [&] {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(other,
                       "SELECT count(*) FROM key_values WHERE name = 'Used' AND data = x'01000000'",
                       -1, &q, nullptr);
    sqlite3_step(q);
    const int n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return n;
  };
  {
    Batch batch(Hive::CurrentUser);
    ASSERT_EQ(batch.status(), Status::Success);
    ASSERT_EQ(key.writeDword("Used", 1), Status::Success);
    // Inside the batch the same connection reads its own uncommitted write.
    EXPECT_EQ(key.readDword("Used"), 1u) << "the batch sees its own changes";
    EXPECT_EQ(usedSeenByOther(), 0);
    ASSERT_EQ(batch.commit(), Status::Success);
  }
  EXPECT_EQ(usedSeenByOther(), 1);
  sqlite3_close(other);
}

TEST_F(BatchTest, ABatchLeftWithoutCommitUndoesEverything) {
  saveHere(1);
  // A save that meets an error half way and gives up, as a caller would.
  auto failingSave = [&]() -> Status {
    Batch batch(Hive::CurrentUser);
    RegKey root = create("Software\\Kelm\\crash");
    if (Status st = root.deleteTree("configuration"); st != Status::Success) return st;
    RegKey line = create("Software\\Kelm\\crash\\configuration\\Line0");
    line.writeDword("Used", 2);
    RegKey extra = create("Software\\Kelm\\crash\\new\\deep");
    extra.writeString("name", "новое");
    root.writeDword("generation", 2);
    RegKey stale;
    // Fails because configuration was deleted and only Line0 was created again.
    EXPECT_EQ(stale.open(root, "configuration\\Line5", Access::Full), Status::FileNotFound);
    // Returning here destroys the Batch uncommitted, undoing the delete and every write above.
    return Status::FileNotFound;  // the scope ends without commit
  };
  EXPECT_EQ(failingSave(), Status::FileNotFound);
  expectGeneration(1);
  RegKey gone;
  EXPECT_EQ(gone.open(Hive::CurrentUser, "Software\\Kelm\\crash\\new", Access::Read),
            Status::FileNotFound);

  // An explicit rollback does the same, and a later commit is refused.
  Batch batch(Hive::CurrentUser);
  RegKey root = create("Software\\Kelm\\crash");
  root.writeDword("generation", 3);
  batch.rollback();
  EXPECT_EQ(batch.commit(), Status::InvalidHandle);
  EXPECT_EQ(root.readDword("generation"), 1u);
}

TEST_F(BatchTest, NestedBatchesCommitOnlyWithTheOutermost) {
  RegKey key = create("Software\\Nested");
  {
    Batch outer(Hive::CurrentUser);
    key.writeDword("outer", 1);
    {
      // Ended without commit, so only this inner batch's write is undone; the outer batch's write
      // survives.
      Batch inner(Hive::CurrentUser);
      key.writeDword("inner-undone", 1);
    }
    {
      Batch inner(Hive::CurrentUser);
      key.writeDword("inner-kept", 1);
      ASSERT_EQ(inner.commit(), Status::Success);
    }
    ASSERT_EQ(outer.commit(), Status::Success);
  }
  EXPECT_THAT(key.valueNames(), ElementsAre("outer", "inner-kept"));
  {
    Batch outer(Hive::CurrentUser);
    // The inner commit only folds into the outer transaction, which is rolled back when both go
    // out of scope.
    Batch inner(Hive::CurrentUser);
    key.writeDword("lost", 1);
    ASSERT_EQ(inner.commit(), Status::Success);
  }
  EXPECT_FALSE(key.hasValue("lost")) << "an inner commit is undone with its outer batch";
}

TEST_F(BatchTest, AnotherThreadsWriteIsNotCaughtInABatchThatRollsBack) {
  RegKey key = create("Software\\Threads");
  std::thread other;
  {
    Batch batch(Hive::CurrentUser);
    key.writeDword("batch", 1);
    // The thread's write waits on the hive held by the batch and only runs once that batch has
    // rolled back.
    other = std::thread([&] {
      RegKey mine = create("Software\\Threads");
      EXPECT_EQ(mine.writeDword("thread", 1), Status::Success);
    });
    // Gives the thread time to start and block before the batch ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // the batch ends here without commit
  }
  other.join();
  EXPECT_THAT(key.valueNames(), ElementsAre("thread"));
}

TEST_F(BatchTest, AHiveHeldTooLongByAnotherProcessGivesBusy) {
  create("Software\\Busy");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(hiveFile(Hive::CurrentUser).c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock on the file and keeps it until COMMIT.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Lowered so the Busy cases below fail after 100 ms instead of 5000.
  setBusyTimeoutMs(100);

  RegKey key;
  ASSERT_EQ(key.open(Hive::CurrentUser, "Software\\Busy", Access::Full), Status::Success)
      << "reading is never blocked";
  EXPECT_EQ(key.writeDword("x", 1), Status::Busy);
  {
    Batch batch(Hive::CurrentUser);
    EXPECT_EQ(batch.status(), Status::Busy);
    EXPECT_EQ(key.writeDword("x", 1), Status::Busy) << "nothing in a failed batch goes alone";
    // The failed batch reports the same Busy it could not start with.
    EXPECT_EQ(batch.commit(), Status::Busy);
  }
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // With the other connection's lock gone, the same write now succeeds, so no failure stays
  // recorded.
  EXPECT_EQ(key.writeDword("x", 1), Status::Success);
  EXPECT_EQ(key.readDword("x"), 1u);
}

TEST_F(BatchTest, AProcessKilledInTheMiddleOfASaveLeavesTheOldSettings) {
  saveHere(1);
  Child child = Child::start({"save-half", "2"});
  // The child writes "half" once it is inside its batch, so the kill lands mid-transaction.
  ASSERT_EQ(child.readLine(), "half\n");
  // The child is now in the middle of its batch, with the old configuration
  // deleted and half of the new one written.
  kill(child.pid, SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  expectGeneration(1);
  EXPECT_EQ(integrity(), "ok");

  // The same save run to its end is seen whole.
  Child complete = Child::start({"save", "3"});
  EXPECT_EQ(complete.wait(), 0);
  expectGeneration(3);
}

TEST_F(BatchTest, TwoProcessesWritingAtOnceLoseNothing) {
  create("Software\\Kelm\\counter");
  closeAllHives();
  constexpr int kTimes = 150;
  Child first = Child::start({"count", std::to_string(kTimes)});
  Child second = Child::start({"count", std::to_string(kTimes)});
  // This process reads all the while, as a configuration window would.
  RegKey key;
  ASSERT_EQ(key.open(Hive::CurrentUser, "Software\\Kelm\\counter", Access::Read), Status::Success);
  std::uint32_t last = 0;
  for (int i = 0; i < 50; ++i) {
    // A missing value reads as 0; the count must never go down while the children increment it.
    const std::uint32_t now = key.readDword("count").value_or(0);
    EXPECT_GE(now, last);
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  // Each child adds kTimes, so 300 in all; any lost update would show as less.
  EXPECT_EQ(key.readDword("count"), 2u * kTimes);
  EXPECT_EQ(key.valueNames().size(), 3u);
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(BatchTest, AForkedChildOpensItsOwnConnection) {
  RegKey key = create("Software\\Fork");
  ASSERT_EQ(key.writeDword("parent", 1), Status::Success);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child drops the connection inherited from the parent and opens its own.
    closeAllHives();
    RegKey mine;
    const bool ok =
        mine.open(Hive::CurrentUser, "Software\\Fork", Access::Full) == Status::Success &&
        mine.readDword("parent") == 1u && mine.writeDword("child", 2) == Status::Success;
    closeAllHives();
    // _exit ends the child without running atexit handlers or flushing stdio buffers shared with
    // the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(key.readDword("child"), 2u);
  // The parent's own connection still writes after the child's has been used and closed.
  EXPECT_EQ(key.writeDword("after", 3), Status::Success);
  EXPECT_EQ(integrity(), "ok");
}

}  // namespace
}  // namespace kelm::registry
