// Any bytes as "log.txt".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cfgstudio/model/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::cfgstudio::model;
  const JournalReadResult r =
      readJournal(std::string_view(reinterpret_cast<const char*>(data), size));
  JournalFilter filter;
  filter.byTime = true;
  filter.byType = true;
  for (const JournalEvent& e : r.events) {
    // Each event gets a window of exactly its own time with default type settings, so an event
    // whose code lies inside the type table must pass it.
    filter.from = filter.to = e.time;
    if (!filter.passes(e) && e.code < kEventTypeCount) __builtin_trap();
  }
  return 0;
}
