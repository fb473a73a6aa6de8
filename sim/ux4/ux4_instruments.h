#pragma once
// The instruments behind the UX-4 adapter's channels, one per channel, as
// their own short protocols show them: each family's port mode, and the
// answers to identification, read and write requests. Pure: request bytes
// in, answer bytes out; the adapter around them adds the echo, the channel
// selection and the timing.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/serial_port.h"

namespace kelm::sim {

enum class Ux4Family { None, Dv123, MultiChannel, Dv306 };

// Channel type 1..14 (0: nothing connected) -> its family.
Ux4Family ux4Family(int type);
// The type's short name ("DV123", "DV117_IU", ...), empty outside 1..14.
std::string_view ux4TypeName(int type);
// A type by number "1".."14" or by short name, case-insensitive; nullopt
// when neither.
std::optional<int> ux4TypeFromText(std::string_view text);

// The port mode an instrument of this type and speed index talks in;
// nullopt for no instrument or a speed the instrument does not have.
std::optional<serial::LineSettings> ux4PortMode(int type, int speed);

// CRC-8 of the Dallas/Maxim 1-Wire kind (reflected 0x8C, initial 0).
std::uint8_t crc8Maxim(const std::uint8_t* data, std::size_t size);

// Number -> the 3-byte value form of DV123 instruments (m0, m1, e).
std::vector<std::uint8_t> encodeThreeByteValue(double value);

// What can be wrong with a channel's instrument.
enum class Ux4Fault {
  Silent,          // never answers (the adapter still echoes)
  ShortAnswer,     // every answer one byte short
  LongAnswer,      // every answer two bytes too long
  BadCrc,          // closing bytes of the DV306 family wrong
  Noise,           // two stray bytes before each echo
  NoIdentify,      // the DV306 family does not answer identification
  NoSecondAnswer,  // the second request of DV117 types goes unanswered
};
std::optional<Ux4Fault> ux4FaultFromText(std::string_view text);

// One instrument and its state.
struct Ux4Instrument {
  int type = 0;
  int speed = 0;
  std::set<Ux4Fault> faults;
  // DV123: the four 3-byte values (12 bytes). Multi-channel: the first
  // answer's 32 data bytes (16 little-endian words). DV306 family: the read
  // answer's bytes 3..19 (temperature at 3-4, relays at 5, U1, Delta1, U2,
  // Delta2 at 8..15).
  std::vector<std::uint8_t> data;
  // DV117 types: the second answer's data bytes (32 for types 12 and 14,
  // 16 for type 13).
  std::vector<std::uint8_t> second;
  int writesAccepted = 0;
  int writesRefused = 0;

  bool has(Ux4Fault f) const { return faults.count(f) != 0; }
};

// An instrument of `type` with its default readings for channel `channel`
// (1..8): plausible values that differ between channels.
Ux4Instrument makeUx4Instrument(int type, int channel);

// The DV306-family words in the instrument's data, by their offset there.
inline constexpr std::size_t kDv306Temperature = 3;
inline constexpr std::size_t kDv306Relays = 5;
inline constexpr std::size_t kDv306U1 = 8;
inline constexpr std::size_t kDv306Delta1 = 10;
inline constexpr std::size_t kDv306U2 = 12;
inline constexpr std::size_t kDv306Delta2 = 14;

// The instrument's part of one exchange.
struct Ux4Reply {
  std::size_t consumed = 0;          // request bytes taken (0: need more)
  std::vector<std::uint8_t> answer;  // bytes after the echo; empty: none
};

// Takes one request from the front of `pending` (bytes the program sent
// since the last complete request). A byte that starts no request of the
// family is consumed without an answer.
Ux4Reply ux4Answer(Ux4Instrument& instrument, const std::vector<std::uint8_t>& pending);

}  // namespace kelm::sim
