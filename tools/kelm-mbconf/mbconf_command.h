#pragma once
// The kelm-mbconf command: moves the Modbus server's configuration between
// the registry and configuration files (".mbc", XML) and shows it.
#include <iosfwd>

namespace kelm::tools {

// Runs one command; argv[0] is the program name. Returns the exit code:
// 0 done, 1 failed (nothing changed), 2 bad usage.
int runKelmMbconf(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace kelm::tools
