/*
 * Tests for the FILETIME conversions: fixed instants converted in both directions, refusal of
 * impossible dates, local time under a fixed TZ, a round trip through the system clock and the
 * low/high split, and the time-of-day text format.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/variant/filetime.h"

namespace kelm {
namespace {

TEST(FileTime, KnownInstantsConvertBothWays) {
  struct Case {
    std::uint64_t ticks;
    SystemTime utc;
  };
  // SystemTime fields are given in order: year, month, dayOfWeek, day, hour, minute, second,
  // milliseconds. 1601-01-01 is a Monday (1) and 1970-01-01 is a Thursday (4).
  const Case cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {kFileTimeUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
      // 2024-02-29 23:59:59.999 (leap day), a Thursday.
      {kFileTimeUnixEpoch + 1709251199999ull * 10000, {2024, 2, 4, 29, 23, 59, 59, 999}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toSystemTime(FileTime{c.ticks}), c.utc) << c.ticks;
    EXPECT_EQ(fromSystemTime(c.utc), FileTime{c.ticks}) << c.ticks;
  }
}

TEST(FileTime, ImpossibleDatesAreRefused) {
  EXPECT_FALSE(fromSystemTime({2023, 2, 0, 29, 0, 0, 0, 0}).has_value());
  EXPECT_FALSE(fromSystemTime({2023, 13, 0, 1, 0, 0, 0, 0}).has_value());
  EXPECT_FALSE(fromSystemTime({1600, 12, 0, 31, 0, 0, 0, 0}).has_value());
  // The last case uses fromLocalTime, whose separate rejection path (mktime normalization) also
  // has to refuse 31 April.
  EXPECT_FALSE(fromLocalTime({2023, 4, 0, 31, 0, 0, 0, 0}).has_value());
}

TEST(FileTime, LocalTimeFollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // TZ is set and tzset called so that localtime_r and mktime follow Moscow rules; the previous
  // value is restored at the end so later tests are unaffected. 10:30 UTC is 13:30 there at UTC+3.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  const FileTime t = *fromSystemTime({2026, 12, 0, 14, 10, 30, 0, 250});
  const SystemTime local = toLocalTime(t);
  EXPECT_EQ(local.hour, 13);
  EXPECT_EQ(local.milliseconds, 250);
  EXPECT_EQ(fromLocalTime(local), t);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(FileTime, NowIsNearTheSystemClockAndPartsSplit) {
  const FileTime now = fileTimeNow();
  const auto back = toSystemClock(now);
  // Allows five seconds between the two clock reads, so a slow run does not fail the test.
  EXPECT_LT(std::chrono::abs(back - std::chrono::system_clock::now()), std::chrono::seconds(5));
  EXPECT_EQ(FileTime::fromParts(now.low(), now.high()), now);
}

TEST(FileTime, TimeOfDayFormats) {
  const SystemTime t{2026, 12, 1, 14, 9, 3, 7, 42};
  EXPECT_EQ(formatTimeOfDay(t, '.'), "09:03:07.042");
  EXPECT_EQ(formatTimeOfDay(t, ':'), "09:03:07:042");
}

}  // namespace
}  // namespace kelm
