/*
 * Picks line settings and a failure label from the channel type's family. openingLine gives the
 * fixed settings used when the port is opened.
 */
#include "rs232opc/link/port_modes.h"

#include "rs232opc/channels/channel_types.h"

namespace kelm::rs232 {

using serial::Parity;
using serial::StopBits;

std::optional<PortMode> portModeOf(int type, int speedIndex) {
  const ChannelType* t = channelType(type);
  if (!t) return std::nullopt;
  // A speed index outside the type's list falls back to index 0, and to 0 baud if even that is
  // missing.
  const unsigned speedRate = speedBaud(type, speedIndex).value_or(speedBaud(type, 0).value_or(0));
  switch (t->family) {
    case Family::Dv123:
      return PortMode{{speedRate, 8, Parity::Even, StopBits::One}, "SetCommState-dv123"};
    case Family::Multi:
      if (hasSecondRequest(type))
        return PortMode{{speedRate, 8, Parity::Even, StopBits::Two}, "SetCommState-dv117"};
      return PortMode{{9600, 8, Parity::Even, StopBits::Two}, "SetCommState-dv305"};
    case Family::Dv306:
      return PortMode{{1200, 8, Parity::None, StopBits::One}, "SetCommState-dv306"};
    case Family::None:
      break;
  }
  return std::nullopt;
}

serial::LineSettings openingLine() {
  return {9600, 8, Parity::Even, StopBits::Two};
}

}  // namespace kelm::rs232
