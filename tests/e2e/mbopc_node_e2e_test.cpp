// mbopc in server mode polls libmodbus's RTU slave (in this process, on a
// pty) on COM1 and the Modbus simulator in ASCII (kelm-sim on a pty) on
// COM2, while node-opcua's client (pinned in tests/peers) browses, reads,
// subscribes and writes; when the client leaves the server ends. Skipped
// (exit code 77) when node or the installed peers are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/node_storage.h"
#include "mbopc/model/tests/stored_tree.h"
#include "mbopc/store/registry_configuration.h"
#include "sim/modbus/libmodbus_slave.h"
#include "tests/support/opc_peer.h"

namespace {

using kelm::testing::Child;
using kelm::testing::env;
using namespace std::chrono_literals;
using kelm::mbopc::memory_storage;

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
  const std::string peers = env("KELM_PEERS_DIR");
  const std::string tmp = env("KELM_TEST_TMP");
  if (!kelm::testing::nodeOpcuaAvailable(peers)) {
    std::fprintf(stderr, "node or node-opcua (tests/peers) missing: skipped\n");
    std::exit(77);
  }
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

  std::unique_ptr<Child> server;
  const int port = kelm::testing::startServerOnFreePort(
      server, {env("MBOPC_PROGRAM"), "-Embedding", "--headless"});
  ASSERT_NE(port, 0) << "mbopc never listened";

  std::string output;
  const int status = kelm::testing::runNodePeer(
      peers, "mbopc_e2e.mjs opc.tcp://127.0.0.1:" + std::to_string(port) + " '" + tmp + "/pki'",
      output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("MBOPC E2E OK"), std::string::npos) << output;

  // The writes reached the slaves themselves.
  EXPECT_EQ(static_cast<std::int16_t>(rtu->holding(10)), -1234);

  // The client was the server's only one: the server ends by itself.
  EXPECT_EQ(server->wait(15000), 0);
}

}  // namespace
