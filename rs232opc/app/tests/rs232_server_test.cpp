/*
 * Tests Rs232Server inside a real ServerFrame, and the built program as a child process. The first
 * test registers a scripted simulator, writes port settings into the registry and runs the frame
 * in server mode on its own thread. An OPC UA client then reads decoded values, finds that an
 * unopenable port has no tags, and checks that a write reaches the instrument. The other tests run
 * the executable named by RS232OPC_PROGRAM with switches, or drive configuration mode with a
 * recording window.
 */
#include "rs232opc/app/rs232_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "opcframe/frame/registration.h"
#include "opcframe/frame/server_frame.h"
#include "opcua/client/ua_client.h"
#include "opcua/encoding/status.h"
#include "platform/serial/sim_device.h"
#include "platform/ui/fake_prompt.h"
#include "rs232opc/app/rs232_profile.h"
#include "rs232opc/link/tests/scripted_adapter.h"
#include "tests/support/wait_until.h"

namespace kelm::rs232 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::closed;

// What the scripted instruments were sent, from the poll thread.
struct Seen {
  // Guards requests, which the poll thread appends to while the test thread reads them.
  std::mutex mutex;
  std::vector<testing::ScriptedAdapter::Seen> requests;
};
// A function-local static, because the plain instruments function keeps no state of its own.
Seen& seen() {
  static Seen s;
  return s;
}

// Channel 1: a DV123 whose Tprod is 1600; channel 2: a DV302 that accepts
// writes and reads U1 = 2.5.
Bytes instruments(const Bytes& request, int channel) {
  {
    std::lock_guard lock(seen().mutex);
    seen().requests.push_back({request, channel});
  }
  if (channel == 0 && request == Bytes{0x55})
    return {0x55, 0x90, 0x01, 0x12, 0x90, 0x01, 0x12, 0x90, 0x01, 0x12, 0x90, 0x01, 0x12};
  if (channel == 1 && request == Bytes{0x16}) return closed({0x16, 1, 2, 3});
  if (channel == 1 && request == Bytes{0x46, 0xE0, 0x10}) {
    Bytes b = request;
    b.resize(20, 0);
    b[11] = 25;
    return closed(b);
  }
  // Any 13-byte request on channel 2 is echoed back with the complement of its last byte appended.
  if (channel == 1 && request.size() == 13) {
    Bytes reply = request;
    reply.push_back(static_cast<std::uint8_t>(~request[12]));
    return reply;
  }
  // Anything else gets an empty reply.
  return {};
}

// Creates or opens the port's key under kSettingsKey and writes each name as a DWORD; an ASSERT
// failure here ends only this helper.
void writePort(int port, std::initializer_list<std::pair<const char*, std::uint32_t>> values) {
  registry::RegKey key;
  ASSERT_EQ(key.open(registry::Hive::CurrentUser,
                     std::string(kSettingsKey) + "\\Com" + std::to_string(port),
                     registry::Access::Full, registry::OpenMode::Create),
            registry::Status::Success);
  for (const auto& [name, v] : values) key.writeDword(name, v);
}

// Any read failure or empty result gives a default-constructed DataValue.
opcua::DataValue readNode(opcua::client::UaClient& client, const std::string& id) {
  std::vector<opcua::DataValue> out;
  if (client.read({{opcua::NodeId::str(1, id)}}, out) != 0 || out.empty()) return {};
  return out[0];
}

bool isDouble(const opcua::DataValue& v, double expected) {
  return v.hasValue && v.status == 0 && v.value.type == opcua::BuiltinType::Double &&
         std::get<double>(v.value.values.front()) == expected;
}

TEST(Rs232Server, ServesChannelsOverOpcUaAndSendsWrites) {
  // Ports named "sim:rs232test" now reach a ScriptedAdapter answering through instruments.
  ASSERT_TRUE(serial::registerSimulator("rs232test", [](std::string_view, std::string&) {
    return std::make_unique<testing::ScriptedAdapter>(instruments);
  }));
  writePort(1, {{"Used", 1}, {"ChType1", 1}, {"Speed1", 4}, {"ChType2", 5}, {"ChType3", 20}});
  // COM2 is marked used, but the opener below refuses it, so prepareServer leaves it out.
  writePort(2, {{"Used", 1}, {"ChType1", 3}});  // its port cannot be opened

  Rs232Server server(
      [](const std::string& name) {
        if (name == "COM1") return serial::openSimulator("sim:rs232test", "COM1");
        serial::OpenResult r;
        r.status = serial::Status::NotFound;
        r.systemError = 2;
        return r;
      },
      opcframe::EndpointSetting{"127.0.0.1", 0});
  ui::FakePrompt prompt;
  opcframe::FrameEnvironment env;
  env.programPath = "/opt/kelm/bin/rs232opc";
  opcframe::ServerFrame frame(rs232Profile(), server, prompt, env);
  int exitCode = -1;
  // frame.run blocks until the server quits, so it runs on its own thread.
  std::thread main([&] { exitCode = frame.run("-Embedding"); });
  EXPECT_TRUE(kelm::testing::waitUntil([&] { return frame.serverMode(); }));
  ASSERT_TRUE(frame.serverMode());
  ASSERT_NE(server.endpointPort(), 0);

  {
    opcua::client::UaClient client;
    ASSERT_EQ(client.connect("opc.tcp://127.0.0.1:" + std::to_string(server.endpointPort())), 0u)
        << client.error();
    std::uint32_t subscription = 0;
    ASSERT_EQ(client.createSubscription(100, subscription), 0u);
    std::vector<opcua::client::MonitoredItemResult> monitored;
    const std::vector<opcua::NodeId> nodes{opcua::NodeId::str(1, "Com1/DV123(ch=1)/Tprod"),
                                           opcua::NodeId::str(1, "Com1/DV302(ch=2)/U1")};
    ASSERT_EQ(client.createMonitoredItems(subscription, nodes, 100, 1, monitored), 0u);

    // Values arrive only after the poll thread has asked the instruments, so the reads are retried
    // until they match.
    EXPECT_TRUE(kelm::testing::waitUntil(
        [&] { return isDouble(readNode(client, "Com1/DV123(ch=1)/Tprod"), 1600.0); }));
    EXPECT_TRUE(kelm::testing::waitUntil(
        [&] { return isDouble(readNode(client, "Com1/DV302(ch=2)/U1"), 2.5); }));
    // The port that failed to open and the wrong type have no tags.
    EXPECT_EQ(readNode(client, "Com2/DV116(ch=1)/Temperature1").status,
              opcua::status::BadNodeIdUnknown);
    const opcua::DataValue active = readNode(client, "Status/active");
    EXPECT_TRUE(active.hasValue && active.value.type == opcua::BuiltinType::Boolean);

    // A client write reaches the instrument as a frame with U1 = -2.5.
    opcua::StatusCode result = 1;
    ASSERT_EQ(client.write(opcua::NodeId::str(1, "Com1/DV302(ch=2)/U1"), opcua::Variant::dbl(-2.5),
                           result),
              0u);
    EXPECT_EQ(result, 0u);
    // Checks seen() under its lock, since the write reaches the instrument from the poll thread
    // after client.write returns.
    const auto frameSent = [] {
      std::lock_guard lock(seen().mutex);
      for (const auto& s : seen().requests) {
        if (s.channel == 1 && s.request.size() == 13 && s.request[4] == 0xE7 &&
            s.request[5] == 0x1F)
          return true;
      }
      return false;
    };
    EXPECT_TRUE(kelm::testing::waitUntil(frameSent));
    // Disconnecting the only client is what lets the frame quit below.
    client.disconnect();
  }
  // The last client leaving ends the server.
  EXPECT_TRUE(frame.waitForQuit(30s));
  main.join();
  EXPECT_EQ(exitCode, 0);
  serial::unregisterSimulator("rs232test");
}

