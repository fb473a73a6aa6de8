// The endpoint's budgets from the registry: defaults, values in range, and
// values out of range or of the wrong type ignored.
#include <gtest/gtest.h>

#include "opcua/endpoint/endpoint_limits.h"
#include "platform/registry/registry.h"

namespace kelm::opcua {
namespace {

TEST(EndpointLimits, ReadBesideAddressAndPortWithSaneDefaults) {
  opcframe::ServerProfile profile;
  profile.settingsKey = "Software\\Kelm\\limitstest";
  registry::RegKey kelm;
  if (kelm.open(registry::Hive::CurrentUser, "Software\\Kelm", registry::Access::Full) ==
      registry::Status::Success)
    kelm.deleteTree("limitstest");  // left by an earlier run
  EndpointLimits defaults = readEndpointLimits(profile);
  EXPECT_EQ(defaults.maxConnections, 100u);
  EXPECT_EQ(defaults.maxSessions, 50u);
  EXPECT_EQ(defaults.maxMonitoredItems, 100000u);
  EXPECT_EQ(defaults.maxPendingOutputMB, 256u);
  EXPECT_EQ(defaults.maxChannelOutputMB, 24u);

  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser, "Software\\Kelm\\limitstest\\OpcUa",
                     registry::Access::Full, registry::OpenMode::Create),
            registry::Status::Success);
  key.writeDword("MaxConnections", 20);
  key.writeDword("MaxSessions", 0);              // out of range: default
  key.writeString("MaxMonitoredItems", "5000");  // wrong type: default
  key.writeDword("MaxPendingOutputMB", 64);
  key.writeDword("MaxChannelOutputMB", 8);
  EndpointLimits read = readEndpointLimits(profile);
  EXPECT_EQ(read.maxConnections, 20u);
  EXPECT_EQ(read.maxSessions, 50u);
  EXPECT_EQ(read.maxMonitoredItems, 100000u);
  EXPECT_EQ(read.maxPendingOutputMB, 64u);
  EXPECT_EQ(read.maxChannelOutputMB, 8u);

  ServerSettings settings;
  TcpServer tcp;
  applyEndpointLimits(read, settings, tcp);
  EXPECT_EQ(tcp.maxConnections, 20u);
  EXPECT_EQ(settings.maxPendingOutput, std::size_t{64} << 20);
  EXPECT_EQ(settings.channel.maxPendingOutput, std::size_t{8} << 20);
}

}  // namespace
}  // namespace kelm::opcua
