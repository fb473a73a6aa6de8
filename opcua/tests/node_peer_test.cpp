// The server driven by an independent client: node-opcua (pinned in
// tests/peers) runs opcua_e2e.mjs against a server frame in server mode
// serving the demo items through the OPC UA endpoint. Skipped
// (exit code 77) when node or the installed peers are missing.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/node_peer.h"

namespace {

using kelm::testing::Child;
using kelm::testing::env;

TEST(NodeOpcuaPeer, BrowseReadWriteSubscribeCloseThenServerModeEnds) {
  kelm::testing::requireNodePeer();
  const std::string serverPath = env("KELM_TEST_SERVER");
  Child server;
  ASSERT_TRUE(server.start({serverPath, "--port", "0", "--tick-ms", "100"}));
  const std::string port = std::to_string(kelm::testing::reportedPort(server));
  ASSERT_NE(port, "0") << server.buffer;

  const kelm::testing::NodeRun run =
      kelm::testing::runNodePeer("opcua_e2e.mjs", "opc.tcp://127.0.0.1:" + port);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("E2E OK"), std::string::npos) << run.output;

  // The client's session was the frame's only client: closing it ends
  // server mode and the program.
  EXPECT_TRUE(server.waitFor("SERVER MODE ENDED 0", 10000)) << server.buffer;
  EXPECT_EQ(server.wait(10000), 0);
}

}  // namespace
