/*
 * Keeps each configured instrument's item specs next to its live item records, registers them as
 * OPC tags and serves the OPC driver's write, subscribe and convert callbacks. The constructor
 * builds the instruments from the line configurations, addTags registers one tag per item and
 * fills byTag_, which maps a tag to its instrument and item index. Writes store the new value or
 * set command flags and add the instrument to a per-line pending set, which takePendingInstruments
 * hands out and clears. Subscriptions mark items active and recompute which readings a counter or
 * timer relay should fetch. The driver lambdas capture this, so the TagSpace must outlive the
 * driver it returns.
 */
#include "rs485opc/tags/tag_space.h"

#include <cerrno>
#include <cmath>
#include <utility>

namespace kelm::rs485 {

namespace {

bool isCounter(const Instrument& instrument) {
  return instrument.config.type == 1;
}

bool isTimerRelay(const Instrument& instrument) {
  return instrument.config.type == 2;
}

// Returned by reference for lines without pending writes, so the reference stays valid after the
// call.
const std::set<int> kNoInstruments;

}  // namespace

// Slots with an unknown type are skipped, but instruments keep their original slot position; items
// and specs are parallel, index for index.
TagSpace::TagSpace(const std::vector<LineConfig>& lines) {
  for (const auto& line : lines) {
    for (std::size_t s = 0; s < line.slots.size(); ++s) {
      const InstrumentSlot& slot = line.slots[s];
      if (instrumentType(slot.type) == nullptr) continue;
      Instrument instrument;
      instrument.lineIndex = line.index;
      instrument.slot = static_cast<int>(s);
      instrument.config = slot;
      instrument.listenMode = line.listenMode;
      instrument.specs = instrumentItems(line.index, slot, line.listenMode);
      instrument.items.reserve(instrument.specs.size());
      for (const auto& spec : instrument.specs) {
        ItemRecord record;
        record.value = spec.initial;
        record.quality = spec.quality;
        instrument.items.push_back(std::move(record));
      }
      instruments_.push_back(std::move(instrument));
    }
  }
}

std::size_t TagSpace::itemCount() const {
  std::size_t n = 0;
  for (const auto& instrument : instruments_) n += instrument.items.size();
  return n;
}

// Returns the first non-zero registration error other than EEXIST, or 0. A failed item keeps tag 0
// and is left out of byTag_, so writes and subscriptions never reach it and cacheRecords skips it.
int TagSpace::addTags(opc::Service& service, bool withStatusItem) {
  std::lock_guard lock(lock_);
  int firstError = 0;
  if (withStatusItem) {
    const int rc = opc::loAddRealTag(service, &statusTag_, kStatusItemId, opc::kAccessReadWrite,
                                     Variant::boolean(true), opc::kQualityGood);
    if (rc != 0) {
      statusTag_ = 0;
      firstError = rc;
    }
  }
  for (std::size_t i = 0; i < instruments_.size(); ++i) {
    Instrument& instrument = instruments_[i];
    for (std::size_t k = 0; k < instrument.specs.size(); ++k) {
      const ItemSpec& spec = instrument.specs[k];
      opc::TagIndex tag = 0;
      const int rc =
          spec.hasRange
              ? opc::loAddRealTag_a(service, &tag, spec.id, spec.access, spec.initial, spec.low,
                                    spec.high, spec.quality)
              : opc::loAddRealTag(service, &tag, spec.id, spec.access, spec.initial, spec.quality);
      if (rc != 0) {
        if (rc != EEXIST && firstError == 0) firstError = rc;
        instrument.items[k].tag = 0;
        continue;
      }
      instrument.items[k].tag = tag;
      // The pair is instrument index, then item index within that instrument.
      byTag_[tag] = {static_cast<int>(i), static_cast<int>(k)};
    }
  }
  return firstError;
}

opc::Driver TagSpace::driver() {
  opc::Driver d;
  d.flags = opc::kDriverIgnoreCase;
  // The separator matches the '/' used in every item identifier.
  d.branchSeparator = '/';
  d.writeTags = [this](const opc::CallContext&, std::span<const opc::TagIndex> tags,
                       std::span<const Variant> values, std::span<HRESULT> errors,
                       HRESULT& master) { return write(tags, values, errors, master); };
  d.subscribe = [this](const opc::CallContext&, int count, std::span<const opc::TagIndex> tags) {
    subscribe(count, tags);
  };
  d.convertTags = [](const opc::CallContext&, std::span<const opc::TagIndex>,
                     std::span<const Variant> source, std::span<const VarType> requested,
                     std::span<Variant> values, std::span<opc::Quality> qualities,
                     std::span<HRESULT> errors, HRESULT& masterError, HRESULT& masterQuality) {
    convert(source, requested, values, qualities, errors, masterError, masterQuality);
  };
  return d;
}

const std::pair<int, int>* TagSpace::findTag(opc::TagIndex tag) const {
  const auto it = byTag_.find(tag);
  return it == byTag_.end() ? nullptr : &it->second;
}

int TagSpace::write(std::span<const opc::TagIndex> tags, std::span<const Variant> values,
                    std::span<HRESULT> itemErrors, HRESULT& masterError) {
  std::lock_guard lock(lock_);
  // Only the pairs present in both spans are handled.
  const std::size_t n = tags.size() < values.size() ? tags.size() : values.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The non-zero check keeps tag 0 from matching a status tag whose registration failed.
    if (tags[i] != 0 && tags[i] == statusTag_) {
      Variant on;
      // A value that cannot be turned into a boolean leaves polling as it was.
      if (succeeded(changeType(values[i], VT_BOOL, on))) pollingEnabled_ = on.asBool();
      continue;
    }
    if (const auto* where = findTag(tags[i])) {
      writeItem(instruments_[static_cast<std::size_t>(where->first)], where->second, values[i]);
    }
  }
  // Every item is reported as accepted, including unknown tags and items without write rights.
  for (auto& e : itemErrors) e = S_OK;
  masterError = S_OK;
  return opc::kWriteDone;
}

