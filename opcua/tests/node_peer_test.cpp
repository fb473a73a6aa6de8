// The server driven by an independent client: node-opcua (pinned in
// tests/peers) runs opcua_e2e.mjs against a server frame in server mode
// serving the demo items through the OPC UA endpoint. Skipped
// (exit code 77) when node or the installed peers are missing.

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

TEST(NodeOpcuaPeer, BrowseReadWriteSubscribeCloseThenServerModeEnds) {
  const std::string peers = env("KELM_PEERS_DIR");
  const std::string serverPath = env("KELM_TEST_SERVER");
  const std::string tmp = env("KELM_TEST_TMP");
  if (!nodeAvailable() ||
      !std::filesystem::exists(peers + "/node_modules/node-opcua/package.json")) {
    std::fprintf(stderr, "node or node-opcua (tests/peers) missing: skipped\n");
    std::exit(77);
  }
  Child server;
  ASSERT_TRUE(server.start({serverPath, "--port", "0", "--tick-ms", "100"}));
  ASSERT_TRUE(server.waitFor("PORT ", 10000)) << server.buffer;
  ASSERT_TRUE(server.waitFor("\n", 1000)) << server.buffer;
  auto at = server.buffer.find("PORT ");
  ASSERT_NE(at, std::string::npos);
  std::string port = server.buffer.substr(at + 5, server.buffer.find('\n', at) - at - 5);

  std::string url = "opc.tcp://127.0.0.1:" + port;
  std::string command =
      "cd '" + peers + "' && node opcua_e2e.mjs " + url + " '" + tmp + "/pki' 2>&1";
  FILE* node = popen(command.c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string output;
  char line[1024];
  while (std::fgets(line, sizeof line, node)) output += line;
  int status = pclose(node);
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("E2E OK"), std::string::npos) << output;

  // The client's session was the frame's only client: closing it ends
  // server mode and the program.
  EXPECT_TRUE(server.waitFor("SERVER MODE ENDED 0", 10000)) << server.buffer;
  EXPECT_EQ(server.wait(10000), 0);
}

}  // namespace
