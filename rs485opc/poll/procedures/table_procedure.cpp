// The frame all table-driven procedures share: the write pass, then the
// read pass of the active items, each request as requests.h plans it.
#include <vector>

#include "rs485opc/bus/value_codecs.h"
#include "rs485opc/poll/line_speed.h"
#include "rs485opc/poll/procedures/procedures.h"

namespace kelm::rs485 {
namespace {

// Polls one table-driven instrument. A snapshot of its items is taken under the shared lock;
// pending writes are sent first, as planWrite decides, then each active item is read, as planRead
// decides, and the reading is decoded and stored. Family rules fix the pauses between requests,
// the retry wait in force while the procedure runs, whether a pending line request cuts reading
// short and whether the pass succeeds regardless of answers. Types 1 and 2 go to their own
// procedures instead.
constexpr int kRetryWait = -1;  // pause by the line's retry wait

// The defaults hold for every family rulesOf does not list: pending line requests are checked,
// success depends on enoughAnswers, an error answer finishes a write, there is no pause after a
// write, and the retry wait follows each read.
struct FamilyRules {
  bool checksPending = true;
  bool alwaysSucceeds = false;
  bool errorAnswerEndsWrite = true;
  int pauseAfterWrite = 0;
  int pauseAfterRead = kRetryWait;
  int retryWait = kRetryWait;  // while the procedure runs
};

// TableB also sets the line's retry wait to 20 ms for the whole procedure. Tree ignores pending
// line requests and keeps a write pending after an error answer.
FamilyRules rulesOf(Family family) {
  switch (family) {
    case Family::SingleLevel:
      return {.pauseAfterWrite = kRetryWait};
    case Family::TableB:
      return {.pauseAfterWrite = 20, .pauseAfterRead = 20, .retryWait = 20};
    case Family::MultiObject:
      return {.alwaysSucceeds = true, .pauseAfterRead = 0};
    case Family::Tree:
      return {.checksPending = false,
              .alwaysSucceeds = true,
              .errorAnswerEndsWrite = false,
              .pauseAfterRead = 0};
    default:
      return {};
  }
}

// Restores the line's retry wait when a procedure that changed it ends.
class RetryWaitScope {
 public:
  // The wait is saved before any change, so the destructor writes back the same value even when
  // kRetryWait left it untouched.
  RetryWaitScope(PollContext& context, int wait)
      : context_(context), saved_(context.retryWaitMs()) {
    if (wait != kRetryWait) context.setRetryWaitMs(wait);
  }
  ~RetryWaitScope() { context_.setRetryWaitMs(saved_); }
  RetryWaitScope(const RetryWaitScope&) = delete;
  RetryWaitScope& operator=(const RetryWaitScope&) = delete;

