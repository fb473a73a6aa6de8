#pragma once
// Decoding and item updates of the counter (type 1) and the timer relay
// (type 2), shared by their poll procedures and their listen updates.
#include <cstdint>
#include <optional>

#include "platform/variant/filetime.h"
#include "rs485opc/bus/time_bcd.h"
#include "rs485opc/bus/value_codecs.h"
#include "rs485opc/tags/tag_space.h"

namespace kelm::rs485 {

// "DCNT" and "DSPD" take exactly 4 data bytes, "DTMR" 7, the relay's
// values 3; anything else is no value.
std::optional<std::int32_t> counterValue(ByteView data);
std::optional<BcdTimer> timerValue(ByteView data);
std::optional<double> relayTenths(ByteView data);

struct CounterReads {
  std::optional<std::int32_t> dcnt, dspd;
  std::optional<BcdTimer> dtmr;
  FileTime dcntTime, dspdTime, dtmrTime;
};

struct RelayReads {
  std::optional<double> dcur, dprc, dtme;
  FileTime dcurTime, dprcTime, dtmeTime;
};

// All items of the instrument in one update: what was read with its own
// time and quality 192; the rest quality 0 at `now` (counts and speeds go
// to 0, timer and relay values keep theirs). The caller holds the lock.
void applyCounter(Instrument& instrument, const CounterReads& reads, FileTime now);
void applyRelay(Instrument& instrument, const RelayReads& reads, FileTime now);

}  // namespace kelm::rs485
