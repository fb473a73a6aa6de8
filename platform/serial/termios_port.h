#pragma once
// The termios backend: a serial device node (/dev/ttyS*, /dev/ttyUSB*,
// /dev/serial/by-id/*, a pty slave) in raw mode. Waiting is done by poll on
// the descriptor with the remaining time-out.
#include <string>

#include "platform/serial/serial_port.h"

namespace kelm::serial {

// Opens `path` exclusively (an advisory lock every program of the suite
// honours, plus TIOCEXCL), raw 9600 8N1, RTS and DTR low, input flushed,
// low-latency flag set where the driver has it. `name` is what name() reports;
// empty means the path.
OpenResult openTermiosPort(const std::string& path, const std::string& name = {});

}  // namespace kelm::serial
