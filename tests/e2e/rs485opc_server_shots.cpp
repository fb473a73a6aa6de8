// rs485opc-server-shots DIR: rs485opc's server mode in this process on a simulated
// RS-485 line, with its window on a real display (run it under xvfb-run).
// It checks what a user sees: the tray icon is there and the window hidden,
// a click on the icon shows the window, the live line's output reaches the
// page, "Позиция при опросе" reports the poll thread, and the server's stop
// ends the event loop and the program. Then it saves DIR/rs485opc-server.png.
// Exit code 0 when every check held. Everything it touches lives in a
// temporary folder.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "opcframe/frame/server_frame.h"
#include "opcframe/toolkit/client.h"
#include "opcframe/window/output_channel.h"
#include "platform/ui/fake_prompt.h"
#include "rs485opc/app/rs485_profile.h"
#include "rs485opc/app/rs485_server.h"
#include "rs485opc/config/registry_store.h"
#include "rs485opc/ui/output_channel_sink.h"
#include "rs485opc/ui/server_window.h"
#include "sim/rs485/instrument_line.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using namespace kelm;
using namespace kelm::rs485;

namespace {

// Runs `steps` in order on the GUI thread: each is asked again every 50 ms
// until it says it is done; past the deadline the walk gives up.
class Walk {
 public:
  using Step = std::function<bool()>;
  Walk(std::vector<std::pair<std::string, Step>> steps, std::function<void(bool)> finished)
      : steps_(std::move(steps)), finished_(std::move(finished)) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    timer_.start();
  }

 private:
  void tick() {
    while (next_ < steps_.size() && steps_[next_].second()) {
      std::printf("ok: %s\n", steps_[next_].first.c_str());
      ++next_;
    }
    if (next_ == steps_.size()) return stop(true);
    if (std::chrono::steady_clock::now() > deadline_) {
      std::fprintf(stderr, "FAILED: %s\n", steps_[next_].first.c_str());
      stop(false);
    }
  }
  void stop(bool ok) {
    timer_.stop();
    finished_(ok);
  }

  std::vector<std::pair<std::string, Step>> steps_;
  std::function<void(bool)> finished_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  QTimer timer_;
};

