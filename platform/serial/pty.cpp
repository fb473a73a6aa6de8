/*
 * Creates and owns a pseudo-terminal pair for simulators. It opens the master, unlocks and opens
 * the slave, makes the slave raw, and can publish a fixed symlink to the slave. A move hands over
 * both descriptors and leaves -1 in the source. Closing releases both descriptors but leaves the
 * link in place.
 */
#include "platform/serial/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/serial/linux_line.h"

namespace kelm::serial {

std::optional<Pty> Pty::create(const std::string& linkPath, int* error) {
  auto failWith = [&](int e) -> std::optional<Pty> {
    if (error) *error = e;
    return std::nullopt;
  };
  // On every failure return this local Pty is destroyed, and its destructor closes whatever
  // descriptors were already opened.
  Pty pty;
  pty.master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master_ < 0) return failWith(errno);
  if (::grantpt(pty.master_) != 0 || ::unlockpt(pty.master_) != 0) return failWith(errno);
  char name[128] = {};
  // ptsname_r writes the slave name into the caller's buffer instead of a shared static one.
  if (::ptsname_r(pty.master_, name, sizeof name) != 0) return failWith(errno);
  pty.slavePath_ = name;
  pty.slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave_ < 0) return failWith(errno);
  // The slave starts cooked with echo; make it raw before anyone writes.
  if (int e = detail::setRawMode(pty.slave_)) return failWith(e);
  if (!linkPath.empty()) {
    // The link is made under a temporary name and then renamed over linkPath; rename replaces an
    // existing link in one step, so an opener never finds linkPath missing.
    const std::string temporary = linkPath + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(name, temporary.c_str()) != 0) return failWith(errno);
    if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
      const int e = errno;
      ::unlink(temporary.c_str());
      return failWith(e);
    }
    pty.linkPath_ = linkPath;
  }
  return pty;
}

Pty::Pty(Pty&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      slavePath_(std::move(other.slavePath_)),
      linkPath_(std::move(other.linkPath_)) {}

Pty& Pty::operator=(Pty&& other) noexcept {
  // Without this check, a self-move would close the descriptors it is about to keep.
  if (this != &other) {
    release();
    master_ = std::exchange(other.master_, -1);
    slave_ = std::exchange(other.slave_, -1);
    slavePath_ = std::move(other.slavePath_);
    linkPath_ = std::move(other.linkPath_);
  }
  return *this;
}

Pty::~Pty() {
  release();
}

void Pty::closeMaster() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  // Resetting to -1 makes later calls and the destructor skip the close.
  slave_ = -1;
  master_ = -1;
}

void Pty::release() {
  closeMaster();
}

}  // namespace kelm::serial
