/*
 * Writes files through a temporary file and a rename, and reads whole files under a size cap;
 * write_all is the loop both the real write and the test hook go through.
 */
#include "mbopc/store/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kelm::mbopc {
namespace {

// Example: "a.xml" gives ".", "/a.xml" gives "/", and "/etc/x/a.xml" gives "/etc/x".
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, std::string_view bytes, const write_call& write_some) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write_some ? write_some(fd, bytes.data() + done, bytes.size() - done)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write counts as a full disk, so the loop cannot spin.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool replace_file(const std::string& path, std::string_view bytes, std::string& reason,
                  const write_call& write_some) {
  std::string temporary = path + ".XXXXXX";
  // mkstemp replaces the six X's in place and creates the file with owner-only permissions, which
  // fchmod then sets.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // Keep the permissions an existing file has; a new one gets the usual.
  struct stat old {};
  fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  const bool written = write_all(fd, bytes, write_some) && ::fsync(fd) == 0;
  // errno is saved before close, which may overwrite it, so the reason names the write or fsync
  // failure.
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  // rename within one folder replaces the old file in a single step, so readers see either the old
  // bytes or the new ones.
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    reason = std::strerror(!written ? write_errno : errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // The new name itself reaches the disk with the folder.
  const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  // A folder that cannot be opened or synced does not fail the call; the file is already in place.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool read_whole_file(const std::string& path, std::string& bytes, std::string& reason,
                     std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = std::strerror(errno);
    return false;
  }
  // The size comes from seeking to the end, and the limit is checked before any memory is
  // reserved.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    reason = "cannot tell the file's size";
    return false;
  }
  if (static_cast<std::size_t>(size) > limit) {
    reason = "the file is too large";
    return false;
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(data.data(), size)) {
    reason = "read error";
    return false;
  }
  bytes = std::move(data);
  return true;
}

}  // namespace kelm::mbopc
