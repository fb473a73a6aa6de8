// The endpoint started on a network address: anonymous clients are refused
// by default, and a switch that keeps SecurityPolicy None offered there is
// written to the server's log at every start.
#include <gtest/gtest.h>

#include "opcua/client/ua_client.h"
#include "opcua/encoding/status.h"
#include "opcua/endpoint/ua_endpoint.h"
#include "opcua/tests/toolkit_fixture.h"
#include "platform/registry/registry.h"
#include "tests/support/file_text.h"

namespace kelm::opcua {
namespace {

std::string logText(const std::string& name) {
  return kelm::testing::fileText(std::string(std::getenv("XDG_STATE_HOME")) + "/kelm/" + name +
                                 ".log");
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(EndpointExposure, OnANetworkAddressAnonymousIsRefusedAndNoneIsLogged) {
  opcframe::ServerProfile profile;
  profile.programName = "exposure-test";
  profile.settingsKey = "Software\\Kelm\\exposure-test";
  profile.logName = "EXPOSURE-TEST";
  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser, profile.settingsKey + "\\OpcUa",
                     registry::Access::Full, registry::OpenMode::Create),
            registry::Status::Success);
  ASSERT_EQ(key.writeDword("AllowNoneOffLoopback", 1), registry::Status::Success);
  const std::string warning = "OPC UA: WARNING: SecurityPolicy None is offered on 0.0.0.0";

  for (int start = 1; start <= 2; ++start) {
    auto kit = testing::makeToolkit();  // a toolkit ends with its last client
    UaEndpoint endpoint;
    ASSERT_TRUE(endpoint.start(*kit->factory, profile, std::nullopt,
                               opcframe::EndpointSetting{"0.0.0.0", 0}))
        << endpoint.error();
    EXPECT_EQ(count(logText(profile.logName), warning), static_cast<std::size_t>(start));
    client::UaClient c;
    EXPECT_EQ(c.connect("opc.tcp://127.0.0.1:" + std::to_string(endpoint.port())),
              status::BadIdentityTokenInvalid)
        << c.error();
    c.disconnect();
    endpoint.stop();
  }

  // Back on loopback, nothing to warn about and anonymous clients work.
  key.writeDword("AllowNoneOffLoopback", 0);
  auto kit = testing::makeToolkit();
  UaEndpoint local;
  ASSERT_TRUE(
      local.start(*kit->factory, profile, std::nullopt, opcframe::EndpointSetting{"127.0.0.1", 0}));
  client::UaClient c;
  EXPECT_EQ(c.connect("opc.tcp://127.0.0.1:" + std::to_string(local.port())), status::Good)
      << c.error();
  c.disconnect();
  local.stop();
  EXPECT_EQ(count(logText(profile.logName), warning), 2u);
}

}  // namespace
}  // namespace kelm::opcua
