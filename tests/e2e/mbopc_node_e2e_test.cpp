// mbopc in server mode polls libmodbus's RTU slave (in this process, on a
// pty) on COM1 and the Modbus simulator in ASCII (kelm-sim on a pty) on
// COM2, while node-opcua's client (pinned in tests/peers) browses, reads,
// subscribes and writes; when the client leaves the server ends. Skipped
// (exit code 77) when node or the installed peers are missing.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/node_storage.h"
#include "mbopc/model/tests/stored_tree.h"
#include "mbopc/store/registry_configuration.h"
#include "sim/modbus/libmodbus_slave.h"
#include "tests/support/child_process.h"
#include "tests/support/node_peer.h"

namespace {

using kelm::mbopc::memory_storage;
using kelm::testing::Child;
using kelm::testing::env;

memory_storage& node(memory_storage& parent, const char* type, const char* name) {
  return kelm::mbopc::test::stored_node(parent, type, name);
}

memory_storage& device(memory_storage& port, const char* name, int address, int proto) {
  memory_storage& d = node(port, "modbusDevice", name);
  d.write_number("address", address);
  d.write_number("proto", proto);
  d.write_number("delay", 0);
  d.write_number("retries", 1);
  d.write_number("answerTimeout", 200);
  return d;
}

void variable(memory_storage& parent, const char* name, int read_func, int offset, int write_func) {
  kelm::mbopc::test::stored_variable(parent, name, 2, read_func, offset, write_func);
}

// COM1: the libmodbus slave 1 in RTU; COM2: simulated slaves 3 and 4
// (silent) in ASCII, slave 3 refusing address 50.
void saveConfiguration() {
  memory_storage root;
  memory_storage& com1 = node(root, "serPort", "COM1");
  com1.write_number("baud", 115200);
  com1.write_number("period", 200);
  memory_storage& dev1 = device(com1, "dev1", 1, 0);
  variable(dev1, "var1", 3, 10, 6);
  variable(node(dev1, "modbusVarGroup", "group1"), "var2", 4, 3, -1);
  memory_storage& com2 = node(root, "serPort", "COM2");
  com2.write_number("baud", 115200);
  com2.write_number("period", 200);
  memory_storage& dev3 = device(com2, "dev3", 3, 1);
  variable(dev3, "var1", 3, 20, 16);
  variable(dev3, "var2", 3, 50, -1);
  variable(device(com2, "dev4", 4, 1), "var1", 3, 0, -1);

  kelm::mbopc::com_port_table coms({1, 2});
  kelm::mbopc::load_context context;
  context.com_table = &coms;
  kelm::mbopc::config_node tree;
  kelm::mbopc::load_children(tree, root, context);
  ASSERT_TRUE(kelm::mbopc::registry_configuration().save(tree));
}

TEST(MbopcNodeE2e, ServesLibmodbusAndTheAsciiSimulatorToARealClient) {
  kelm::testing::requireNodePeer();
  const std::string tmp = env("KELM_TEST_TMP");
  auto rtu = kelm::sim::libmodbus_rtu_slave::start(1);
  ASSERT_NE(rtu, nullptr);

  const std::string link = tmp + "/com2";
  std::filesystem::remove(link);
  Child simulator;
  ASSERT_TRUE(simulator.start({env("KELM_SIM_PROGRAM"), "modbus", "--proto", "ascii", "--slave",
                               "3", "--slave", "4", "--silent", "4", "--exception", "3:50:2",
                               "--delay", "0", "--link", link}));
  ASSERT_TRUE(simulator.waitFor("\n", 10000));
  ASSERT_TRUE(std::filesystem::exists(link));

  saveConfiguration();
  setenv("KELM_SERIAL_PORTS", ("COM1=" + rtu->path() + ";COM2=" + link).c_str(), 1);

  const kelm::testing::ServerOnPort server =
      kelm::testing::startOnFreePort({env("MBOPC_PROGRAM"), "-Embedding", "--headless"});
  ASSERT_NE(server.port, 0) << "mbopc never listened";

  const kelm::testing::NodeRun run = kelm::testing::runNodePeer("mbopc_e2e.mjs", server.url());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("MBOPC E2E OK"), std::string::npos) << run.output;

  // The writes reached the slaves themselves.
  EXPECT_EQ(static_cast<std::int16_t>(rtu->holding(10)), -1234);

  // The client was the server's only one: the server ends by itself.
  EXPECT_EQ(server.child->wait(60000), 0);
}

}  // namespace
