/*
 * Simulates a serial port against a Clock, with every action stamped in time. Writes are laid end
 * to end on a transmit timeline (txFree_) and recorded as WireBytes. Bytes from the other end go
 * onto a receive timeline (rxFree_) in incoming_, and a read can take each one only once its
 * arrival time has passed. One mutex guards all port state. The attached SimDevice is notified
 * only after the lock is released, so it can answer through send or sendAt, which lock it again.
 * Reads wait either on the condition variable (system clock) or on the clock itself (any other
 * clock).
 */
#include "platform/serial/memory_port.h"

#include "platform/serial/timeout_plan.h"

#include <algorithm>
#include <utility>

namespace kelm::serial {

namespace {

using Duration = sysobj::Clock::Duration;

// A missing deadline means no limit, so it never passes.
bool hasDeadlinePassed(std::optional<sysobj::Clock::TimePoint> deadline,
                       sysobj::Clock::TimePoint now) {
  return deadline && now >= *deadline;
}

}  // namespace

MemoryPort::MemoryPort(sysobj::Clock& clock, std::string name)
    : clock_(clock), realTime_(&clock == &sysobj::systemClock()), name_(std::move(name)) {
  // Both directions start idle at construction time, so the first byte either way starts no
  // earlier than then.
  txFree_ = clock_.now();
  rxFree_ = txFree_;
}

MemoryPort::~MemoryPort() {
  // The hook is exchanged out before it is called, so it runs once even when close() already ran
  // it.
  if (closeHook_) std::exchange(closeHook_, nullptr)();
}

void MemoryPort::onClose(std::function<void()> hook) {
  closeHook_ = std::move(hook);
}

bool MemoryPort::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void MemoryPort::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    // Closing also clears an unplugged state; woken readers then see NotOpen, which usableLocked
    // checks before DeviceGone.
    gone_ = false;
    incoming_.clear();
  }
  changed_.notify_all();
  if (closeHook_) std::exchange(closeHook_, nullptr)();
}

Status MemoryPort::usableLocked() const {
  if (!open_) return Status::NotOpen;
  if (gone_) return Status::DeviceGone;
  return Status::Ok;
}

Status MemoryPort::setLine(const LineSettings& s) {
  std::lock_guard lock(mutex_);
  if (Status st = usableLocked(); st != Status::Ok) return st;
  if (checkLineSettings(s) != nullptr) return Status::InvalidSetting;
  line_ = s;
  return Status::Ok;
}

LineSettings MemoryPort::line() const {
  std::lock_guard lock(mutex_);
  return line_;
}

Status MemoryPort::setTimeouts(const CommTimeouts& t) {
  std::lock_guard lock(mutex_);
  if (Status st = usableLocked(); st != Status::Ok) return st;
  timeouts_ = t;
  return Status::Ok;
}

CommTimeouts MemoryPort::timeouts() const {
  std::lock_guard lock(mutex_);
  return timeouts_;
}

// Returns on any wake, timed or not, so callers recheck their state in a loop.
void MemoryPort::waitLocked(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> until) {
  if (realTime_) {
    // The system clock is steady_clock underneath, so the condition variable
    // can wait for the deadline itself and still wake on new bytes.
    if (until)
      changed_.wait_until(lock, std::chrono::steady_clock::time_point(until->time_since_epoch()));
    else
      changed_.wait(lock);
    return;
  }
  if (!until) {
    changed_.wait(lock);
    return;
  }
  // A non-system clock may need this thread to sleep on it to advance, so the lock is released
  // meanwhile. New deliveries do not cut this sleep short.
  lock.unlock();
  clock_.sleepUntil(*until);
  lock.lock();
}

