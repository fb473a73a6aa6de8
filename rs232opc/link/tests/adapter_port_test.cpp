/*
 * Tests AdapterPort on a memory port and virtual clock with a scripted adapter attached. Channel
 * selection is checked edge by edge and in time, along with the port mode each type sets, the
 * single report when modem lines are missing, and the failure label of an unplugged port. doIO is
 * checked for the answer lengths it accepts and how long it waits, and checkAdapter for finding
 * its ready byte.
 */
#include "rs232opc/link/adapter_port.h"

#include <gtest/gtest.h>

#include "rs232opc/link/tests/scripted_adapter.h"

namespace kelm::rs232 {
namespace {

using namespace std::chrono_literals;
using testing::Bench;
using testing::Bytes;
using Edge = serial::MemoryPort::LineEdge;

// Reports is declared before each AdapterPort, so the callbacks' captured this stays valid for the
// port's whole life.
struct Reports {
  std::vector<std::string> failures;
  int noSwitching = 0;
  LinkReports links() {
    return {[this](std::string_view label, unsigned error) {
              failures.push_back(win32FailureText(label, error));
            },
            [this] { ++noSwitching; }};
  }
};

TEST(SelectChannel, PulseTrainForEveryChannel) {
  for (int k = 0; k < 8; ++k) {
    Bench bench;
    Reports reports;
    AdapterPort port(bench.makePort([](const Bytes&, int) { return Bytes{}; }), bench.clock,
                     reports.links());
    const auto start = bench.clock.now();
    ASSERT_TRUE(port.selectChannel(k, 3, 0));
    const std::vector<Edge> edges = bench.port->edges();
    // The RTS rising edge, then k DTR pulses of 20 ms each with 20 ms gaps.
    ASSERT_EQ(edges.size(), 1u + 2u * static_cast<std::size_t>(k)) << k;
    EXPECT_EQ(edges[0].line, serial::ModemLine::Rts);
    EXPECT_TRUE(edges[0].on);
    EXPECT_EQ(edges[0].at - start, 20ms);
    for (int p = 0; p < k; ++p) {
      const Edge& up = edges[1 + 2 * static_cast<std::size_t>(p)];
      const Edge& down = edges[2 + 2 * static_cast<std::size_t>(p)];
      EXPECT_EQ(up.line, serial::ModemLine::Dtr);
      EXPECT_TRUE(up.on);
      EXPECT_EQ(down.line, serial::ModemLine::Dtr);
      EXPECT_FALSE(down.on);
      EXPECT_EQ(up.at - edges[0].at, 20ms + p * 40ms) << k << "/" << p;
      EXPECT_EQ(down.at - up.at, 20ms);
    }
    // Worked for k = 2: RTS rises at 20 ms, DTR goes up at 40 and 80 and down at 60 and 100, and
    // selection returns at 220 = 40 + 80 + 100.
    EXPECT_EQ(bench.clock.now() - start, 40ms + k * 40ms + 100ms);
    EXPECT_EQ(port.selectedChannel(), k);
    EXPECT_TRUE(reports.failures.empty());
  }
}

TEST(SelectChannel, ChannelFiveAfterAnotherSelection) {
  Bench bench;
  Reports reports;
  AdapterPort port(bench.makePort([](const Bytes&, int) { return Bytes{}; }), bench.clock,
                   reports.links());
  ASSERT_TRUE(port.selectChannel(1, 3, 0));
  // Only the second selection's edges remain. With RTS already high from the first selection, it
  // falls before the rising edge that restarts the adapter's channel count.
  bench.port->clearRecord();
  ASSERT_TRUE(port.selectChannel(4, 3, 0));
  const auto edges = bench.port->edges();
  ASSERT_EQ(edges.size(), 10u);  // RTS falls, rises, four DTR pulses
  EXPECT_EQ(edges[0].line, serial::ModemLine::Rts);
  EXPECT_FALSE(edges[0].on);
  EXPECT_EQ(edges[1].line, serial::ModemLine::Rts);
  EXPECT_TRUE(edges[1].on);
  EXPECT_EQ(edges[1].at - edges[0].at, 20ms);
  int pulses = 0;
  for (std::size_t i = 2; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i].line, serial::ModemLine::Dtr);
    if (edges[i].on) ++pulses;
  }
  EXPECT_EQ(pulses, 4);
}

