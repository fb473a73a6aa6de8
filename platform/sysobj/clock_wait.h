#pragma once
// A pause on a Clock that a stop event cuts short: on the real clock the
// event wakes the waiter at once; on another clock (tests) the waiter sleeps
// on that clock in short steps and looks at the event between them, so the
// test's time drives the pause.
#include "platform/sysobj/clock.h"
#include "platform/sysobj/event.h"

namespace kelm::sysobj {

// Returns true when `stop` was set before `d` had passed on `clock`.
bool waitForStop(Clock& clock, Event& stop, Clock::Duration d);

}  // namespace kelm::sysobj
