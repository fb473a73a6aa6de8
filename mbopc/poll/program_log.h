#pragma once
// The program's log: every line starts with the local time as
// "HH:MM:SS:mmm | ". Lines are kept only while the program serves; until a
// sink (the log window, or standard error without one) is set they wait in
// memory, and setting the sink hands it the waiting lines first, in order.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kelm::mbopc {

class program_log {
 public:
  using sink = std::function<void(const std::string& line)>;

  // Lines before this are dropped (configuration mode writes none).
  void set_serving(bool serving);
  bool serving() const;
  void set_sink(sink target);

  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line already formatted (serio's lines).
  void write_text(std::string_view text);

  // Lines waiting for a sink (tests look at them).
  std::deque<std::string> waiting() const;

 private:
  void add(std::string line);

  mutable std::mutex mutex_;
  bool serving_ = false;
  sink sink_;
  std::deque<std::string> waiting_;
};

// "HH:MM:SS:mmm | " of the local time now.
std::string log_time_prefix();

}  // namespace kelm::mbopc
