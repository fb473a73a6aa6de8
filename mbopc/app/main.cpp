// mbopc: OPC server for Modbus RTU/ASCII devices. Started by a user it is
// the configuration program; started with the activation switch (by
// systemd when an OPC UA client connects) it polls the configured devices
// and serves their variables.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mbopc/app/engineer_mode.h"
#include "mbopc/app/mbopc_profile.h"
#include "mbopc/app/mbopc_server.h"
#include "opcframe/frame/command_line.h"
#include "opcframe/frame/endpoint_setting.h"
#include "opcframe/frame/program_environment.h"
#include "opcframe/frame/registration.h"
#include "opcframe/frame/server_frame.h"
#include "opcframe/frame/termination_watch.h"
#include "platform/log/log.h"
#include "platform/ui/console_prompt.h"
#include "platform/ui/display.h"

#if KELM_MBOPC_WINDOW || defined(KELM_MBOPC_SERVER_WINDOW)
#include <QApplication>
#endif
#if KELM_MBOPC_WINDOW
#include "mbopc/modbus/com_ports.h"
#include "mbopc/store/registry_configuration.h"
#include "mbopc/ui/config_window.h"
#include "mbopc/ui/password_dialog.h"
#endif
#ifdef KELM_MBOPC_SERVER_WINDOW
#include "mbopc/ui/server_log_window.h"
#include "opcframe/window/output_channel.h"
#endif
#if KELM_MBOPC_WINDOW || defined(KELM_MBOPC_SERVER_WINDOW)
#include "platform/ui/qt/qt_prompt.h"
#endif

namespace {

constexpr const char* kHelp =
    "usage: mbopc [-Embedding] [--headless] [--port N] [--address A]\n"
    "       mbopc /r | /u | /eng-mode-enable\n"
    "OPC server for Modbus RTU and ASCII devices on serial ports.\n"
    "  (no switch)        the configuration program\n"
    "  -Embedding         serve the configured devices over OPC UA until the\n"
    "                     last client leaves (systemd starts it this way)\n"
    "  --headless         no window even with a display; log to standard error\n"
    "  --port, --address  where the OPC UA endpoint listens instead of the\n"
    "                     setting Software\\Kelm\\mbopc\\OpcUa (default\n"
    "                     127.0.0.1:4842)\n"
    "  /r, /u             register or unregister the server (systemd user units)\n"
    "  /eng-mode-enable   configuration program in engineer mode\n"
    "The configuration is read from HKEY_CURRENT_USER\\SOFTWARE\\KELM\\DAV-OzeDiz\\\n"
    "configuration; COM ports map to devices through Software\\KELM\\SerialPorts.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kelm;
  if (opcframe::wantsHelp(argc, argv)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  opcframe::blockTerminationSignals();
  const opcframe::ServerProfile& profile = mbopc::mbopcProfile();
  const bool display = ui::hasDisplay(argc, argv);
  if (!display) log::setHeadless(true);

  const opcframe::EndpointArguments arguments =
      opcframe::serverEndpointArguments(profile, argc, argv);
  if (!arguments.error.empty()) return 2;
  const std::string commandLine = opcframe::frameCommandLine(arguments.rest);
  const opcframe::CommandLine parsed = opcframe::parseCommandLine(commandLine, profile.switches);
  const bool configure = parsed.action == opcframe::StartAction::Configure;

  const bool serve = parsed.action == opcframe::StartAction::Serve;

  // Without a window, questions go to the console.
  ui::ConsolePrompt console;
  ui::Prompt* prompt = &console;
#if KELM_MBOPC_WINDOW || defined(KELM_MBOPC_SERVER_WINDOW)
  // With a display the configuration program has its window, and server
  // mode its log window behind the tray icon.
  std::unique_ptr<QApplication> app;
  std::unique_ptr<ui::QtPrompt> boxes;
  if (display && (configure || serve)) {
    app = std::make_unique<QApplication>(argc, argv);
    ui::installTranslations(*app);
    boxes = std::make_unique<ui::QtPrompt>();
    prompt = boxes.get();
  }
#endif

  opcframe::RegistryClassStore classes;
  const opcframe::FrameEnvironment environment =
      opcframe::programEnvironment(profile, classes, arguments.override, argv[0]);

  mbopc::server_options options;
  options.server_mode = serve;
  options.endpoint = arguments.override;
  if (configure && parsed.engineerMode) {
    mbopc::password_prompt ask;
#if KELM_MBOPC_WINDOW
    if (app && configure) ask = [] { return mbopc::ask_engineer_password(); };
#endif
    options.engineer_mode = mbopc::try_engineer_mode(mbopc::read_engineer_settings(), ask);
    std::fprintf(stderr, "mbopc: engineer mode %s\n", options.engineer_mode ? "on" : "off");
  }
#if KELM_MBOPC_WINDOW
  mbopc::MbopcServer* program = nullptr;
  if (app && configure) {
    options.configuration_window = [&program, engineer = options.engineer_mode] {
      ui::QtPrompt window_prompt;
      mbopc::registry_configuration registry;
      const mbopc::config_window_setup setup{&program->tree(),      &mbopc::com_ports(),
                                             &program->templates(), &registry,
                                             &window_prompt,        engineer};
      mbopc::config_window window(setup);
      window_prompt.setParent(&window);
      window.exec();
      return 0;
    };
  }
#endif
  mbopc::MbopcServer server(std::move(options));
#if KELM_MBOPC_WINDOW
  program = &server;
#endif
#ifdef KELM_MBOPC_SERVER_WINDOW
  // Server mode with a display: the log window waits in the notification
  // area and shows the program log. The channel outlives the poll threads,
  // which write into the log until shutdown.
  std::unique_ptr<opcframe::OutputChannel> channel;
  if (app && serve) {
    channel = std::make_unique<opcframe::OutputChannel>();
    server.log().set_sink(
        [&channel](const std::string& line) { channel->post(line, opcframe::kAlwaysShownKey); });
    server.setServerWindow([&channel](opcframe::ServerFrame& running) {
      return mbopc::runServerLogWindow(running, *channel);
    });
  }
#endif
  opcframe::ServerFrame frame(profile, server, *prompt, environment);
  opcframe::TerminationWatch termination(frame);
  const int code = frame.run(commandLine);
  // The poll threads have ended: no line goes to the channel from here on.
  server.log().set_sink({});
  return code;
}
