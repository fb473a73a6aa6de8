#pragma once
// A clock for tests. Time stands still until a test advances it, or, in the
// default auto-advance mode, until a sleeper waits: the sleeper's deadline
// becomes the new "now" at once. With auto-advance off, sleepers block until
// another thread advances time past their deadline.
#include <condition_variable>
#include <mutex>

#include "platform/sysobj/clock.h"

namespace kelm::sysobj {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(bool autoAdvance = true) : autoAdvance_(autoAdvance) {}

  TimePoint now() const override;
  std::int64_t ticks() const override { return now().time_since_epoch().count(); }
  std::int64_t frequency() const override { return 1'000'000'000; }
  void sleepUntil(TimePoint deadline) override;
  void preciseWaitUntil(TimePoint deadline) override { sleepUntil(deadline); }

  void advance(Duration d);
  void advanceTo(TimePoint t);  // never moves time backwards
  void setAutoAdvance(bool on);

  // Number of threads blocked in sleepUntil (auto-advance off), so a test can
  // wait for a worker to reach its sleep before advancing.
  int sleepers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{Duration(1'000'000'000)};
  bool autoAdvance_;
  int sleepers_ = 0;
};

}  // namespace kelm::sysobj
