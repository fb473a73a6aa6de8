/*
 * Passes the arguments after the program name to runCfgCommand and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cfgstudio/cli/cfg_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kelm::cfgstudio::cli::runCfgCommand(args, std::cout, std::cerr);
}
