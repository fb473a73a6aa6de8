/*
 * Runs one thread that waits for the termination signals and turns each one into a quit request on
 * the frame. The destructor sends SIGUSR1 to that thread, which ends its loop so the thread can be
 * joined.
 */
#include "opcframe/frame/termination_watch.h"

#include <pthread.h>

namespace kelm::opcframe {

namespace {

// SIGUSR1 is the watch's own wake-up at exit.
constexpr int kWatchedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kWatchedSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void blockTerminationSignals() {
  const sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationWatch::TerminationWatch(ServerFrame& frame) : set_(watchedSignals()) {
  // The mask is set before the thread starts so the new thread inherits it; sigwait needs these
  // signals blocked in the waiting thread.
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  thread_ = std::thread([this, &frame] {
    int signal = 0;
    while (sigwait(&set_, &signal) == 0) {
      if (signal == SIGUSR1) return;
      frame.quit();
    }
  });
}

TerminationWatch::~TerminationWatch() {
  // The signal is aimed at the watch thread alone. It is blocked there, so sigwait returns it and
  // the loop exits before the join.
  pthread_kill(thread_.native_handle(), SIGUSR1);
  thread_.join();
}

}  // namespace kelm::opcframe
