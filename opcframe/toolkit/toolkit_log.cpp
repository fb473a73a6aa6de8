/*
 * Keeps the log that toolkit lines are routed to, guarded by a mutex. `toolkitLine` copies the
 * routed pointer under the lock and writes through the copy outside it. A concurrent `loSetLog`
 * therefore neither blocks on a write in progress nor frees the log during that write.
 */
#include "opcframe/toolkit/toolkit_log.h"

#include <cstdarg>
#include <mutex>

namespace kelm::opc {
namespace {

std::mutex routeMutex;
std::shared_ptr<log::Log> routed;

std::shared_ptr<log::Log> currentLog() {
  std::lock_guard lock(routeMutex);
  return routed;
}

}  // namespace

void loSetLog(std::shared_ptr<log::Log> log) {
  std::lock_guard lock(routeMutex);
  routed = std::move(log);
}

namespace detail {

void toolkitLine(int level, const char* format, ...) {
  const std::shared_ptr<log::Log> log = currentLog();
  // With no route set, the arguments are never formatted.
  if (!log) return;
  std::va_list args;
  va_start(args, format);
  log->vwrite(level, format, args);
  va_end(args);
}

}  // namespace detail
}  // namespace kelm::opc
