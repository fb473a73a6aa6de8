#pragma once
// A named lock held for the life of a process, used to keep one instance of
// a program running. It is an flock on a file under $XDG_RUNTIME_DIR/kelm/
// (or a private folder under /tmp), so the kernel frees it when the holder
// dies, however it dies.
#include <optional>
#include <string>
#include <string_view>

namespace kelm::sysobj {

class InstanceLock {
 public:
  // Takes the lock if no other holder has it; nothing when it is held.
  static std::optional<InstanceLock> tryAcquire(std::string_view name);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  const std::string& path() const { return path_; }

 private:
  InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The per-user folder for runtime files (locks, sockets), created with mode
// 0700 if missing: $XDG_RUNTIME_DIR/kelm, else /tmp/kelm-<uid>.
std::string runtimeDirectory();

}  // namespace kelm::sysobj
