/*
 * runtimeDirectory prepares a per-user folder. An InstanceLock holds an exclusive flock on one
 * file in it through the descriptor it owns. A move hands the descriptor over and leaves -1
 * behind, so only the receiving object closes it.
 */
#include "platform/sysobj/instance_lock.h"

#include "platform/sysobj/file_name.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace kelm::sysobj {
namespace {

bool ensurePrivateDirectory(const std::string& dir) {
  // mkdir also fails when the folder already exists, so the entry is then checked with lstat,
  // which does not follow a link.
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  // A folder under /tmp that someone else made, or a link, is not ours.
  return S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

std::string runtimeDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::string dir = std::string(xdg) + "/kelm";
    if (ensurePrivateDirectory(dir)) return dir;
  }
  // This fallback is used when XDG_RUNTIME_DIR is unset or empty, or when its kelm folder fails
  // the ownership check.
  std::string dir = "/tmp/kelm-" + std::to_string(getuid());
  ensurePrivateDirectory(dir);
  return dir;
}

std::optional<InstanceLock> InstanceLock::tryAcquire(std::string_view name) {
  std::string path = runtimeDirectory() + "/" + safeFileName(name, ".lock");
  // O_NOFOLLOW refuses a link at the lock path. The file is never removed, because the flock is
  // the lock, not whether the file exists.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  // With LOCK_NB, a lock that is already held fails at once instead of blocking.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return std::nullopt;
  }
  return InstanceLock(fd, std::move(path));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor releases its lock before this object takes over the other's.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor releases the flock
}

}  // namespace kelm::sysobj