 private:
  PollContext& context_;
  int saved_;
};

// A copy of what one write needs, so the exchanges can run after the shared lock is released.
struct PendingWrite {
  std::size_t item;
  ItemRef ref;
  Variant value;
};

}  // namespace

// Returns false only when the context is stopping. Otherwise it returns true if the family always
// succeeds, or if enoughAnswers accepts the answered requests out of those attempted, writes and
// reads counted together.
bool pollTableInstrument(PollContext& context, int position) {
  context.leavePendingSet(position);
  TagSpace& tags = context.tags();
  int type = -1;
  int base = 0;
  bool address11 = false;
  std::vector<PendingWrite> writes;
  std::vector<std::size_t> reads;
  {
    std::lock_guard lock(tags.sharedLock());
    const Instrument& inst = tags.instruments()[static_cast<std::size_t>(position)];
    type = inst.config.type;
    base = inst.config.address;
    address11 = inst.config.address11;
    for (std::size_t i = 0; i < inst.items.size(); ++i) {
      // An item with a pending write is not read in the same pass; inactive items without a write
      // are skipped.
      if (inst.items[i].pendingWrite)
        writes.push_back({i, inst.specs[i].ref, inst.items[i].value});
      else if (inst.items[i].active)
        reads.push_back(i);
    }
  }
  const InstrumentType* family = instrumentType(type);
  // A type with no family entry polls nothing and counts as a success.
  if (!family) return true;
  const FamilyRules rules = rulesOf(family->family);
  RetryWaitScope retryWait(context, rules.retryWait);
  auto pauseFor = [&](int rule) {
    context.pause(rule == kRetryWait ? context.retryWaitMs() : rule);
  };

  int attempted = 0;
  int succeeded = 0;
  for (const PendingWrite& w : writes) {
    if (context.stopping()) return false;
    const WritePlan plan = planWrite(type, w.ref, base, w.value);
    switch (plan.action) {
      case WriteAction::Keep:
        continue;
      case WriteAction::Unsupported:
        context.post(kNoWriteTypeMessage);
        context.finishWrite(position, w.item, w.value);
        continue;
      case WriteAction::Drop:
        context.finishWrite(position, w.item, w.value);
        continue;
      case WriteAction::Send:
        break;
    }
    // lineAllowsSpeedChange requires every instrument on the line to be of a speed-change type,
    // and at least one to be present.
    if (plan.speedCode && speedChangeType(type) && lineAllowsSpeedChange(tags, context.line())) {
      // The whole line changes speed; the write is done whatever the
      // instruments answered.
      ++attempted;
      changeSpeedOfLine(context, *plan.code);
      context.finishWrite(position, w.item, w.value);
      ++succeeded;
      continue;
    }
    if (plan.lineSpeedOnly) {
      // The line cannot change speed: nothing to send, and the item is read
      // again from the next pass on.
      context.finishWrite(position, w.item, w.value);
      continue;
    }
    ++attempted;
    ExchangeAnswer answer;
    if (plan.confirm) {
      // A negative Restarts counts as zero, so at least one exchange is made; Restarts 2 gives
      // three tries.
      const int tries = std::max(context.settings().restarts, 0) + 1;
      for (int t = 0; t < tries; ++t) {
        answer = context.exchange(plan.mnemonic, false, plan.address, address11, plan.data);
        // A confirmed write must come back with exactly as many data bytes as were sent; any other
        // length counts as a failed try.
        if (answer.ok && answer.data.size() != plan.data.size()) answer.ok = false;
        if (answer.ok || answer.errorAnswer) break;
        context.pause(context.retryWaitMs());
      }
    } else {
      answer = context.exchange(plan.mnemonic, false, plan.address, address11, plan.data);
    }
    if (answer.ok) ++succeeded;
    // Without an answer the item stays pending and is sent again next pass. An error answer
    // finishes it only where the family rule allows, and never counts as a success.
    if (answer.ok || (answer.errorAnswer && rules.errorAnswerEndsWrite))
      context.finishWrite(position, w.item, w.value);
    pauseFor(rules.pauseAfterWrite);
  }

  for (const std::size_t item : reads) {
    if (context.stopping()) return false;
    // A pending line request stops reading; the items left are read in a later pass, and success
    // is judged on what was attempted so far.
    if (rules.checksPending && context.linePending()) break;
    ItemRef ref;
    {
      std::lock_guard lock(tags.sharedLock());
      // The snapshot kept only indices, so the reference is fetched again under the lock for each
      // item.
      ref = tags.instruments()[static_cast<std::size_t>(position)].specs[item].ref;
    }
    const ReadPlan plan = planRead(type, ref, base);
    if (!plan.read) continue;
    ++attempted;
    context.pause(plan.pauseBeforeMs);
    const ExchangeAnswer answer = context.read(plan.mnemonic, plan.address, address11, plan.index,
                                               plan.attempts, plan.oneByteFails);
    Reading reading;
    int pause = rules.pauseAfterRead == kRetryWait ? context.retryWaitMs() : rules.pauseAfterRead;
    if (answer.ok) {
      ++succeeded;
      reading = decodeRead(plan, type, answer.data);
    } else if (plan.emptyIsSensor && answer.emptyAnswer) {
      // No value is stored with the sensor quality. The pause after it is 100 ms at 9600 baud or
      // slower and 0 above.
      reading = {std::nullopt, kQualitySensorFailure};
      pause = context.sio().port().baud() <= 9600 ? 100 : 0;
    } else {
      // Only an error answer passes its code, so a timeout gives failedRead a zero code.
      reading = failedRead(plan, answer.errorAnswer ? answer.errorCode : 0);
    }
    context.store(position, item, reading, fileTimeNow());
    context.pushItem(position, item);
    context.pause(pause);
  }
  return rules.alwaysSucceeds || enoughAnswers(succeeded, attempted);
}

bool pollInstrument(PollContext& context, int position) {
  int type = -1;
  {
    std::lock_guard lock(context.tags().sharedLock());
    type = context.tags().instruments()[static_cast<std::size_t>(position)].config.type;
  }
  switch (type) {
    case 1:
      return pollCounter(context, position);
    case 2:
      return pollTimerRelay(context, position);
    default:
      return pollTableInstrument(context, position);
  }
}

}  // namespace kelm::rs485
