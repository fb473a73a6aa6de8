#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "opcframe/frame/server_frame.h"
#include "platform/serial/memory_port.h"
#include "platform/sysobj/event.h"
#include "platform/sysobj/virtual_clock.h"
#include "platform/ui/fake_prompt.h"
#include "rs485opc/app/rs485_profile.h"
#include "rs485opc/app/rs485_server.h"
#include "rs485opc/config/registry_store.h"
#include "tests/support/wait_until.h"

namespace kelm::rs485 {
namespace {

using namespace std::chrono_literals;

// Lines 0 and 2 are used; COM3 (line 2) is missing. The question comes once
// and Yes leaves the registry without that line.
TEST(Rs485Server, AMissingPortIsExcludedFromTheSavedConfiguration) {
  _DriverCfg cfg;
  cfg.lines[0].used = 1;
  cfg.lines[2].used = 1;
  cfg.lines[2].speed = 5;
  cfg.lines[2].devices[0] = {0, 16, 5};  // its instrument must not be published
  ASSERT_EQ(saveToRegistry(cfg), registry::Status::Success);

  sysobj::VirtualClock clock;
  std::vector<std::string> opened;
  std::mutex mutex;
  Rs485Server server(
      [&](const std::string& name) {
        {
          std::lock_guard lock(mutex);
          opened.push_back(name);
        }
        serial::OpenResult r;
        if (name == "COM1") {
          r.status = serial::Status::Ok;
          r.port = std::make_unique<serial::MemoryPort>(clock, name);
        } else {
          r.status = serial::Status::NotFound;
        }
        return r;
      },
      opcframe::EndpointSetting{"127.0.0.1", 0});
  ui::FakePrompt prompt;
  prompt.queueAnswer(ui::Answer::Yes);
  opcframe::FrameEnvironment env;
  env.programPath = "/opt/kelm/bin/rs485opc";
  // Generous: the frame goes on as soon as every line's port opened or failed.
  env.portCheckDelay = 60s;
  opcframe::ServerFrame frame(rs485Profile(), server, prompt, env);

  int exitCode = -1;
  std::thread main([&] { exitCode = frame.run("-Embedding"); });
  ASSERT_TRUE(kelm::testing::waitUntil([&] { return frame.serverMode(); }));
  EXPECT_TRUE(frame.lineSlot(0));
  EXPECT_FALSE(frame.lineSlot(2));
  {
    std::lock_guard lock(mutex);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"COM1", "COM3"}));
  }
  ASSERT_EQ(prompt.messages().size(), 1u);
  EXPECT_EQ(prompt.messages()[0].text,
            "Ошибка открытия порта COM3:. Исключить этот порт из активных?");

  _DriverCfg saved;
  ASSERT_EQ(loadFromRegistry(saved), registry::Status::Success);
  EXPECT_EQ(saved.lines[0].used, 1);
  EXPECT_EQ(saved.lines[2].used, 0);
  EXPECT_EQ(saved.lines[2].speed, 5);  // the rest of the line stays

  // Only line 1's items exist: the excluded line publishes nothing.
  ASSERT_NE(server.tagSpace(), nullptr);
  for (const Instrument& inst : server.tagSpace()->instruments())
    EXPECT_NE(inst.lineIndex, 2) << "an item of the excluded line";
  EXPECT_EQ(opc::loTagCount(*frame.service()), server.tagSpace()->itemCount() + 1);

  frame.quit();
  main.join();
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
}  // namespace kelm::rs485

namespace kelm::rs485 {
namespace {

// A used line with one instrument: server mode publishes its items beside
// "Status/active", and client writes reach the tag space.
TEST(Rs485Server, ServerModePublishesTheConfiguredInstruments) {
  _DriverCfg cfg;
  cfg.lines[1].used = 1;
  cfg.lines[1].devices[0] = {0, 16, 0};  // 8-bit address 16, type 0
  ASSERT_EQ(saveToRegistry(cfg), registry::Status::Success);

  sysobj::VirtualClock clock;
  Rs485Server server(
      [&](const std::string& name) {
        serial::OpenResult r;
        r.status = serial::Status::Ok;
        r.port = std::make_unique<serial::MemoryPort>(clock, name);
        return r;
      },
      opcframe::EndpointSetting{"127.0.0.1", 0});
  ui::FakePrompt prompt;
  opcframe::FrameEnvironment env;
  env.programPath = "/opt/kelm/bin/rs485opc";
  env.portCheckDelay = 60s;
  opcframe::ServerFrame frame(rs485Profile(), server, prompt, env);
  int exitCode = -1;
  std::thread main([&] { exitCode = frame.run("-Embedding"); });
  ASSERT_TRUE(kelm::testing::waitUntil([&] { return frame.serverMode(); }));
  ASSERT_NE(server.tagSpace(), nullptr);
  const std::size_t items = server.tagSpace()->itemCount();
  ASSERT_GT(items, 0u);
  EXPECT_EQ(opc::loTagCount(*frame.service()), items + 1);
  EXPECT_NE(server.endpointPort(), 0);

  std::shared_ptr<opc::Client> client;
  ASSERT_EQ(frame.factory().CreateInstance(nullptr, opc::InterfaceId::IOPCServer, {}, &client),
            S_OK);
  std::vector<opc::BrowseEntry> lines;
  ASSERT_EQ(client->browse("com2", lines), S_OK);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].name.find("(8bit adr=16)"), std::string::npos) << lines[0].name;

  // Writing 0 to "Status/active" switches polling off in the frame.
  const opc::TagIndex status[] = {frame.statusTag()};
  const Variant off[] = {Variant::boolean(false)};
  std::vector<HRESULT> errors;
  ASSERT_EQ(client->write(status, off, errors), S_OK);
  EXPECT_FALSE(frame.pollingEnabled());

  client->release();  // the last client: server mode ends
  main.join();
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
}  // namespace kelm::rs485

namespace kelm::rs485 {
namespace {

// Two lines change speed at the same moment. The first save is held up
// until the second one went through (or a second passed, when saves wait
// for each other): the configuration saved last must hold both speeds.
TEST(Rs485Server, SpeedChangesOfTwoLinesAtOnceAreBothSaved) {
  Rs485Server server;
  std::mutex mutex;
  _DriverCfg stored;
  int saves = 0;
  sysobj::Event secondSaved;
  server.setConfigurationSaver([&](const _DriverCfg& cfg) {
    int mine = 0;
    {
      std::lock_guard lock(mutex);
      mine = ++saves;
    }
    if (mine == 1) secondSaved.waitFor(1s);
    {
      std::lock_guard lock(mutex);
      stored = cfg;
    }
    if (mine == 2) secondSaved.set();
    return registry::Status::Success;
  });
  std::thread first([&] { server.saveLineSpeed(0, 4); });
  while (true) {
    std::lock_guard lock(mutex);
    if (saves == 1) break;
  }
  std::thread second([&] { server.saveLineSpeed(1, 6); });
  first.join();
  second.join();
  EXPECT_EQ(stored.lines[0].speed, 4);
  EXPECT_EQ(stored.lines[1].speed, 6);
}

}  // namespace
}  // namespace kelm::rs485
