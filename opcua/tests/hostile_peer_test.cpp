// The endpoint against a hostile client (tests/peers/opcua_hostile.mjs:
// idle channels, sessions never activated, a trickling sender, an oversized
// Browse and Write, repeated SetMonitoringMode) while an honest node-opcua
// client keeps reading: every read answered within 5 s, the server's
// resident memory under kMaxRssMB. The server serves 100,000 items.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/node_peer.h"

namespace {

using kelm::testing::Child;
using kelm::testing::env;

constexpr int kMaxRssMB = 96;

TEST(HostilePeer, HonestClientKeepsBeingServedAndMemoryStaysBounded) {
  kelm::testing::requireNodePeer();
  const std::string serverPath = env("KELM_TEST_SERVER");
  Child server;
  ASSERT_TRUE(server.start({serverPath, "--port", "0", "--items", "100000"}));
  const std::string port = std::to_string(kelm::testing::reportedPort(server));
  ASSERT_NE(port, "0") << server.buffer;

  const kelm::testing::NodeRun run = kelm::testing::runNodePeer(
      "opcua_hostile.mjs", "opc.tcp://127.0.0.1:" + port,
      {std::to_string(server.pid), std::to_string(kMaxRssMB)}, "pki-hostile");
  std::printf("%s", run.output.c_str());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("HOSTILE OK"), std::string::npos) << run.output;
}

}  // namespace
