/*
 * Reads a whole PC file into memory for a file write: readSourceFile opens the path and checks
 * that it is a regular file, then readAll drains any read(2)-style function into the buffer.
 */
#include "servicelink/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kelm::servicelink {

bool readAll(const ReadFunction& read, Bytes& out) {
  out.clear();
  std::array<std::uint8_t, 65536> piece{};
  for (;;) {
    const long n = read(piece.data(), piece.size());
    if (n == 0) return true;
    if (n < 0) {
      // An interrupted read is retried; any other failure empties the buffer, so part of a file is
      // never handed back as content.
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    out.insert(out.end(), piece.begin(), piece.begin() + n);
  }
}

bool readSourceFile(const std::filesystem::path& path, Bytes& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    ok = readAll([fd](std::uint8_t* buffer,
                      std::size_t n) { return static_cast<long>(::read(fd, buffer, n)); },
                 out);
  }
  ::close(fd);
  return ok;
}

}  // namespace kelm::servicelink
