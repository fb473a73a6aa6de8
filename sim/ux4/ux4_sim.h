#pragma once
// The UX-4 adapter simulator: eight channels, each with one instrument of a
// channel type 1..14 (or nothing), behind one serial line. The adapter
// follows the program's RTS/DTR pulse trains to pick a channel (RTS rising
// edge, then one DTR pulse per channel after the first), echoes every byte
// the program sends and answers its check byte 0x71 with 0x55; the selected
// instrument answers only when the line is set to its family's port mode.
// Registered as the simulator kind "ux4":
//   sim:ux4?ch1=DV123&ch2=DV302:noise&ch3=DV116&ch3.word=0:BBBB&ch4=12:nosecond
// On a line without modem lines (a pty) "channel=N" keeps the adapter on
// channel N for every exchange.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/sim_device.h"
#include "sim/ux4/ux4_instruments.h"

namespace kelm::sim {

struct Ux4Options {
  std::array<Ux4Instrument, 8> channels;  // type 0: nothing connected
  std::optional<int> fixedChannel;        // 1..8: selection by modem lines off
  std::chrono::milliseconds delay{5};     // from the end of the echo to the answer
};

// Parses the options text ('&'-separated):
//   chN=TYPE[:FAULT...]   N 1..8; TYPE 1..14 or its name (DV123, DV117_IU, ...),
//                         "none" for an empty channel; FAULT one of silent, short,
//                         long, badcrc, noise, noid, nosecond
//   chN.speed=S           speed index (DV123 0..7, DV117 types 0..4)
//   chN.data=HEX          the leading bytes of the instrument's answer data
//   chN.second=HEX        the same for the second answer of DV117 types
//   chN.word=I:HEX[,...]  word I (0..15) of the first answer data
//   channel=N             stay on channel N (lines without RTS/DTR)
//   delay=MS              answer delay after the echo
// False with a reason on anything else.
bool parseUx4Options(std::string_view text, Ux4Options& out, std::string& error);

// The adapter's timing rules for a pulse train: every RTS low, RTS-to-DTR,
// DTR high and DTR low stretch lasts at least kUx4MinLineTime (nominal
// 20 ms); the first byte comes at least kUx4MinSettle after the last edge
// (nominal 100 ms).
inline constexpr std::chrono::milliseconds kUx4MinLineTime{15};
inline constexpr std::chrono::milliseconds kUx4MinSettle{75};

// One request the selected channel received.
struct Ux4Exchange {
  int channel = 0;  // 1..8
  std::vector<std::uint8_t> request;
  bool answered = false;  // the instrument (or the adapter's check) answered
};

class Ux4Adapter final : public serial::SimDevice {
 public:
  explicit Ux4Adapter(Ux4Options options);

  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 serial::SimLine& line) override;
  void onModemLine(serial::ModemLine which, bool on, sysobj::Clock::TimePoint at,
                   serial::SimLine& line) override;

  // The channel the adapter is on (1..8), 0 when none.
  int selectedChannel() const;
  // The outcome of every pulse train the first byte after it closed:
  // the channel, or 0 for a train that broke the timing rules.
  std::vector<int> selections() const;
  Ux4Instrument instrument(int channel) const;
  std::vector<Ux4Exchange> exchanges() const;
  // Sends dropped because the line was not in the channel's port mode.
  int wrongModeSends() const;

 private:
  enum class Train { Idle, Counting, Broken };

  void closeTrainLocked(sysobj::Clock::TimePoint now);
  void breakTrainLocked() {
    if (train_ == Train::Counting) train_ = Train::Broken;
  }

  mutable std::mutex mutex_;
  Ux4Options options_;
  bool rts_ = false;
  bool dtr_ = false;
  bool rtsEverHigh_ = false;
  sysobj::Clock::TimePoint rtsFell_{};
  sysobj::Clock::TimePoint dtrRose_{};
  sysobj::Clock::TimePoint lastEdge_{};
  Train train_ = Train::Idle;
  int pulses_ = 0;
  int selected_ = 0;
  std::vector<std::uint8_t> pending_;
  std::vector<int> selections_;
  std::vector<Ux4Exchange> exchanges_;
  int wrongModeSends_ = 0;
};

// Registers the "ux4" simulator kind (idempotent).
void registerUx4Simulator();

// kelm-sim ux4 [--link PATH] --channel N [OPTIONS]: serves the adapter on a
// pty until interrupted. argv[0] is the kind name.
int runUx4SimCommand(int argc, char** argv);

}  // namespace kelm::sim
