#pragma once
// Opening a port by any name the programs use.
#include <string_view>

#include "platform/serial/port_map.h"
#include "platform/serial/serial_port.h"

namespace kelm::serial {

// "COMn" and "\\.\COMn" go through the port map; "sim:<kind>?<options>"
// opens an in-process simulator; anything else is a device path for the
// termios backend. The port reports `name` as its name.
OpenResult openPort(std::string_view name, PortMapStore& store);
OpenResult openPort(std::string_view name);

}  // namespace kelm::serial
