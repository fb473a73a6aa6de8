/*
 * Checks the real clock's timing promises and the virtual clock's rules: virtual time moves only
 * when it is advanced or when a sleeper reaches its deadline, and never goes backwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sysobj/clock.h"
#include "platform/sysobj/virtual_clock.h"

namespace kelm::sysobj {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, PreciseDelayNeverReturnsBeforeTheDeadline) {
  Clock& clock = systemClock();
  // 0us and 50us are within the 700 µs margin, so they only spin; 2500us sleeps until 1800 µs and
  // spins the rest.
  for (auto d : {0us, 50us, 800us, 2500us}) {
    const auto start = clock.now();
    clock.preciseDelay(d);
    EXPECT_GE(clock.now() - start, d) << d.count();
  }
}

TEST(SystemClock, TicksAndFrequencyDescribeTheSameTime) {
  Clock& clock = systemClock();
  const auto t0 = clock.ticks();
  clock.sleepFor(2ms);
  // Multiplying before dividing keeps precision at any frequency; at 1e9 ticks per second,
  // 2,000,000 ticks give 2,000,000 ns.
  const auto elapsedNs = (clock.ticks() - t0) * 1'000'000'000 / clock.frequency();
  EXPECT_GE(elapsedNs, 2'000'000);
}

TEST(VirtualClock, StandsStillUntilAdvanced) {
  VirtualClock clock;
  const auto t0 = clock.now();
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.now(), t0);
  clock.advance(15ms);
  EXPECT_EQ(clock.now() - t0, 15ms);
  clock.advanceTo(t0);  // never backwards
  EXPECT_EQ(clock.now() - t0, 15ms);
}

TEST(VirtualClock, AutoAdvanceMovesTimeToTheSleepersDeadline) {
  VirtualClock clock;
  const auto t0 = clock.now();
  // In auto-advance mode each sleep jumps time straight to its deadline, so 250 ms plus 3 ms gives
  // exactly 253 ms.
  clock.sleepFor(250ms);
  clock.preciseDelay(3ms);
  EXPECT_EQ(clock.now() - t0, 253ms);
}

TEST(VirtualClock, ManualModeSleeperWakesOnlyWhenTimePassesItsDeadline) {
  VirtualClock clock(false);
  const auto t0 = clock.now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleepUntil(t0 + 100ms);
    woke = true;
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(60ms);
  // A real pause gives a sleeper that woke too early time to set woke.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(woke);
  // 60 ms plus 40 ms reaches the 100 ms deadline exactly.
  clock.advance(40ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.now() - t0, 100ms);
}

}  // namespace
}  // namespace kelm::sysobj