void TagSpace::writeItem(Instrument& instrument, int item, const Variant& value) {
  const ItemSpec& spec = instrument.specs[static_cast<std::size_t>(item)];
  ItemRecord& record = instrument.items[static_cast<std::size_t>(item)];
  // Items without the write right are ignored and never mark the instrument pending.
  if ((spec.access & kItemWrite) == 0) return;  // counter items and read-only items
  if (isTimerRelay(instrument)) {
    switch (static_cast<RelayItem>(spec.handItem)) {
      case RelayItem::COPN:
        instrument.sendOpen = true;
        // The command flag carries the request; the item goes back to false so a later write of
        // true registers again.
        record.value = Variant::boolean(false);
        break;
      case RelayItem::CSTP:
        instrument.sendStop = true;
        record.value = Variant::boolean(false);
        break;
      case RelayItem::CCLS:
        instrument.sendClose = true;
        record.value = Variant::boolean(false);
        break;
      case RelayItem::CSET: {
        record.value = value;
        Variant percent;
        if (succeeded(changeType(value, VT_R8, percent))) {
          // For example 12.34 % gives 123.4 and then 123 tenths; -0.05 truncates to -0.0, which
          // passes the range test and is sent as 0.
          const double tenths = std::trunc(percent.asDouble() * 10.0);
          // Outside 0..100 % the value is kept but never sent.
          if (tenths >= 0.0 && tenths <= 1000.0) {
            instrument.setTenths = static_cast<int>(tenths);
            instrument.sendSet = true;
          }
        }
        break;
      }
      case RelayItem::DCUR:
      case RelayItem::DPRC:
      case RelayItem::DTME:
        return;
    }
  } else {
    record.value = value;
    record.pendingWrite = true;
  }
  // The instrument's index comes from its position in instruments_; the set ignores repeat writes
  // to the same instrument.
  pending_[instrument.lineIndex].insert(static_cast<int>(&instrument - instruments_.data()));
}

