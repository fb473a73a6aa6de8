#pragma once
// Creates the link a connection kind asks for.
#include <cstdint>
#include <memory>

#include "servicelink/access.h"
#include "servicelink/serial_access.h"

namespace kelm::servicelink {

enum ConnectionKind : int {
  kConnectionNone = 0,
  kConnectionTcp = 1,
  kConnectionCom = 2,
  kConnectionDial = 3
};

// TCP: `address` (network order) on `tcpPort` (the controller's 1200
// unless told otherwise); COM: the port numbered `portNumber`; DIAL: the
// modem line on that port, through `modem`. Nothing for any other kind.
std::unique_ptr<AbstractAccess> makeLink(int kind, std::uint32_t address, std::uint16_t tcpPort,
                                         int portNumber, GlobalModemObject& modem);

}  // namespace kelm::servicelink
