#pragma once
// Items of a line that another master drives, served from what was heard:
// each item is looked up by the request its own read would send, decoded
// the same way, good while the answer is younger than the poll period and
// bad after that. Items never heard are left alone.
#include <cstdint>

#include "platform/variant/filetime.h"
#include "rs485opc/bus/listen_cache.h"
#include "rs485opc/tags/tag_space.h"

namespace kelm::rs485 {

// Updates the instrument's item records (the caller holds the shared lock);
// true when any record changed and the instrument is to be pushed.
bool listenUpdate(Instrument& instrument, const ListenCache& cache, std::uint32_t periodMs,
                  FileTime now);

}  // namespace kelm::rs485
