#pragma once
// Time stamps as 100-nanosecond ticks since 1601-01-01 UTC (the FILETIME
// scale items carry to clients), and the broken-down times the programs
// print and parse.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelm {

struct FileTime {
  std::uint64_t ticks = 0;  // 100 ns units since 1601-01-01 00:00 UTC

  std::uint32_t low() const { return static_cast<std::uint32_t>(ticks); }
  std::uint32_t high() const { return static_cast<std::uint32_t>(ticks >> 32); }
  static FileTime fromParts(std::uint32_t low, std::uint32_t high) {
    return {(static_cast<std::uint64_t>(high) << 32) | low};
  }
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// Ticks between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

FileTime fileTimeNow();
FileTime toFileTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point toSystemClock(FileTime t);

struct SystemTime {
  int year = 1601;
  int month = 1;      // 1..12
  int dayOfWeek = 0;  // 0 = Sunday
  int day = 1;        // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

SystemTime toSystemTime(FileTime t);  // UTC
std::optional<FileTime> fromSystemTime(const SystemTime& utc);

// Local time by the system's time zone rules (daylight saving included).
SystemTime toLocalTime(FileTime t);
std::optional<FileTime> fromLocalTime(const SystemTime& local);

// "hh:mm:ss<sep>mmm", e.g. "14:03:07.042" with '.' or "14:03:07:042" with ':'.
std::string formatTimeOfDay(const SystemTime& t, char millisecondSeparator);

}  // namespace kelm
