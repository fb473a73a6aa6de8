/*
 * Covers three start-up steps. programEnvironment combines the profile, the class store and an
 * optional endpoint override into the executable path and the unit names and endpoint to register.
 * serverEndpointArguments parses argv and reports a bad value on stderr under the program name.
 * frameCommandLine drops the program name and, when asked, the --trace switch.
 */
#include "opcframe/frame/program_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "opcframe/frame/tests/frame_fixture.h"
#include "platform/registry/registry.h"

namespace kelm::opcframe {
namespace {

TEST(ProgramEnvironment, UnitsListenWhereTheServerWillAndRunThisProgram) {
  const ServerProfile profile =
      testing::profileWithoutSettings("environment", "environmenttest", 4843);
  RegistryClassStore classes;
  // The path passed as the last argument below does not set programPath, which must equal the
  // resolved /proc/self/exe.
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
    // The unit base name is "kelm-" followed by the profile's programName, here
    // kelmtest-environment.
    EXPECT_EQ(environment.registration.units.baseName, "kelm-kelmtest-environment");
    EXPECT_EQ(environment.registration.units.listenAddress, c.wantAddress) << c.wantAddress;
    EXPECT_EQ(environment.registration.units.port, c.wantPort) << c.wantAddress;
  }
}

TEST(ProgramEnvironment, EndpointArgumentsOverTheStoredSettingAndBadOnesReported) {
  const ServerProfile profile = testing::profileWithoutSettings("arguments", "argumentstest", 4842);
  struct Case {
    std::vector<const char*> argv;
    const char* wantAddress;  // nullptr: no override
    std::uint16_t wantPort;
    bool bad;
  };
  const Case cases[] = {
      {{"mbopc", "-Embedding"}, nullptr, 0, false},
      {{"mbopc", "--port", "4900", "-Embedding"}, "127.0.0.1", 4900, false},
      {{"mbopc", "--address", "0.0.0.0"}, "0.0.0.0", 4842, false},
      {{"mbopc", "--port", "x"}, nullptr, 0, true},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const EndpointArguments arguments =
        serverEndpointArguments(profile, static_cast<int>(c.argv.size()), c.argv.data());
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(arguments.error.empty(), !c.bad) << c.argv.back();
    EXPECT_EQ(reported.empty(), !c.bad) << reported;
    if (c.bad) {
      // The report is the programName, a colon and a blank, then the same text returned in
      // arguments.error.
      EXPECT_EQ(reported, "kelmtest-arguments: " + arguments.error + "\n");
    }
    EXPECT_EQ(arguments.override.has_value(), c.wantAddress != nullptr) << c.argv.back();
    if (arguments.override && c.wantAddress != nullptr) {
      EXPECT_EQ(arguments.override->address, c.wantAddress);
      EXPECT_EQ(arguments.override->port, c.wantPort);
    }
  }
}

TEST(ProgramEnvironment, TheTraceSwitchIsTakenOutOfWhatTheFrameGets) {
  struct Case {
    std::vector<std::string> arguments;  // the program's name first
    bool askTrace;                       // false: the program has no trace switch
    const char* wantLine;
    bool wantTrace;
  };
  // --trace is removed wherever it stands and sets the flag. Without a flag pointer it passes
  // through untouched. A program name alone yields an empty line.
  const Case cases[] = {
      {{"server", "-Embedding", "--trace"}, true, "-Embedding", true},
      {{"server", "--trace", "/r"}, true, "/r", true},
      {{"server", "-Embedding"}, true, "-Embedding", false},
      {{"server", "-Embedding", "--trace"}, false, "-Embedding --trace", false},
      {{"server"}, true, "", false},
  };
  for (const Case& c : cases) {
    bool trace = false;
    const std::string line = frameCommandLine(c.arguments, c.askTrace ? &trace : nullptr);
    EXPECT_EQ(line, c.wantLine) << c.wantLine;
    EXPECT_EQ(trace, c.wantTrace) << c.wantLine;
  }
}

}  // namespace
}  // namespace kelm::opcframe
