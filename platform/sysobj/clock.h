#pragma once
// Monotonic time for everything that measures or waits: the real clock for
// programs, a virtual one for tests. Code that times line traffic takes a
// Clock& so tests can run it on virtual time.
#include <chrono>
#include <cstdint>

namespace kelm::sysobj {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  // Performance-counter view of the same time: ticks and ticks per second.
  virtual std::int64_t ticks() const = 0;
  virtual std::int64_t frequency() const = 0;

  // Ordinary sleep: may wake late by the scheduler's slack.
  virtual void sleepUntil(TimePoint deadline) = 0;

  // Precise wait for transmit timing: sleeps to ~0.7 ms before the deadline,
  // then spins. Never called at real-time priority.
  virtual void preciseWaitUntil(TimePoint deadline) = 0;

  void sleepFor(Duration d) { sleepUntil(now() + d); }
  void preciseDelay(Duration d) { preciseWaitUntil(now() + d); }
};

// The process-wide real clock (CLOCK_MONOTONIC, nanosecond ticks).
Clock& systemClock();

}  // namespace kelm::sysobj
