/*
 * Runs kelm-ports: the arguments after argv[0] and the serial port map store go to runPortsCommand
 * with the standard streams.
 */
#include <iostream>
#include <string>
#include <vector>

#include "platform/serial/port_map.h"
#include "tools/kelm-ports/ports_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kelm::tools::PortsCommandContext context{kelm::serial::portMapStore(), {}};
  return kelm::tools::runPortsCommand(args, context, std::cout, std::cerr);
}
