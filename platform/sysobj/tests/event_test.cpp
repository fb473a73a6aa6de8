/*
 * Exercises Event across threads: manual and auto reset, timed waits with and without a setter,
 * and waitAny's index, time-out and priority rules.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sysobj/event.h"

namespace kelm::sysobj {
namespace {

using namespace std::chrono_literals;

TEST(Event, ManualResetWakesEveryWaiterAndStaysSet) {
  Event event(Event::Reset::Manual);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      event.wait();
      ++woken;
    });
  event.set();
  // Each join returns whether its thread waited before set() or only arrived after it, because a
  // manual event stays set.
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(event.isSet());
  // A zero time-out still reports an event that is already set, because the predicate is checked
  // before any waiting.
  EXPECT_TRUE(event.waitFor(0ms));
  event.reset();
  EXPECT_FALSE(event.waitFor(1ms));
}

TEST(Event, AutoResetLetsOneWaitThroughPerSignal) {
  Event event(Event::Reset::Auto);
  event.set();
  EXPECT_TRUE(event.waitFor(0ms));
  // The first wait consumed the only signal.
  EXPECT_FALSE(event.waitFor(1ms));
  EXPECT_FALSE(event.isSet());
}

TEST(Event, TimedWaitTimesOutWithoutSignal) {
  Event event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.waitFor(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Event, SignalFromAnotherThreadWakesATimedWait) {
  Event event(Event::Reset::Auto);
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    event.set();
  });
  // 10s is only a ceiling; the setter fires after about 5 ms.
  EXPECT_TRUE(event.waitFor(10s));
  setter.join();
}

TEST(Event, WaitAnyReportsWhichEventWoke) {
  Event stop(Event::Reset::Manual);
  Event data(Event::Reset::Auto);

  // Neither event is set, so the call gives up after 1 ms and returns nothing.
  EXPECT_EQ(Event::waitAny(stop, data, 1ms), std::nullopt);

  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    data.set();
  });
  EXPECT_EQ(Event::waitAny(stop, data, 10s), 1);
  setter.join();
  // waitAny consumes through tryConsume, just as waitFor does on an auto event.
  EXPECT_FALSE(data.isSet()) << "auto-reset event consumed by waitAny";

  stop.set();
  data.set();
  EXPECT_EQ(Event::waitAny(stop, data, 0ms), 0) << "the first wins when both are set";
  // waitAny stops at the first event it consumes, so data is never touched and stays set.
  EXPECT_TRUE(data.isSet());
}

}  // namespace
}  // namespace kelm::sysobj
