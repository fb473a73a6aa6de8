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

#ifdef KELM_MBOPC_SERVER_WINDOW
#include <QApplication>

#include "mbopc/ui/server_log_window.h"
#include "opcframe/window/output_channel.h"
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

  opcframe::RegistryClassStore classes;
  const opcframe::FrameEnvironment environment =
      opcframe::programEnvironment(profile, classes, arguments.override, argv[0]);

  mbopc::server_options options;
  options.server_mode = parsed.action == opcframe::StartAction::Serve;
  options.endpoint = arguments.override;
  if (parsed.action == opcframe::StartAction::Configure && parsed.engineerMode) {
    // The password dialog belongs to the window; without it only a stored
    // password opens engineer mode.
    const bool on = mbopc::try_engineer_mode(mbopc::read_engineer_settings(), {});
    std::fprintf(stderr, "mbopc: engineer mode %s\n", on ? "on" : "off");
  }
  const bool serve = options.server_mode;
  mbopc::MbopcServer server(std::move(options));

  // The configuration window comes later: its questions go to the console.
  std::unique_ptr<ui::Prompt> prompt;
#ifdef KELM_MBOPC_SERVER_WINDOW
  // Server mode with a display: the log window waits in the notification
  // area and shows the program log. The channel outlives the poll threads,
  // which write into the log until shutdown.
  std::unique_ptr<QApplication> app;
  std::unique_ptr<opcframe::OutputChannel> channel;
  if (display && serve) {
    app = std::make_unique<QApplication>(argc, argv);
    ui::installTranslations(*app);
    prompt = std::make_unique<ui::QtPrompt>();
    channel = std::make_unique<opcframe::OutputChannel>();
    server.log().set_sink(
        [&channel](const std::string& line) { channel->post(line, opcframe::kAlwaysShownKey); });
    server.setServerWindow([&channel](opcframe::ServerFrame& running) {
      return mbopc::runServerLogWindow(running, *channel);
    });
  }
#else
  (void)serve;
#endif
  if (!prompt) prompt = std::make_unique<ui::ConsolePrompt>();
  opcframe::ServerFrame frame(profile, server, *prompt, environment);
  opcframe::TerminationWatch termination(frame);
  const int code = frame.run(commandLine);
  // The poll threads have ended: no line goes to the channel from here on.
  server.log().set_sink({});
  return code;
}
