/*
 * Keeps one program's accounts in a text file of NAME:ROLE:HASH lines, together with the name
 * checks and role conversions the format relies on. UserStore::load parses the whole file into
 * users_ and keeps either every line or none. add, remove and find then work on that vector in
 * memory, and save writes all of it back through a temporary file that is renamed over the old
 * one. authenticate combines them on each call: a fresh store, a load, a lookup and a password
 * check.
 */
#include "opcua/users/user_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opcua/users/password_hash.h"

namespace kelm::opcua::users {

namespace {

// Limits user names and program names alike, counted in bytes, so a name in a multi-byte script
// reaches it in fewer characters.
constexpr std::size_t kMaxNameBytes = 64;
// Written first on every save. load skips it again because it starts with '#'.
constexpr std::string_view kHeader =
    "# OPC UA user accounts: NAME:ROLE:HASH (kelm-opc users ...)\n";

// XDG_CONFIG_HOME is used when it is set and not empty, then $HOME/.config, and ./.config when
// neither is set.
std::string configHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config";
}

// "/cfg/kelm/users/unit.users" gives "/cfg/kelm/users". A path without '/' gives ".".
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Creates each prefix in turn. For "/a/b" the search starts after position 0, so it tries "/a" and
// then "/a/b" and never the root. For "." it tries only "." and gets EEXIST. New folders get mode
// 0700, and folders that already exist keep their own mode.
bool makeFolders(const std::string& folder, std::string& error) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    partial = folder.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the folder " + partial + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Loops over short writes and retries EINTR. A zero or negative return gives false, and on -1
// write leaves its errno for save to report.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<Role> roleFromName(std::string_view name) {
  if (name == "read") return Role::Read;
  if (name == "write") return Role::Write;
  return std::nullopt;
}

// Any value other than Write is written as "read".
const char* roleName(Role role) {
  return role == Role::Write ? "write" : "read";
}

// Only bytes up to and including space, DEL and the three separators are refused. Bytes from 0x80
// upward pass, so UTF-8 names are accepted without being checked as UTF-8.
bool validUserName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char ch : name)
    if (auto c = static_cast<unsigned char>(ch);
        c <= 0x20 || c == 0x7f || c == ':' || c == '/' || c == '\\')
      return false;
  return true;
}

// ASCII only and no leading '.', so names such as "..", ".hidden" and "a/b" cannot escape or hide
// in the users folder.
bool validProgramName(std::string_view program) {
  if (program.empty() || program.size() > kMaxNameBytes || program.front() == '.') return false;
  return std::all_of(program.begin(), program.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

// The program name is used as given. validProgramName is the check that keeps it a single file
// name.
std::string usersFileOf(std::string_view program) {
  return configHome() + "/kelm/users/" + std::string(program) + ".users";
}

// Clearing first means every failed return leaves the store empty.
bool UserStore::load(std::string& error) {
  users_.clear();
  std::ifstream in(path_);
  // A missing file, confirmed by exists() without an error, counts as an empty store. Any other
  // open failure, such as a permission error, is reported.
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec) && !ec) return true;
    error = "cannot read " + path_;
    return false;
  }
  std::string line;
  // number counts blank and '#' lines too, so a message names the line as an editor shows it.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line.front() == '#') continue;
    auto first = line.find(':');
    // The hash is everything after the second colon and may itself contain colons. A line with
    // fewer than two colons is refused.
    auto second = first == std::string::npos ? first : line.find(':', first + 1);
    std::string problem;
    User user;
    if (second == std::string::npos) {
      problem = "not NAME:ROLE:HASH";
    } else {
      user.name = line.substr(0, first);
      auto role = roleFromName(std::string_view(line).substr(first + 1, second - first - 1));
      user.hash = line.substr(second + 1);
      // The order of the checks picks the message. For example, ":read:<hash>" reports a bad user
      // name although its role is valid. The duplicate check sees only the earlier lines already
      // pushed.
      if (!validUserName(user.name))
        problem = "bad user name";
      else if (!role)
        problem = "the role is neither read nor write";
      else if (!wellFormedHash(user.hash))
        problem = "damaged password hash";
      else if (find(user.name) != nullptr)
        problem = "user " + user.name + " appears twice";
      else
        user.role = *role;
    }
    // One bad line also discards every good line read before it.
    if (!problem.empty()) {
      users_.clear();
      error = path_ + " line " + std::to_string(number) + ": " + problem;
      return false;
    }
    users_.push_back(std::move(user));
  }
  // bad() separates a read error from the normal end of the file, which sets only eof and fail.
  if (in.bad()) {
    users_.clear();
    error = "cannot read " + path_;
    return false;
  }
  return true;
}

// The whole text is built before anything on disk is touched.
bool UserStore::save(std::string& error) const {
  const std::string folder = folderOf(path_);
  if (!makeFolders(folder, error)) return false;
  std::ostringstream text;
  text << kHeader;
  for (const auto& u : users_) text << u.name << ':' << roleName(u.role) << ':' << u.hash << '\n';
  // The temporary file sits in the same folder, so rename replaces the old file in one step.
  std::string temporary = path_ + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());  // created with mode 0600
  if (fd < 0) {
    error = "cannot write in " + folder + ": " + std::strerror(errno);
    return false;
  }
  // fsync runs before the rename, so the new name only ever points at contents already flushed to
  // disk.
  bool written = writeAll(fd, text.str()) && ::fsync(fd) == 0;
  // Taken before close, which could overwrite errno.
  int savedErrno = errno;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    // When the write and close succeeded, the failure came from rename, so its errno is the one
    // reported. In every failure case the temporary file is unlinked and the old file stays as it
    // was.
    if (written) savedErrno = errno;
    ::unlink(temporary.c_str());
    error = "cannot write " + path_ + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

// Pointers returned by either find stay valid only until the next add or remove changes the
// vector.
const User* UserStore::find(std::string_view name) const {
  for (const auto& u : users_)
    if (u.name == name) return &u;
  return nullptr;
}

User* UserStore::find(std::string_view name) {
  for (auto& u : users_)
    if (u.name == name) return &u;
  return nullptr;
}

// Checks only that the name is new. The name and hash are not validated here.
bool UserStore::add(User user) {
  if (find(user.name) != nullptr) return false;
  users_.push_back(std::move(user));
  return true;
}

bool UserStore::remove(std::string_view name) {
  auto it =
      std::find_if(users_.begin(), users_.end(), [&](const User& u) { return u.name == name; });
  if (it == users_.end()) return false;
  users_.erase(it);
  return true;
}

// The file is re-read on every call. A load error leaves user null, so a damaged file and an
// unknown name take the same path, and error keeps load's message.
std::optional<Role> authenticate(const std::string& path, std::string_view name,
                                 std::string_view password, std::string& error) {
  UserStore store(path);
  error.clear();
  const User* user = store.load(error) ? store.find(name) : nullptr;
  if (user == nullptr) {
    spendVerificationWork(password);
    return std::nullopt;
  }
  if (!verifyPassword(password, user->hash)) return std::nullopt;
  return user->role;
}

}  // namespace kelm::opcua::users
