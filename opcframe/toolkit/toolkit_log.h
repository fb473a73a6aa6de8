#pragma once
// The toolkit's own lines: services made and destroyed, clients coming and
// going, tags and cache records it refused. They go to the log the server
// routes them to (loSetLog); before that, and after it is cleared, nowhere.
#include <memory>

#include "platform/log/log.h"

namespace kelm::opc {

// Routes the toolkit's lines to `log` (nullptr: drops them from now on).
void loSetLog(std::shared_ptr<log::Log> log);

namespace detail {
// Writes one toolkit line, printf-style, when a log is routed.
void toolkitLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace detail

}  // namespace kelm::opc
