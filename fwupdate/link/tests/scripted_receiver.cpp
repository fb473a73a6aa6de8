/*
 * Splits the incoming bytes into whole 133-byte blocks that start with 0x01, into EOTs (0x04) and
 * into single letters, and records each one. Blocks and EOTs get the next scripted answer, or ACK
 * once the script is used up. Each answer and each letter counts as one event, and event() then
 * sends any text scripted for that count, so boot loader prompts follow the sender's steps on the
 * virtual clock.
 */
#include "fwupdate/link/tests/scripted_receiver.h"

#include <chrono>

namespace kelm::fwupdate::testing {

namespace {
// SOH, block number, complement, 128 data bytes and two CRC bytes.
constexpr std::size_t kBlock = 133;
constexpr auto kTurnaround = std::chrono::milliseconds(1);
}  // namespace

void ScriptedReceiver::reply(const Bytes& answer, sysobj::Clock::TimePoint at,
                             serial::SimLine& line) {
  // An empty answer sends nothing, but it still counts as an event, so scripted text can follow
  // silence.
  if (!answer.empty()) line.send(answer, at + kTurnaround);
  event(at, line);
}

void ScriptedReceiver::event(sysobj::Clock::TimePoint at, serial::SimLine& line) {
  ++events_;
  for (const Text& t : texts_) {
    if (t.after == events_) {
      line.send(std::span(reinterpret_cast<const std::uint8_t*>(t.text.data()), t.text.size()),
                at + t.delay);
    }
  }
}

void ScriptedReceiver::onReceive(std::span<const std::uint8_t> bytes,
                                 sysobj::Clock::TimePoint wireEnd, serial::SimLine& line) {
  for (std::uint8_t b : bytes) {
    // Outside a block only 0x01 starts one; 0x04 is counted and answered; any other byte is a
    // letter, which makes an event but never takes a scripted answer.
    if (pending_.empty() && b != 0x01) {
      if (b == 0x04) {
        ++eots_;
      } else {
        letters_ += static_cast<char>(b);
        event(wireEnd, line);
        continue;
      }
    } else {
      pending_.push_back(b);
      if (pending_.size() < kBlock) continue;
      blocks_.push_back(pending_);
      pending_.clear();
    }
    Bytes answer{0x06};
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    reply(answer, wireEnd, line);
  }
}

}  // namespace kelm::fwupdate::testing
