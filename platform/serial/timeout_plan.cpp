#include "platform/serial/timeout_plan.h"

#include <algorithm>
#include <cstdint>

namespace kelm::serial::detail {

namespace {

std::optional<std::chrono::milliseconds> totalOf(std::uint32_t multiplier, std::size_t count,
                                                 std::uint32_t constant) {
  const std::uint64_t max = static_cast<std::uint64_t>(kLongestWait.count());
  // multiplier * count cannot overflow 64 bits for any buffer that fits in
  // memory with a 32-bit multiplier, but clamp the count all the same.
  const std::uint64_t n = std::min<std::uint64_t>(count, std::uint64_t{1} << 31);
  const std::uint64_t total = std::min(max, std::uint64_t{multiplier} * n + constant);
  if (total == 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(total));
}

}  // namespace

ReadPlan planRead(const CommTimeouts& t, std::size_t requested) {
  ReadPlan plan;
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    plan.returnQueued = true;
    return plan;
  }
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
      t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
    plan.returnAfterFirst = true;
    plan.total = std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
    return plan;
  }
  plan.total = totalOf(t.ReadTotalTimeoutMultiplier, requested, t.ReadTotalTimeoutConstant);
  // MAXDWORD as an interval outside the two special cases is merely long:
  // about 49 days, as good as none.
  if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD)
    plan.interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
  return plan;
}

std::optional<std::chrono::milliseconds> writeTimeout(const CommTimeouts& t, std::size_t count) {
  return totalOf(t.WriteTotalTimeoutMultiplier, count, t.WriteTotalTimeoutConstant);
}

}  // namespace kelm::serial::detail
