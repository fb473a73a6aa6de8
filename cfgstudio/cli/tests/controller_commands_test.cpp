// kelm-cfg read and write against the simulated controller over TCP.
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/model/config_file.h"
#include "cfgstudio/testdata/prg_builder.h"
#include "platform/registry/registry.h"
#include "platform/text/read_all.h"
#include "sim/controller/controller_sim.h"
#include "tests/support/loopback.h"

namespace kelm::cfgstudio::cli {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder tree. "plc" is the folder the simulated controller serves, and
// "pc" is the local folder given to the command with --local. Under "pc", a Targets/КТР720/v2/ctr
// folder holds a copy of the fixture target.
class ControllerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static counter gives every test in one process its own folder (read1, read2, ...).
    // remove_all clears whatever an earlier run left under that name.
    static int next = 1;
    // KELM_TEST_TMP, when set, replaces /tmp as the parent of the test folders.
    const char* tmp = std::getenv("KELM_TEST_TMP");
    root_ = fs::path(tmp != nullptr ? tmp : "/tmp") / ("read" + std::to_string(next));
    fs::remove_all(root_);
    fs::create_directories(root_ / "plc");
    fs::create_directories(root_ / "pc" / "Targets" / "КТР720" / "v2");
    fs::copy(testdata::fixtureTargetFolder(), root_ / "pc" / "Targets" / "КТР720" / "v2" / "ctr",
             fs::copy_options::recursive);
    ++next;
    // Until a controller starts, nobody answers on the port.
    port_ = nobody_.port();
    // port_ starts as the unanswered port. Tests that never start a controller
    // (NoControllerListening, WriteRefusesAFileWithoutConfigurationBeforeConnecting) send their
    // commands there.
    ASSERT_NE(port_, 0);
    // Opens LocalMachine\SOFTWARE with Create so the key exists even in an empty registry. It then
    // drops the AutomationAlliance tree so every test starts from the same registry state.
    registry::RegKey software;
    ASSERT_EQ(software.open(registry::Hive::LocalMachine, "SOFTWARE", registry::Access::Full,
                            registry::OpenMode::Create),
              registry::Status::Success);
    software.deleteTree("AutomationAlliance");
  }

  // Must run before read() or write() in tests that need a controller. It writes the fixture
  // DEFAULT.PRG into "plc" only when withPrg is set. It then starts a simulator on a loopback port
  // chosen by the system (port 0) and points port_ at it.
  void startController(bool withPrg, std::uint32_t typeCode = testdata::kFixtureTypeCode) {
    if (withPrg)
      std::ofstream(root_ / "plc" / "DEFAULT.PRG", std::ios::binary) << testdata::fixturePrg();
    sim::controller::ControllerOptions options;
    options.folder = root_ / "plc";
    options.model = "MODEL CTR 720";
    options.targetVersion = "2.1.0";
    options.typeCode = typeCode;
    sim_ = std::make_unique<sim::controller::ControllerSim>(options);
    ASSERT_TRUE(sim_->listenTcp("127.0.0.1", 0));
    port_ = sim_->tcpPort();
  }

  // Runs the command with its output captured in strings. The tests expect exit code 0 on success
  // and 1 on every refusal or error shown here.
  int command(const std::vector<std::string>& args, std::string& out, std::string& err) {
    std::ostringstream o, e;
    const int code = runCfgCommand(args, o, e);
    out = o.str();
    err = e.str();
    return code;
  }
  int read(std::string& out, std::string& err) {
    return command({"read", "--address", "127.0.0.1", "--port", std::to_string(port_), "--local",
                    (root_ / "pc").string()},
                   out, err);
  }
  int write(std::string& out, std::string& err) {
    return command({"write", "--address", "127.0.0.1", "--port", std::to_string(port_), "--local",
                    (root_ / "pc").string()},
                   out, err);
  }
  // Reads in binary mode so that PRG and CHK bytes compare exactly, line ends included.
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return kelm::text::readAll(in);
  }

  fs::path root_;
  // Members are built in declaration order, so nobody_ already holds its port when SetUp copies it
  // into port_.
  const kelm::testing::UnansweredPort nobody_;
  std::uint16_t port_ = 0;
  // Stays null until startController or ReadsOverASerialLine creates a simulator.
  std::unique_ptr<sim::controller::ControllerSim> sim_;
};

