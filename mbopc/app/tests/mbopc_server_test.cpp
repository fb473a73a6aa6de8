/*
 * Runs MbopcServer inside a ServerFrame on an in-memory configuration, with a Modbus simulator
 * behind COM1 and no openable COM2. A client made through the frame's class factory looks up,
 * reads and writes items, switches polling off through Status/active, then releases itself so the
 * frame quits. The MbopcProgram tests run the built program named by MBOPC_PROGRAM, checking the
 * single-instance locks, help, and silent registration switches.
 */
#include "mbopc/app/mbopc_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "mbopc/app/mbopc_profile.h"
#include "mbopc/model/tests/stored_tree.h"
#include "opcframe/frame/registration.h"
#include "opcframe/frame/server_frame.h"
#include "opcframe/toolkit/client.h"
#include "platform/serial/sim_device.h"
#include "platform/sysobj/instance_lock.h"
#include "platform/ui/fake_prompt.h"
#include "sim/modbus/modbus_sim.h"

namespace kelm::mbopc {
namespace {

using namespace std::chrono_literals;

// A configuration built in code, as a store that hands it out.
class memory_configuration final : public configuration_store {
 public:
  // Only a reference is kept, so the memory_storage must outlive the store; the test's local
  // outlives the server.
  explicit memory_configuration(const memory_storage& stored) : stored_(stored) {}
  bool load(config_node& root, const load_context& context) override {
    load_children(root, stored_, context);
    return true;
  }
  // Nothing is written back; saving always reports failure.
  bool save(const config_node&) override { return false; }

