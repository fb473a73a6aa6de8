/*
 * now_, autoAdvance_ and sleepers_ are shared between threads under one mutex. Every change
 * notifies changed_, so blocked sleepers recheck their deadline.
 */
#include "platform/sysobj/virtual_clock.h"

namespace kelm::sysobj {

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::sleepUntil(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (autoAdvance_) {
    // A deadline already in the past leaves now_ as it is, so time never moves backwards here.
    if (deadline > now_) now_ = deadline;
    changed_.notify_all();
    return;
  }
  ++sleepers_;
  changed_.notify_all();
  // The wait also ends when auto-advance is switched on; the next line then jumps time. For
  // example, with now at 1 s and a deadline of 3 s, setAutoAdvance(true) leaves now at 3 s.
  changed_.wait(lock, [&] { return now_ >= deadline || autoAdvance_; });
  if (now_ < deadline) now_ = deadline;
  --sleepers_;
}

void VirtualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  changed_.notify_all();
}

void VirtualClock::advanceTo(TimePoint t) {
  std::lock_guard lock(mutex_);
  if (t > now_) now_ = t;
  changed_.notify_all();
}

void VirtualClock::setAutoAdvance(bool on) {
  std::lock_guard lock(mutex_);
  autoAdvance_ = on;
  changed_.notify_all();
}

int VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace kelm::sysobj
