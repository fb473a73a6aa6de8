/*
 * Runs the rs485 simulator as a command. It joins the command-line words into the option text of a
 * "sim:rs485?" address, registers the kind, and serves that bus on a pseudo-terminal until a
 * signal ends it.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/serial/pty_simulator.h"
#include "sim/rs485/instrument_line.h"

namespace kelm::sim {

namespace {

constexpr const char* kUsage =
    "usage: kelm-sim rs485 [--link PATH] [OPTIONS]\n"
    "Serves a simulated RS-485 bus of instruments on a pseudo-terminal and prints\n"
    "the path to open. OPTIONS, joined with '&':\n"
    "  value=ADDR:MNEMONIC[#INDEX]:HEX[,...]  a parameter's data bytes; ADDR is an\n"
    "                                        8-bit address or N/11 for 11 bits\n"
    "  dev=TYPE@ADDR[,...]                   every parameter of an instrument of\n"
    "                                        catalogue type 0..35 at ADDR\n"
    "  live=1                                their numbers move with every read\n"
    "  delay=MS                              answer delay\n"
    "  master=MS                             another master asks the next stored\n"
    "                                        parameter every MS (for listen mode)\n"
    "example: kelm-sim rs485 --link /tmp/com1 'value=16:rEAd:41200000&delay=2'\n";

}  // namespace

int runRs485SimCommand(int argc, char** argv) {
  std::string link;
  std::string options;
  // argv[0] is the kind name and is skipped. A help switch returns 0 at once, even after other
  // arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A --link with nothing after it falls through to the next branch and is reported as an
    // unknown switch, exit code 2.
    if (std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
      link = argv[++i];
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "kelm-sim rs485: unknown switch %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      // Each plain argument is one option. value=16:rEAd:41200000 and delay=2 given separately
      // equal 'value=16:rEAd:41200000&delay=2'.
      if (!options.empty()) options += '&';
      options += argv[i];
    }
  }
  // Registration must come before the address is served, since the kind is found by its name.
  registerRs485Simulator();
  return serial::servePtyUntilSignal("sim:rs485?" + options, link);
}

}  // namespace kelm::sim
