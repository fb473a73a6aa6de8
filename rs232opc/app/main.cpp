// rs232opc: OPC server for older KELM instruments on the eight channels of a
// UX-4 adapter. Started with the activation switch (by systemd when an OPC
// UA client connects) it serves the instruments; without it, it is the
// configuration program.
#include <cstdio>
#include <memory>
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
#include "rs232opc/app/rs232_profile.h"
#include "rs232opc/app/rs232_server.h"
#include "rs232opc/app/simulators.h"
#ifdef KELM_RS232_WINDOW
#include "rs232opc/ui/config_program.h"
#endif

namespace {

constexpr const char* kHelpText =
    "Usage: rs232opc [SWITCH...]\n"
    "OPC server for KELM instruments on the channels of the UX-4 RS-232 adapter.\n"
    "\n"
    "Without a switch it opens the configuration window (ports, retries, poll\n"
    "period and the type of each channel); with no display it says so and ends.\n"
    "  -Embedding, /Embedding  serve the configured ports over OPC UA (server mode;\n"
    "                          systemd starts it so when a client connects)\n"
    "  --headless              no window, even with a display; the log goes to\n"
    "                          standard error\n"
    "  --port N                OPC UA port instead of the \"Port\" setting (4843)\n"
    "  --address A             OPC UA bind address instead of the \"Address\"\n"
    "                          setting (127.0.0.1)\n"
    "  --trace                 write each channel poll's outcome to the log\n"
    "  /r                      register: store the class registration and write the\n"
    "                          systemd user units\n"
    "  /u                      unregister: remove both\n"
    "  --help                  this text\n"
    "\n"
    "Ports and channels are read from HKCU\\Software\\Kelm\\rs232opc\\Com1 ... Com32\n"
    "(kelmreg); COMn maps to a device through the serial port map. The log is\n"
    "UX4-OPC-exe.log in $XDG_STATE_HOME/kelm/.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kelm;
  // Help is answered first, so "--help" prints and exits with 0 before signals are blocked,
  // simulators registered or any setting, log or registry is touched.
  if (opcframe::wantsHelp(argc, argv)) {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  // Comes before anything that may start a thread is built.
  opcframe::blockTerminationSignals();
  // Registration precedes any port opening, so a configured "sim:<kind>" port name can find its
  // simulator.
  rs232::registerSimulators();
  const opcframe::ServerProfile& profile = rs232::rs232Profile();
  // Server mode shows no window at all; without a display the log goes to
  // standard error.
  if (!ui::hasDisplay(argc, argv)) log::setHeadless(true);
  ui::ConsolePrompt prompt;

  // "--port N" and "--address A" override the endpoint's registry setting.
  const opcframe::EndpointArguments arguments =
      opcframe::serverEndpointArguments(profile, argc, argv);
  // An unusable "--port" or "--address" value ends the program with exit code 2 before the server
  // or frame exist.
  if (!arguments.error.empty()) return 2;
  bool trace = false;
  // The endpoint switches are already gone from arguments.rest; what is left becomes the line the
  // frame reads its switches from, and "--trace" is reported through trace.
  const std::string commandLine = opcframe::frameCommandLine(arguments.rest, &trace);

  opcframe::RegistryClassStore classes;
  const opcframe::FrameEnvironment environment =
      opcframe::programEnvironment(profile, classes, arguments.override, argv[0]);

  // An empty opener makes the server open ports with serial::openPort; a present override replaces
  // the registry's endpoint setting.
  rs232::Rs232Server server({}, arguments.override);
  // Set before the frame runs, because the log level is fixed the first time the server opens its
  // log.
  server.setTrace(trace);
#ifdef KELM_RS232_WINDOW
  if (ui::hasDisplay(argc, argv)) {
    const opc::Vendor& v = profile.vendor;
    // With vendor {3, 2, 1, ...} this gives "3.2.1".
    const std::string version =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
    // argc is captured by reference and argv by value; both stay valid as long as main has not
    // returned, and version is copied into the callback.
    server.setConfigurationWindow([&argc, argv, version](const rs232::Settings& settings) {
      return rs232::runConfigurationWindow(argc, argv, settings, version);
    });
  }
#endif
  opcframe::ServerFrame frame(profile, server, prompt, environment);
  // Built after the frame it refers to, so it is destroyed before the frame.
  opcframe::TerminationWatch termination(frame);
  // In configuration mode with a window, the exit code is whatever the window returns.
  return frame.run(commandLine);
}
