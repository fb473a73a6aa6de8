// Termination signals (SIGTERM, SIGINT, SIGHUP) end server mode the way the
// last client leaving does, so the frame shuts down in order.
#pragma once

#include <signal.h>

#include <thread>

#include "opcframe/frame/server_frame.h"

namespace kelm::opcframe {

// Blocks the termination signals in the calling thread. Called first in
// main, before any thread starts: every thread inherits the mask, so the
// signals reach only the watch.
void blockTerminationSignals();

// Waits for a termination signal on its own thread and asks the frame to
// quit; the destructor wakes and joins it.
class TerminationWatch {
 public:
  explicit TerminationWatch(ServerFrame& frame);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  sigset_t set_{};
  std::thread thread_;
};

}  // namespace kelm::opcframe
