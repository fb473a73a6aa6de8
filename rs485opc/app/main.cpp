// rs485opc: OPC server for KELM instruments on RS-485 lines. Started by a
// user it is the configuration program; started with the activation switch
// (by systemd when an OPC UA client connects) it serves the instruments.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opcframe/frame/command_line.h"
#include "opcframe/frame/endpoint_setting.h"
#include "opcframe/frame/program_environment.h"
#include "opcframe/frame/registration.h"
#include "opcframe/frame/server_frame.h"
#include "opcframe/frame/termination_watch.h"
#include "platform/log/log.h"
#include "platform/ui/console_prompt.h"
#include "platform/ui/display.h"
#include "rs485opc/app/rs485_profile.h"
#include "rs485opc/app/rs485_server.h"

#ifdef KELM_RS485_WITH_QT
#include <QApplication>

#include "platform/ui/qt/qt_prompt.h"
#endif
#ifdef KELM_RS485_WITH_CONFIG_WINDOW
#include "rs485opc/ui/config_window.h"
#endif
#ifdef KELM_RS485_SERVER_WINDOW
#include "opcframe/window/output_channel.h"
#include "rs485opc/ui/output_channel_sink.h"
#include "rs485opc/ui/server_window.h"
#endif

namespace {

constexpr const char* kHelpText =
    "Usage: rs485opc [SWITCH...]\n"
    "OPC server for KELM instruments on RS-485 lines.\n"
    "\n"
    "Without a switch it starts the configuration program.\n"
    "  -Embedding, /Embedding  serve the configured lines over OPC UA (server mode;\n"
    "                          systemd starts it so when a client connects)\n"
    "  --headless              server mode without a window, even with a display;\n"
    "                          the log goes to standard error\n"
    "  --port N                OPC UA port instead of the \"Port\" setting (4841)\n"
    "  --address A             OPC UA bind address instead of the \"Address\"\n"
    "                          setting (127.0.0.1)\n"
    "  --trace                 write every exchange with the instruments, every port\n"
    "                          failure and every line error to the log, each line\n"
    "                          starting with its output key in brackets\n"
    "  /r                      register: store the class registration and write the\n"
    "                          systemd user units (/rc: the service runs with /c)\n"
    "  /u                      unregister: remove both\n"
    "  /c                      do not log \"Running as DAEMON\"\n"
    "  --help                  this text\n"
    "\n"
    "Lines and instruments are read from HKCU\\Software\\Kelm\\rs485opc\n"
    "(kelmreg); the log is UX5-OPC-exe.log in $XDG_STATE_HOME/kelm/.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kelm;
  // Help is answered before any setup, so it works without a display; it exits with 0.
  if (opcframe::wantsHelp(argc, argv)) {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  // Done before the application object, server and frame are created.
  opcframe::blockTerminationSignals();
  const opcframe::ServerProfile& profile = rs485::rs485Profile();
  // The display check also sees the command line, so --headless can rule out a window; without a
  // display the log runs headless.
  const bool display = ui::hasDisplay(argc, argv);
  if (!display) log::setHeadless(true);

  std::unique_ptr<ui::Prompt> prompt;
#ifdef KELM_RS485_WITH_QT
  std::unique_ptr<QApplication> app;
  // A QApplication and the Qt prompt exist only with a display. Otherwise, or when built without
  // Qt, the console prompt below is used, so prompt is never null past that point.
  if (display) {
    app = std::make_unique<QApplication>(argc, argv);
    ui::installTranslations(*app);
    prompt = std::make_unique<ui::QtPrompt>();
  }
#endif
  if (!prompt) prompt = std::make_unique<ui::ConsolePrompt>();

  // "--port N" and "--address A" override the endpoint's registry setting.
  const opcframe::EndpointArguments arguments =
      opcframe::serverEndpointArguments(profile, argc, argv);
  // An error in the endpoint arguments ends the program with exit code 2.
  if (!arguments.error.empty()) return 2;
  bool trace = false;
  // --trace is reported through the pointer. The rest becomes the command line that both the frame
  // and the server-window check below parse.
  const std::string commandLine = opcframe::frameCommandLine(arguments.rest, &trace);

  opcframe::RegistryClassStore classes;
  const opcframe::FrameEnvironment environment =
      opcframe::programEnvironment(profile, classes, arguments.override, argv[0]);

  // The server gets the same endpoint override as the environment.
  rs485::Rs485Server server({}, arguments.override);
  server.setTrace(trace);
#ifdef KELM_RS485_WITH_CONFIG_WINDOW
  // Started by a user with a display: the configuration window.
  if (app) {
    // The version comes from the profile's vendor numbers: {3, 2, 1} gives "3.2.1".
    const opc::Vendor& vendor = profile.vendor;
    const std::string version = std::to_string(vendor.major) + "." + std::to_string(vendor.minor) +
                                "." + std::to_string(vendor.build);
    server.setWindowRunner([&server, &prompt, version](opcframe::ServerFrame& frame,
                                                       bool serverMode) -> std::optional<int> {
      // In server mode the runner declines with nullopt, leaving the frame to go on. Otherwise the
      // window's result is returned, and its callback polls waitForQuit() with a zero timeout, so
      // the window checks for a quit without blocking.
      if (serverMode) return std::nullopt;
      return rs485::runConfigurationWindow(server.configuration(), *prompt, version, [&frame] {
        return frame.waitForQuit(std::chrono::milliseconds(0));
      });
    });
  }
#endif
#ifdef KELM_RS485_SERVER_WINDOW
  // Server mode with a display: the window waits in the notification area
  // and shows the poll threads' lines. The channel outlives the frame's
  // poll threads, which post into it until shutdown.
  std::unique_ptr<opcframe::OutputChannel> channel;
  // The command line is parsed here with the profile's switch syntax only to learn whether the
  // frame will serve. Only then are the channel, its sink and the server window set up.
  const bool serve = opcframe::parseCommandLine(commandLine, profile.switches).action ==
                     opcframe::StartAction::Serve;
  if (app && serve) {
    channel = std::make_unique<opcframe::OutputChannel>();
    server.setOutputSink(std::make_unique<rs485::OutputChannelSink>(*channel));
    server.setServerWindow([&server, &channel, &prompt](opcframe::ServerFrame& running) {
      rs485::ServerWindowSource source;
      source.prompt = prompt.get();
      source.configuration = server.configuration();
      // By index, the window reads each line's slot from the running frame and the poll position
      // from the server.
      source.lineRuns = [&running](int index) { return running.lineSlot(index); };
      source.position = [&server](int index) { return server.pollPosition(index); };
      return rs485::runServerWindow(running, *channel, source);
    });
  }
#endif
  // The frame is built last, after the server has its runner, sink and window. run() takes the
  // same command line, and its result is the program's exit code.
  opcframe::ServerFrame frame(profile, server, *prompt, environment);
  opcframe::TerminationWatch termination(frame);
  return frame.run(commandLine);
}
