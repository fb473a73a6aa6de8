/*
 * Collects timestamped log lines and passes each one to a sink, or queues it until a sink is set.
 * Every method takes the one mutex, so the sink is called under it and must not write to this log
 * itself.
 */
#include "mbopc/poll/program_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/variant/filetime.h"

namespace kelm::mbopc {

namespace {
// vsnprintf cuts longer lines to 8191 characters.
constexpr std::size_t kLineBuffer = 8192;
// Without a sink for a long time the oldest lines go.
constexpr std::size_t kMostWaiting = 10000;
}  // namespace

std::string log_time_prefix() {
  const SystemTime t = toLocalTime(fileTimeNow());
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d | ", t.hour, t.minute, t.second,
                t.milliseconds);
  return text;
}

void program_log::set_serving(bool serving) {
  std::lock_guard lock(mutex_);
  serving_ = serving;
}

void program_log::set_sink(sink target) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(target);
  if (!sink_) return;
  // Waiting lines go to the new sink first, in order; a null sink leaves them queued.
  while (!waiting_.empty()) {
    sink_(waiting_.front());
    waiting_.pop_front();
  }
}

bool program_log::serving() const {
  std::lock_guard lock(mutex_);
  return serving_;
}

void program_log::write(const char* format, ...) {
  // Lines nobody keeps are not formatted.
  if (!serving()) return;
  char text[kLineBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_text(text);
}

void program_log::write_text(std::string_view text) {
  if (!serving()) return;
  add(log_time_prefix() + std::string(text));
}

void program_log::add(std::string line) {
  std::lock_guard lock(mutex_);
  // Checked again under the lock, since serving may change after write's check.
  if (!serving_) return;
  if (sink_) {
    sink_(line);
  } else {
    waiting_.push_back(std::move(line));
    // Holds at most 10000 lines, dropping the oldest.
    if (waiting_.size() > kMostWaiting) waiting_.pop_front();
  }
}

std::deque<std::string> program_log::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace kelm::mbopc
