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

// Whether an address only reaches this machine: 127.0.0.0/8, ::1,
// "localhost".
bool isLoopbackAddress(const std::string& address);

// Who may connect and how, beside "Address" and "Port":
//   "SecurityPolicies"     REG_SZ, comma-separated policy names
//                          (default "Basic256Sha256,Aes128_Sha256_RsaOaep,
//                          Aes256_Sha256_RsaPss,None")
//   "SecurityModes"        REG_SZ, "Sign", "SignAndEncrypt" or both
//                          (default both) for the secured policies
//   "AllowNoneOffLoopback" REG_DWORD 1: None stays offered when the
//                          endpoint listens on a network address (default 0)
//   "Anonymous"            REG_DWORD 0 or 1 (default 1 on a loopback
//                          address, 0 otherwise)
//   "AnonymousRole"        REG_SZ "read" or "write" (default "write")
//   "PkiFolder"            REG_SZ, the certificate folder (default
//                          $XDG_CONFIG_HOME/kelm/pki/<program>)
// A value that is missing, of another type or not understood gives the
// default; what was not understood is listed in `problems` for the log.
struct EndpointSecuritySetting {
  std::vector<std::string> policies;  // names as written, checked by the endpoint
  bool signOffered = true;
  bool signAndEncryptOffered = true;
  bool allowNoneOffLoopback = false;
  std::optional<bool> anonymous;  // nothing: on a loopback address only
  bool anonymousMayWrite = true;
  std::string pkiFolder;  // empty: the default folder
  std::vector<std::string> problems;
};

inline constexpr const char* kDefaultSecurityPolicies =
    "Basic256Sha256,Aes128_Sha256_RsaOaep,Aes256_Sha256_RsaPss,None";

EndpointSecuritySetting readEndpointSecuritySetting(const ServerProfile& profile);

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
