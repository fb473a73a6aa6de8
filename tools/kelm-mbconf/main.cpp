/*
 * Runs the kelm-mbconf command on the process arguments and standard streams.
 */
#include <iostream>

#include "tools/kelm-mbconf/mbconf_command.h"

int main(int argc, char** argv) {
  return kelm::tools::runKelmMbconf(argc, argv, std::cout, std::cerr);
}
