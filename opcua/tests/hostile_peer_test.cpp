// The endpoint against a hostile client (tests/peers/opcua_hostile.mjs:
// idle channels, sessions never activated, a trickling sender, an oversized
// Browse and Write, repeated SetMonitoringMode) while an honest node-opcua
// client keeps reading: every read answered within 1 s, the server's
// resident memory under kMaxRssMB. The server serves 100,000 items.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace {

using kelm::testing::Child;
using kelm::testing::env;
using kelm::testing::nodeAvailable;

constexpr int kMaxRssMB = 96;

TEST(HostilePeer, HonestClientKeepsBeingServedAndMemoryStaysBounded) {
  const std::string peers = env("KELM_PEERS_DIR");
  const std::string serverPath = env("KELM_TEST_SERVER");
  const std::string tmp = env("KELM_TEST_TMP");
  if (!nodeAvailable() ||
      !std::filesystem::exists(peers + "/node_modules/node-opcua/package.json")) {
    std::fprintf(stderr, "node or node-opcua (tests/peers) missing: skipped\n");
    std::exit(77);
  }
  Child server;
  ASSERT_TRUE(server.start({serverPath, "--port", "0", "--items", "100000"}));
  ASSERT_TRUE(server.waitFor("PORT ", 20000)) << server.buffer;
  ASSERT_TRUE(server.waitFor("\n", 1000)) << server.buffer;
  auto at = server.buffer.find("PORT ");
  ASSERT_NE(at, std::string::npos);
  std::string port = server.buffer.substr(at + 5, server.buffer.find('\n', at) - at - 5);

  std::string command = "cd '" + peers + "' && node opcua_hostile.mjs opc.tcp://127.0.0.1:" + port +
                        " '" + tmp + "/pki-hostile' " + std::to_string(server.pid) + " " +
                        std::to_string(kMaxRssMB) + " 2>&1";
  FILE* node = popen(command.c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string output;
  char line[1024];
  while (std::fgets(line, sizeof line, node)) output += line;
  int status = pclose(node);
  std::printf("%s", output.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("HOSTILE OK"), std::string::npos) << output;
}

}  // namespace
