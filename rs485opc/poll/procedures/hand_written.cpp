// The counter (type 1) and the timer relay (type 2): fixed requests at the
// instrument's base address, each followed by a 50 ms pause.
#include <optional>

#include "rs485opc/bus/time_bcd.h"
#include "rs485opc/poll/procedures/hand_written.h"
#include "rs485opc/poll/procedures/procedures.h"

namespace kelm::rs485 {
namespace {

// This pause follows every exchange of these procedures, commands and reads alike, whether or not
// it succeeded.
constexpr int kHandPauseMs = 50;

struct Slot {
  int base = 0;
  bool address11 = false;
};

// Copies the address under the lock so that later exchanges can run without it.
Slot slotOf(PollContext& context, int position) {
  std::lock_guard lock(context.tags().sharedLock());
  const auto& config = context.tags().instruments()[static_cast<std::size_t>(position)].config;
  return {config.address, config.address11};
}

// Returns the first item whose spec carries the hand-item number. When none does it returns
// nullptr, and the set lambdas then skip that item.
ItemRecord* handItem(Instrument& inst, int which) {
  for (std::size_t i = 0; i < inst.items.size(); ++i)
    if (inst.specs[i].handItem == which) return &inst.items[i];
  return nullptr;
}

}  // namespace

std::optional<std::int32_t> counterValue(ByteView data) {
  if (data.size() != 4) return std::nullopt;
  return bcdCounter(data);
}

std::optional<BcdTimer> timerValue(ByteView data) {
  if (data.size() != 7) return std::nullopt;
  return bcdTimer(data);
}

std::optional<double> relayTenths(ByteView data) {
  if (data.size() != 3) return std::nullopt;
  return bcdTenths(data);
}

void applyCounter(Instrument& inst, const CounterReads& reads, FileTime now) {
  // Every update resets error to S_OK, whatever the quality.
  auto set = [&](CounterItem which, std::optional<Variant> value, FileTime when, bool good) {
    ItemRecord* r = handItem(inst, static_cast<int>(which));
    if (!r) return;
    if (value) r->value = std::move(*value);
    r->timestamp = when;
    r->quality = good ? kQualityGood : kQualityBad;
    r->error = S_OK;
  };
  set(CounterItem::DCNT, Variant::i4(reads.dcnt.value_or(0)), reads.dcnt ? reads.dcntTime : now,
      reads.dcnt.has_value());
  set(CounterItem::DSPD, Variant::i4(reads.dspd.value_or(0)), reads.dspd ? reads.dspdTime : now,
      reads.dspd.has_value());
  // All timer items derive from one total. For example, 90000 ms gives 90 s, 1.5 min and 0.025 h.
  if (reads.dtmr) {
    const auto ms = static_cast<double>(reads.dtmr->totalMs);
    set(CounterItem::DTMR_mseconds, Variant::r8(ms), reads.dtmrTime, true);
    set(CounterItem::DTMR_seconds, Variant::r8(ms / 1000.0), reads.dtmrTime, true);
    set(CounterItem::DTMR_minutes, Variant::r8(ms / 60000.0), reads.dtmrTime, true);
    set(CounterItem::DTMR_hrs, Variant::r8(ms / 3600000.0), reads.dtmrTime, true);
    set(CounterItem::DTMR_str, Variant::bstr(reads.dtmr->text), reads.dtmrTime, true);
  } else {
    for (auto which : {CounterItem::DTMR_mseconds, CounterItem::DTMR_seconds,
                       CounterItem::DTMR_minutes, CounterItem::DTMR_hrs, CounterItem::DTMR_str})
      set(which, std::nullopt, now, false);
  }
}

void applyRelay(Instrument& inst, const RelayReads& reads, FileTime now) {
  auto set = [&](RelayItem which, std::optional<Variant> value, FileTime when, bool good) {
    ItemRecord* r = handItem(inst, static_cast<int>(which));
    if (!r) return;
    if (value) r->value = std::move(*value);
    r->timestamp = when;
    r->quality = good ? kQualityGood : kQualityBad;
    r->error = S_OK;
  };
  // A missing tenths value is stamped with now instead of its read time.
  auto tenths = [&](RelayItem which, const std::optional<double>& v, FileTime when) {
    set(which, v ? std::optional<Variant>(Variant::r8(*v)) : std::nullopt, v ? when : now,
        v.has_value());
  };
  tenths(RelayItem::DCUR, reads.dcur, reads.dcurTime);
  tenths(RelayItem::DTME, reads.dtme, reads.dtmeTime);
  // One DPRC reading sets five items. 100 makes COPN true and CCLS false, 0 does the reverse, and
  // any value in between makes both false.
  if (reads.dprc) {
    const double p = *reads.dprc;
    set(RelayItem::DPRC, Variant::r8(p), reads.dprcTime, true);
    set(RelayItem::CSET, Variant::r8(p), reads.dprcTime, true);
    set(RelayItem::COPN, Variant::boolean(p == 100.0), reads.dprcTime, true);
    set(RelayItem::CCLS, Variant::boolean(p == 0.0), reads.dprcTime, true);
    // "CSTP" shows true whenever "DPRC" was read.
    set(RelayItem::CSTP, Variant::boolean(true), reads.dprcTime, true);
  } else {
    for (auto which :
         {RelayItem::DPRC, RelayItem::CSET, RelayItem::COPN, RelayItem::CCLS, RelayItem::CSTP})
      set(which, std::nullopt, now, false);
  }
}

bool pollCounter(PollContext& context, int position) {
  context.leavePendingSet(position);
  const Slot slot = slotOf(context, position);
  // The read choices are copied under the lock; the exchanges that follow run without it.
  bool wantCount = false, wantSpeed = false, wantTimer = false;
  {
    std::lock_guard lock(context.tags().sharedLock());
    const Instrument& inst = context.tags().instruments()[static_cast<std::size_t>(position)];
    wantCount = inst.readDcnt;
    wantSpeed = inst.readDspd;
    wantTimer = inst.readDtmr;
  }
  CounterReads reads;
  int attempted = 0, succeeded = 0;
  auto ask = [&](std::string_view mnemonic) -> std::optional<ExchangeAnswer> {
    // A stop or a waiting write aborts the whole poll: no item is updated and the procedure
    // reports failure.
    if (context.stopping() || context.linePending()) return std::nullopt;
    ++attempted;
    ExchangeAnswer a = context.exchange(mnemonic, true, slot.base, slot.address11, {});
    context.pause(kHandPauseMs);
    return a;
  };
  // Each selected read once, in order; a value read keeps its own time.
  auto take = [&](bool wanted, std::string_view mnemonic, auto decode, auto& value,
                  FileTime& when) {
    if (!wanted) return true;
    const auto a = ask(mnemonic);
    if (!a) return false;
    // A failed exchange leaves the value empty. A valid answer of the wrong length assigns an
    // empty optional. Neither counts as success and neither gets a time.
    if (a->ok && (value = decode(a->data))) {
      when = fileTimeNow();
      ++succeeded;
    }
    return true;
  };
  // Short-circuit order keeps the reads in the sequence DCNT, DSPD, DTMR and stops at the first
  // abort.
  if (!take(wantCount, "DCNT", counterValue, reads.dcnt, reads.dcntTime) ||
      !take(wantSpeed, "DSPD", counterValue, reads.dspd, reads.dspdTime) ||
      !take(wantTimer, "DTMR", timerValue, reads.dtmr, reads.dtmrTime))
    return false;
  {
    std::lock_guard lock(context.tags().sharedLock());
    applyCounter(context.tags().instruments()[static_cast<std::size_t>(position)], reads,
                 fileTimeNow());
  }
  context.pushToCache(position);
  // For example, 1 of 3 answers (0.33 > 0.2) is success and 0 of 3 is failure; nothing wanted (0
  // attempted) also counts as success.
  return enoughAnswers(succeeded, attempted);
}

bool pollTimerRelay(PollContext& context, int position) {
  context.leavePendingSet(position);
  const Slot slot = slotOf(context, position);
  TagSpace& tags = context.tags();
  // Looked up afresh at each use, and only while the lock is held.
  auto instrument = [&]() -> Instrument& {
    return tags.instruments()[static_cast<std::size_t>(position)];
  };

  // Commands the client marked, in a fixed order; each stays marked until
  // its exchange succeeds.
  struct Command {
    const char* mnemonic;
    bool Instrument::*flag;
  };
  static constexpr Command kCommands[] = {{"CCLS", &Instrument::sendClose},
                                          {"COPN", &Instrument::sendOpen},
                                          {"CSET", &Instrument::sendSet},
                                          {"CSTP", &Instrument::sendStop}};
  // Commands give way only to a stop, not to pending writes.
  for (const Command& c : kCommands) {
    if (context.stopping()) return false;
    bool marked = false;
    int setTenths = 0;
    {
      std::lock_guard lock(tags.sharedLock());
      // The flag and the set value are read together under the lock; the exchange then runs
      // without it.
      marked = instrument().*c.flag;
      setTenths = instrument().setTenths;
    }
    if (!marked) continue;
    Bytes data;
    // Only CSET carries data: the set value in tenths, as the bytes from bcdWordHigh and then
    // bcdWordLow.
    if (c.flag == &Instrument::sendSet) data = {bcdWordHigh(setTenths), bcdWordLow(setTenths)};
    const ExchangeAnswer a = context.exchange(c.mnemonic, false, slot.base, slot.address11, data);
    // A failed command stays marked and is sent again on the next poll.
    if (a.ok) {
      std::lock_guard lock(tags.sharedLock());
      // A set value written again meanwhile is sent in the next pass.
      if (c.flag != &Instrument::sendSet || instrument().setTenths == setTenths)
        instrument().*c.flag = false;
    }
    context.pause(kHandPauseMs);
  }

  bool anyActive = false, wantCurrent = false, wantTime = false;
  {
    std::lock_guard lock(tags.sharedLock());
    for (const auto& item : instrument().items) anyActive = anyActive || item.active;
    wantCurrent = instrument().readDcur;
    wantTime = instrument().readDtme;
  }
  // With no active item, the marked commands are still sent but nothing is read, and the poll
  // counts as success.
  if (!anyActive) return true;

  RelayReads reads;
  int attempted = 0, succeeded = 0;
  // Every relay read counts as attempted; success needs a valid answer of exactly 3 bytes.
  auto ask = [&](std::string_view mnemonic, std::optional<double>& value, FileTime& when) {
    ++attempted;
    const ExchangeAnswer a = context.exchange(mnemonic, true, slot.base, slot.address11, {});
    if (a.ok && (value = relayTenths(a.data))) {
      when = fileTimeNow();
      ++succeeded;
    }
    context.pause(kHandPauseMs);
  };
  // DPRC is always read, DCUR and DTME only when chosen. DCUR gives way only to a stop, while DPRC
  // and DTME also give way to pending writes.
  if (wantCurrent) {
    if (context.stopping()) return false;
    ask("DCUR", reads.dcur, reads.dcurTime);
  }
  if (context.stopping() || context.linePending()) return false;
  ask("DPRC", reads.dprc, reads.dprcTime);
  if (wantTime) {
    if (context.stopping() || context.linePending()) return false;
    ask("DTME", reads.dtme, reads.dtmeTime);
  }
  // Writes that arrive during the reads discard all of them: nothing is applied or pushed.
  if (context.linePending()) return false;
  {
    std::lock_guard lock(tags.sharedLock());
    applyRelay(instrument(), reads, fileTimeNow());
  }
  context.pushToCache(position);
  return enoughAnswers(succeeded, attempted);
}

}  // namespace kelm::rs485
