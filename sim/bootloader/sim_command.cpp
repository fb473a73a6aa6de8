// kelm-sim bootloader: a controller with a boot loader on a pty, until
// interrupted. SIGUSR1 presses Reset with the programming jumper set.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/bootloader/bootloader_sim.h"

namespace kelm::sim::bootloader {

namespace {

// The option names here are the ones the loop below accepts.
constexpr const char* kHelp =
    "usage: kelm-sim bootloader [options]\n"
    "Simulates a KELM controller whose boot loader takes new firmware over XMODEM.\n"
    "It starts as a running controller (service channel); SIGUSR1 presses Reset\n"
    "with the programming jumper set, which starts the boot loader.\n"
    "  --folder DIR      the controller's files (default: the current folder)\n"
    "  --pty LINK        also make LINK a symlink to the pty\n"
    "  --boot            start in the boot loader\n"
    "  --nak-block N     refuse block N of every transfer once (NAK)\n"
    "  --can-block N     cancel the first transfer at block N (CAN)\n"
    "  --silent          never ask for a transfer\n"
    "  --wrong-prompt    ask the first question in other words\n"
    "  --bad-pages N     bad pages the flash disk format reports (default 0)\n"
    "  --restart-ms MS   time a restart takes (default 300)\n"
    "  --help            this text\n"
    "The pty path is printed on standard output.\n";

// sig_atomic_t behind volatile is the type a handler may write and the main loop read without
// tearing.
volatile sig_atomic_t gSignal = 0;

// Only records which signal came; the main loop does the work after pause() returns.
void onSignal(int signal) {
  gSignal = signal;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "kelm-sim bootloader: %s\n", message.c_str());
  // Exit status 2 marks a usage or setup error, apart from 0 for success and help.
  return 2;
}

}  // namespace

}  // namespace kelm::sim::bootloader

namespace kelm::sim {

// argv[0] is the kind name, so options start at index 1.
int runBootloaderSimCommand(int argc, char** argv) {
  using namespace kelm::sim::bootloader;
  BootOptions options;
  // The folder defaults to the working directory at start, not at each later file access.
  options.folder = std::filesystem::current_path();
  std::string link;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Consumes the following argument by advancing i, so the loop skips it; nullptr when the
    // option is last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](int& out) {
      const char* v = value();
      if (v == nullptr) return false;
      char* end = nullptr;
      // The whole text must be a decimal number from 0 to 1,000,000, so "12x" fails at 'x' and
      // "-1" fails the range.
      long n = std::strtol(v, &end, 10);
      if (*end != '\0' || n < 0 || n > 1'000'000) return false;
      out = static_cast<int>(n);
      return true;
    };
    // Help wins at once, even after other options, and exits with 0.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--folder") {
      const char* v = value();
      if (v == nullptr) return fail("--folder needs a folder");
      options.folder = v;
    } else if (arg == "--pty") {
      const char* v = value();
      if (v == nullptr) return fail("--pty needs a link path");
      link = v;
    } else if (arg == "--boot") {
      options.startInBootLoader = true;
    } else if (arg == "--nak-block") {
      if (!number(options.faults.nakBlock)) return fail("--nak-block needs a number");
    } else if (arg == "--can-block") {
      if (!number(options.faults.canBlock)) return fail("--can-block needs a number");
    } else if (arg == "--silent") {
      options.faults.silent = true;
    } else if (arg == "--wrong-prompt") {
      options.faults.wrongPrompt = true;
    } else if (arg == "--bad-pages") {
      if (!number(options.faults.badPages)) return fail("--bad-pages needs a number");
    } else if (arg == "--restart-ms") {
      if (!number(options.restartMs)) return fail("--restart-ms needs a number");
    } else {
      return fail("unknown option " + std::string(arg) + " (see --help)");
    }
  }

  // The handlers are installed before the simulator thread starts, so an early SIGUSR1 or SIGINT
  // is caught, not fatal.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);

  BootloaderSim sim(options);
  const std::string path = sim.start(link);
  if (path.empty()) return fail("cannot create a pseudo-terminal");
  // The flush lets a parent reading through a pipe get the path before the loop blocks.
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  std::string last;
  for (;;) {
    // pause() returns after each handled signal, and the flag is read and then cleared.
    pause();
    const int signal = gSignal;
    gSignal = 0;
    if (signal == SIGUSR1) {
      sim.pressReset();
      std::fprintf(stderr, "kelm-sim bootloader: Reset pressed, boot loader starts\n");
      continue;
    }
    // Any other signal that wakes pause() just loops back to waiting.
    if (signal == SIGINT || signal == SIGTERM) break;
  }
  // Joins the thread and releases the pty before exit.
  sim.stop();
  return 0;
}

}  // namespace kelm::sim
