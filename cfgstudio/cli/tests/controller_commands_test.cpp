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
#include "sim/controller/controller_sim.h"

namespace kelm::cfgstudio::cli {
namespace {

namespace fs = std::filesystem;

class ControllerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    static int next = 1;
    const char* tmp = std::getenv("KELM_TEST_TMP");
    root_ = fs::path(tmp != nullptr ? tmp : "/tmp") / ("read" + std::to_string(next));
    fs::remove_all(root_);
    fs::create_directories(root_ / "plc");
    fs::create_directories(root_ / "pc" / "Targets" / "КТР720" / "v2");
    fs::copy(testdata::fixtureTargetFolder(), root_ / "pc" / "Targets" / "КТР720" / "v2" / "ctr",
             fs::copy_options::recursive);
    // A loopback address of this run's own, on the controller's fixed port.
    const auto pid = static_cast<unsigned>(getpid());
    address_ = "127.22." + std::to_string((pid >> 8) & 0xFF) + "." +
               std::to_string(((pid & 0x7F) << 1) + static_cast<unsigned>(next));
    ++next;
    registry::RegKey software;
    ASSERT_EQ(software.open(registry::Hive::LocalMachine, "SOFTWARE", registry::Access::Full,
                            registry::OpenMode::Create),
              registry::Status::Success);
    software.deleteTree("AutomationAlliance");
  }

  void startController(bool withPrg, std::uint32_t typeCode = testdata::kFixtureTypeCode) {
    if (withPrg)
      std::ofstream(root_ / "plc" / "DEFAULT.PRG", std::ios::binary) << testdata::fixturePrg();
    sim::controller::ControllerOptions options;
    options.folder = root_ / "plc";
    options.model = "MODEL CTR 720";
    options.targetVersion = "2.1.0";
    options.typeCode = typeCode;
    sim_ = std::make_unique<sim::controller::ControllerSim>(options);
    ASSERT_TRUE(sim_->listenTcp(address_, 1200)) << address_;
  }

  int read(std::string& out, std::string& err) {
    std::ostringstream o, e;
    const int code =
        runCfgCommand({"read", "--address", address_, "--local", (root_ / "pc").string()}, o, e);
    out = o.str();
    err = e.str();
    return code;
  }

  fs::path root_;
  std::string address_;
  std::unique_ptr<sim::controller::ControllerSim> sim_;
};

TEST_F(ControllerCommands, FetchesTheConfigurationChoosesTheTargetAndShowsIt) {
  startController(true);
  std::string out, err;
  ASSERT_EQ(read(out, err), 0) << err;
  EXPECT_NE(out.find("controller: КТР720, type code 1262832717, asks for target version 2.1.0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("target: " + (root_ / "pc" / "Targets" / "КТР720" / "v2" / "ctr").string()),
            std::string::npos);
  EXPECT_NE(out.find("[0] Контроллер КТР720 (id 100)\n"
                     "    Время цикла, мс = 100  (default 50, min 10, max 1000)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  [3] Релейный вывод (id 300) off\n"), std::string::npos);
  std::ifstream fetched(root_ / "pc" / "DEFAULT.PRG", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(fetched)),
                          std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, testdata::fixturePrg());
}

TEST_F(ControllerCommands, ControllerWithoutConfigurationFile) {
  startController(false);
  std::string out, err;
  EXPECT_EQ(read(out, err), 1);
  EXPECT_EQ(err, "На ПЛК нет файла конфигурации DEFAULT.PRG.\n");
}

TEST_F(ControllerCommands, ControllerOfAnotherTypeFindsNoTarget) {
  startController(true, 0x11111111);
  std::string out, err;
  EXPECT_EQ(read(out, err), 1);
  EXPECT_EQ(err, "Не найдет нужный таргет.\n");
}

TEST_F(ControllerCommands, NoControllerListening) {
  std::string out, err;
  EXPECT_EQ(read(out, err), 1);
  EXPECT_EQ(err, "Ошибка при обмене с прибором.\n");
}

}  // namespace
}  // namespace kelm::cfgstudio::cli
