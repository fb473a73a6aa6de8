#pragma once
// The kelm-ports command: shows the present serial ports, the COM port map
// and the adapters nobody has mapped yet, and edits the map.
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/serial/port_map.h"

namespace kelm::tools {

struct PortsCommandContext {
  serial::PortMapStore& store;
  serial::DeviceRoots roots;
  // Where "publish" writes the present-ports list.
  bool publishToUserHive = false;
};

// Runs one command line (args without the program name); returns the exit
// code: 0 done, 1 failed, 2 usage error.
int runPortsCommand(const std::vector<std::string>& args, PortsCommandContext& context,
                    std::ostream& out, std::ostream& err);

}  // namespace kelm::tools
