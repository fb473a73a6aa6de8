/*
 * Builds the event on one mutex, one condition variable and a signalled flag. waitAny adds a
 * second path: it registers a Watcher from its own stack on both events, each set() pokes every
 * registered watcher, and after each poke the caller checks both events again with tryConsume.
 */
#include "platform/sysobj/event.h"

#include <algorithm>

namespace kelm::sysobj {

struct Event::Watcher {
  std::mutex mutex;
  std::condition_variable cond;
  bool poked = false;
};

// The watcher list is copied under the lock and poked after it is released. Manual reset wakes all
// plain waiters; auto reset wakes one, since the first waiter to wake clears the flag anyway.
void Event::set() {
  std::vector<Watcher*> toPoke;
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    toPoke = watchers_;
  }
  if (reset_ == Reset::Manual)
    cond_.notify_all();
  else
    cond_.notify_one();
  // Each waitAny caller gets its own flag and condition variable, so it wakes and checks both
  // events, not just this one.
  for (Watcher* w : toPoke) {
    std::lock_guard lock(w->mutex);
    w->poked = true;
    w->cond.notify_one();
  }
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

// Same consume rule as wait: the caller that sees an auto-reset signal clears it, while a manual
// one stays set.
bool Event::tryConsume() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return false;
  if (reset_ == Reset::Auto) signalled_ = false;
  return true;
}

void Event::wait() {
  std::unique_lock lock(mutex_);
  cond_.wait(lock, [&] { return signalled_; });
  if (reset_ == Reset::Auto) signalled_ = false;
}

bool Event::waitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cond_.wait_for(lock, timeout, [&] { return signalled_; })) return false;
  if (reset_ == Reset::Auto) signalled_ = false;
  return true;
}

void Event::addWatcher(Watcher* w) {
  std::lock_guard lock(mutex_);
  watchers_.push_back(w);
}

void Event::removeWatcher(Watcher* w) {
  std::lock_guard lock(mutex_);
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
}

// The deadline is fixed once, so pokes that find nothing do not lengthen the wait, for example
// when another waiter took the auto signal first.
std::optional<int> Event::waitAny(Event& first, Event& second, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Watcher watcher;
  first.addWatcher(&watcher);
  second.addWatcher(&watcher);
  std::optional<int> result;
  for (;;) {
    // first is checked before second, which gives it priority when both are set.
    if (first.tryConsume()) {
      result = 0;
      break;
    }
    if (second.tryConsume()) {
      result = 1;
      break;
    }
    // poked is read and cleared under the watcher's mutex, so a poke that lands between the checks
    // above and this wait is not lost: the predicate already sees it true.
    std::unique_lock lock(watcher.mutex);
    if (!watcher.cond.wait_until(lock, deadline, [&] { return watcher.poked; })) break;
    watcher.poked = false;
  }
  // The watcher lives in this stack frame, so it comes off both lists before the function returns.
  first.removeWatcher(&watcher);
  second.removeWatcher(&watcher);
  return result;
}

}  // namespace kelm::sysobj
