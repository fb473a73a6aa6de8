/*
 * Builds the link object for a connection kind; the caller owns the result and opens it later.
 */
#include "servicelink/link_factory.h"

#include <cstdio>

#include "servicelink/tcp_access.h"

namespace kelm::servicelink {

std::unique_ptr<AbstractAccess> makeLink(int kind, std::uint32_t address, std::uint16_t tcpPort,
                                         int portNumber, GlobalModemObject& modem) {
  switch (kind) {
    case kConnectionTcp:
      return std::make_unique<TCPAccess>(address, tcpPort);
    case kConnectionCom:
      return std::make_unique<SerialAccess>(portNumber);
    case kConnectionDial: {
      char name[32];
      // A DIAL link names its port from portNumber, so 3 gives COM3.
      std::snprintf(name, sizeof name, "COM%d", portNumber);
      return std::make_unique<ModemAccess>(name, &modem);
    }
    default:
      return nullptr;
  }
}

}  // namespace kelm::servicelink
