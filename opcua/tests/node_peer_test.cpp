// The server driven by an independent client: node-opcua (pinned in
// tests/peers) runs opcua_e2e.mjs against a server frame in server mode
// serving the demo items through the OPC UA endpoint. Skipped
// (exit code 77) when node or the installed peers are missing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool nodeAvailable() {
  return std::system("node --version > /dev/null 2>&1") == 0;
}

// A child process whose standard output we read.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;

  bool start(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out = pipeFds[0];
    return rc == 0;
  }

  // Reads until `text` appears or the time runs out.
  bool waitFor(const std::string& text, int timeoutMs) {
    for (int waited = 0; buffer.find(text) == std::string::npos; waited += 100) {
      if (waited >= timeoutMs) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return buffer.find(text) != std::string::npos;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  int wait(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      usleep(50000);
    }
    return -1;
  }

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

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