TEST(SelectChannel, PortModePerFamily) {
  using serial::Parity;
  using serial::StopBits;
  const struct {
    int type, speed;
    serial::LineSettings line;
  } cases[] = {
      {1, 0, {300, 8, Parity::Even, StopBits::One}},
      {1, 7, {38400, 8, Parity::Even, StopBits::One}},
      {3, 5, {9600, 8, Parity::Even, StopBits::Two}},
      {11, 0, {9600, 8, Parity::Even, StopBits::Two}},
      {12, 4, {19200, 8, Parity::Even, StopBits::Two}},
      {14, 0, {1200, 8, Parity::Even, StopBits::Two}},
      {2, 3, {1200, 8, Parity::None, StopBits::One}},
      {7, 0, {1200, 8, Parity::None, StopBits::One}},
  };
  // Speed index 7 of type 1 gives 38400. Types 3 and 11 keep 9600, and types 2 and 7 keep 1200
  // 8N1, whatever the index.
  for (const auto& c : cases) {
    Bench bench;
    Reports reports;
    AdapterPort port(bench.makePort([](const Bytes&, int) { return Bytes{}; }), bench.clock,
                     reports.links());
    ASSERT_TRUE(port.selectChannel(0, c.type, c.speed));
    EXPECT_EQ(bench.port->line(), c.line) << c.type << "/" << c.speed;
  }
  // Type 0 leaves the port's mode as it is.
  Bench bench;
  Reports reports;
  AdapterPort port(bench.makePort([](const Bytes&, int) { return Bytes{}; }), bench.clock,
                   reports.links());
  // A mode no family uses, so a port left alone can be told apart from one that was reset.
  const serial::LineSettings before{4800, 7, Parity::Odd, StopBits::One};
  bench.port->setLine(before);
  ASSERT_TRUE(port.selectChannel(0, 0, 0));
  EXPECT_EQ(bench.port->line(), before);
}

TEST(SelectChannel, WithoutModemLinesCarriesOnAndSaysSoOnce) {
  Bench bench;
  Reports reports;
  AdapterPort port(bench.makePort([](const Bytes&, int) { return Bytes{}; }), bench.clock,
                   reports.links());
  bench.port->setModemLinesSupported(false);
  EXPECT_TRUE(port.selectChannel(4, 3, 0));
  EXPECT_TRUE(port.selectChannel(2, 3, 0));
  EXPECT_EQ(reports.noSwitching, 1);
  EXPECT_TRUE(reports.failures.empty());
  EXPECT_TRUE(bench.port->edges().empty());
}

TEST(SelectChannel, UnpluggedPortReportsTheStep) {
  Bench bench;
  Reports reports;
  AdapterPort port(bench.makePort([](const Bytes&, int) { return Bytes{}; }), bench.clock,
                   reports.links());
  bench.port->unplug();
  EXPECT_FALSE(port.selectChannel(1, 3, 0));
  ASSERT_EQ(reports.failures.size(), 1u);
  // Type 3 has no second request, so its mode step carries the dv305 label. That step comes first,
  // and it is the one that fails.
  EXPECT_EQ(reports.failures[0], "SetCommState-dv305: Ошибка Win32 (0)!");
}

// A fast line, so a whole reply is queued within one 10 ms step.
constexpr serial::LineSettings kFast{1'000'000, 8, serial::Parity::None, serial::StopBits::One};

