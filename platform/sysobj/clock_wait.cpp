#include "platform/sysobj/clock_wait.h"

#include <algorithm>

namespace kelm::sysobj {

namespace {

// How often a pause on a clock other than the real one looks at the event.
constexpr Clock::Duration kStopCheckStep = std::chrono::milliseconds(10);

}  // namespace

bool waitForStop(Clock& clock, Event& stop, Clock::Duration d) {
  if (&clock == &systemClock()) return stop.waitFor(d);
  const auto deadline = clock.now() + d;
  while (clock.now() < deadline) {
    if (stop.isSet()) return true;
    clock.sleepUntil(std::min(deadline, clock.now() + kStopCheckStep));
  }
  return stop.isSet();
}

}  // namespace kelm::sysobj
