/*
 * Ux4Adapter turns the program's RTS/DTR pulse trains into a selected channel and answers bytes on
 * behalf of that channel's instrument. onModemLine records the edges and keeps the train state
 * (Idle, Counting, Broken). onReceive closes the train when bytes arrive, checks the line mode,
 * echoes the bytes and splits the buffered bytes into requests answered by ux4Answer. Every member
 * function takes the one mutex, so the getters can be called while the line is driving the
 * adapter. With a fixed channel the modem lines are ignored and that channel stays selected from
 * construction.
 */
#include <utility>

#include "sim/ux4/ux4_sim.h"

namespace kelm::sim {

Ux4Adapter::Ux4Adapter(Ux4Options options) : options_(std::move(options)) {
  if (options_.fixedChannel) selected_ = *options_.fixedChannel;
}

void Ux4Adapter::onModemLine(serial::ModemLine which, bool on, sysobj::Clock::TimePoint at,
                             serial::SimLine& /*line*/) {
  std::lock_guard lock(mutex_);
  if (options_.fixedChannel) return;
  if (which == serial::ModemLine::Rts) {
    rts_ = on;
    if (!on) {
      // RTS low: the adapter lets go of its channel until the next train.
      rtsFell_ = at;
      train_ = Train::Idle;
      selected_ = 0;
      return;
    }
    // The first RTS rise is always accepted. After that, RTS must have been low for at least
    // kUx4MinLineTime.
    const bool lowLongEnough = !rtsEverHigh_ || at - rtsFell_ >= kUx4MinLineTime;
    rtsEverHigh_ = true;
    // A train that starts with DTR high is marked broken, but it is still recorded as 0 when bytes
    // arrive.
    train_ = (lowLongEnough && !dtr_) ? Train::Counting : Train::Broken;
    pulses_ = 0;
    selected_ = 0;
    lastEdge_ = at;
    // Bytes of an unfinished request meant for the previous channel are dropped.
    pending_.clear();
    return;
  }
  dtr_ = on;
  if (!rts_) return;  // DTR alone selects nothing
  // Idle with a channel set means bytes already closed the train, so a further pulse discards that
  // selection.
  if (train_ == Train::Idle && selected_ != 0) {
    // A pulse after the channel was taken: the adapter starts over.
    selected_ = 0;
    train_ = Train::Broken;
  }
  if (train_ == Train::Counting) {
    if (on) {
      // A DTR rise too soon after the previous edge (the RTS rise or the last DTR fall) breaks the
      // train.
      if (at - lastEdge_ < kUx4MinLineTime) breakTrainLocked();
      dtrRose_ = at;
    } else {
      if (at - dtrRose_ < kUx4MinLineTime) breakTrainLocked();
      // The eighth completed pulse breaks the train, since seven pulses already select channel 8.
      if (++pulses_ > 7) breakTrainLocked();
    }
  }
  lastEdge_ = at;
}

// Runs on each receive: a Counting train with DTR still high or too little quiet time is refused.
// Idle returns without recording, so later sends on the same selection add no entries to
// selections_.
void Ux4Adapter::closeTrainLocked(sysobj::Clock::TimePoint now) {
  if (train_ == Train::Counting && (dtr_ || now - lastEdge_ < kUx4MinSettle))
    train_ = Train::Broken;
  if (train_ == Train::Idle) return;
  selected_ = train_ == Train::Counting ? pulses_ + 1 : 0;
  selections_.push_back(selected_);
  train_ = Train::Idle;
}

void Ux4Adapter::onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                           serial::SimLine& line) {
  std::lock_guard lock(mutex_);
  closeTrainLocked(line.clock().now());
  // With no channel selected there is no echo either.
  if (selected_ == 0) return;
  Ux4Instrument& instrument = options_.channels[static_cast<std::size_t>(selected_ - 1)];
  // Type 0 (none) skips the mode check, so such a channel echoes in any mode and answers only the
  // 0x71 check.
  if (instrument.type != 0) {
    const auto mode = ux4PortMode(instrument.type, instrument.speed);
    // In a wrong mode there is no echo, and the buffered bytes are dropped.
    if (!mode || !(line.line() == *mode)) {
      ++wrongModeSends_;
      pending_.clear();
      return;
    }
  }
  if (instrument.has(Ux4Fault::Noise)) {
    const std::uint8_t stray[] = {0xFF, 0x00};
    line.send(stray, wireEnd);
  }
  line.send(bytes, wireEnd);  // the adapter's echo
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  const auto answerAt = wireEnd + options_.delay;
  while (!pending_.empty()) {
    Ux4Exchange exchange{selected_, {}, false};
    std::vector<std::uint8_t> answer;
    std::size_t consumed = 0;
    // The check byte is handled before the instrument, so even a silent instrument yields 0x55.
    if (pending_.front() == 0x71) {
      // The adapter's own check.
      consumed = 1;
      answer = {0x55};
    } else {
      Ux4Reply reply = ux4Answer(instrument, pending_);
      // Bytes that make no complete request stay in pending_ and join the next receive.
      if (reply.consumed == 0) break;  // the rest of the request is still on its way
      consumed = reply.consumed;
      answer = std::move(reply.answer);
    }
    exchange.request.assign(pending_.begin(),
                            pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    exchange.answered = !answer.empty();
    if (!answer.empty()) line.send(answer, answerAt);
    exchanges_.push_back(std::move(exchange));
  }
}

int Ux4Adapter::selectedChannel() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

std::vector<int> Ux4Adapter::selections() const {
  std::lock_guard lock(mutex_);
  return selections_;
}

Ux4Instrument Ux4Adapter::instrument(int channel) const {
  std::lock_guard lock(mutex_);
  // A channel outside 1..8 gives a default-constructed Ux4Instrument.
  if (channel < 1 || channel > 8) return {};
  return options_.channels[static_cast<std::size_t>(channel - 1)];
}

std::vector<Ux4Exchange> Ux4Adapter::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

int Ux4Adapter::wrongModeSends() const {
  std::lock_guard lock(mutex_);
  return wrongModeSends_;
}

void registerUx4Simulator() {
  // Under the prefix "ux4", a parse failure returns nullptr with the reason left in error.
  serial::registerSimulator(
      "ux4",
      [](std::string_view options, std::string& error) -> std::unique_ptr<serial::SimDevice> {
        Ux4Options parsed;
        if (!parseUx4Options(options, parsed, error)) return nullptr;
        return std::make_unique<Ux4Adapter>(std::move(parsed));
      });
}

}  // namespace kelm::sim
