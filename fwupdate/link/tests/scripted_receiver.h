#pragma once
// The far end of an in-memory port for the updater's tests: an XMODEM
// receiver whose answers are scripted (ACK, NAK, CAN, silence, 'C' noise)
// and that can print boot loader text. It records every block and EOT it
// got, on the virtual clock's time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/serial/sim_device.h"

namespace kelm::fwupdate::testing {

class ScriptedReceiver final : public serial::SimDevice {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // Answers to the following blocks (and EOTs), in order, each any bytes
  // (empty: silence); when the script is used up every block and EOT gets ACK.
  void script(std::vector<Bytes> answers) {
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }
  // Text sent `delay` after the event with this 1-based index; events are
  // the answers to blocks and EOTs and the letters received, in order.
  void textAfter(std::size_t event, std::string text,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(2)) {
    texts_.push_back({event, std::move(text), delay});
  }

  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override;

  const std::vector<Bytes>& blocks() const { return blocks_; }
  int eots() const { return eots_; }
  const std::string& letters() const { return letters_; }

 private:
  void reply(const Bytes& answer, sysobj::Clock::TimePoint at, serial::SimLine& line);
  void event(sysobj::Clock::TimePoint at, serial::SimLine& line);

  struct Text {
    std::size_t after;
    std::string text;
    std::chrono::milliseconds delay;
  };
  std::deque<Bytes> answers_;
  std::vector<Text> texts_;
  std::size_t events_ = 0;
  Bytes pending_;
  std::vector<Bytes> blocks_;
  int eots_ = 0;
  std::string letters_;
};

}  // namespace kelm::fwupdate::testing
