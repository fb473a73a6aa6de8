#pragma once
// Where a poll thread's exchange traces go: the server window's output view,
// or the log when the server runs without a window. Each line carries a
// 32-bit key that the view filters by (line, address type, address).
#include <cstdint>
#include <string>

namespace kelm::rs485 {

// The key of lines that every filter shows.
inline constexpr std::int32_t kAllDataKey = -1;

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Called from poll threads; implementations are thread safe.
  virtual void post(std::string text, std::int32_t key) = 0;
};

}  // namespace kelm::rs485
