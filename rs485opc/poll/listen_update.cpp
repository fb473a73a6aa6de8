/*
 * Updates one instrument's items in listen mode from answers the port heard, without sending
 * anything. Types 1 and 2 gather three readings into a read set for the shared counter or relay
 * code. Type 3 is marked as a communication failure on every pass. Other types map each item to a
 * request through planRead and decode the heard answer. An answer older than the poll period marks
 * its item bad instead of updating its value.
 */
#include "rs485opc/poll/listen_update.h"

#include "rs485opc/poll/procedures/hand_written.h"
#include "rs485opc/poll/procedures/requests.h"

namespace kelm::rs485 {
namespace {

constexpr std::uint16_t kQualityCommFailure = 24;

// A heard answer counts while it is younger than the poll period.
bool fresh(const ListenData& heard, FileTime now, std::uint32_t periodMs) {
  // Ages are in FILETIME ticks of 100 ns, so the period in milliseconds is multiplied by 10000:
  // period 1000 gives 10,000,000 ticks. A stamp later than now counts as age 0.
  const std::uint64_t age = now.ticks > heard.time.ticks ? now.ticks - heard.time.ticks : 0;
  return age < static_cast<std::uint64_t>(periodMs) * 10'000u;
}

std::optional<ListenData> heard(const ListenCache& cache, std::string_view mnemonic,
                                const InstrumentSlot& slot) {
  return cache.lookup(mnemonic, slot.address, slot.address11, -1);
}

}  // namespace

bool listenUpdate(Instrument& instrument, const ListenCache& cache, std::uint32_t periodMs,
                  FileTime now) {
  const InstrumentSlot& slot = instrument.config;
  bool changed = false;
  switch (slot.type) {
    case 3:
      // Not decoded from what another master asks.
      for (auto& item : instrument.items) {
        item.quality = kQualityCommFailure;
        item.timestamp = now;
      }
      // Returning true has the instrument pushed on every pass.
      return true;
    case 1: {
      CounterReads reads;
      bool any = false;
      // Any heard answer, even a stale one, makes the read set apply. Only a fresh answer that
      // decodes sets both the value and its time.
      auto take = [&](std::string_view mnemonic, auto decode, auto& value, FileTime& when) {
        const auto h = heard(cache, mnemonic, slot);
        if (!h) return;
        any = true;
        if (!fresh(*h, now, periodMs)) return;
        if ((value = decode(h->data))) when = h->time;
      };
      take("DCNT", counterValue, reads.dcnt, reads.dcntTime);
      take("DSPD", counterValue, reads.dspd, reads.dspdTime);
      take("DTMR", timerValue, reads.dtmr, reads.dtmrTime);
      if (any) applyCounter(instrument, reads, now);
      return any;
    }
    case 2: {
      RelayReads reads;
      bool any = false;
      auto take = [&](std::string_view mnemonic, std::optional<double>& value, FileTime& when) {
        const auto h = heard(cache, mnemonic, slot);
        if (!h) return;
        any = true;
        if (!fresh(*h, now, periodMs)) return;
        if ((value = relayTenths(h->data))) when = h->time;
      };
      take("DCUR", reads.dcur, reads.dcurTime);
      take("DPRC", reads.dprc, reads.dprcTime);
      take("DTME", reads.dtme, reads.dtmeTime);
      if (any) applyRelay(instrument, reads, now);
      return any;
    }
    default:
      break;
  }
  for (std::size_t i = 0; i < instrument.items.size(); ++i) {
    const ReadPlan plan = planRead(slot.type, instrument.specs[i].ref, slot.address);
    if (!plan.read) continue;
    // The plan's index is passed when it has one, otherwise -1.
    const auto h = cache.lookup(plan.mnemonic, plan.address, slot.address11,
                                plan.index ? static_cast<int>(*plan.index) : -1);
    if (!h) continue;  // never heard: left as it is
    ItemRecord& record = instrument.items[i];
    // A stale answer keeps the stored value but marks it bad with the current time. The error is
    // reset in both cases.
    if (fresh(*h, now, periodMs)) {
      const Reading r = decodeRead(plan, slot.type, h->data);
      if (r.value) record.value = *r.value;
      record.quality = r.quality;
      record.timestamp = h->time;
    } else {
      record.quality = kQualityBad;
      record.timestamp = now;
    }
    record.error = S_OK;
    changed = true;
  }
  return changed;
}

}  // namespace kelm::rs485
