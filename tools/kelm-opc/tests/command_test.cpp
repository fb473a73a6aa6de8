// kelm-opc against a real opc.tcp endpoint on the loopback interface, served
// by the server over the demo toolkit service.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "opcua/server/tcp_server.h"
#include "opcua/tests/toolkit_fixture.h"
#include "tools/kelm-opc/command.h"

namespace kelm::opcua::cli {
namespace {

class KelmOpcCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    kit = testing::makeToolkit(0);
    ASSERT_EQ(tcp.listen({"127.0.0.1", 0}), 0);
    ServerSettings settings;
    settings.wake = tcp.waker();
    server = std::make_unique<Server>(*kit->factory, settings, systemNow());
    kit->factory->LockServer(true);  // keeps serving between the commands
    tcp.start(*server);
    url = "opc.tcp://127.0.0.1:" + std::to_string(tcp.port());
  }
  void TearDown() override { tcp.stop(); }

  // Runs the command; stdout and stderr as text.
  int run(std::vector<std::string> args, std::string& out, std::string& err) {
    std::vector<char*> argv{const_cast<char*>("kelm-opc")};
    for (auto& a : args) argv.push_back(a.data());
    FILE* o = std::tmpfile();
    FILE* e = std::tmpfile();
    int rc = runKelmOpc(static_cast<int>(argv.size()), argv.data(), o, e);
    auto slurp = [](FILE* f) {
      std::string s;
      std::rewind(f);
      char buf[512];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    out = slurp(o);
    err = slurp(e);
    return rc;
  }

  std::unique_ptr<testing::Toolkit> kit;
  TcpServer tcp;
  std::unique_ptr<Server> server;
  std::string url;
};

TEST_F(KelmOpcCommand, BrowseReadWriteWatch) {
  std::string out, err;
  ASSERT_EQ(run({"browse", url}, out, err), 0) << err;
  EXPECT_NE(out.find("ns=1;s=Line1"), std::string::npos) << out;
  EXPECT_NE(out.find("i=2253"), std::string::npos) << out;

  ASSERT_EQ(run({"read", url, "Types/R8", "ns=1;s=Types/BSTR"}, out, err), 0) << err;
  EXPECT_NE(out.find("ns=1;s=Types/R8 = 2.25 (Double) Good"), std::string::npos) << out;
  EXPECT_NE(out.find("= Привет (String) Good"), std::string::npos) << out;

  ASSERT_EQ(run({"write", url, "Types/I2", "-7"}, out, err), 0) << err;
  EXPECT_NE(out.find("<- -7 (Int16) Good"), std::string::npos) << out;
  ASSERT_EQ(run({"read", url, "Types/I2"}, out, err), 0);
  EXPECT_NE(out.find("= -7 (Int16)"), std::string::npos) << out;

  EXPECT_EQ(run({"read", url, "Quality/NotConnected"}, out, err), 3);
  EXPECT_NE(out.find("BadNotConnected"), std::string::npos) << out;
  EXPECT_EQ(run({"write", url, "Types/I1", "300"}, out, err), 2);
  EXPECT_EQ(run({"write", url, "Line1/Dev16/Temp", "1"}, out, err), 3);
  EXPECT_NE(out.find("BadNotWritable"), std::string::npos) << out;

  ASSERT_EQ(run({"watch", url, "Types/R8", "-i", "100", "-n", "1"}, out, err), 0) << err;
  EXPECT_NE(out.find("ns=1;s=Types/R8 = "), std::string::npos) << out;
}

TEST_F(KelmOpcCommand, UsageAndUnreachableServers) {
  std::string out, err;
  EXPECT_EQ(run({"--help"}, out, err), 0);
  EXPECT_NE(out.find("usage: kelm-opc"), std::string::npos);
  EXPECT_EQ(run({"frobnicate", url}, out, err), 2);
  EXPECT_EQ(run({"read", "http://x"}, out, err), 1);
  // A port nobody listens on.
  EXPECT_EQ(run({"read", "opc.tcp://127.0.0.1:1", "Types/R8"}, out, err), 1);
  EXPECT_NE(err.find("opc.tcp://127.0.0.1:1"), std::string::npos) << err;
}

}  // namespace
}  // namespace kelm::opcua::cli