TEST(DoIO, AnswerLengthRules) {
  const struct {
    std::size_t replied;  // bytes after the request, echo included
    std::size_t result;
  } cases[] = {{36, 36}, {35, 35}, {34, 0}, {37, 0}, {2, 0}, {0, 0}, {201, 0}};
  for (const auto& c : cases) {
    Bench bench;
    Reports reports;
    AdapterPort port(bench.makePort([&](const Bytes&, int) { return Bytes(c.replied, 0x04); }),
                     bench.clock, reports.links());
    bench.port->setLine(kFast);
    Bytes buffer{0x04, 0xA0};
    EXPECT_EQ(port.doIO(buffer, 2, 33, 300ms, 120ms), c.result) << c.replied;
    if (c.result) {
      EXPECT_EQ(buffer.size(), c.result);
    }
  }
}

TEST(DoIO, SilentInstrumentFailsAfterTheEchoTimeout) {
  // With the full echo but no answer, doIO gives up once the 120 ms echo wait ends. With no echo
  // or only part of it, it runs the full 300 ms. The upper bounds leave 20 ms for the 10 ms steps.
  const struct {
    Bytes reply;
    std::chrono::milliseconds low, high;
  } cases[] = {
      {{0x04, 0xC0}, 120ms, 140ms},  // only the adapter's echo: E
      {{}, 300ms, 320ms},            // not even the echo: T
      {{0x04}, 300ms, 320ms},        // a partial echo is not the echo: T
  };
  for (const auto& c : cases) {
    Bench bench;
    Reports reports;
    AdapterPort port(bench.makePort([&](const Bytes&, int) { return c.reply; }), bench.clock,
                     reports.links());
    bench.port->setLine(kFast);
    Bytes buffer{0x04, 0xC0};
    const auto start = bench.clock.now();
    EXPECT_EQ(port.doIO(buffer, 2, 33, 300ms, 120ms), 0u);
    const auto took = bench.clock.now() - start;
    EXPECT_GT(took, c.low) << c.reply.size();
    EXPECT_LE(took, c.high) << c.reply.size();
  }
}

TEST(DoIO, SendsTheRequestAndCollectsAcrossSteps) {
  Bench bench;
  Reports reports;
  AdapterPort port(bench.makePort([](const Bytes& request, int) {
    Bytes reply = request;  // echo, then 17 bytes at 9600 baud
    for (std::uint8_t i = 0; i < 17; ++i) reply.push_back(i);
    return reply;
  }),
                   bench.clock, reports.links());
  // Unlike the kFast cases, the reply here is spread over many reads that doIO must join.
  ASSERT_TRUE(port.selectChannel(0, 13, 0));  // 1200 baud: the reply takes ~200 ms
  Bytes buffer{0x03, 0xC0};
  ASSERT_EQ(port.doIO(buffer, 2, 17, 6000ms, 6000ms), 19u);
  EXPECT_EQ(buffer[0], 0x03);
  EXPECT_EQ(buffer[2], 0x00);
  EXPECT_EQ(buffer[18], 16);
  // A single recorded request shows the two request bytes went out once and nothing was resent.
  ASSERT_EQ(bench.adapter->requests.size(), 1u);
  EXPECT_EQ(bench.adapter->requests[0].request, (Bytes{0x03, 0xC0}));
}

TEST(CheckAdapter, ReadyByteAmongOthersOrTimeOut) {
  const struct {
    Bytes reply;
    bool ready;
  } cases[] = {{{0x55}, true}, {{0x71, 0x00, 0x55}, true}, {{0x71}, false}, {{}, false}};
  for (const auto& c : cases) {
    Bench bench;
    Reports reports;
    AdapterPort port(bench.makePort([&](const Bytes&, int) { return c.reply; }), bench.clock,
                     reports.links());
    const auto start = bench.clock.now();
    EXPECT_EQ(port.checkAdapter(), c.ready);
    if (!c.ready) {
      EXPECT_GE(bench.clock.now() - start, 3500ms);
    }
    EXPECT_EQ(bench.adapter->requests.at(0).request, (Bytes{0x71}));
  }
}

}  // namespace
}  // namespace kelm::rs232
