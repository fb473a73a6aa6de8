// kelm-sim controller: runs the simulated controller until interrupted.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/text/read_all.h"
#include "sim/controller/controller_sim.h"

namespace kelm::sim::controller {

namespace {

// Printed by --help. Its defaults mirror those set in ControllerOptions and ModemOptions.
constexpr const char* kHelp =
    "usage: kelm-sim controller [options]\n"
    "Simulates a KELM controller's service channel (file store, console, modem).\n"
    "  --folder DIR          the controller's files (default: the current folder)\n"
    "  --tcp ADDR[:PORT]     listen on TCP (default 127.0.0.1:1200 when no --pty;\n"
    "                        port 0: a free one, printed)\n"
    "  --pty [LINK]          serve a pseudo-terminal, print its path; LINK: a symlink to it\n"
    "  --modem               put a dial-up modem in front of the pty\n"
    "  --init-answer TEXT    modem answer to AT commands (default OK)\n"
    "  --dial-answer TEXT    modem answer to ATD (default \"CONNECT 115200\")\n"
    "  --fail-dials N        answer the first N dials with NO CARRIER\n"
    "  --dial-delay MS       time the modem takes to answer a dial (default 50)\n"
    "  --model TEXT          model line of PLCInfo (default \"MODEL CTR 720\")\n"
    "  --version TEXT        requested target version (default 2.1.0)\n"
    "  --plcinfo FILE        answer PLCInfo with this file's text word for word\n"
    "  --type-code N         controller type code (decimal or 0x..., default 0x4B454C4D)\n"
    "  --packet-size N       data bytes per reply packet (default 128)\n"
    "  --block-size N        file bytes per read block (default 1024)\n"
    "  --corrupt N           send N reply packets with a wrong checksum\n"
    "  --drop-acks N         leave N of the PC's file-write data packets unacknowledged\n"
    "  --drop-request-acks N leave N file-write header packets unacknowledged\n"
    "  --silent N            swallow N requests without answering\n"
    "  --disconnect N        drop the connection on N requests\n"
    "  --reject CMD          answer console command CMD with a rejection\n"
    "  --ignore-write NAME   never answer a write of file NAME\n"
    "  --help                this text\n";

// Usage and setup errors exit with status 2; help and a normal stop return 0.
int fail(const std::string& message) {
  std::fprintf(stderr, "kelm-sim controller: %s\n", message.c_str());
  return 2;
}

}  // namespace

}  // namespace kelm::sim::controller