IoResult MemoryPort::read(std::span<std::uint8_t> buffer) {
  std::unique_lock lock(mutex_);
  if (Status st = usableLocked(); st != Status::Ok) return {st, 0};
  if (buffer.empty()) return {Status::Ok, 0};

  // The plan turns the Win32-style timeouts into a total limit, a gap limit between bytes, and two
  // early-return modes.
  const detail::ReadPlan plan = detail::planRead(timeouts_, buffer.size());
  const TimePoint start = clock_.now();
  std::optional<TimePoint> totalDeadline;
  if (plan.total) totalDeadline = start + *plan.total;
  const std::optional<Duration> interval = plan.interval;
  const bool returnQueued = plan.returnQueued;
  const bool waitFirstByte = plan.returnAfterFirst;

  std::size_t got = 0;
  TimePoint lastArrival = start;
  for (;;) {
    if (Status st = usableLocked(); st != Status::Ok) return {st, got};
    const TimePoint now = clock_.now();
    // The interval time-out runs between arrivals: a byte that arrived after
    // the gap had already expired does not belong to this read.
    while (got < buffer.size() && !incoming_.empty() && incoming_.front().arrival <= now) {
      // The gap limit only applies after the first byte. Example: with a 10 ms gap and arrivals at
      // 0, 5 and 30 ms, the third byte is left queued, because 30 is more than 5 + 10.
      if (interval && got > 0 && incoming_.front().arrival > lastArrival + *interval) break;
      // Bytes arriving after the total deadline are left for the next read.
      if (totalDeadline && incoming_.front().arrival > *totalDeadline) break;
      buffer[got++] = incoming_.front().value;
      lastArrival = incoming_.front().arrival;
      incoming_.pop_front();
    }
    if (got == buffer.size()) return {Status::Ok, got};
    if (returnQueued || (waitFirstByte && got > 0))
      return {got ? Status::Ok : Status::Timeout, got};

    std::optional<TimePoint> deadline = totalDeadline;
    if (interval && got > 0) {
      const TimePoint intervalEnd = lastArrival + *interval;
      if (!deadline || intervalEnd < *deadline) deadline = intervalEnd;
    }
    if (hasDeadlinePassed(deadline, now)) return {got ? Status::Ok : Status::Timeout, got};
    // Sleep to the next arrival or the deadline, whichever comes first.
    std::optional<TimePoint> until = deadline;
    // Even with no deadline, the wait ends at the next known arrival so that byte gets picked up.
    if (!incoming_.empty() && (!until || incoming_.front().arrival < *until))
      until = incoming_.front().arrival;
    waitLocked(lock, until);
  }
}

MemoryPort::TimePoint MemoryPort::transmitLocked(std::span<const std::uint8_t> bytes,
                                                 TimePoint now) {
  const Duration charTime = characterTime(line_);
  // The new bytes queue behind what is still on the wire. Example: with 1 ms characters and
  // txFree_ at now+3, two bytes occupy now+3 to now+4 and now+4 to now+5.
  TimePoint start = std::max(now, txFree_);
  if (rs485_ && rs485_->enabled) {
    // The driver raises RTS, waits its delay, sends, then drops RTS after the
    // last stop bit plus its delay; a write that follows before that extends
    // the same transmission.
    const bool idle = txFree_ <= now;
    if (idle) {
      edges_.push_back({ModemLine::Rts, rs485_->rtsOnSend, now});
      start = now + std::chrono::milliseconds(rs485_->delayBeforeSendMs);
    } else if (!edges_.empty() && edges_.back().at > now) {
      edges_.pop_back();  // the pending release moves to the new end
    }
  }
  for (std::uint8_t b : bytes) {
    written_.push_back({b, start, start + charTime});
    start += charTime;
  }
  txFree_ = start;
  if (rs485_ && rs485_->enabled) {
    const TimePoint release = txFree_ + std::chrono::milliseconds(rs485_->delayAfterSendMs);
    edges_.push_back({ModemLine::Rts, rs485_->rtsAfterSend, release});
    // rts_ takes the after-send level at once, although its recorded edge lies in the future.
    rts_ = rs485_->rtsAfterSend;
  }
  return txFree_;
}

// Called without the mutex held, because the device may reply through send or sendAt, which lock
// it.
void MemoryPort::notifyReceive(std::span<const std::uint8_t> bytes, TimePoint wireEnd) {
  if (device_) device_->onReceive(bytes, wireEnd, *this);
}

IoResult MemoryPort::write(std::span<const std::uint8_t> data) {
  TimePoint end;
  {
    std::lock_guard lock(mutex_);
    if (Status st = usableLocked(); st != Status::Ok) return {st, 0};
    if (data.empty()) return {Status::Ok, 0};
    // The device is given the end of the last stop bit, so its reply can be scheduled from then.
    end = transmitLocked(data, clock_.now());
  }
  notifyReceive(data, end);
  return {Status::Ok, data.size()};
}

