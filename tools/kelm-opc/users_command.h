#pragma once
// kelm-opc users: the user accounts of a server program's OPC UA endpoint.
// Passwords are read from `in` (without echo and twice when it is a
// terminal, one line otherwise), never taken from the command line.
#include <cstdio>

namespace kelm::opcua::cli {

inline constexpr const char* kUsersUsage =
    "  users add PROGRAM NAME [--role read|write]\n"
    "                                   add an account (default role: read); the password\n"
    "                                   is read from standard input\n"
    "  users passwd PROGRAM NAME [--role read|write]\n"
    "                                   set a new password (and the role when given)\n"
    "  users remove PROGRAM NAME        remove an account\n"
    "  users list PROGRAM               print the accounts and their roles\n"
    "PROGRAM: rs485opc, mbopc, rs232opc (accounts in $XDG_CONFIG_HOME/kelm/users/)\n";

// argv[0] is "add", "passwd", "remove" or "list". Exit codes: 0 done,
// 1 refused (unknown or existing user, empty password, unusable file),
// 2 usage error.
int runUsersCommand(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace kelm::opcua::cli