void TagSpace::subscribe(int count, std::span<const opc::TagIndex> tags) {
  // A positive count activates the tags and any other count deactivates them.
  const bool on = count > 0;
  std::lock_guard lock(lock_);
  // Collecting instruments first recomputes each instrument's selection once, however many of its
  // tags were listed.
  std::set<int> touched;
  for (const auto tag : tags) {
    if (tag != 0 && tag == statusTag_) {
      statusActive_ = on;
      continue;
    }
    if (const auto* where = findTag(tag)) {
      instruments_[static_cast<std::size_t>(where->first)]
          .items[static_cast<std::size_t>(where->second)]
          .active = on;
      touched.insert(where->first);
    }
  }
  for (const int i : touched) updateReadSelection(instruments_[static_cast<std::size_t>(i)]);
}

// Counter: DCNT and DSPD each request their own reading, and any timer item requests DTMR. Timer
// relay: any active item requests DPRC, and DCUR and DTME add their own readings. Other families
// are not changed.
void TagSpace::updateReadSelection(Instrument& instrument) {
  if (isCounter(instrument)) {
    instrument.readDcnt = instrument.readDspd = instrument.readDtmr = false;
    for (std::size_t k = 0; k < instrument.items.size(); ++k) {
      if (!instrument.items[k].active) continue;
      switch (static_cast<CounterItem>(instrument.specs[k].handItem)) {
        case CounterItem::DCNT:
          instrument.readDcnt = true;
          break;
        case CounterItem::DSPD:
          instrument.readDspd = true;
          break;
        default:
          instrument.readDtmr = true;
          break;
      }
    }
  } else if (isTimerRelay(instrument)) {
    instrument.readDcur = instrument.readDtme = instrument.readDprc = false;
    for (std::size_t k = 0; k < instrument.items.size(); ++k) {
      if (!instrument.items[k].active) continue;
      instrument.readDprc = true;
      const auto item = static_cast<RelayItem>(instrument.specs[k].handItem);
      if (item == RelayItem::DCUR) instrument.readDcur = true;
      if (item == RelayItem::DTME) instrument.readDtme = true;
    }
  }
}

void TagSpace::convert(std::span<const Variant> source, std::span<const VarType> requested,
                       std::span<Variant> values, std::span<opc::Quality> qualities,
                       std::span<HRESULT> itemErrors, HRESULT& masterError,
                       HRESULT& masterQuality) {
  for (std::size_t i = 0; i < source.size() && i < values.size(); ++i) {
    // A value beyond the requested list, or one with no requested type, is copied unchanged.
    const VarType to = i < requested.size() ? requested[i] : VT_EMPTY;
    if (to == VT_EMPTY || to == source[i].type()) {
      values[i] = source[i];
      continue;
    }
    const HRESULT hr = changeType(source[i], to, values[i]);
    if (succeeded(hr)) continue;
    // Only failures write errors and bad quality and set both master results to S_FALSE;
    // successful entries keep what the caller supplied.
    if (i < itemErrors.size()) itemErrors[i] = hr;
    if (i < qualities.size()) qualities[i] = opc::kQualityBad;
    masterError = S_FALSE;
    masterQuality = S_FALSE;
  }
}

// The reference stays valid only until pending_ next changes.
const std::set<int>& TagSpace::pendingInstruments(int lineIndex) const {
  const auto it = pending_.find(lineIndex);
  return it == pending_.end() ? kNoInstruments : it->second;
}

std::set<int> TagSpace::takePendingInstruments(int lineIndex) {
  const auto it = pending_.find(lineIndex);
  if (it == pending_.end()) return {};
  // The caller gets the set and the line keeps an empty one in its place.
  return std::exchange(it->second, {});
}

void TagSpace::removePending(int lineIndex, int instrument) {
  const auto it = pending_.find(lineIndex);
  if (it != pending_.end()) it->second.erase(instrument);
}

// Registered items only, in item order.
std::vector<opc::TagValue> TagSpace::cacheRecords(const Instrument& instrument) const {
  std::vector<opc::TagValue> records;
  records.reserve(instrument.items.size());
  for (const auto& item : instrument.items) {
    if (item.tag == 0) continue;
    records.push_back({item.value, item.timestamp, item.error, item.quality, item.tag});
  }
  return records;
}

}  // namespace kelm::rs485
