#pragma once
// A controller with a boot loader, on a pseudo-terminal. It starts as a
// running controller (the service channel of the controller simulator)
// unless told to start in the boot loader; "Reset" with the programming
// jumper set enters the boot loader, which prints its English prompts,
// takes one-letter answers, receives the boot loader and kernel images with
// XMODEM-CRC, optionally formats its flash disk, and then starts the "new
// kernel": the service channel again, on the same line.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/pty.h"

namespace kelm::sim::bootloader {

struct BootFaults {
  int nakBlock = 0;          // NAK the first arrival of this block (each transfer), 0: none
  int canBlock = 0;          // answer this block of the first transfer with CAN, 0: none
  bool silent = false;       // never ask for a transfer ("CCC")
  bool wrongPrompt = false;  // ask the first question in other words
  int badPages = 0;          // bad pages the format finds
};

struct BootOptions {
  std::filesystem::path folder;  // the controller's files (service channel)
  bool startInBootLoader = false;
  BootFaults faults;
  // Time the controller takes to restart after "Reset" or a power cycle.
  int restartMs = 300;
};

class BootloaderSim {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit BootloaderSim(BootOptions options);
  ~BootloaderSim();
  BootloaderSim(const BootloaderSim&) = delete;
  BootloaderSim& operator=(const BootloaderSim&) = delete;

  // Creates the pty (with a symlink `link` when given) and starts serving;
  // returns the path programs open, empty on failure.
  std::string start(const std::string& link = {});
  void stop();

  // The user sets the jumper and presses Reset: the boot loader starts.
  void pressReset();

  // What the boot loader received, in order: boot loader, boot loader,
  // kernel (as XMODEM carried them, padded to whole blocks).
  std::vector<Bytes> images() const;
  // The letters the boot loader was answered with.
  std::string answers() const;
  bool formatted() const;
  // Where the boot loader stands ("service", "boot", "failed: ...").
  std::string state() const;
  // Waits until state() starts with `prefix`; false after `timeoutMs`.
  bool waitForState(const std::string& prefix, int timeoutMs) const;

  struct Shared;

 private:
  void run();

  std::shared_ptr<Shared> shared_;
  std::optional<serial::Pty> pty_;
  std::thread thread_;
};

}  // namespace kelm::sim::bootloader

namespace kelm::sim {
// The kelm-sim entry: argv[0] is the kind name ("bootloader").
int runBootloaderSimCommand(int argc, char** argv);
}  // namespace kelm::sim
