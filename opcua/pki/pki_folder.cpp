/*
 * Finds a program's PKI root from the environment, creates its folder layout with the private-key
 * folder limited to its owner, and supplies the whole-file read and the atomic write that the
 * store and the peer check build on. Writes go to a temporary file that is renamed over the
 * target, so a reader of any of these folders sees either the old file or the new one.
 */
#include "opcua/pki/pki_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/sysobj/file_name.h"

namespace kelm::opcua::pki {

namespace {

constexpr std::size_t kMaxProgramName = 64;
constexpr mode_t kPrivateFolderMode = 0700;

std::string systemError(const std::string& what, const std::filesystem::path& where, int code) {
  return what + " " + where.string() + ": " + std::strerror(code);
}

}  // namespace

bool PkiFolder::prepare(std::string& error) const {
  for (const auto& folder : {ownCerts(), ownPrivate(), trustedCerts(), trustedCrl(),
                             rejectedCerts(), issuersCerts(), issuersCrl()}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      error = "cannot create " + folder.string() + ": " + ec.message();
      return false;
    }
  }
  // This runs on every call because create_directories gives new folders the umask's mode and
  // leaves an existing folder's mode as it was.
  if (::chmod(ownPrivate().c_str(), kPrivateFolderMode) != 0) {
    error = systemError("cannot restrict", ownPrivate(), errno);
    return false;
  }
  return true;
}

bool isPlainProgramName(std::string_view program) {
  return !program.empty() && program.size() <= kMaxProgramName && program.front() != '-' &&
         sysobj::safeFileName(program, "") == program;
}

PkiFolder pkiFolderOf(std::string_view program) {
  std::filesystem::path config;
  // An XDG_CONFIG_HOME that is set but empty counts as unset. With no HOME either, the root is
  // ./.config relative to the working directory. Example: HOME=/home/op and program scada give
  // /home/op/.config/kelm/pki/scada.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    config = std::filesystem::path(home && *home ? home : ".") / ".config";
  }
  return PkiFolder{config / "kelm" / "pki" / std::string(program)};
}

bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = systemError("cannot open", file, errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + file.string();
    return false;
  }
  bytes = std::move(all).str();
  return true;
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                         std::string& error) {
  std::string temporary = file.string() + ".XXXXXX";
  // The temporary file sits beside the target so the rename stays within one file system.
  int fd = ::mkstemp(temporary.data());  // made with mode 0600
  if (fd < 0) {
    error = systemError("cannot create a file in", file.parent_path(), errno);
    return false;
  }
  bool written = ::fchmod(fd, mode) == 0;
  for (std::string_view rest = bytes; written && !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure so the loop cannot spin; a partial write only
    // shortens rest.
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  written = written && ::fsync(fd) == 0;
  int code = errno;
  // close runs even after a failed write, so the descriptor is not left open; if written came
  // first, && would skip the close.
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
  if (code == 0) code = errno;
  ::unlink(temporary.c_str());
  error = systemError("cannot write", file, code);
  return false;
}

}  // namespace kelm::opcua::pki
