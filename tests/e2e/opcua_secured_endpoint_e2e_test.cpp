// A server's real endpoint with its security settings, its PKI folder and
// its user accounts, driven by node-opcua (tests/peers/
// opcua_secured_endpoint.mjs): anonymous sessions switched off in the
// registry, accounts made with `kelm-opc users add`, an unknown client
// certificate refused until `kelm-opc pki trust` moves it out of
// rejected/. Skipped (exit code 77) when node or the installed peers are
// missing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/node_peer.h"

namespace {

using kelm::testing::Child;
using kelm::testing::env;
using kelm::testing::shellQuoted;

constexpr const char* kProgram = "kelm-opcua-frame-server";

// `kelm-opc users add PROGRAM NAME --role ROLE` with the password on its
// standard input; the command's exit code.
int addUser(const std::string& name, const std::string& role, const std::string& password) {
  const std::string command = shellQuoted(env("KELM_OPC_PROGRAM")) + " users add " + kProgram +
                              " " + shellQuoted(name) + " --role " + role;
  FILE* kelmOpc = ::popen(command.c_str(), "w");
  if (kelmOpc == nullptr) return -1;
  std::fprintf(kelmOpc, "%s\n", password.c_str());
  const int status = ::pclose(kelmOpc);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SecuredEndpointPeer, AnonymousOffUntrustedCertificateTrustedByCommandUsersByRole) {
  kelm::testing::requireNodePeer();
  {
    kelm::registry::RegKey key;
    ASSERT_EQ(key.open(kelm::registry::Hive::CurrentUser,
                       std::string("Software\\Kelm\\") + kProgram + "\\OpcUa",
                       kelm::registry::Access::Full, kelm::registry::OpenMode::Create),
              kelm::registry::Status::Success);
    ASSERT_EQ(key.writeDword("Anonymous", 0), kelm::registry::Status::Success);
  }
  const std::string readPassword = "reads-only 1";
  const std::string writePassword = "writes-too 2";
  ASSERT_EQ(addUser("reader", "read", readPassword), 0);
  ASSERT_EQ(addUser("writer", "write", writePassword), 0);

  Child server;
  ASSERT_TRUE(server.start({env("KELM_TEST_SERVER"), "--port", "0", "--tick-ms", "100"}));
  const std::string port = std::to_string(kelm::testing::reportedPort(server));
  ASSERT_NE(port, "0") << server.buffer;

  const std::string rejected = env("XDG_CONFIG_HOME") + "/kelm/pki/" + kProgram + "/rejected/certs";
  const kelm::testing::NodeRun run =
      kelm::testing::runNodePeer("opcua_secured_endpoint.mjs", "opc.tcp://127.0.0.1:" + port,
                                 {env("KELM_OPC_PROGRAM"), kProgram, rejected, "reader",
                                  readPassword, "writer", writePassword});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("SECURED ENDPOINT OK"), std::string::npos) << run.output;

  // The keeper was the last session: server mode ends.
  EXPECT_TRUE(server.waitFor("SERVER MODE ENDED 0", 60000)) << server.buffer;
  EXPECT_EQ(server.wait(60000), 0);
}

}  // namespace
