#pragma once
// A Win32-style event on a condition variable: manual reset (stays signalled
// until reset, wakes every waiter) or auto reset (a successful wait consumes
// the signal, one waiter wakes).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace kelm::sysobj {

class Event {
 public:
  enum class Reset { Manual, Auto };

  explicit Event(Reset reset = Reset::Manual, bool initiallySet = false)
      : reset_(reset), signalled_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool isSet() const;

  // Waits until signalled; returns false on time-out.
  void wait();
  bool waitFor(std::chrono::nanoseconds timeout);

  // Waits for either event; returns 0 or 1 for the one that woke the caller
  // (the first when both are set), or nothing on time-out.
  static std::optional<int> waitAny(Event& first, Event& second, std::chrono::nanoseconds timeout);

 private:
  struct Watcher;
  bool tryConsume();
  void addWatcher(Watcher* w);
  void removeWatcher(Watcher* w);

  const Reset reset_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool signalled_;
  std::vector<Watcher*> watchers_;  // waitAny callers blocked on this event
};

}  // namespace kelm::sysobj
