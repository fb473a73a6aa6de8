#include "rs485opc/poll/clock_time.h"

namespace kelm::rs485 {

FileTime fileTimeOf(const sysobj::Clock& clock) {
  if (&clock == &sysobj::systemClock()) return fileTimeNow();
  // Virtual time counted from the Unix epoch: any fixed origin keeps ages right.
  const auto since =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
          clock.now().time_since_epoch());
  return FileTime{kFileTimeUnixEpoch + static_cast<std::uint64_t>(since.count())};
}

}  // namespace kelm::rs485
