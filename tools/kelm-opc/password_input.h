#pragma once
// Reads a password from a stream: from a terminal without echo, asked
// twice, with the prompts on `prompt`; from a pipe or file one line.
#include <cstdio>
#include <string>

namespace kelm::opcua::cli {

enum class PasswordInput { Read, Mismatch, NoInput };

PasswordInput readPassword(std::FILE* in, std::FILE* prompt, std::string& password);

}  // namespace kelm::opcua::cli