// Runs rs232opc with the arguments; exit code and everything it printed.
std::pair<int, std::string> run(const std::string& args) {
  // RS232OPC_PROGRAM must name the built program.
  const std::string program = std::getenv("RS232OPC_PROGRAM");
  // Standard error is merged into the pipe, so headless log lines appear in the returned text.
  FILE* out = ::popen(("'" + program + "' " + args + " 2>&1").c_str(), "r");
  std::string text;
  char buffer[512];
  while (out && std::fgets(buffer, sizeof buffer, out)) text += buffer;
  const int status = out ? ::pclose(out) : -1;
  // A child that did not exit normally reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Rs232Program, SilentRegistrationAndRemoval) {
  opcframe::RegistryClassStore store;
  const std::string clsid = "{7C19A3E4-5B2D-4F60-8D7E-94A1C3B2E6F8}";
  const auto [code, out] = run("/r --headless");
  EXPECT_EQ(code, 0);
  // Empty output shows that a successful registration writes nothing, not even to standard error.
  EXPECT_EQ(out, "");  // success is not logged
  const auto found = store.find(clsid);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->progId, "KELM.RS232");
  const auto [removed, removedOut] = run("/u --headless");
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(removedOut, "");
  EXPECT_FALSE(store.find(clsid).has_value());
}

// Without a switch the window gets the settings read at start; the other
// switches never open it.
TEST(Rs232Server, ConfigurationModeOpensTheWindowWithTheStoredSettings) {
  // Port 7 is ports[6] in the loaded settings.
  writePort(7, {{"Used", 1}, {"Period", 2500}, {"ChType3", 12}});
  const struct {
    const char* commandLine;
    bool opened;
  } cases[] = {{"", true}, {"/u", false}};
  for (const auto& c : cases) {
    Rs232Server server;
    std::optional<Settings> shown;
    server.setConfigurationWindow([&shown](const Settings& settings) {
      shown = settings;
      // Returning 5 lets the test see that frame.run passes on the window's value.
      return 5;
    });
    ui::FakePrompt prompt;
    opcframe::FrameEnvironment env;
    env.programPath = "/opt/kelm/bin/rs232opc";
    opcframe::ServerFrame frame(rs232Profile(), server, prompt, env);
    const int code = frame.run(c.commandLine);
    EXPECT_EQ(shown.has_value(), c.opened) << c.commandLine;
    if (!c.opened) continue;
    // The window, not a prompt, handled configuration mode.
    EXPECT_TRUE(prompt.messages().empty());
    EXPECT_EQ(code, 5);
    EXPECT_TRUE(shown->ports[6].used);
    EXPECT_EQ(shown->ports[6].period, 2500);
    EXPECT_EQ(shown->ports[6].channels[2].type, 12);
  }
}

TEST(Rs232Program, WithoutADisplayConfigurationModeSaysWhereTheSettingsAre) {
  // Headless configuration mode ends with 0 and prints configurationModeText, which names the
  // settings key.
  const auto [code, out] = run("--headless");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("HKCU\\Software\\Kelm\\rs232opc"), std::string::npos) << out;
}

TEST(Rs232Program, HelpListsTheSwitches) {
  const char* program = std::getenv("RS232OPC_PROGRAM");
  ASSERT_NE(program, nullptr);
  FILE* out = ::popen((std::string("'") + program + "' --help").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  const int status = ::pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* sw : {"-Embedding", "--headless", "--port", "4843", "--trace", "/r", "/u"})
    EXPECT_NE(text.find(sw), std::string::npos) << sw << " in\n" << text;
}

}  // namespace
}  // namespace kelm::rs232
