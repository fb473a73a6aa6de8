/*
 * Reads five endpoint budgets from the registry key of a server profile and copies them into the
 * server's settings and the TCP server. readEndpointLimits starts from the struct defaults and
 * overwrites a field only when its value reads and lies in range; applyEndpointLimits then turns
 * the two megabyte budgets into bytes.
 */
#include "opcua/endpoint/endpoint_limits.h"

#include <string>

#include "opcframe/frame/endpoint_setting.h"
#include "platform/registry/registry.h"

namespace kelm::opcua {

namespace {

void readValue(const registry::RegKey& key, const char* name, std::uint32_t low, std::uint32_t high,
               std::size_t& out) {
  // Both bounds are inclusive, so with low 1 a stored 0 keeps the default, just as a missing value
  // or a failed read does.
  if (const auto v = key.readDword(name); v && *v >= low && *v <= high) out = *v;
}

}  // namespace

EndpointLimits readEndpointLimits(const opcframe::ServerProfile& profile) {
  EndpointLimits limits;
  registry::RegKey key;
  // When the key cannot be opened for reading, every default stands.
  if (key.open(registry::Hive::CurrentUser, profile.settingsKey + "\\" + opcframe::kEndpointKey,
               registry::Access::Read) != registry::Status::Success)
    return limits;
  readValue(key, "MaxConnections", 1, 10000, limits.maxConnections);
  readValue(key, "MaxSessions", 1, 10000, limits.maxSessions);
  readValue(key, "MaxMonitoredItems", 1, 10000000, limits.maxMonitoredItems);
  readValue(key, "MaxPendingOutputMB", 1, 65536, limits.maxPendingOutputMB);
  readValue(key, "MaxChannelOutputMB", 1, 65536, limits.maxChannelOutputMB);
  return limits;
}

void applyEndpointLimits(const EndpointLimits& limits, ServerSettings& settings, TcpServer& tcp) {
  tcp.maxConnections = limits.maxConnections;
  settings.maxSessions = limits.maxSessions;
  settings.maxMonitoredItems = limits.maxMonitoredItems;
  // Shifting by 20 multiplies by 1048576, so the default 256 becomes 268435456 bytes.
  settings.maxPendingOutput = limits.maxPendingOutputMB << 20;
  settings.channel.maxPendingOutput = limits.maxChannelOutputMB << 20;
}

}  // namespace kelm::opcua
