// rs232opc in server mode polls two simulated UX-4 adapters in its own
// process (COM1 and COM2 mapped to "sim:ux4?..."), which follow its RTS/DTR
// channel selection and port modes, while node-opcua's client (pinned in
// tests/peers) checks the tags of every instrument family, the qualities of
// a silent channel, a write to a DV302 and "Status/active"; when the client
// leaves the server ends. The values the client expects are listed in
// tests/peers/rs232_e2e.mjs. Skipped (exit code 77) when node or the
// installed peers are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rs232opc/settings/port_settings.h"
#include "tests/support/node_peer.h"

namespace {

using kelm::testing::env;

// COM1: every family, the DV123 at 2400 baud, a DV116 whose first reading
// is a sensor fault and a silent DV304 on channel 8.
constexpr const char* kCom1 =
    "sim:ux4?ch1=DV123&ch1.speed=3&ch1.data=900112900152&ch2=DV302&ch3=DV116&ch3.word=0:BBBB"
    "&ch4=DV114&ch5=DV115&ch6=DV118&ch7=DV117_IU&ch8=DV304:silent";
// COM2: the other types; the DV117_TP with divider index 3 (scale 100).
constexpr const char* kCom2 =
    "sim:ux4?ch1=DV301&ch2=DV120&ch3=DV303&ch4=DV119&ch5=DV117_R&ch6=DV117_TP";

TEST(Rs232opcNodeE2e, ServesSimulatedAdapterChannelsToARealClient) {
  kelm::testing::requireNodePeer();

  kelm::rs232::Settings settings;
  const int com1Types[] = {1, 5, 3, 8, 9, 10, 12, 7};
  const int com2Types[] = {2, 4, 6, 11, 13, 14, 0, 0};
  for (int port = 0; port < 2; ++port) {
    kelm::rs232::PortSettings& p = settings.ports[static_cast<std::size_t>(port)];
    p.used = true;
    p.period = 1000;
    p.restarts = 0;  // four attempts before a silent channel is not connected
    for (std::size_t ch = 0; ch < 8; ++ch)
      p.channels[ch].type = (port == 0 ? com1Types : com2Types)[ch];
  }
  settings.ports[0].channels[0].speed = 3;    // DV123 at 2400 baud
  settings.ports[1].channels[5].divider = 3;  // DV117_TP: scale 100
  ASSERT_EQ(kelm::rs232::saveSettings(settings), kelm::registry::Status::Success);
  setenv("KELM_SERIAL_PORTS", (std::string("COM1=") + kCom1 + ";COM2=" + kCom2).c_str(), 1);

  const kelm::testing::ServerOnPort server =
      kelm::testing::startOnFreePort({env("RS232OPC_PROGRAM"), "-Embedding", "--headless"});
  ASSERT_NE(server.port, 0) << "rs232opc never listened";

  const kelm::testing::NodeRun run = kelm::testing::runNodePeer("rs232_e2e.mjs", server.url());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("RS232 E2E OK"), std::string::npos) << run.output;

  // The client was the server's only one: the server ends by itself.
  EXPECT_EQ(server.child->wait(60000), 0);
}

}  // namespace
