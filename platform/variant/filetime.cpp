/*
 * Converts between FILETIME ticks, std::chrono system_clock time points and broken-down UTC or
 * local times. Going to broken-down form, splitUnix turns ticks into Unix seconds plus
 * milliseconds and gmtime_r or localtime_r fills a std::tm, which fromTm copies out. Going back,
 * plausible does a coarse field check, toTm builds a std::tm, timegm or mktime normalizes it, and
 * a day that changed during normalization is refused before fromUnixSeconds rebuilds the ticks.
 * Ticks below one millisecond are dropped on the broken-down path.
 */
#include "platform/variant/filetime.h"

#include <cstdio>
#include <ctime>

namespace kelm {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// std::tm counts years from 1900 and months from 0, and SystemTime does not, so both offsets are
// undone here; dayOfWeek is taken from tm_wday, where 0 is Sunday.
SystemTime fromTm(const std::tm& tm, int milliseconds) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday,
          tm.tm_hour,        tm.tm_min,     tm.tm_sec,  milliseconds};
}

// Only per-field bounds are checked here, with the year limited to 1601..30827. Month lengths are
// not checked: a day such as 31 April passes and is caught later, when the normalized tm_mday no
// longer matches.
bool plausible(const SystemTime& t) {
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= 31 && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
         t.second >= 0 && t.second < 60 && t.milliseconds >= 0 && t.milliseconds < 1000;
}

std::tm toTm(const SystemTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return tm;
}

// Seconds since 1970 as a FILETIME, keeping the milliseconds; nothing for
// times before 1601.
std::optional<FileTime> fromUnixSeconds(std::int64_t seconds, int milliseconds) {
  // Example: seconds 0 and milliseconds 0 give exactly kFileTimeUnixEpoch. A result below zero
  // means an instant before 1601, which FILETIME cannot hold.
  const std::int64_t ticks = seconds * kTicksPerSecond + milliseconds * 10'000 +
                             static_cast<std::int64_t>(kFileTimeUnixEpoch);
  if (ticks < 0) return std::nullopt;
  return FileTime{static_cast<std::uint64_t>(ticks)};
}

// Uses floor division, so instants before 1970 still get milliseconds in 0..999. Example:
// unixTicks -1 gives s 0 and rest -1, which is adjusted to s -1, rest 9999999 and milliseconds
// 999.
void splitUnix(FileTime t, std::time_t& seconds, int& milliseconds) {
  const auto unixTicks =
      static_cast<std::int64_t>(t.ticks) - static_cast<std::int64_t>(kFileTimeUnixEpoch);
  std::int64_t s = unixTicks / kTicksPerSecond;
  std::int64_t rest = unixTicks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --s;
  }
  seconds = static_cast<std::time_t>(s);
  milliseconds = static_cast<int>(rest / 10'000);
}

}  // namespace

FileTime fileTimeNow() {
  return toFileTime(std::chrono::system_clock::now());
}

FileTime toFileTime(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // One tick is 100 ns, so the nanosecond count is divided by 100, truncating toward zero, and
  // then shifted by the 1601-to-1970 offset.
  return {static_cast<std::uint64_t>(ns / 100 + static_cast<std::int64_t>(kFileTimeUnixEpoch))};
}

std::chrono::system_clock::time_point toSystemClock(FileTime t) {
  const auto ticks =
      static_cast<std::int64_t>(t.ticks) - static_cast<std::int64_t>(kFileTimeUnixEpoch);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ticks * 100)));
}

SystemTime toSystemTime(FileTime t) {
  std::time_t seconds = 0;
  int ms = 0;
  splitUnix(t, seconds, ms);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fromTm(tm, ms);
}

std::optional<FileTime> fromSystemTime(const SystemTime& utc) {
  if (!plausible(utc)) return std::nullopt;
  std::tm tm = toTm(utc);
  const std::time_t seconds = timegm(&tm);
  // timegm normalizes an impossible date instead of failing; for example 2023-02-29 becomes 1
  // March, so tm_mday no longer equals the requested day.
  if (tm.tm_mday != utc.day) return std::nullopt;  // e.g. 31 February
  return fromUnixSeconds(seconds, utc.milliseconds);
}

SystemTime toLocalTime(FileTime t) {
  std::time_t seconds = 0;
  int ms = 0;
  splitUnix(t, seconds, ms);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return fromTm(tm, ms);
}

std::optional<FileTime> fromLocalTime(const SystemTime& local) {
  if (!plausible(local)) return std::nullopt;
  std::tm tm = toTm(local);
  // With -1, mktime works out from the zone rules whether daylight saving applies, rather than
  // trusting a flag the caller never set.
  tm.tm_isdst = -1;  // let the time zone rules decide
  const std::time_t seconds = mktime(&tm);
  // mktime signals an error by returning -1, but -1 is also a real result for one second at the
  // end of December 1969. A -1 whose normalized date falls in that month is therefore let through.
  if (seconds == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11))
    return std::nullopt;
  if (tm.tm_mday != local.day) return std::nullopt;
  return fromUnixSeconds(seconds, local.milliseconds);
}

std::string formatTimeOfDay(const SystemTime& t, char millisecondSeparator) {
  // For in-range fields the text is 12 characters plus the terminator, well inside 32; %03d pads
  // milliseconds, so 42 prints as "042".
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%03d", t.hour, t.minute, t.second,
                millisecondSeparator, t.milliseconds);
  return text;
}

}  // namespace kelm