 private:
  const memory_storage& stored_;
};

using test::stored_variable;

memory_storage& node(memory_storage& parent, const char* type, const char* name) {
  return test::stored_node(parent, type, name);
}

// COM1 has the simulator with slaves 1 and 2 (slave 2 refuses address 7);
// COM2 cannot be opened.
memory_storage configuration() {
  memory_storage root;
  memory_storage& com1 = node(root, "serPort", "COM1");
  com1.write_number("period", 20);
  memory_storage& dev1 = node(com1, "modbusDevice", "dev1");
  dev1.write_number("address", 1);
  stored_variable(dev1, "var1", 2, 3, 5, 6);
  stored_variable(dev1, "var2", 3, 4, 6);
  memory_storage& dev2 = node(com1, "modbusDevice", "dev2");
  dev2.write_number("address", 2);
  stored_variable(dev2, "bad", 2, 3, 7);
  memory_storage& com2 = node(root, "serPort", "COM2");
  memory_storage& dev3 = node(com2, "modbusDevice", "dev1");
  dev3.write_number("address", 1);
  stored_variable(dev3, "var1", 2, 3, 0);
  return root;
}

TEST(MbopcServer, ServesTheTreeFromTheSimulatorWithQualities) {
  sim::register_modbus_simulator();
  const memory_storage stored = configuration();
  server_options options;
  options.server_mode = true;
  options.store = std::make_unique<memory_configuration>(stored);
  // Port 0 leaves the endpoint to pick a free port, hence the later check that endpointPort is
  // non-zero.
  options.endpoint = opcframe::EndpointSetting{"127.0.0.1", 0};
  options.opener = [](std::string_view name) {
    // serio opens "COM1" by its system name "\\.\COM1".
    if (name.ends_with("COM1")) {
      return serial::openSimulator("sim:modbus?slave=1&slave=2&exception=2:7:2&delay=0", "COM1");
    }
    // Every other name, COM2 among them, fails to open; its item is expected to read as out of
    // service.
    serial::OpenResult r;
    r.status = serial::Status::NotFound;
    return r;
  };
  MbopcServer server(std::move(options));
  ui::FakePrompt prompt;
  opcframe::FrameEnvironment env;
  env.programPath = "/opt/kelm/bin/mbopc";
  opcframe::ServerFrame frame(mbopcProfile(), server, prompt, env);
  int exit_code = -1;
  // frame.run blocks until the server quits, so it runs on its own thread, and the test joins that
  // thread at the end.
  std::thread main([&] { exit_code = frame.run("-Embedding"); });
  // waitUntil reports a timeout; the ASSERT that follows stops the test if server mode never came.
  EXPECT_TRUE(kelm::testing::waitUntil([&] { return frame.serverMode(); }));
  ASSERT_TRUE(frame.serverMode());
  EXPECT_NE(server.endpointPort(), 0);

  std::shared_ptr<opc::Client> client;
  ASSERT_EQ(frame.factory().CreateInstance(nullptr, opc::InterfaceId::IOPCServer, {}, &client),
            S_OK);
  const char* items[] = {"COM1/dev1/var1", "COM1/dev1/var2", "COM1/dev2/bad", "COM2/dev1/var1"};
  std::vector<opc::TagIndex> tags;
  for (const char* item : items) {
    opc::ItemInfo info;
    ASSERT_EQ(client->lookup(item, info), S_OK) << item;
    tags.push_back(info.tag);
  }
  client->activate(tags);
  std::vector<opc::TagValue> values;
  const auto settled = [&] {
    values.clear();
    client->read(tags, {}, values);
    // Only the two good COM1 items are waited for; the exception item and the COM2 item are
    // checked once afterwards.
    return values[0].quality == opc::kQualityGood && values[1].quality == opc::kQualityGood;
  };
  EXPECT_TRUE(kelm::testing::waitUntil([&] { return settled(); }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(values[0].value, Variant::i2(5));
  EXPECT_EQ(values[1].value, Variant::i4(0x10061007));
  EXPECT_EQ(values[2].quality, opc::kQualityBad);  // exception
  EXPECT_EQ(values[3].quality, opc::kQualityOutOfService);

  // A client write reaches the slave and comes back with the next read.
  std::vector<HRESULT> errors;
  const Variant written = Variant::r8(-42);
  // A double is written and read back as a 16-bit integer, so the server converts the value to the
  // item's type.
  ASSERT_EQ(client->write(std::span(tags.data(), 1), std::span(&written, 1), errors), S_OK);
  const auto written_back = [&] {
    values.clear();
    client->read(std::span(tags.data(), 1), {}, values);
    return values[0].value == Variant::i2(-42);
  };
  EXPECT_TRUE(kelm::testing::waitUntil([&] { return written_back(); }));
  EXPECT_TRUE(written_back());

  // "Status/active" written off: the watched item shows it, and the poll
  // loops send nothing more.
  opc::ItemInfo status;
  ASSERT_EQ(client->lookup("Status/active", status), S_OK);
  client->activate(std::span(&status.tag, 1));
  const Variant off = Variant::boolean(false);
  // Writing false turns polling off for the whole frame, which pollingEnabled confirms below.
  ASSERT_EQ(client->write(std::span(&status.tag, 1), std::span(&off, 1), errors), S_OK);
  const auto shows_off = [&] {
    values.clear();
    client->read(std::span(&status.tag, 1), {}, values);
    return values[0].value == Variant::boolean(false);
  };
  EXPECT_TRUE(kelm::testing::waitUntil([&] { return shows_off(); }));
  EXPECT_TRUE(shows_off());
  EXPECT_FALSE(frame.pollingEnabled());

  // The last client leaving ends the server.
  client->release();
  // Releasing the only client makes the frame quit by itself; the exit code is checked after the
  // join.
  EXPECT_TRUE(frame.waitForQuit(10s));
  main.join();
  EXPECT_EQ(exit_code, 0);
}

// Runs mbopc with the arguments; exit code and everything it printed.
std::pair<int, std::string> run(const std::string& args) {
  const std::string program = std::getenv("MBOPC_PROGRAM");
  const std::string tmp = std::getenv("KELM_TEST_TMP");
  // Standard output and standard error both go to one file under KELM_TEST_TMP, which is read back
  // in full.
  const std::string command = "'" + program + "' " + args + " > '" + tmp + "/out' 2>&1";
  const int status = std::system(command.c_str());
  std::FILE* f = std::fopen((tmp + "/out").c_str(), "r");
  std::string out;
  char text[512];
  while (f && std::fgets(text, sizeof text, f)) out += text;
  if (f) std::fclose(f);
  // WEXITSTATUS takes the program's exit code out of the status that system returns.
  return {WEXITSTATUS(status), out};
}

TEST(MbopcProgram, OneInstancePerMode) {
  // Holding the server's instance lock makes it look as if a server were running.
  auto server = sysobj::InstanceLock::tryAcquire("KELM.MODBUS.SERVER.STARTED");
  ASSERT_TRUE(server.has_value());
  // A running server leaves room for the configuration program.
  const auto [config_code, config] = run("--headless");
  EXPECT_EQ(config_code, 0) << config;
  // With the configuration program's lock held as well, a second configuration run must exit with
  // 1 and print the second-instance message.
  auto window = sysobj::InstanceLock::tryAcquire("KELM.MODBUS.STARTED");
  ASSERT_TRUE(window.has_value());
  const auto [second_code, second] = run("--headless");
  EXPECT_EQ(second_code, 1);
  EXPECT_NE(second.find("Невозможно запустить второй экземпляр программы\n\"OPC-сервер для "
                        "MODBUS фирмы КЕЛМ.\""),
            std::string::npos)
      << second;
}

TEST(MbopcProgram, HelpAndSilentRegistration) {
  const std::string program = std::getenv("MBOPC_PROGRAM");
  const auto [help_code, help] = run("--help");
  EXPECT_EQ(help_code, 0);
  EXPECT_NE(help.find("usage: mbopc"), std::string::npos);

  opcframe::RegistryClassStore store;
  const std::string clsid = "{B4D2E8F1-0C3A-4E57-A691-2F8C6D1E7B05}";
  // Both spellings of the switch register silently; the command line stored is the program's
  // canonical path in double quotes.
  for (const char* reg : {"/r", "/R"}) {
    const auto [code, out] = run(std::string(reg) + " --headless");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "");  // no message, no log
    const auto found = store.find(clsid);
    ASSERT_TRUE(found.has_value()) << reg;
    EXPECT_EQ(found->progId, "KELM.MODBUS");
    EXPECT_EQ(found->commandLine, "\"" + std::filesystem::canonical(program).string() + "\"");
  }
  // Unregistering is silent as well, and removes the class entry.
  const auto [unreg_code, unreg] = run("/u --headless");
  EXPECT_EQ(unreg_code, 0);
  EXPECT_EQ(unreg, "");
  EXPECT_FALSE(store.find(clsid).has_value());
  // A word that only begins with /r is no switch: the configuration program.
  const auto [other_code, other] = run("/rx --headless");
  EXPECT_EQ(other_code, 0);
  EXPECT_FALSE(store.find(clsid).has_value());
  EXPECT_NE(other.find("Окно настройки"), std::string::npos) << other;
}

}  // namespace
}  // namespace kelm::mbopc
