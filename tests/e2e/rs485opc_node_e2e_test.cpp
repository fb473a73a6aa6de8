// rs485opc in server mode polls a simulated RS-485 line on a pty (kelm-sim)
// while node-opcua's client (pinned in tests/peers) subscribes, writes and
// switches polling off and on; when the client leaves the server ends.
// Skipped (exit code 77) when node or the installed peers are missing.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "rs485opc/config/registry_store.h"
#include "tests/support/child_process.h"
#include "tests/support/node_peer.h"
#include "tests/support/wait_until.h"

namespace {

using kelm::testing::Child;
using kelm::testing::env;

TEST(Rs485opcNodeE2e, PollsSimulatedInstrumentsForARealClient) {
  kelm::testing::requireNodePeer();
  const std::string tmp = env("KELM_TEST_TMP");

  // Instruments of types 0, 1, 2, 5, 13, 17 and 27 on the simulated bus;
  // the server also has a type-0 instrument at 200, where nobody answers.
  const std::string link = tmp + "/com1";
  std::filesystem::remove(link);
  Child simulator;
  ASSERT_TRUE(simulator.start({env("KELM_SIM_PROGRAM"), "rs485", "--link", link,
                               "dev=0@16,1@32,2@48,5@64,13@80,17@96,27@112&live=1"}));
  ASSERT_TRUE(kelm::testing::waitUntil([&] { return std::filesystem::exists(link); }));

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

  const kelm::testing::ServerOnPort server =
      kelm::testing::startOnFreePort({env("RS485OPC_PROGRAM"), "-Embedding", "--headless"});
  ASSERT_NE(server.port, 0) << "rs485opc never listened";

  const kelm::testing::NodeRun run = kelm::testing::runNodePeer(
      "rs485_e2e.mjs", server.url(), {"adr=200", "Com1/DV101(8bit adr=16)/LogicalDevice1/C.SP"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("RS485 E2E OK"), std::string::npos) << run.output;

  // The client was the server's only one: the server ends by itself.
  EXPECT_EQ(server.child->wait(60000), 0);
}

}  // namespace
