// The secured endpoint driven by node-opcua (tests/peers/opcua_secure.mjs):
// every secured policy in Sign and SignAndEncrypt, the endpoint list, an
// untrusted client certificate, token renewal and a tampered chunk. The
// certificates are made by the openssl tool. Skipped (exit code 77) when
// node or the installed peers are missing.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "opcua/tests/test_certificates.h"
#include "tests/support/child_process.h"
#include "tests/support/node_peer.h"

namespace {

using kelm::opcua::testing::makeTestCertificate;
using kelm::opcua::testing::TestCertificate;
using kelm::testing::Child;
using kelm::testing::env;

TEST(SecurePeer, EveryPolicyAndModeServesAndTamperingClosesTheChannel) {
  kelm::testing::requireNodePeer();
  const std::string folder = env("KELM_TEST_TMP");
  TestCertificate server, client, stranger;
  ASSERT_TRUE(makeTestCertificate(folder, "server", "urn:kelm:test-server", server));
  ASSERT_TRUE(makeTestCertificate(folder, "client", "urn:kelm:test-client", client));
  ASSERT_TRUE(makeTestCertificate(folder, "stranger", "urn:kelm:stranger", stranger));

  Child process;
  ASSERT_TRUE(process.start({env("KELM_TEST_SERVER"), "--port", "0", "--certificate",
                             server.certificateDer, "--key", server.keyPem, "--trust",
                             client.certificateDer, "--no-none", "--min-token-ms", "1000"}));
  const std::string port = std::to_string(kelm::testing::reportedPort(process));
  ASSERT_NE(port, "0") << process.buffer;

  const kelm::testing::NodeRun run = kelm::testing::runNodePeer(
      "opcua_secure.mjs", "opc.tcp://127.0.0.1:" + port,
      {client.certificatePem, client.keyPem, stranger.certificatePem, stranger.keyPem},
      "pki-secure");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("SECURE OK"), std::string::npos) << run.output;
  // The sessions of the tampered channels wait for their time-out, so the
  // server is stopped rather than left to end with its last session.
  ::kill(process.pid, SIGTERM);
  EXPECT_TRUE(process.waitFor("STOPPED", 60000)) << process.buffer;
  EXPECT_EQ(process.wait(60000), 0);
}

}  // namespace
