#include <time.h>

#include "platform/sysobj/clock.h"

namespace kelm::sysobj {
namespace {

// How long before a precise deadline the sleeper stops trusting the
// scheduler and spins; measured sleep lateness here is well under this.
constexpr Clock::Duration kSpinMargin = std::chrono::microseconds(700);

class MonotonicClock final : public Clock {
 public:
  TimePoint now() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return TimePoint(Duration(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
  }
  std::int64_t ticks() const override { return now().time_since_epoch().count(); }
  std::int64_t frequency() const override { return 1'000'000'000; }

  void sleepUntil(TimePoint deadline) override {
    const auto ns = deadline.time_since_epoch().count();
    if (ns <= 0) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
      // EINTR: sleep again until the same absolute deadline.
    }
  }

  void preciseWaitUntil(TimePoint deadline) override {
    if (deadline - now() > kSpinMargin) sleepUntil(deadline - kSpinMargin);
    while (now() < deadline) {
    }
  }
};

}  // namespace

Clock& systemClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace kelm::sysobj
