#pragma once
// The endpoint's budgets, beside "Address" and "Port" under
// HKEY_CURRENT_USER <settings root>\OpcUa (REG_DWORD each):
// "MaxConnections", "MaxSessions", "MaxMonitoredItems" (all sessions
// together), "MaxPendingOutputMB" (responses queued for clients that do
// not read them, all connections together) and "MaxChannelOutputMB" (the
// same for one connection; never below what the largest response takes).
// Missing values, values of another type and values out of range give the
// defaults.
#include <cstddef>

#include "opcframe/frame/server_profile.h"
#include "opcua/server/server.h"
#include "opcua/server/tcp_server.h"

namespace kelm::opcua {

struct EndpointLimits {
  std::size_t maxConnections = 100;
  std::size_t maxSessions = 50;
  std::size_t maxMonitoredItems = 100000;
  std::size_t maxPendingOutputMB = 256;
  std::size_t maxChannelOutputMB = 24;
};

EndpointLimits readEndpointLimits(const opcframe::ServerProfile& profile);

// Puts the limits into the server's settings and the network loop.
void applyEndpointLimits(const EndpointLimits& limits, ServerSettings& settings, TcpServer& tcp);

}  // namespace kelm::opcua
