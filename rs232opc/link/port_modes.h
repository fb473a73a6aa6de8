#pragma once
// The line settings each instrument family needs on the adapter's port, and
// the label its failure is reported with.
#include <optional>

#include "platform/serial/serial_port.h"

namespace kelm::rs232 {

struct PortMode {
  serial::LineSettings line;
  const char* failureLabel;
};

// The mode of a channel type with its speed index; nothing for a type that
// leaves the port as it is. A speed index outside the type's list counts
// as its first entry.
std::optional<PortMode> portModeOf(int type, int speedIndex);

// The settings the port is opened with.
serial::LineSettings openingLine();

}  // namespace kelm::rs232
