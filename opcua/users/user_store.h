#pragma once
// The user accounts of one program's OPC UA endpoint: a text file
// $XDG_CONFIG_HOME/kelm/users/<program>.users (or ~/.config/...), readable
// by its owner only, one account a line: "NAME:ROLE:HASH" with ROLE "read"
// or "write" and HASH a password hash (password_hash.h). Lines starting
// with '#' are comments. Changes are written to a temporary file that then
// replaces the old one, so a failed write leaves the accounts as they were.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::opcua::users {

enum class Role { Read, Write };

// "read" / "write"; nothing for anything else.
std::optional<Role> roleFromName(std::string_view name);
const char* roleName(Role role);

struct User {
  std::string name;
  Role role = Role::Read;
  std::string hash;
};

// 1 to 64 bytes of UTF-8 without blanks, control characters, ':' , '/' or
// '\\': what fits a line of the file and a log line without quoting.
bool validUserName(std::string_view name);
// A program name usable as a file name: letters, digits, '-', '_', '.'
// (not starting with '.').
bool validProgramName(std::string_view program);

// The file of `program`'s accounts.
std::string usersFileOf(std::string_view program);

class UserStore {
 public:
  explicit UserStore(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing file is an empty store. False with a message
  // naming the file and the line when the file cannot be read or a line
  // is damaged (the store is then empty and must not be saved).
  bool load(std::string& error);
  // Writes every account (temporary file, mode 0600, then rename); the
  // folder is made (mode 0700) when missing. False with a message.
  bool save(std::string& error) const;

  const std::vector<User>& users() const { return users_; }
  const User* find(std::string_view name) const;
  // False when the name is taken.
  bool add(User user);
  // False when there is no such user.
  bool remove(std::string_view name);
  User* find(std::string_view name);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<User> users_;
};

// Checks a user name and password against the accounts in `path`; the
// role on success. The same work is spent for an unknown name. `error`
// tells why the file could not be used (empty when it could).
std::optional<Role> authenticate(const std::string& path, std::string_view name,
                                 std::string_view password, std::string& error);

}  // namespace kelm::opcua::users
