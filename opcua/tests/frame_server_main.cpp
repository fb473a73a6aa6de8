// A server built like the real ones: the server frame in server mode (as
// started by the activation switch) with the demo items, offering its class
// object through the OPC UA endpoint. Prints "PORT <n>" once clients can
// connect and "SERVER MODE ENDED <code>" when the frame returns, which it
// does when the last client (session) leaves.
//
//   kelm-opcua-frame-server [--port N] [--tick-ms N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "opcframe/frame/server_frame.h"
#include "opcua/endpoint/ua_endpoint.h"
#include "opcua/tests/toolkit_fixture.h"
#include "platform/ui/fake_prompt.h"

using namespace kelm;

namespace {

opcframe::ServerProfile profile() {
  opcframe::ServerProfile p;
  p.clsid = "{6B1D2E40-7A35-4C19-8F0B-2D4E6A8C0F17}";
  p.progId = "KELM.OPCUA.TEST";
  p.description = "KELM OPC UA test server (exe)";
  p.vendor = {0, 1, 0, "KELM OPC UA test server"};
  p.programName = "kelm-opcua-frame-server";
  p.settingsKey = "Software\\Kelm\\kelm-opcua-frame-server";
  p.instanceName = "KELM.OPCUA.TEST.STARTED";
  p.logName = "OPCUA-TEST";
  p.order = opcframe::StartOrder::ThreadsAfterRegistration;
  p.askToExcludeFailedLines = false;
  return p;
}

class DemoHooks : public opcframe::ServerHooks {
 public:
  DemoHooks(const opcframe::ServerProfile& profile, std::uint16_t port, int tickMs)
      : profile_(profile), port_(port), tickMs_(tickMs) {}

  opc::Driver driver() override {
    opc::Driver d;
    d.writeTags = [this](const opc::CallContext&, std::span<const opc::TagIndex> tags,
                         std::span<const kelm::Variant> values, std::span<HRESULT>, HRESULT&) {
      // A poll thread would write to the instrument and store what it read
      // back; here the value goes straight to the cache.
      std::vector<opc::TagValue> records;
      for (std::size_t i = 0; i < tags.size(); ++i)
        records.push_back({values[i], fileTimeNow(), S_OK, opc::kQualityGood, tags[i]});
      if (auto s = service_.lock()) opc::loCacheUpdate(*s, records, fileTimeNow());
      return opc::kWriteDone;
    };
    return d;
  }
  std::size_t tagCount() override { return opcua::testing::demoItems().size(); }
  bool addTags(opc::Service& service) override {
    for (const auto& item : opcua::testing::demoItems()) {
      opc::TagIndex tag = 0;
      // "Status/active" is the frame's own.
      if (opc::loAddRealTag(service, &tag, item.id, item.access, item.value, item.quality) == 0 &&
          std::string(item.id) == "Line1/Dev16/Temp")
        temp_ = tag;
    }
    return true;
  }
  bool registerClassObject(opc::ClassFactory& factory, const std::shared_ptr<opc::Service>& service,
                           std::optional<int> listeningSocket) override {
    service_ = service;
    opcframe::EndpointSetting where{"127.0.0.1", port_};
    if (!endpoint_.start(factory, profile_, listeningSocket, where)) {
      std::fprintf(stderr, "%s\n", endpoint_.error().c_str());
      return false;
    }
    ticking_ = true;
    ticker_ = std::thread([this] { tick(); });
    std::printf("PORT %u\n", endpoint_.port());
    std::fflush(stdout);
    return true;
  }
  void revokeClassObject() override {
    ticking_ = false;
    if (ticker_.joinable()) ticker_.join();
    endpoint_.stop();
  }

 private:
  // Pushes a rising temperature through the toolkit, as a poll thread would.
  void tick() {
    float t = 20.5f;
    while (ticking_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(tickMs_));
      auto s = service_.lock();
      if (!s || temp_ == 0) continue;
      t += 0.25f;
      opc::TagValue v{kelm::Variant::r4(t), fileTimeNow(), S_OK, opc::kQualityGood, temp_};
      opc::loCacheUpdate(*s, {&v, 1}, fileTimeNow());
    }
  }

  const opcframe::ServerProfile& profile_;
  std::uint16_t port_;
  int tickMs_;
  opcua::UaEndpoint endpoint_;
  std::weak_ptr<opc::Service> service_;
  opc::TagIndex temp_ = 0;
  std::atomic<bool> ticking_{false};
  std::thread ticker_;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  int tickMs = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port") port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    if (a == "--tick-ms") tickMs = std::atoi(argv[++i]);
  }
  static const opcframe::ServerProfile kProfile = profile();
  DemoHooks hooks(kProfile, port, tickMs);
  ui::FakePrompt prompt;
  opcframe::FrameEnvironment environment;
  environment.programPath = argv[0];
  int code = 0;
  {
    opcframe::ServerFrame frame(kProfile, hooks, prompt, environment);
    code = frame.run("-Embedding");
  }
  std::printf("SERVER MODE ENDED %d\n", code);
  for (const auto& shown : prompt.messages()) std::printf("MESSAGE %s\n", shown.text.c_str());
  std::fflush(stdout);
  return code;
}
