/*
 * Tests class registration. loServerRegister writes the class entry into the registry-backed store
 * and a systemd socket and service unit pair into a units directory. loServerUnRegister removes
 * both, and ServerFrame drives these on /r, /rc and /u. Each test gets its own directory under
 * KELM_TEST_TMP and starts with the class removed, so leftovers from earlier runs cannot leak in.
 * A second suite checks that readEndpointSetting falls back to defaults and applies its range
 * checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "opcframe/frame/endpoint_setting.h"
#include "opcframe/frame/registration.h"
#include "opcframe/frame/tests/frame_fixture.h"
#include "platform/registry/registry.h"
#include "platform/ui/fake_prompt.h"

namespace kelm::opcframe {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file reads as an empty string, so the find-based checks fail rather than
// throw.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // KELM_TEST_TMP must be set. The test name keeps the directories of different tests apart, and
    // remove_all clears what an earlier run left.
    units_ = fs::path(std::getenv("KELM_TEST_TMP")) /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(units_);
    target_.store = &store_;
    target_.units.directory = units_.string();
    target_.units.baseName = "kelm-rs485opc";
    target_.units.port = 4841;
    // Removing the class first makes every test start unregistered, even after an aborted run.
    store_.remove(clsid_, "KELM.RS485");
  }

  // Builds the registration for the fixed clsid and ProgID; by default the command line is the
  // quoted program path alone.
  ClassRegistration registration(std::string commandLine = "\"/opt/kelm/bin/rs485opc\"") {
    return {clsid_, "KELM.RS485", "KELM RS485 OPC server (exe)", std::move(commandLine)};
  }

  const std::string clsid_ = "{3A7E51C2-6D04-4B8F-9E21-5C0D7B4A9F13}";
  fs::path units_;
  RegistryClassStore store_;
  RegistrationTarget target_;
};

TEST_F(RegistrationTest, RegisterWritesTheClassAndBothUnitsUnregisterRemovesThem) {
  // A path with a blank stays quoted in both the stored command line and ExecStart.
  ASSERT_EQ(loServerRegister(target_, registration("\"/opt/kelm 1/rs485opc\" /c")), 0);

  auto found = store_.find(clsid_);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->progId, "KELM.RS485");
  EXPECT_EQ(found->description, "KELM RS485 OPC server (exe)");
  EXPECT_EQ(found->commandLine, "\"/opt/kelm 1/rs485opc\" /c");
  registry::RegKey prog;
  ASSERT_EQ(prog.open(registry::Hive::CurrentUser, "Software\\Classes\\kelm.rs485\\CLSID",
                      registry::Access::Read),
            registry::Status::Success);
  // The ProgID's CLSID subkey holds the clsid as its default, unnamed value.
  EXPECT_EQ(prog.readString(""), clsid_);

  const std::string socket = readFile(units_ / "kelm-rs485opc.socket");
  const std::string service = readFile(units_ / "kelm-rs485opc.service");
  EXPECT_NE(socket.find("ListenStream=127.0.0.1:4841\n"), std::string::npos) << socket;
  EXPECT_NE(socket.find("Service=kelm-rs485opc.service\n"), std::string::npos);
  // The service unit appends -Embedding to the registered command line, which the parser maps to
  // the Serve action.
  EXPECT_NE(service.find("ExecStart=\"/opt/kelm 1/rs485opc\" /c -Embedding\n"), std::string::npos)
      << service;
  EXPECT_NE(service.find("Requires=kelm-rs485opc.socket\n"), std::string::npos);

  ASSERT_EQ(loServerUnRegister(target_, clsid_, "KELM.RS485"), 0);
  EXPECT_FALSE(store_.find(clsid_).has_value());
  EXPECT_NE(prog.open(registry::Hive::CurrentUser, "Software\\Classes\\KELM.RS485",
                      registry::Access::Read),
            registry::Status::Success);
  EXPECT_FALSE(fs::exists(units_ / "kelm-rs485opc.socket"));
  EXPECT_FALSE(fs::exists(units_ / "kelm-rs485opc.service"));
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(loServerUnRegister(target_, clsid_, "KELM.RS485"), 0);
}

TEST_F(RegistrationTest, UnitTextsEscapeWhatSystemdWouldExpand) {
  UnitPlace place = target_.units;
  const std::string text = serviceUnitText(registration("\"/opt/100%/a\\b\""), place);
  // In ExecStart a percent sign is doubled and a backslash is doubled.
  EXPECT_NE(text.find("ExecStart=\"/opt/100%%/a\\\\b\" -Embedding"), std::string::npos) << text;
  place.listenAddress = "::1";
  // An IPv6 address is bracketed so that the colon before the port stays unambiguous.
  EXPECT_NE(socketUnitText(registration(), place).find("ListenStream=[::1]:4841\n"),
            std::string::npos);
  // A line break would smuggle in unit lines of its own.
  EXPECT_TRUE(serviceUnitText(registration("\"/x\"\nExecStartPre=/bin/evil"), place).empty());
  // Registration refuses such a command line with EINVAL and leaves no class entry behind.
  EXPECT_EQ(loServerRegister(target_, registration("\"/x\"\nExecStartPre=/bin/evil")), EINVAL);
  EXPECT_FALSE(store_.find(clsid_).has_value());
}

TEST_F(RegistrationTest, AFailedUnitWriteLeavesNothingRegistered) {
  fs::create_directories(units_);
  // A folder where the service unit file should go makes its rename fail.
  fs::create_directories(units_ / "kelm-rs485opc.service");
  // The file inside keeps the folder nonempty, so it cannot simply be removed to make room.
  fs::create_directories(units_ / "kelm-rs485opc.service" / "keep");
  // After the failure, neither the class entry nor the socket unit may remain.
  EXPECT_NE(loServerRegister(target_, registration()), 0);
  EXPECT_FALSE(store_.find(clsid_).has_value());
  EXPECT_FALSE(fs::exists(units_ / "kelm-rs485opc.socket"));
}

TEST_F(RegistrationTest, FrameRegistersWithOrWithoutTheConsoleSwitch) {
  struct Case {
    const char* switches;
    const char* stored;
  };
  // /rc appends /c to the stored command line, so the registered server later starts quiet. /r
  // stores the quoted path alone.
  const Case cases[] = {{"/r", "\"/opt/kelm/rs485opc\""}, {"/rc", "\"/opt/kelm/rs485opc\" /c"}};
  for (const Case& c : cases) {
    ServerProfile profile = testing::testProfile("register");
    profile.clsid = clsid_;
    testing::RecordingHooks hooks;
    ui::FakePrompt prompt;
    // The environment supplies the program path and the registration target that the frame writes
    // to.
    ServerFrame frame(profile, hooks, prompt, {"/opt/kelm/rs485opc", target_});
    EXPECT_EQ(frame.run(c.switches), 0) << c.switches;
    auto found = store_.find(clsid_);
    ASSERT_TRUE(found.has_value()) << c.switches;
    EXPECT_EQ(found->commandLine, c.stored);
    EXPECT_TRUE(prompt.messages().empty());
    // On /r only loadConfiguration runs; tags, the class object and poll lines are left alone.
    EXPECT_TRUE(hooks.noted() == std::vector<std::string>{"load"}) << "no server start on /r";
    const std::string log = testing::logText(profile.logName);
    EXPECT_NE(log.find(std::string("Reg <KELM.TEST.register> <") + c.stored + "> Ok"),
              std::string::npos);
  }

  ServerProfile profile = testing::testProfile("register");
  profile.clsid = clsid_;
  testing::RecordingHooks hooks;
  ui::FakePrompt prompt;
  ServerFrame frame(profile, hooks, prompt, {"/opt/kelm/rs485opc", target_});
  EXPECT_EQ(frame.run("/u"), 0);
  EXPECT_FALSE(store_.find(clsid_).has_value());
  EXPECT_FALSE(fs::exists(units_ / "kelm-rs485opc.socket"));
  EXPECT_NE(testing::logText(profile.logName)
                .find("UnReg <KELM.TEST.register> <\"/opt/kelm/rs485opc\"> Ok"),
            std::string::npos);
}

TEST_F(RegistrationTest, FrameReportsAFailedRegistration) {
  ServerProfile profile = testing::testProfile("regfail");
  testing::RecordingHooks hooks;
  ui::FakePrompt prompt;
  RegistrationTarget noPort = target_;
  // Port 0 makes registration fail, which the frame turns into exit code 1.
  noPort.units.port = 0;
  {
    ServerFrame frame(profile, hooks, prompt, {"/opt/kelm/rs485opc", noPort});
    EXPECT_EQ(frame.run("/r"), 1);
  }
  // A failed registration shows exactly one error box and logs the failure with the command line.
  ASSERT_EQ(prompt.messages().size(), 1u);
  EXPECT_EQ(prompt.messages()[0].text, "Ошибка регистрации сервера");
  EXPECT_EQ(prompt.messages()[0].caption, "Ошибка");
  EXPECT_EQ(prompt.messages()[0].icon, ui::Icon::Error);
  EXPECT_NE(testing::logText(profile.logName)
                .find("Reg <KELM.TEST.regfail> <\"/opt/kelm/rs485opc\"> Failed"),
            std::string::npos);

  // Quiet servers neither log nor ask.
  profile.logging.registrationFailure = false;
  profile.logging.registrationBoxes = false;
  ui::FakePrompt quiet;
  {
    ServerFrame silent(profile, hooks, quiet, {"/opt/kelm/rs485opc", noPort});
    // The exit code stays 1 even with logging and boxes both turned off.
    EXPECT_EQ(silent.run("/r"), 1);
  }
  EXPECT_TRUE(quiet.messages().empty());
}

}  // namespace
}  // namespace kelm::opcframe

namespace kelm::opcframe {
namespace {

TEST(EndpointSetting, ReadsAddressAndPortWithSaneDefaults) {
  const ServerProfile profile = testing::profileWithoutSettings("endpoint", "endpointtest", 4841);
  EXPECT_EQ(readEndpointSetting(profile).port, 4841);
  EXPECT_EQ(readEndpointSetting(profile).address, "127.0.0.1");

  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser, "Software\\Kelm\\endpointtest\\OpcUa",
                     registry::Access::Full, registry::OpenMode::Create),
            registry::Status::Success);
  struct Case {
    std::uint32_t port;
    const char* address;
    std::uint16_t wantPort;
    const char* wantAddress;
  };
  // Port and address are checked separately. A bad port falls back to the default while a valid
  // address in the same case is kept, as the third case shows.
  const Case cases[] = {
      {4900, "0.0.0.0", 4900, "0.0.0.0"},
      {0, "10.0.0.1 x", 4841, "127.0.0.1"},  // port 0 and a blank are refused
      {70000, "::1", 4841, "::1"},           // out of range
  };
  for (const Case& c : cases) {
    key.writeDword("Port", c.port);
    key.writeString("Address", c.address);
    const EndpointSetting s = readEndpointSetting(profile);
    EXPECT_EQ(s.port, c.wantPort) << c.port;
    EXPECT_EQ(s.address, c.wantAddress) << c.address;
  }
}

}  // namespace
}  // namespace kelm::opcframe
