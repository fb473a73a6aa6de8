#pragma once
// Where a server's OPC UA endpoint listens: HKEY_CURRENT_USER
// <settings root>\OpcUa, values "Address" (REG_SZ, default 127.0.0.1) and
// "Port" (REG_DWORD, default the server's own port). Registration writes
// the socket unit from it; the endpoint binds to it when systemd did not
// hand over a socket.
#include <cstdint>
#include <string>

#include "opcframe/frame/server_profile.h"

namespace kelm::opcframe {

struct EndpointSetting {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
};

inline constexpr const char* kEndpointKey = "OpcUa";

// Values that are missing, of another type, or out of range (port 0 or
// above 65535, an address with blanks or control characters) give the
// defaults.
EndpointSetting readEndpointSetting(const ServerProfile& profile);

}  // namespace kelm::opcframe