// A client as OPC UA sessions make them, with every item of the service
// activated, so the poll thread reads the instruments.
HRESULT frame_client(opcframe::ServerFrame& frame, std::shared_ptr<opc::Client>& client) {
  const HRESULT created =
      frame.factory().CreateInstance(nullptr, opc::InterfaceId::IOPCServer, {}, &client);
  if (created != S_OK) return created;
  std::vector<opc::TagIndex> tags;
  const std::size_t count = opc::loTagCount(*frame.service());
  for (std::size_t i = 1; i <= count; ++i) tags.push_back(static_cast<opc::TagIndex>(i));
  return client->activate(tags);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: rs485opc-server-shots DIR   (under xvfb-run)\n",
               argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  // Settings, logs and locks go to a fresh folder under TMPDIR.
  kelm::testing::Sandbox sandbox;
  if (!sandbox.enter("rs485opc-server-shots")) return 1;

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  sim::registerRs485Simulator();
  // COM1: a DV101 at 16 and a DV104 at 40 answering, live values.
  ::setenv("KELM_SERIAL_PORTS", "COM1=sim:rs485?dev=0@16,3@40&live=1", 1);
  _DriverCfg cfg;
  _OneLineCfg& line = cfg.lines[0];
  line.used = 1;
  line.speed = 8;
  line.dataBits = 1;
  line.auto485 = 1;
  line.period = 200;
  line.waitTime = 0;
  line.devices[0] = {0, 16, 0};
  line.devices[1] = {0, 40, 3};
  if (saveToRegistry(cfg) != registry::Status::Success) {
    std::fputs("rs485opc-server-shots: cannot write the configuration\n", stderr);
    return 1;
  }

  Rs485Server server({}, opcframe::EndpointSetting{"127.0.0.1", 0});
  opcframe::OutputChannel channel;
  server.setOutputSink(std::make_unique<OutputChannelSink>(channel));
  bool walked = false;
  std::shared_ptr<opc::Client> client;
  std::unique_ptr<Walk> walk;
  ui::FakePrompt windowPrompt;  // the window must ask nothing on the way
  server.setServerWindow([&](opcframe::ServerFrame& running) {
    ServerWindowSource source;
    source.prompt = &windowPrompt;
    source.configuration = server.configuration();
    source.lineRuns = [&running](int index) { return running.lineSlot(index); };
    source.position = [&server](int index) { return server.pollPosition(index); };
    source.started = [&](ServerWindow& window, opcframe::TrayHost& host) {
      window.resize(760, 460);
      OutputPage* page = window.outputPage();
      const auto text = [page] { return page->edit()->toPlainText(); };
      std::printf("tray available: %s\n", host.trayAvailable() ? "yes" : "no");
      walk = std::make_unique<Walk>(
          std::vector<std::pair<std::string, Walk::Step>>{
              {"the tray icon exists and is shown, with the window's title as its tip",
               [&host, &window] {
                 return host.icon() != nullptr && host.icon()->isVisible() &&
                        host.icon()->toolTip() == window.windowTitle();
               }},
              {"the window starts hidden (minimised without a tray)",
               [&] { return host.trayAvailable() ? !window.isVisible() : window.isMinimized(); }},
              {"a click on the icon shows the window",
               [&host, &window] {
                 host.activate(QSystemTrayIcon::Trigger);
                 return window.isVisible() && !window.isMinimized() && window.isEnabled();
               }},
              {"a client activates every item of the line",
               [&running, &client] {
                 if (frame_client(running, client) != S_OK) return false;
                 return true;
               }},
              {"exchanges with the simulated instruments reach the page",
               [text] { return text().contains("COM1: адрес 16(8)"); }},
              {"a whole poll cycle is reported",
               [text] { return text().contains("ВРЕМЯ ОПРОСА ВСЕХ ТЕГОВ"); }},
              {"the instrument filter shows only the DV104's lines",
               [page, text, shown = false]() mutable {
                 if (!shown) {
                   page->filterBox()->setCurrentIndex(1);  // the DV104 at 40
                   page->edit()->clear();
                   shown = true;
                 }
                 const QString t = text();
                 return t.contains("COM1: адрес 40(8)") && !t.contains("адрес 16(8)") &&
                        !t.contains("ВРЕМЯ ОПРОСА");
               }},
              {"\"Позиция при опросе\" reports the running poll thread",
               [page, text, clicked = false]() mutable {
                 if (!clicked) page->positionButton()->click();
                 clicked = true;
                 return text().contains("Положение в опросе: COM1:{");
               }},
          },
          [&](bool ok) {
            walked = ok;
            if (ok) {
              fs::create_directories(out);
              // The read-only line first, then the output tab.
              auto* bar = window.findChild<QTabBar*>();
              window.grab().save(
                  QString::fromStdString((out / "rs485opc-server-line.png").string()));
              if (bar != nullptr) bar->setCurrentIndex(bar->count() - 1);
              window.grab().save(QString::fromStdString((out / "rs485opc-server.png").string()));
            }
            // The last client leaves: the server stops and the loop ends.
            if (client) {
              client->release();
              client.reset();
            } else {
              running.quit();
            }
          });
      walk->start();
    };
    return runServerWindow(running, channel, source);
  });

  ui::FakePrompt prompt;
  opcframe::FrameEnvironment environment;
  environment.programPath = "/opt/kelm/bin/rs485opc";
  int code = -1;
  {
    opcframe::ServerFrame frame(rs485Profile(), server, prompt, environment);
    code = frame.run("-Embedding");
  }
  walk.reset();
  for (const auto& shown : prompt.messages()) std::fprintf(stderr, "box: %s\n", shown.text.c_str());
  sandbox.removeIfTemporary();
  for (const auto& shown : windowPrompt.messages()) {
    std::fprintf(stderr, "window box: %s\n", shown.text.c_str());
  }
  if (!walked || code != 0 || !prompt.messages().empty() || !windowPrompt.messages().empty()) {
    std::fprintf(stderr, "rs485opc-server-shots: failed (exit code %d)\n", code);
    return 1;
  }
  std::puts("ok: the server stopped and the event loop ended");
  return 0;
}
