// A new baud rate for a whole line: every instrument is told the rate code
// and to apply it, then the port follows.
#include <vector>

#include "rs485opc/poll/procedures/procedures.h"

namespace kelm::rs485 {
namespace {

constexpr int kSpeedChangeAttempts = 3;

}  // namespace

bool lineAllowsSpeedChange(const TagSpace& tags, int line) {
  std::lock_guard lock(tags.sharedLock());
  bool any = false;
  for (const Instrument& inst : tags.instruments()) {
    if (inst.lineIndex != line) continue;
    if (!speedChangeType(inst.config.type)) return false;
    any = true;
  }
  return any;
}

void changeSpeedOfLine(PollContext& context, int code) {
  std::vector<InstrumentSlot> slots;
  {
    std::lock_guard lock(context.tags().sharedLock());
    for (const Instrument& inst : context.tags().instruments())
      if (inst.lineIndex == context.line() && speedChangeType(inst.config.type))
        slots.push_back(inst.config);
  }
  const Bytes codeByte{static_cast<std::uint8_t>(code)};
  for (const InstrumentSlot& slot : slots) {
    bool told = false;
    for (int attempt = 0; attempt < kSpeedChangeAttempts; ++attempt) {
      if (!told) {
        told = context.exchange("bPS ", false, slot.address, slot.address11, codeByte).ok;
      } else if (context.exchange("APLY", false, slot.address, slot.address11, {}).ok) {
        break;
      }
    }
  }
  context.changeLineSpeed(code);
}

}  // namespace kelm::rs485
