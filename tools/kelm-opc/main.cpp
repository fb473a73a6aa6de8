/*
 * Entry point that runs kelm-opc on the process's standard output and error streams.
 */
#include <cstdio>

#include "tools/kelm-opc/command.h"

int main(int argc, char** argv) {
  return kelm::opcua::cli::runKelmOpc(argc, argv, stdout, stderr);
}
