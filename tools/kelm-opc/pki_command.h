#pragma once
// kelm-opc pki: the certificates of a program's PKI folder — list them,
// trust or reject a peer's certificate, show the program's own.
#include <cstdio>
#include <string>
#include <vector>

namespace kelm::opcua::cli {

extern const char* const kPkiUsage;

// `args` after "pki". Exit codes: 0 done, 2 usage error (also a PROGRAM that
// is not a plain name), 3 the operation failed.
int runPkiCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace kelm::opcua::cli