Status MemoryPort::transmitChar(std::uint8_t c) {
  TimePoint end;
  {
    std::lock_guard lock(mutex_);
    if (Status st = usableLocked(); st != Status::Ok) return st;
    const TimePoint now = clock_.now();
    // Ahead of the buffer: right after the character now on the wire, before
    // every byte that has not started yet.
    auto pending = std::find_if(written_.begin(), written_.end(),
                                [&](const WireByte& w) { return w.start > now; });
    // With nothing waiting to start, the character goes out like a one-byte write.
    if (pending == written_.end()) {
      end = transmitLocked(std::span(&c, 1), now);
    } else {
      const Duration charTime = characterTime(line_);
      TimePoint start = pending->start;
      // Every later byte shifts by one character. Example: with A, B and C at 0–1, 1–2 and 2–3 and
      // now at 0.5, c takes 1–2, and B and C move to 2–3 and 3–4.
      pending = written_.insert(pending, {c, start, start + charTime});
      end = start + charTime;
      for (auto it = pending; it != written_.end(); ++it) {
        it->start = start;
        it->end = start + charTime;
        start += charTime;
      }
      txFree_ = start;
      // A pending RTS release moves back by the one inserted character.
      if (rs485_ && rs485_->enabled && !edges_.empty() && edges_.back().at > now)
        edges_.back().at += charTime;
    }
  }
  notifyReceive(std::span(&c, 1), end);
  return Status::Ok;
}

Status MemoryPort::waitTransmitted() {
  TimePoint until;
  {
    std::lock_guard lock(mutex_);
    if (Status st = usableLocked(); st != Status::Ok) return st;
    until = txFree_;
  }
  // The sleep happens outside the lock, so deliveries and other calls proceed meanwhile.
  if (until > clock_.now()) clock_.sleepUntil(until);
  return Status::Ok;
}

Status MemoryPort::transmitterEmpty(bool& empty) {
  std::lock_guard lock(mutex_);
  if (Status st = usableLocked(); st != Status::Ok) return st;
  empty = txFree_ <= clock_.now();
  return Status::Ok;
}

Status MemoryPort::purge(unsigned flags) {
  std::lock_guard lock(mutex_);
  if (Status st = usableLocked(); st != Status::Ok) return st;
  const TimePoint now = clock_.now();
  if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) {
    // What has arrived is dropped; bytes still on their way arrive later.
    while (!incoming_.empty() && incoming_.front().arrival <= now) incoming_.pop_front();
  }
  if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
    // Bytes that have not started never reach the wire.
    auto pending = std::find_if(written_.begin(), written_.end(),
                                [&](const WireByte& w) { return w.start > now; });
    if (pending != written_.end()) {
      written_.erase(pending, written_.end());
      // txFree_ falls back to the end of the byte now on the wire, or to now when nothing remains.
      txFree_ = written_.empty() ? now : std::max(now, written_.back().end);
    }
  }
  return Status::Ok;
}

CommErrors MemoryPort::clearErrors() {
  std::lock_guard lock(mutex_);
  CommErrors r;
  r.status = usableLocked();
  if (r.status != Status::Ok) return r;
  const TimePoint now = clock_.now();
  // Injected errors are reported once and then reset.
  r.errors = std::exchange(errors_, 0);
  for (const Incoming& in : incoming_) {
    if (in.arrival > now) break;
    ++r.inQueue;
  }
  for (const WireByte& w : written_)
    if (w.end > now) ++r.outQueue;
  return r;
}

IoResult MemoryPort::queuedInputBytes() {
  std::lock_guard lock(mutex_);
  if (Status st = usableLocked(); st != Status::Ok) return {st, 0};
  const TimePoint now = clock_.now();
  std::size_t n = 0;
  for (const Incoming& in : incoming_) {
    // Only bytes that have arrived count, and arrival order lets the scan stop at the first future
    // one.
    if (in.arrival > now) break;
    ++n;
  }
  return {Status::Ok, n};
}

