/*
 * Implements the per-line poll state. Every read or write of item records goes through the tag
 * space's shared lock, while port exchanges and toolkit cache pushes in this file run without that
 * lock. read() repeats exchange(), which builds each frame in a fixed buffer, and pause() supplies
 * the waits between tries. Values reach the toolkit through store() or finishWrite() and then
 * pushToCache() or pushItem(), which copy records under the lock and push them after releasing it.
 */
#include "rs485opc/poll/poll_context.h"

#include <algorithm>
#include <array>

namespace kelm::rs485 {

PollContext::PollContext(Sio& sio, TagSpace& tags, opc::Service* service, sysobj::Clock& clock,
                         sysobj::Event& stop, LinePollSettings settings, LineHooks hooks)
    : sio_(sio),
      tags_(tags),
      service_(service),
      clock_(clock),
      stop_(stop),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      retryWaitMs_(settings_.waitTimeMs) {}

bool PollContext::linePending() const {
  // The atomic flag is read first, so the lock is skipped while the write pass runs.
  if (writePassRunning_) return true;
  std::lock_guard lock(tags_.sharedLock());
  return !tags_.pendingInstruments(line()).empty();
}

void PollContext::leavePendingSet(int instrument) {
  std::lock_guard lock(tags_.sharedLock());
  tags_.removePending(line(), instrument);
}

ExchangeAnswer PollContext::exchange(std::string_view mnemonic, bool read, int address,
                                     bool address11, ByteView data) {
  // The request is cut to kMaxFrameData bytes. sio_ writes the answer into the same buffer and
  // sets length to its size, so only those bytes are copied out. A failed exchange with a non-zero
  // error code counts as an instrument error answer.
  std::array<std::uint8_t, kMaxFrameData> buffer{};
  std::size_t length = std::min(data.size(), buffer.size());
  std::copy_n(data.begin(), length, buffer.begin());
  ExchangeAnswer answer;
  answer.ok = sio_.exchange(mnemonic, read, address, address11, buffer, length) == 1;
  answer.errorCode = sio_.errorCode();
  answer.errorAnswer = !answer.ok && answer.errorCode != 0;
  answer.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  return answer;
}

ExchangeAnswer PollContext::read(std::string_view mnemonic, int address, bool address11,
                                 std::optional<std::uint8_t> index, Attempts attempts,
                                 bool oneByteFails) {
  Bytes request;
  if (index) appendIndex(request, *index);
  // Single gives one try; any other mode gives restarts + 1, with a negative restarts counted as
  // 0. For example, restarts 2 gives 3 tries.
  const int tries = attempts == Attempts::Single ? 1 : std::max(settings_.restarts, 0) + 1;
  ExchangeAnswer answer;
  for (int attempt = 0; attempt < tries; ++attempt) {
    answer = exchange(mnemonic, true, address, address11, request);
    // A one-byte answer under oneByteFails ends the attempts at once, with no retry pause.
    if (answer.ok && oneByteFails && answer.data.size() == 1) {
      answer.ok = false;
      return answer;
    }
    if (answer.ok && !answer.data.empty()) return answer;
    // emptyAnswer is set only for a valid answer that carried no data; the flags of the last
    // attempt are what is returned.
    answer.emptyAnswer = answer.ok;
    answer.ok = false;
    // An instrument error ends Retries at once, while AllAttempts keeps trying. The pause also
    // follows the last failed attempt.
    if (answer.errorAnswer && attempts == Attempts::Retries) return answer;
    if (attempts != Attempts::Single) pause(retryWaitMs_);
  }
  return answer;
}

void PollContext::pause(int ms) {
  if (ms <= 0) return;
  // On the real clock a shutdown cuts the pause short.
  if (&clock_ == &sysobj::systemClock())
    stop_.waitFor(std::chrono::milliseconds(ms));
  else
    clock_.sleepFor(std::chrono::milliseconds(ms));
}

void PollContext::store(int instrument, std::size_t item, const Reading& reading, FileTime when) {
  std::lock_guard lock(tags_.sharedLock());
  Instrument& inst = tags_.instruments()[static_cast<std::size_t>(instrument)];
  ItemRecord& record = inst.items[item];
  if (record.pendingWrite) return;  // a client's value waits to be sent
  // A reading without a value keeps the old value but still takes the new quality and time stamp.
  if (reading.value) record.value = *reading.value;
  record.quality = reading.quality;
  record.timestamp = when;
  record.error = S_OK;
}

void PollContext::pushToCache(int instrument) {
  if (!service_) return;
  std::vector<opc::TagValue> records;
  {
    std::lock_guard lock(tags_.sharedLock());
    // Records are copied under the lock and pushed after it is released.
    records = tags_.cacheRecords(tags_.instruments()[static_cast<std::size_t>(instrument)]);
  }
  if (!records.empty()) opc::loCacheUpdate(*service_, records, fileTimeNow());
}

void PollContext::pushItem(int instrument, std::size_t item) {
  if (!service_) return;
  opc::TagValue record;
  {
    std::lock_guard lock(tags_.sharedLock());
    const ItemRecord& r = tags_.instruments()[static_cast<std::size_t>(instrument)].items[item];
    // An item whose tag is 0 is not pushed.
    if (r.tag == 0) return;
    record = {r.value, r.timestamp, r.error, r.quality, r.tag};
  }
  opc::loCacheUpdate(*service_, std::span<const opc::TagValue>(&record, 1), fileTimeNow());
}

void PollContext::finishWrite(int instrument, std::size_t item, const Variant& sent) {
  std::lock_guard lock(tags_.sharedLock());
  ItemRecord& r = tags_.instruments()[static_cast<std::size_t>(instrument)].items[item];
  // A value that differs from the one sent means a newer client write, so pendingWrite stays set.
  if (r.value == sent) r.pendingWrite = false;
}

void PollContext::post(std::string text) {
  sio_.output().post(std::move(text), kAllDataKey);
}

void PollContext::pushStatusItem(opc::TagIndex tag) {
  if (!service_ || tag == 0) return;
  const FileTime now = fileTimeNow();
  const opc::TagValue status{Variant::boolean(true), now, S_OK, opc::kQualityGood, tag};
  opc::loCacheUpdate(*service_, std::span<const opc::TagValue>(&status, 1), now);
}

bool PollContext::changeLineSpeed(int speedIndex) {
  // The port keeps its calibration of the old mode across the reopening.
  settings_.sio.magic1 = sio_.port().magic1();
  settings_.sio.magic2 = sio_.port().magic2();
  sio_.close();
  settings_.sio.speedIndex = speedIndex;
  const bool reopened = sio_.open(settings_.sio) == SioPort::kOpened;
  // The hook runs whether or not the port reopened.
  if (hooks_.saveSpeed) hooks_.saveSpeed(speedIndex);
  return reopened;
}

}  // namespace kelm::rs485
