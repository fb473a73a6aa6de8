#pragma once
// What COMMTIMEOUTS mean for one read or write, worked out once for every
// backend.
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/serial/serial_port.h"

namespace kelm::serial::detail {

// Products of a multiplier and a byte count can exceed any clock's range;
// waits are capped far beyond any real use (about 31 years).
inline constexpr std::chrono::milliseconds kLongestWait{1'000'000'000'000};

struct ReadPlan {
  bool returnQueued = false;                          // never wait: hand over what is queued
  bool returnAfterFirst = false;                      // once anything arrived, return it
  std::optional<std::chrono::milliseconds> total;     // from the start of the read
  std::optional<std::chrono::milliseconds> interval;  // between bytes, after the first
};

ReadPlan planRead(const CommTimeouts& t, std::size_t requested);
std::optional<std::chrono::milliseconds> writeTimeout(const CommTimeouts& t, std::size_t count);

}  // namespace kelm::serial::detail