Status MemoryPort::modemLine(ModemLine which, bool on) {
  TimePoint at;
  {
    std::lock_guard lock(mutex_);
    if (Status st = usableLocked(); st != Status::Ok) return st;
    if (!modemLinesSupported_) return Status::Unsupported;
    // Any line other than RTS drives DTR.
    bool& level = which == ModemLine::Rts ? rts_ : dtr_;
    // Only real changes are recorded, so setting a line to its current level leaves no edge.
    if (level == on) return Status::Ok;
    level = on;
    at = clock_.now();
    edges_.push_back({which, on, at});
  }
  if (device_) device_->onModemLine(which, on, at, *this);
  return Status::Ok;
}

Status MemoryPort::setRts(bool on) {
  return modemLine(ModemLine::Rts, on);
}
Status MemoryPort::setDtr(bool on) {
  return modemLine(ModemLine::Dtr, on);
}

Status MemoryPort::setRs485(const Rs485Settings& s) {
  std::lock_guard lock(mutex_);
  if (Status st = usableLocked(); st != Status::Ok) return st;
  if (!rs485Supported_) return Status::Unsupported;
  if (s.enabled)
    rs485_ = s;
  else
    rs485_.reset();
  return Status::Ok;
}

std::vector<MemoryPort::WireByte> MemoryPort::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<std::uint8_t> MemoryPort::writtenBytes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out;
  out.reserve(written_.size());
  for (const WireByte& w : written_) out.push_back(w.value);
  return out;
}

std::vector<MemoryPort::LineEdge> MemoryPort::edges() const {
  std::lock_guard lock(mutex_);
  return edges_;
}

MemoryPort::TimePoint MemoryPort::outputIdleAt() const {
  std::lock_guard lock(mutex_);
  return std::max(txFree_, clock_.now());
}

bool MemoryPort::rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

bool MemoryPort::dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

void MemoryPort::clearRecord() {
  std::lock_guard lock(mutex_);
  // txFree_ is kept, so later writes still queue behind bytes on the wire.
  written_.clear();
  edges_.clear();
}

void MemoryPort::deliver(std::span<const std::uint8_t> bytes, TimePoint at) {
  {
    std::lock_guard lock(mutex_);
    const Duration charTime = characterTime(line_);
    // Each byte becomes readable at its own end. Example: with 1 ms characters and at = 10 on an
    // idle line, three bytes arrive at 11, 12 and 13, and rxFree_ becomes 13.
    TimePoint start = std::max(at, rxFree_);
    for (std::uint8_t b : bytes) {
      start += charTime;
      incoming_.push_back({b, start});
    }
    rxFree_ = start;
  }
  // Wakes a read waiting on the condition variable, which on the system clock returns for the new
  // bytes.
  changed_.notify_all();
}

void MemoryPort::deliverNow(std::span<const std::uint8_t> bytes) {
  deliver(bytes, clock_.now());
}

void MemoryPort::send(std::span<const std::uint8_t> bytes, TimePoint at) {
  // Device replies travel the same timed receive path as test deliveries.
  deliver(bytes, at);
}

void MemoryPort::sendAt(std::uint8_t byte, TimePoint at) {
  deliver(std::span(&byte, 1), at);
}

void MemoryPort::injectErrors(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  errors_ |= mask;
}

void MemoryPort::unplug() {
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    // open_ stays set, so reconnect() restores the port with an empty input queue.
    incoming_.clear();
  }
  changed_.notify_all();
}

void MemoryPort::reconnect() {
  {
    std::lock_guard lock(mutex_);
    gone_ = false;
    // Reconnecting also reopens a port that was closed.
    open_ = true;
  }
  changed_.notify_all();
}

void MemoryPort::setModemLinesSupported(bool yes) {
  std::lock_guard lock(mutex_);
  modemLinesSupported_ = yes;
}

void MemoryPort::setRs485Supported(bool yes) {
  std::lock_guard lock(mutex_);
  rs485Supported_ = yes;
}

std::optional<Rs485Settings> MemoryPort::rs485() const {
  std::lock_guard lock(mutex_);
  return rs485_;
}

void MemoryPort::attach(std::unique_ptr<SimDevice> device) {
  device_ = std::move(device);
  // The device is installed without the mutex, and onAttach receives this port to reply through.
  if (device_) device_->onAttach(*this);
}

}  // namespace kelm::serial
