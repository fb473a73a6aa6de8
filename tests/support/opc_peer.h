#pragma once
// Helpers for end-to-end tests of our OPC servers with node-opcua's client
// (the pinned peers in tests/peers): start a server on a free TCP port and
// wait until it listens, run a peer script and collect what it printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kelm::testing {

// A port nobody listens on right now.
inline int freeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  close(s);
  return ntohs(a.sin_port);
}

inline bool tcpListening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// node and node-opcua installed in the peers folder.
inline bool nodeOpcuaAvailable(const std::string& peersDir) {
  return nodeAvailable() &&
         std::filesystem::exists(peersDir + "/node_modules/node-opcua/package.json");
}

// Starts a server (`argv`, then "--port N") and waits up to 60 s for it to
// listen. When another program takes the port between choosing it and the
// server's bind, the server ends at once and another port is tried. The
// port, or 0 when the server never listened.
inline int startServerOnFreePort(std::unique_ptr<Child>& server, std::vector<std::string> argv) {
  argv.push_back("--port");
  argv.push_back("");
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int candidate = freeTcpPort();
    argv.back() = std::to_string(candidate);
    server = std::make_unique<Child>();
    if (!server->start(argv)) return 0;
    for (int waited = 0; waited < 60000; waited += 50) {
      if (tcpListening(candidate)) return candidate;
      if (server->wait(50) >= 0) break;  // ended: the port was taken
    }
  }
  return 0;
}

// Runs `node SCRIPT ARGS` (ARGS already quoted for the shell) in the peers
// folder; returns its exit status and everything it printed.
inline int runNodePeer(const std::string& peersDir, const std::string& scriptAndArgs,
                       std::string& output) {
  const std::string command = "cd '" + peersDir + "' && node " + scriptAndArgs + " 2>&1";
  FILE* node = popen(command.c_str(), "r");
  if (node == nullptr) return -1;
  char text[1024];
  while (std::fgets(text, sizeof text, node)) output += text;
  const int status = pclose(node);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelm::testing
