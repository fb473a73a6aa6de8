/*
 * Runs the users subcommand. It parses and validates the arguments, loads the program's users
 * file, then lists the accounts or looks up one account to add, change or remove, and saves the
 * file. Every refusal returns before the save, so the file is written only after a change has been
 * made. Passwords come only from the input stream through readPassword; they are hashed at once
 * and wiped from memory when they go out of scope.
 */
#include "tools/kelm-opc/users_command.h"

#include <openssl/crypto.h>

#include <optional>
#include <string>
#include <vector>

#include "opcua/users/password_hash.h"
#include "opcua/users/user_store.h"
#include "tools/kelm-opc/password_input.h"

namespace kelm::opcua::cli {

namespace {

// Exit codes: done; refused by the store, the file or the password input; usage error.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr const char* kBadProgram =
    "kelm-opc: \"%s\" is not a program name (letters, digits, '-', '_', '.')\n";
constexpr const char* kBadName =
    "kelm-opc: \"%s\" cannot be a user name (1 to 64 bytes, no blanks, control characters, "
    "':', '/' or '\\')\n";
constexpr const char* kBadRole = "kelm-opc: the role is read or write, not \"%s\"\n";
constexpr const char* kUserExists =
    "kelm-opc: %s already has a user %s (kelm-opc users passwd changes the password)\n";
constexpr const char* kUnknownUser = "kelm-opc: %s has no user %s\n";
constexpr const char* kEmptyPassword = "kelm-opc: the password is empty; nothing changed\n";
constexpr const char* kNoPassword = "kelm-opc: no password on standard input; nothing changed\n";
constexpr const char* kMismatch = "kelm-opc: the two passwords differ; nothing changed\n";
constexpr const char* kHashFailed = "kelm-opc: the password could not be hashed\n";
constexpr const char* kFileError = "kelm-opc: %s\n";
constexpr const char* kNoUsers = "%s has no users (%s)\n";

// Filled by parse. role stays empty when --role is absent, so passwd keeps the current role and
// add falls back to read.
struct Arguments {
  std::string action, program, name;
  std::optional<users::Role> role;
};

// Wipes the password when it goes out of scope.
struct Password {
  std::string text;
  // OPENSSL_cleanse overwrites the bytes in a way the compiler does not optimise away, unlike a
  // plain memset on memory that is about to be freed.
  ~Password() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Prints the general usage line, then the per-action help from the header. It returns the usage
// code so that callers can return it directly.
int usage(std::FILE* err) {
  std::fputs("usage: kelm-opc users ACTION PROGRAM [NAME] [--role read|write]\n", err);
  std::fputs(kUsersUsage, err);
  return kExitUsage;
}

// 0 when the arguments are usable, otherwise the exit code.
int parse(int argc, char** argv, Arguments& a, std::FILE* err) {
  std::vector<std::string> positional;
  // Starts at index 0 because argv has no program name here. --role may appear anywhere, and a
  // later --role overrides an earlier one.
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--role" || arg.rfind("--role=", 0) == 0) {
      std::string value;
      if (arg == "--role") {
        if (i + 1 >= argc) return usage(err);
        value = argv[++i];
      } else {
        // 7 is the length of "--role=", so "--role=write" yields "write".
        value = arg.substr(7);
      }
      a.role = users::roleFromName(value);
      if (!a.role) {
        std::fprintf(err, kBadRole, value.c_str());
        return kExitUsage;
      }
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usage(err);
  a.action = positional[0];
  const bool list = a.action == "list";
  const bool known = list || a.action == "add" || a.action == "passwd" || a.action == "remove";
  // list takes ACTION PROGRAM; the others take ACTION PROGRAM NAME. A password typed as an extra
  // argument therefore breaks the count and ends as a usage error.
  const std::size_t wanted = list ? 2 : 3;
  // --role has no meaning for list or remove and is refused as usage.
  if (!known || positional.size() != wanted || (a.role && (list || a.action == "remove")))
    return usage(err);
  a.program = positional[1];
  if (!list) a.name = positional[2];
  // Names are checked only after the count, so {"add","mbopc"} reports usage rather than a bad
  // name.
  if (!users::validProgramName(a.program)) {
    std::fprintf(err, kBadProgram, a.program.c_str());
    return kExitUsage;
  }
  if (!list && !users::validUserName(a.name)) {
    std::fprintf(err, kBadName, a.name.c_str());
    return kExitUsage;
  }
  return kExitOk;
}

// A new hash from the password on `in`; empty after a message.
std::string newHash(std::FILE* in, std::FILE* err) {
  Password password;
  // Every return below leaves through Password's destructor, so the clear text is wiped on failure
  // as well as on success.
  switch (readPassword(in, err, password.text)) {
    case PasswordInput::NoInput:
      std::fputs(kNoPassword, err);
      return {};
    case PasswordInput::Mismatch:
      std::fputs(kMismatch, err);
      return {};
    case PasswordInput::Read:
      break;
  }
  if (password.text.empty()) {
    std::fputs(kEmptyPassword, err);
    return {};
  }
  std::string hash = users::hashPassword(password.text);
  // An empty hash means hashing failed, which the caller treats like any other refusal.
  if (hash.empty()) std::fputs(kHashFailed, err);
  return hash;
}

}  // namespace

int runUsersCommand(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  Arguments a;
  if (int rc = parse(argc, argv, a, err); rc != kExitOk) return rc;
  users::UserStore store(users::usersFileOf(a.program));
  std::string error;
  // A damaged file fails load and stops every action, list included, with exit 1.
  if (!store.load(error)) {
    std::fprintf(err, kFileError, error.c_str());
    return kExitRefused;
  }
  if (a.action == "list") {
    if (store.users().empty()) std::fprintf(out, kNoUsers, a.program.c_str(), store.path().c_str());
    for (const auto& u : store.users())
      std::fprintf(out, "%s %s\n", u.name.c_str(), users::roleName(u.role));
    return kExitOk;
  }
  // user points into the store's accounts. It is only written through before anything else changes
  // the store.
  users::User* user = store.find(a.name);
  if (a.action == "add" && user != nullptr) {
    std::fprintf(err, kUserExists, a.program.c_str(), a.name.c_str());
    return kExitRefused;
  }
  if (a.action != "add" && user == nullptr) {
    std::fprintf(err, kUnknownUser, a.program.c_str(), a.name.c_str());
    return kExitRefused;
  }
  if (a.action == "remove") {
    store.remove(a.name);
  } else {
    // The password is read only after the account checks pass, so a refused add or passwd reads
    // nothing from in.
    std::string hash = newHash(in, err);
    if (hash.empty()) return kExitRefused;
    // A new account takes --role or else read; an existing one keeps its role unless --role was
    // given.
    if (user == nullptr)
      store.add({a.name, a.role.value_or(users::Role::Read), hash});
    else {
      user->hash = hash;
      if (a.role) user->role = *a.role;
    }
  }
  if (!store.save(error)) {
    std::fprintf(err, kFileError, error.c_str());
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace kelm::opcua::cli