namespace kelm::sim {

// Options are taken in order: a repeated option overrides the earlier value, while --reject and
// --ignore-write add to their sets.
int runControllerSimCommand(int argc, char** argv) {
  using namespace kelm::sim::controller;
  ControllerOptions options;
  options.folder = std::filesystem::current_path();
  ModemOptions modem;
  Faults faults;
  std::string tcp;
  bool pty = false;
  std::string ptyLink;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Consumes the next argument by advancing i; gives nullptr when none is left.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // Accepts only a whole decimal string from 0 to 1,000,000, for example "50" but not "50ms" or
    // "-1".
    auto number = [&](int& out) {
      const char* v = value();
      if (!v) return false;
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (*end != '\0' || n < 0 || n > 1'000'000) return false;
      out = static_cast<int>(n);
      return true;
    };
    int n = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--folder") {
      const char* v = value();
      if (!v) return fail("--folder needs a folder");
      options.folder = v;
    } else if (arg == "--tcp") {
      const char* v = value();
      if (!v) return fail("--tcp needs an address");
      tcp = v;
    } else if (arg == "--pty") {
      pty = true;
      // The link is optional: the next argument is taken as the link only when it does not start
      // with '-'.
      if (i + 1 < argc && argv[i + 1][0] != '-') ptyLink = argv[++i];
    } else if (arg == "--modem") {
      modem.enabled = true;
    } else if (arg == "--init-answer" || arg == "--dial-answer" || arg == "--model" ||
               arg == "--version" || arg == "--reject" || arg == "--ignore-write") {
      const char* v = value();
      if (!v) return fail(std::string(arg) + " needs a text");
      if (arg == "--init-answer") modem.initAnswer = v;
      if (arg == "--dial-answer") modem.dialAnswer = v;
      if (arg == "--model") options.model = v;
      if (arg == "--version") options.targetVersion = v;
      if (arg == "--reject") faults.rejected.insert(v);
      if (arg == "--ignore-write") faults.unacknowledgedWrites.insert(v);
    } else if (arg == "--plcinfo") {
      const char* v = value();
      if (!v) return fail("--plcinfo needs a file");
      std::ifstream in(v, std::ios::binary);
      if (!in) return fail(std::string("cannot read ") + v);
      options.plcInfo = kelm::text::readAll(in);
    } else if (arg == "--type-code") {
      const char* v = value();
      char* end = nullptr;
      // Base 0 takes decimal, 0x hexadecimal and leading-0 octal. Example: "0x4B454C4D" and
      // "1262832717" give the same code.
      unsigned long long code = v ? std::strtoull(v, &end, 0) : 0;
      // The empty-string check is needed because strtoull leaves end at the start of an empty
      // string, which already points at '\0'.
      if (!v || *v == '\0' || *end != '\0' || code > 0xFFFFFFFFull) {
        return fail("--type-code needs a number from 0 to 0xFFFFFFFF");
      }
      options.typeCode = static_cast<std::uint32_t>(code);
    } else if (arg == "--fail-dials" && number(n)) {
      modem.failDials = n;
    } else if (arg == "--dial-delay" && number(n)) {
      modem.dialDelayMs = n;
    } else if (arg == "--packet-size" && number(n) && n > 0 && n <= 4000) {
      options.replyPacketSize = static_cast<std::size_t>(n);
    } else if (arg == "--block-size" && number(n) && n > 0 && n <= 4000) {
      options.readBlockSize = static_cast<std::size_t>(n);
    } else if (arg == "--corrupt" && number(n)) {
      faults.corruptChecksums = n;
    } else if (arg == "--drop-acks" && number(n)) {
      faults.dropAcks = n;
    } else if (arg == "--drop-request-acks" && number(n)) {
      faults.dropRequestAcks = n;
    } else if (arg == "--silent" && number(n)) {
      faults.silentRequests = n;
    } else if (arg == "--disconnect" && number(n)) {
      faults.disconnects = n;
    } else {
      return fail("bad option " + std::string(arg) + " (see --help)");
    }
  }
  // Checked after all options, so the last --folder is the one validated.
  if (!std::filesystem::is_directory(options.folder)) {
    return fail("no such folder: " + options.folder.string());
  }
  if (modem.enabled && !pty) return fail("--modem needs --pty");
  // TCP is the default endpoint only when no pty was asked for; with --pty alone, nothing listens
  // on TCP.
  if (tcp.empty() && !pty) tcp = "127.0.0.1:1200";

  // Signals are taken by sigwait below, not by the serving threads.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before ControllerSim starts any thread: new threads inherit this mask, so SIGINT and
  // SIGTERM stay pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ControllerSim sim(options);
  sim.setFaults(faults);
  if (!tcp.empty()) {
    std::string address = tcp;
    // Used when the argument has no colon. With a colon, the port is split off at the first colon
    // and must be all digits up to 65535. Port 0 asks the system for a free one, which tcpPort
    // reports.
    std::uint16_t port = 1200;
    if (auto colon = tcp.find(':'); colon != std::string::npos) {
      address = tcp.substr(0, colon);
      const std::string digits = tcp.substr(colon + 1);
      const int p = std::atoi(digits.c_str());
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
          p > 65535) {
        return fail("bad port in " + tcp);
      }
      port = static_cast<std::uint16_t>(p);
    }
    if (!sim.listenTcp(address, port)) return fail("cannot listen on " + tcp);
    std::printf("controller listening on %s:%u, files in %s\n", address.c_str(),
                static_cast<unsigned>(sim.tcpPort()), options.folder.c_str());
  }
  if (pty) {
    // The modem options reach only the pty sessions; TCP sessions are always online.
    std::string path = sim.openPty(modem, ptyLink);
    if (path.empty()) return fail("cannot open a pseudo-terminal");
    std::printf("controller %son %s%s%s\n", modem.enabled ? "behind a modem " : "", path.c_str(),
                ptyLink.empty() ? "" : " -> ", ptyLink.c_str());
  }
  std::fflush(stdout);
  int signal = 0;
  // The main thread sleeps here until SIGINT or SIGTERM arrives, then stops the simulator and
  // exits with 0.
  sigwait(&stopSignals, &signal);
  sim.stop();
  return 0;
}

}  // namespace kelm::sim
