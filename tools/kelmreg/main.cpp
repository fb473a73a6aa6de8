/*
 * Runs kelmreg on the standard streams, asking questions only when stdin is a terminal.
 */
#include <unistd.h>

#include <iostream>

#include "tools/kelmreg/kelmreg.h"

int main(int argc, char** argv) {
  return kelm::tools::runKelmreg(argc, argv, std::cin, std::cout, std::cerr,
                                 isatty(STDIN_FILENO) != 0);
}
