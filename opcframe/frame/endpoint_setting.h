#pragma once
// Where a server's OPC UA endpoint listens: HKEY_CURRENT_USER
// <settings root>\OpcUa, values "Address" (REG_SZ, default 127.0.0.1) and
// "Port" (REG_DWORD, default the server's own port). Registration writes
// the socket unit from it; the endpoint binds to it when systemd did not
// hand over a socket.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Whether an address is acceptable as a setting: not empty, no blanks or
// control characters.
bool plainAddress(const std::string& address);

// The command line's "--port N" and "--address A" (also "--port=N",
// "--address=A") over `base`, and the other arguments left for the frame.
struct EndpointArguments {
  std::optional<EndpointSetting> override;  // nothing when neither is given
  std::vector<std::string> rest;            // argv[0] first
  std::string error;                        // not empty: a bad value
};
EndpointArguments parseEndpointArguments(int argc, const char* const* argv,
                                         const EndpointSetting& base);

}  // namespace kelm::opcframe
