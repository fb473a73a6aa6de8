#pragma once
// Time stamps for what a poll thread hears and stores, read from the
// thread's own clock: the wall clock on the real one; on a virtual clock a
// time stamp that moves with it, so that ages measured between two stamps
// follow virtual time.
#include "platform/sysobj/clock.h"
#include "platform/variant/filetime.h"

namespace kelm::rs485 {

FileTime fileTimeOf(const sysobj::Clock& clock);

}  // namespace kelm::rs485
