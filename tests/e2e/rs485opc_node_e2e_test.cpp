// rs485opc in server mode polls a simulated RS-485 line on a pty (kelm-sim)
// while node-opcua's client (pinned in tests/peers) subscribes, writes and
// switches polling off and on; when the client leaves the server ends.
// Skipped (exit code 77) when node or the installed peers are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "rs485opc/config/registry_store.h"
#include "tests/support/opc_peer.h"

namespace {

using kelm::testing::Child;
using kelm::testing::env;
using namespace std::chrono_literals;

TEST(Rs485opcNodeE2e, PollsSimulatedInstrumentsForARealClient) {
  const std::string peers = env("KELM_PEERS_DIR");
  const std::string tmp = env("KELM_TEST_TMP");
  if (!kelm::testing::nodeOpcuaAvailable(peers)) {
    std::fprintf(stderr, "node or node-opcua (tests/peers) missing: skipped\n");
    std::exit(77);
  }

  // Instruments of types 0, 1, 2, 5, 13, 17 and 27 on the simulated bus;
  // the server also has a type-0 instrument at 200, where nobody answers.
  const std::string link = tmp + "/com1";
  std::filesystem::remove(link);
  Child simulator;
  ASSERT_TRUE(simulator.start({env("KELM_SIM_PROGRAM"), "rs485", "--link", link,
                               "dev=0@16,1@32,2@48,5@64,13@80,17@96,27@112&live=1"}));
  for (int i = 0; i < 1200 && !std::filesystem::exists(link); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(link));

  using namespace kelm::rs485;
  _DriverCfg cfg;
  _OneLineCfg& line = cfg.lines[0];
  line.used = 1;
  line.speed = 8;  // 115200
  line.dataBits = 1;
  line.auto485 = 1;
  line.period = 200;
  line.restarts = 0;
  line.waitTime = 0;
  const std::pair<int, int> instruments[] = {{0, 16},  {1, 32},  {2, 48},   {5, 64},
                                             {13, 80}, {17, 96}, {27, 112}, {0, 200}};
  for (std::size_t i = 0; i < std::size(instruments); ++i)
    line.devices[i] = {0, instruments[i].second, instruments[i].first};
  ASSERT_EQ(saveToRegistry(cfg), kelm::registry::Status::Success);
  setenv("KELM_SERIAL_PORTS", ("COM1=" + link).c_str(), 1);

  // The server takes its port on the command line.
  std::unique_ptr<Child> server;
  const int port = kelm::testing::startServerOnFreePort(
      server, {env("RS485OPC_PROGRAM"), "-Embedding", "--headless"});
  ASSERT_NE(port, 0) << "rs485opc never listened";

  std::string output;
  const int status = kelm::testing::runNodePeer(
      peers,
      "rs485_e2e.mjs opc.tcp://127.0.0.1:" + std::to_string(port) + " '" + tmp +
          "/pki' 'adr=200' 'Com1/DV101(8bit adr=16)/LogicalDevice1/C.SP'",
      output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("RS485 E2E OK"), std::string::npos) << output;

  // The client was the server's only one: the server ends by itself.
  EXPECT_EQ(server->wait(60000), 0);
}

}  // namespace
