#pragma once
// Puts a simulator device on a pty, so programs in other processes reach it
// through the slave path as they would a real line. One thread serves the
// master: it hands what the program wrote to the device as soon as it
// arrives and writes the device's replies at the times it asked for. It
// waits in poll for both, never in fixed steps, and stops when asked.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/pty.h"
#include "platform/serial/sim_device.h"

namespace kelm::serial {

class PtySimulator {
 public:
  PtySimulator(std::unique_ptr<SimDevice> device, Pty pty);
  ~PtySimulator();  // stops the thread
  PtySimulator(const PtySimulator&) = delete;
  PtySimulator& operator=(const PtySimulator&) = delete;

  // Starts serving; false (with errno in *error) when the thread's wake-up
  // channel cannot be made.
  bool start(int* error = nullptr);
  // Asks the thread to end and joins it. Safe to call twice.
  void stop();

  const std::string& path() const { return pty_.path(); }
  // Unplugs the line while serving: the program sees its device go away.
  void unplug();

 private:
  class Line;
  void run();

  std::unique_ptr<SimDevice> device_;
  Pty pty_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  bool unplugRequested_ = false;
  std::atomic<bool> stopping_{false};
};

// The body of a simulator command: puts the device named `simName`
// ("sim:<kind>?<options>") on a new pty, with a link at `linkPath` when not
// empty, prints the path the program should open on standard output, and
// serves until SIGINT or SIGTERM. Returns the process exit code.
int servePtyUntilSignal(std::string_view simName, const std::string& linkPath);

}  // namespace kelm::serial
