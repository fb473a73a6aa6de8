/*
 * Tests of InstanceLock::tryAcquire. They check that a held name refuses a second holder while
 * other names stay free, and that resetting the optional frees the name again. They check that a
 * name with "../" climbs still lands under runtimeDirectory(), which has mode 0700. They also
 * check that a lock held by a forked child is refused to the parent until the child is killed and
 * reaped.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include "platform/sysobj/instance_lock.h"

namespace kelm::sysobj {
namespace {

TEST(InstanceLock, SecondHolderRefusedUntilTheFirstReleases) {
  auto first = InstanceLock::tryAcquire("KELM.TEST.STARTED");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(InstanceLock::tryAcquire("KELM.TEST.STARTED").has_value());
  EXPECT_TRUE(InstanceLock::tryAcquire("KELM.OTHER.STARTED").has_value());
  // Resetting the optional destroys the lock, which is what frees the name for the next
  // tryAcquire.
  first.reset();
  EXPECT_TRUE(InstanceLock::tryAcquire("KELM.TEST.STARTED").has_value());
}

TEST(InstanceLock, NamesStayInsideTheRuntimeFolder) {
  auto lock = InstanceLock::tryAcquire("../../etc/evil");
  ASSERT_TRUE(lock.has_value());
  // rfind at position 0 is a prefix test: the path must start with the runtime folder plus a
  // slash, so the climb did not leave it.
  EXPECT_EQ(lock->path().rfind(runtimeDirectory() + "/", 0), 0u) << lock->path();
  EXPECT_EQ(lock->path().find("/../"), std::string::npos) << lock->path();
  struct stat st {};
  ASSERT_EQ(stat(runtimeDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A child process takes the lock and signals through a pipe; while it lives
// the parent is refused, once it is killed the lock is free again.
TEST(InstanceLock, HeldByALiveProcessFreedByADeadOne) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = InstanceLock::tryAcquire("KELM.CHILD.STARTED");
    const char ok = lock ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // The child never returns into the test framework; it keeps the lock until the parent's
    // SIGKILL ends the process.
    for (;;) pause();
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_FALSE(InstanceLock::tryAcquire("KELM.CHILD.STARTED").has_value());
  kill(child, SIGKILL);
  // Reaping waits until the child has really exited before the parent tries the name again.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(InstanceLock::tryAcquire("KELM.CHILD.STARTED").has_value());
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace kelm::sysobj
