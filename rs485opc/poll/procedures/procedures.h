#pragma once
// The poll procedures: one instrument, writes first, then reads of its
// active items. Each returns success or failure for the cycle's success
// flag. `instrument` is the position in the tag space's instruments().
#include "rs485opc/poll/poll_context.h"

namespace kelm::rs485 {

// Chooses the procedure by the instrument's type code.
bool pollInstrument(PollContext& context, int instrument);

// Table families, single-level, output module, multi-object and tree tables.
bool pollTableInstrument(PollContext& context, int instrument);
bool pollCounter(PollContext& context, int instrument);
bool pollTimerRelay(PollContext& context, int instrument);

// Whether every used slot of the line holds a type whose speed can change
// with the line.
bool lineAllowsSpeedChange(const TagSpace& tags, int line);

// Sends the rate code to every instrument of the line ("bPS ", then
// "APLY" in the attempts left of three), then reopens the port at the new
// speed and has it saved.
void changeSpeedOfLine(PollContext& context, int code);

// Whether a result of `succeeded` out of `attempted` counts as success.
inline bool enoughAnswers(int succeeded, int attempted) {
  return attempted == 0 || static_cast<double>(succeeded) / attempted > 0.2;
}

}  // namespace kelm::rs485
