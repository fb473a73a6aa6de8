#pragma once
// The kelmreg command: query, add, delete, export and import registry keys
// with the verbs and switches of Windows' reg.exe.
#include <iosfwd>

namespace kelm::tools {

// Runs one command; argv[0] is the program name. Questions (overwrite,
// delete) are asked on in only when interactive, otherwise the command
// refuses unless /f (or /y for export) was given. Returns the exit code:
// 0 done, 1 failed.
int runKelmreg(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
               bool interactive);

}  // namespace kelm::tools
