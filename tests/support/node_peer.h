#pragma once
// The pinned node-opcua client (tests/peers) against a server under test.
// An end-to-end test of an OPC server reads:
//
//   kelm::testing::requireNodePeer();  // skips (exit code 77) when node or
//                                      // the installed peers are missing
//   const kelm::testing::ServerOnPort server = kelm::testing::startOnFreePort(
//       {program, "-Embedding", "--headless"});  // "--port N" is appended
//   ASSERT_NE(server.port, 0) << "the server never listened";
//   const kelm::testing::NodeRun run =
//       kelm::testing::runNodePeer("rs232_e2e.mjs", server.url(), {"more", "arguments"});
//   EXPECT_EQ(run.exitCode, 0) << run.output;
//   EXPECT_NE(run.output.find("RS232 E2E OK"), std::string::npos) << run.output;
//   EXPECT_EQ(server.child->wait(60000), 0);  // the last client left
//
// The test's CMake entry sets KELM_PEERS_DIR to the tests/peers folder; the
// script runs there with node from PATH, its PKI folder inside the test's
// own KELM_TEST_TMP, and its standard error joined to the output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace kelm::testing {

inline std::string peersFolder() {
  return env("KELM_PEERS_DIR");
}

// Exits with CTest's skip code, saying why, when node or the pinned peers
// (tests/peers/node_modules) are missing.
inline void requireNodePeer() {
  if (!nodeAvailable() ||
      !std::filesystem::exists(peersFolder() + "/node_modules/node-opcua/package.json")) {
    std::fprintf(stderr, "node or node-opcua (tests/peers) missing: skipped\n");
    std::exit(77);
  }
}

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct NodeRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs `node script <endpointUrl> <pkiFolder> more...` in the peers folder
// and waits for it to end. The PKI folder is `pkiName` in KELM_TEST_TMP.
inline NodeRun runNodePeer(const std::string& script, const std::string& endpointUrl,
                           const std::vector<std::string>& more = {},
                           const std::string& pkiName = "pki") {
  std::string command = "cd " + shellQuoted(peersFolder()) + " && node " + shellQuoted(script) +
                        " " + shellQuoted(endpointUrl) + " " +
                        shellQuoted(env("KELM_TEST_TMP") + "/" + pkiName);
  for (const std::string& argument : more) command += " " + shellQuoted(argument);
  command += " 2>&1";
  NodeRun run;
  FILE* node = ::popen(command.c_str(), "r");
  if (node == nullptr) return run;
  char text[1024];
  while (std::fgets(text, sizeof text, node)) run.output += text;
  const int status = ::pclose(node);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The port a server started with "--port 0" tells on its "PORT N" line;
// 0 when no such line came within a minute.
inline std::uint16_t reportedPort(Child& server) {
  const auto portLine = [](const std::string& read) {
    const std::size_t at = read.find("PORT ");
    return at != std::string::npos && read.find('\n', at) != std::string::npos;
  };
  if (!server.waitForOutput(portLine, 60000)) return 0;
  return static_cast<std::uint16_t>(
      std::atoi(server.buffer.c_str() + server.buffer.find("PORT ") + 5));
}

struct ServerOnPort {
  std::unique_ptr<Child> child;
  std::uint16_t port = 0;  // 0: it never listened
  std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }
};

// Starts `argv` plus "--port N" on a port free a moment ago and waits (at
// most a minute) until it accepts connections on 127.0.0.1. A server that
// ends first lost its port to another program: it is started again on
// another one, five times at most.
inline ServerOnPort startOnFreePort(std::vector<std::string> argv) {
  ServerOnPort server;
  argv.push_back("--port");
  argv.push_back("");
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t candidate = portFreeNow();
    argv.back() = std::to_string(candidate);
    server.child = std::make_unique<Child>();
    if (!server.child->start(argv)) return server;
    for (int waited = 0; waited < 60000; waited += 50) {
      if (acceptsConnections(candidate)) {
        server.port = candidate;
        return server;
      }
      if (server.child->wait(50) >= 0) break;  // ended: the port was taken
    }
  }
  return server;
}

}  // namespace kelm::testing
