#pragma once
// One connection to the simulated controller: the modem dialogue (when a
// modem is in front), then service requests until the peer goes away.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sim/controller/controller_sim.h"
#include "sim/controller/fd_stream.h"

namespace kelm::sim::controller {

struct ControllerSim::Shared {
  ControllerOptions options;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;  // guards faults, modem lines and the file store
  Faults faults;
  std::vector<std::string> modemLines;
  // File reads asked for, over all sessions.
  std::atomic<int> filesRead{0};

  // Uses up one event of a fault counter.
  bool take(int Faults::*counter) {
    std::lock_guard lock(mutex);
    if (faults.*counter <= 0) return false;
    --(faults.*counter);
    return true;
  }
};

void serveSession(FdStream& io, ControllerSim::Shared& shared, const ModemOptions& modem);

// The console's answer to one command line (UTF-8 in, UTF-8 out).
std::string consoleAnswer(ControllerSim::Shared& shared, const std::string& line);

}  // namespace kelm::sim::controller
