// mbopc-server-shots DIR: mbopc's server mode in this process on the Modbus
// simulator (COM1; COM2 cannot be opened), with its log window on a real
// display (run it under xvfb-run). A client activates every item; once the
// program log shows the port that failed and the refused read, the window
// is shown through its tray icon and saved as DIR/mbopc-server.png, and the
// client leaves, which ends the server. Exit code 0 when all that held.
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mbopc/app/mbopc_profile.h"
#include "mbopc/app/mbopc_server.h"
#include "mbopc/model/tests/stored_tree.h"
#include "mbopc/ui/server_log_window.h"
#include "opcframe/frame/server_frame.h"
#include "opcframe/toolkit/client.h"
#include "platform/serial/sim_device.h"
#include "platform/ui/fake_prompt.h"
#include "sim/modbus/modbus_sim.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using namespace kelm;
using namespace kelm::mbopc;

namespace {

// Hands the server a fixed in-memory tree instead of a saved configuration. load fills root from
// stored_ through load_children and always reports success, so the tree built by configuration()
// is what the server runs. save always returns false, so nothing the server tries to store is
// kept.
class stored_configuration final : public configuration_store {
 public:
  explicit stored_configuration(memory_storage stored) : stored_(std::move(stored)) {}
  bool load(config_node& root, const load_context& context) override {
    load_children(root, stored_, context);
    return true;
  }
  bool save(const config_node&) override { return false; }

 private:
  memory_storage stored_;
};

// Builds the served tree. COM1 holds dev1 at address 1 and dev2 at address 2. dev2's "bad"
// variable is at offset 7, which the simulator's exception=2:7:2 makes slave 2 refuse, giving the
// refused read the log must show. COM2 holds one device, but the opener below never opens that
// port.
memory_storage configuration() {
  using test::stored_node;
  using test::stored_variable;
  memory_storage root;
  memory_storage& com1 = stored_node(root, "serPort", "COM1");
  com1.write_number("period", 200);
  memory_storage& dev1 = stored_node(com1, "modbusDevice", "dev1");
  dev1.write_number("address", 1);
  stored_variable(dev1, "var1", 2, 3, 5, 6);
  stored_variable(dev1, "var2", 3, 4, 6);
  memory_storage& dev2 = stored_node(com1, "modbusDevice", "dev2");
  dev2.write_number("address", 2);
  stored_variable(dev2, "bad", 2, 3, 7);
  memory_storage& com2 = stored_node(root, "serPort", "COM2");
  memory_storage& dev3 = stored_node(com2, "modbusDevice", "dev1");
  dev3.write_number("address", 1);
  stored_variable(dev3, "var1", 2, 3, 0);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  // The program takes exactly one argument. "--help" prints the usage to stdout and exits 0; any
  // other argument count prints it to stderr and exits 2.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: mbopc-server-shots DIR   (under xvfb-run)\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  // Settings, logs and locks go to a fresh folder under TMPDIR.
  kelm::testing::Sandbox sandbox;
  if (!sandbox.enter("mbopc-server-shots")) return 1;

  QApplication app(argc, argv);
  sim::register_modbus_simulator();
  server_options options;
  options.server_mode = true;
  options.store = std::make_unique<stored_configuration>(configuration());
  options.endpoint = opcframe::EndpointSetting{"127.0.0.1", 0};
  options.templates_folder = (fs::path(sandbox.root()) / "devices").string();
  // Only a name ending in COM1 gets the simulator, with slaves 1 and 2 and no delay. Every other
  // name, COM2 here, gets NotFound, which produces the failed port in the log.
  options.opener = [](std::string_view name) {
    if (name.ends_with("COM1"))
      return serial::openSimulator("sim:modbus?slave=1&slave=2&exception=2:7:2&delay=0", "COM1");
    serial::OpenResult r;
    r.status = serial::Status::NotFound;
    return r;
  };
  MbopcServer server(std::move(options));
  opcframe::OutputChannel channel;
  // Log lines go into channel, which the log window displays. The lambda holds channel by
  // reference, so the sink is cleared after the frame ends.
  server.log().set_sink([&channel](const std::string& line) { channel.post(line, -1); });

  bool saved = false;
  std::shared_ptr<opc::Client> client;
  QTimer timer;
  server.setServerWindow([&](opcframe::ServerFrame& running) {
    return runServerLogWindow(
        running, channel, [&](ServerLogWindow& window, opcframe::TrayHost& host) {
          window.resize(760, 380);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          QObject::connect(&timer, &QTimer::timeout, [&, deadline] {
            // The client is created on a later tick, once the running frame can make one. If
            // CreateInstance fails, the tick returns and the next tick tries again. Tags are
            // numbered 1 to loTagCount, and all of them are activated, so the refused "bad" read
            // is polled too.
            if (!client) {
              if (running.factory().CreateInstance(nullptr, opc::InterfaceId::IOPCServer, {},
                                                   &client) != S_OK)
                return;
              std::vector<opc::TagIndex> tags;
              for (std::size_t i = 1; i <= opc::loTagCount(*running.service()); ++i)
                tags.push_back(static_cast<opc::TagIndex>(i));
              client->activate(tags);
            }
            const QString text = window.text()->toPlainText();
            // Readiness means the log names COM2 and has at least four line breaks. Until then
            // each tick returns early. After 60 s the tick goes on anyway, but it does not save a
            // picture.
            const bool ready = text.contains("COM2") && text.count('\n') >= 4;
            if (!ready && std::chrono::steady_clock::now() < deadline) return;
            timer.stop();
            // A trigger on the tray icon shows the window. A picture is taken only when the log
            // was ready and the window is visible; otherwise the log text goes to stderr for
            // diagnosis.
            host.activate(QSystemTrayIcon::Trigger);
            if (ready && window.isVisible()) {
              fs::create_directories(out);
              saved =
                  window.grab().save(QString::fromStdString((out / "mbopc-server.png").string()));
            } else {
              std::fprintf(stderr, "mbopc-server-shots: the log shows:\n%s\n", qPrintable(text));
            }
            client->release();  // the last client: the server stops
            client.reset();
          });
          timer.start(50);
        });
  });

  ui::FakePrompt prompt;
  opcframe::FrameEnvironment environment;
  environment.programPath = "/opt/kelm/bin/mbopc";
  int code = -1;
  {
    // The frame is kept in its own scope, so it is destroyed before the log sink is cleared and
    // the sandbox removed. run returns once the last client has left.
    opcframe::ServerFrame frame(mbopcProfile(), server, prompt, environment);
    code = frame.run("-Embedding");
  }
  server.log().set_sink({});
  sandbox.removeIfTemporary();
  // Success needs both a saved picture and exit code 0 from the frame.
  if (!saved || code != 0) {
    std::fprintf(stderr, "mbopc-server-shots: failed (exit code %d)\n", code);
    return 1;
  }
  std::puts("ok: picture saved, the server stopped and the event loop ended");
  return 0;
}
