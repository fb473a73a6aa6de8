#include "opcframe/frame/program_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "opcframe/frame/tests/frame_fixture.h"
#include "platform/registry/registry.h"

namespace kelm::opcframe {
namespace {

TEST(ProgramEnvironment, UnitsListenWhereTheServerWillAndRunThisProgram) {
  const ServerProfile profile =
      testing::profileWithoutSettings("environment", "environmenttest", 4843);
  RegistryClassStore classes;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  struct Case {
    const char* stored;  // address stored with port 4900; nullptr: no setting
    std::optional<EndpointSetting> override;
    const char* wantAddress;
    std::uint16_t wantPort;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, "127.0.0.1", 4843},
      {"0.0.0.0", std::nullopt, "0.0.0.0", 4900},
      {"0.0.0.0", EndpointSetting{"10.0.0.5", 5000}, "10.0.0.5", 5000},
  };
  for (const Case& c : cases) {
    if (c.stored != nullptr) {
      registry::RegKey key;
      ASSERT_EQ(key.open(registry::Hive::CurrentUser, "Software\\Kelm\\environmenttest\\OpcUa",
                         registry::Access::Full, registry::OpenMode::Create),
                registry::Status::Success);
      key.writeDword("Port", 4900);
      key.writeString("Address", c.stored);
    }
    const FrameEnvironment environment =
        programEnvironment(profile, classes, c.override, "not-this-program");
    EXPECT_EQ(environment.programPath, self);
    EXPECT_EQ(environment.registration.store, &classes);
    EXPECT_EQ(environment.registration.units.baseName, "kelm-kelmtest-environment");
    EXPECT_EQ(environment.registration.units.listenAddress, c.wantAddress) << c.wantAddress;
    EXPECT_EQ(environment.registration.units.port, c.wantPort) << c.wantAddress;
  }
}

}  // namespace
}  // namespace kelm::opcframe
