/*
 * Reports a port as available only when it opens with a port object, then closes it again at once.
 */
#include "rs485opc/ui/config_port_probe.h"

#include "platform/serial/open_port.h"

namespace kelm::rs485 {

bool portOpensExclusively(int number) {
  serial::OpenResult opened = serial::openPort(serial::comName(number));
  if (opened.status != serial::Status::Ok || !opened.port) return false;
  opened.port->close();
  return true;
}

}  // namespace kelm::rs485