// A successful read prints the controller's model, type code and requested target version, and the
// target folder it picked under pc/Targets. It prints the module tree with parameter values. It
// stores the controller's DEFAULT.PRG in "pc" byte for byte.
TEST_F(ControllerCommands, FetchesTheConfigurationChoosesTheTargetAndShowsIt) {
  startController(true);
  std::string out, err;
  ASSERT_EQ(read(out, err), 0) << err;
  EXPECT_NE(out.find("controller: КТР720, type code 1262832717, asks for target version 2.1.0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("target: " + (root_ / "pc" / "Targets" / "КТР720" / "v2" / "ctr").string()),
            std::string::npos);
  // Module 0's "Время цикла, мс" parameter shows the value 100 from the PRG, followed by the
  // default, min and max taken from the target's descriptions.
  EXPECT_NE(out.find("[0] Контроллер КТР720 (id 100)\n"
                     "    Время цикла, мс = 100  (default 50, min 10, max 1000)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  [3] Релейный вывод (id 300) off\n"), std::string::npos);
  EXPECT_EQ(contents(root_ / "pc" / "DEFAULT.PRG"), testdata::fixturePrg());
}

// Changes one parameter of module 0 to 500 in the fetched local PRG with "set", then writes it
// back. The controller's copy must then equal the local file and differ from the fixture.
// DEFAULT.CHK must be exactly checkFileFor of the sent bytes.
TEST_F(ControllerCommands, EditedConfigurationGoesBackWithItsCheckFile) {
  startController(true);
  std::string out, err;
  ASSERT_EQ(read(out, err), 0) << err;
  const fs::path target = root_ / "pc" / "Targets" / "КТР720" / "v2" / "ctr";
  const std::string prg = (root_ / "pc" / "DEFAULT.PRG").string();
  ASSERT_EQ(command({"set", prg, target.string(), "0", "Время цикла, мс", "500"}, out, err), 0)
      << err;
  ASSERT_EQ(write(out, err), 0) << err;
  EXPECT_NE(out.find("вступят в силу только после его перезагрузки"), std::string::npos);
  const std::string sent = contents(root_ / "plc" / "DEFAULT.PRG");
  EXPECT_EQ(sent, contents(prg));
  EXPECT_NE(sent, testdata::fixturePrg());
  EXPECT_EQ(contents(root_ / "plc" / "DEFAULT.CHK"), model::checkFileFor(sent));
}

// No controller is started, so port_ still points at the unanswered port. The exact CommConf
// message, rather than the exchange error, shows that the file was checked before any connection.
// No DEFAULT.CHK is created.
TEST_F(ControllerCommands, WriteRefusesAFileWithoutConfigurationBeforeConnecting) {
  std::ofstream(root_ / "pc" / "DEFAULT.PRG") << "not a configuration";
  std::string out, err;
  EXPECT_EQ(write(out, err), 1);
  EXPECT_EQ(err, "В файле конфигурации нет блока CommConf: файл не изменён.\n");
  EXPECT_FALSE(fs::exists(root_ / "pc" / "DEFAULT.CHK"));
}

// Same read over a pseudo-terminal the simulator opens. The command gets --serial with the pty
// path instead of --address and --port.
TEST_F(ControllerCommands, ReadsOverASerialLine) {
  std::ofstream(root_ / "plc" / "DEFAULT.PRG", std::ios::binary) << testdata::fixturePrg();
  sim::controller::ControllerOptions options;
  options.folder = root_ / "plc";
  options.typeCode = testdata::kFixtureTypeCode;
  sim_ = std::make_unique<sim::controller::ControllerSim>(options);
  const std::string pty = sim_->openPty();
  ASSERT_FALSE(pty.empty());
  std::string out, err;
  ASSERT_EQ(command({"read", "--serial", pty, "--local", (root_ / "pc").string()}, out, err), 0)
      << err;
  EXPECT_NE(out.find("  [3] Релейный вывод (id 300) off\n"), std::string::npos) << out;
}

// The simulator runs but its "plc" folder has no DEFAULT.PRG, so read exits with 1.
TEST_F(ControllerCommands, ControllerWithoutConfigurationFile) {
  startController(false);
  std::string out, err;
  EXPECT_EQ(read(out, err), 1);
  EXPECT_EQ(err, "На ПЛК нет файла конфигурации DEFAULT.PRG.\n");
}

// The type code differs from testdata::kFixtureTypeCode, so no target under pc/Targets matches and
// read exits with 1.
TEST_F(ControllerCommands, ControllerOfAnotherTypeFindsNoTarget) {
  startController(true, 0x11111111);
  std::string out, err;
  EXPECT_EQ(read(out, err), 1);
  EXPECT_EQ(err, "Не найдет нужный таргет.\n");
}

// Nothing listens on the unanswered port, so the exchange itself fails.
TEST_F(ControllerCommands, NoControllerListening) {
  std::string out, err;
  EXPECT_EQ(read(out, err), 1);
  EXPECT_EQ(err, "Ошибка при обмене с прибором.\n");
}

}  // namespace
}  // namespace kelm::cfgstudio::cli
