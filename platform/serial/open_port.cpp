/*
 * Resolves a port name through the port map, then opens the resolved device either as an
 * in-process simulator or as a termios port, which still reports the name the caller gave rather
 * than the device it resolved to.
 */
#include "platform/serial/open_port.h"

#include "platform/serial/sim_device.h"
#include "platform/serial/termios_port.h"

namespace kelm::serial {

OpenResult openPort(std::string_view name, PortMapStore& store) {
  const std::string device = resolvePortName(name, store);
  OpenResult r;
  if (parseSimName(device))
    r = openSimulator(device, std::string(name));
  else
    r = openTermiosPort(device, std::string(name));
  return r;
}

OpenResult openPort(std::string_view name) {
  return openPort(name, portMapStore());
}

}  // namespace kelm::serial
