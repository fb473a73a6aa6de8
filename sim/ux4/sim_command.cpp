/*
 * Turns the ux4 subcommand's arguments into a simulator option string and serves a simulated UX-4
 * adapter on a pseudo-terminal until a signal arrives. The --link and --channel switches each take
 * the next argument. Every other argument that is not a switch becomes an option group, joined to
 * the others with '&', so options can come as one quoted string or as several words. A channel is
 * required and is appended as channel=N, then the simulator is registered and the "sim:ux4?" spec
 * goes to the pty server.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/serial/pty_simulator.h"
#include "sim/ux4/ux4_sim.h"

namespace kelm::sim {

namespace {

constexpr const char* kUsage =
    "usage: kelm-sim ux4 [--link PATH] --channel N [OPTIONS]\n"
    "Serves a simulated UX-4 adapter with eight channels of instruments on a\n"
    "pseudo-terminal and prints the path to open. A pty has no RTS/DTR lines,\n"
    "so the adapter cannot follow the program's channel pulses there: with\n"
    "--channel N it answers every exchange as the instrument of channel N\n"
    "(the server notes once that it cannot switch channels and carries on).\n"
    "In-process, \"sim:ux4?OPTIONS\" follows the pulses.\n"
    "The instrument answers only when the line is in its family's port mode:\n"
    "  DV123 300*2^speed 8E1; DV116, DV114, DV115, DV118, DV119 9600 8E2;\n"
    "  DV117_IU, DV117_R, DV117_TP 1200*2^speed 8E2; DV301, DV120, DV302-304 1200 8N1.\n"
    "OPTIONS, joined with '&':\n"
    "  chN=TYPE[:FAULT...]   instrument on channel N (1..8): type 1..14 or its\n"
    "                        name (DV123, DV301, DV116, DV120, DV302, DV303, DV304,\n"
    "                        DV114, DV115, DV118, DV119, DV117_IU, DV117_R,\n"
    "                        DV117_TP), or none. Faults: silent (only the adapter's\n"
    "                        echo), short, long (answers 1 byte short / 2 too long),\n"
    "                        badcrc, noise (2 stray bytes before the echo), noid\n"
    "                        (no identification), nosecond (no second answer)\n"
    "  chN.speed=S           speed index (DV123 0..7, DV117 types 0..4)\n"
    "  chN.data=HEX          leading bytes of the answer data (after the echo)\n"
    "  chN.second=HEX        the same for the second answer of DV117 types\n"
    "  chN.word=I:HEX[,...]  word I (0..15) of the first answer, little-endian\n"
    "  delay=MS              answer delay after the echo (default 5)\n"
    "Without values the instruments answer plausible readings: 20.0 and up for\n"
    "temperatures, 30.0 and up for set points, a DV306-family instrument 25.x,\n"
    "U1 50.0, Delta1 1.0, U2 60.0, Delta2 2.0; its write frames change them.\n"
    "example: kelm-sim ux4 --link /tmp/com1 --channel 2 'ch2=DV302&ch5=DV116'\n";

}  // namespace

int runUx4SimCommand(int argc, char** argv) {
  std::string link;
  std::string options;
  std::string channel;
  // A switch given last with no value fails the i + 1 < argc test and falls through to the
  // unknown-switch branch, so a trailing "--link" exits with 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
      link = argv[++i];
    } else if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc) {
      channel = argv[++i];
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "kelm-sim ux4: unknown switch %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      if (!options.empty()) options += '&';
      options += argv[i];
    }
  }
  // Exit code 2 marks usage errors and 0 marks the help text; this check runs only after every
  // argument has been read.
  if (channel.empty()) {
    std::fprintf(stderr,
                 "kelm-sim ux4: a pty has no RTS/DTR lines; say which channel answers "
                 "with --channel N\n%s",
                 kUsage);
    return 2;
  }
  // For example --channel 2 'ch2=DV302' gives "ch2=DV302&channel=2". The channel's range is not
  // checked here and is left to the option parser.
  if (!options.empty()) options += '&';
  options += "channel=" + channel;
  // Registration must come before serving so that the "sim:ux4" prefix resolves to the UX-4 device
  // factory.
  registerUx4Simulator();
  return serial::servePtyUntilSignal("sim:ux4?" + options, link);
}

}  // namespace kelm::sim
