/*
 * Parses the '&'-separated simulator options into Ux4Options. parseUx4Options splits each option
 * at '=' and handles channel and delay itself. It passes chN to setChannelType, which rebuilds the
 * instrument keeping only its speed and then adds faults, and chN.key to setChannelOption. Order
 * matters: chN= resets data, second and faults, so chN.data or chN.word given before it is lost.
 * The first bad option stops parsing with a prefixed error, and options already applied stay in
 * out.
 */
#include <charconv>

#include "sim/ux4/ux4_sim.h"

namespace kelm::sim {
namespace {

// The text must be non-empty and fully consumed, with no leading '+' or whitespace; callers check
// the ranges.
bool parseNumber(std::string_view text, int& out, int base = 10) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Takes pairs of hex digits, e.g. "0A1B" gives 0x0A 0x1B; an odd length or an empty text is
// refused.
bool parseHexBytes(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    if (!parseNumber(text.substr(i, 2), v, 16)) return false;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

// Puts `bytes` over the front of `target`; false when they do not fit.
bool overlay(std::vector<std::uint8_t>& target, const std::vector<std::uint8_t>& bytes,
             std::size_t at = 0) {
  // Never grows target: 3 bytes at 0 fit 17-byte data, but 4 bytes at 14 do not.
  if (at + bytes.size() > target.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) target[at + i] = bytes[i];
  return true;
}

bool setChannelType(Ux4Instrument& instrument, int channel, std::string_view value,
                    std::string& error) {
  const auto fields = serial::splitSimFields(value, ':');
  const std::string_view typeText = fields.empty() ? std::string_view{} : fields[0];
  int type = 0;
  if (typeText != "none" && typeText != "0") {
    const auto known = ux4TypeFromText(typeText);
    if (!known) {
      error = "unknown channel type " + std::string(typeText) +
              " (1..14, a name such as DV123 or DV117_IU, or none)";
      return false;
    }
    type = *known;
  }
  // Speed survives the rebuild, so chN.speed works before or after chN=, while everything else
  // returns to its defaults.
  const int speed = instrument.speed;
  instrument = makeUx4Instrument(type, channel);
  instrument.speed = speed;
  // Faults come from the fields after the type, and repeats collapse in the set.
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const auto fault = ux4FaultFromText(fields[i]);
    if (!fault) {
      error = "unknown fault " + std::string(fields[i]) +
              " (silent, short, long, badcrc, noise, noid, nosecond)";
      return false;
    }
    instrument.faults.insert(*fault);
  }
  return true;
}

bool setChannelOption(Ux4Instrument& instrument, std::string_view key, std::string_view value,
                      std::string& error) {
  if (key == "speed") {
    int speed = 0;
    // 0..7 is accepted for every type; ux4PortMode later refuses, e.g., 5 for types 12..14.
    if (!parseNumber(value, speed) || speed < 0 || speed > 7) {
      error = "speed needs an index 0..7";
      return false;
    }
    instrument.speed = speed;
    return true;
  }
  if (key == "data" || key == "second") {
    std::vector<std::uint8_t> bytes;
    // The byte limit is the current vector size, fixed by the type set earlier. A channel of type
    // 0 has both vectors empty and refuses any bytes, and types 1..11 have an empty second.
    auto& target = key == "data" ? instrument.data : instrument.second;
    if (!parseHexBytes(value, bytes) || !overlay(target, bytes)) {
      error = std::string(key) + " needs hex bytes, at most " + std::to_string(target.size()) +
              " for this channel's type (give the type first)";
      return false;
    }
    return true;
  }
  if (key == "word") {
    // The index is decimal and the word hex, written little-endian at 2*index, e.g. 3:1234 sets
    // data[6]=0x34 and data[7]=0x12. Entries before a bad one stay written.
    for (std::string_view entry : serial::splitSimFields(value, ',')) {
      const auto colon = entry.find(':');
      int index = 0;
      int word = 0;
      if (colon == std::string_view::npos || !parseNumber(entry.substr(0, colon), index) ||
          !parseNumber(entry.substr(colon + 1), word, 16) || index < 0 || word < 0 ||
          word > 0xFFFF ||
          !overlay(instrument.data,
                   {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)},
                   2 * static_cast<std::size_t>(index))) {
        error = "word needs index:hex within the channel's answer, got " + std::string(entry);
        return false;
      }
    }
    return true;
  }
  error = "unknown channel option " + std::string(key);
  return false;
}

}  // namespace

bool parseUx4Options(std::string_view text, Ux4Options& out, std::string& error) {
  // Empty fields, as in "a&&b", are skipped.
  for (std::string_view option : serial::splitSimFields(text, '&')) {
    if (option.empty()) continue;
    const auto eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    if (name == "channel") {
      int channel = 0;
      if (!parseNumber(value, channel) || channel < 1 || channel > 8) {
        error = "channel needs a number 1..8";
        return false;
      }
      out.fixedChannel = channel;
    } else if (name == "delay") {
      int ms = 0;
      if (!parseNumber(value, ms) || ms < 0) {
        error = "delay needs milliseconds";
        return false;
      }
      out.delay = std::chrono::milliseconds(ms);
    } else if (name.size() >= 3 && name.starts_with("ch") && name[2] >= '1' && name[2] <= '8' &&
               (name.size() == 3 || name[3] == '.')) {
      // N is a single digit 1..8, so "ch9" or "ch10" fall through to unknown option. For
      // "chN.key", the key starts after the dot.
      const int channel = name[2] - '0';
      Ux4Instrument& instrument = out.channels[static_cast<std::size_t>(channel - 1)];
      const bool ok = name.size() == 3 ? setChannelType(instrument, channel, value, error)
                                       : setChannelOption(instrument, name.substr(4), value, error);
      if (!ok) {
        error = std::string(name) + ": " + error;
        return false;
      }
    } else {
      error = "unknown option " + std::string(name);
      return false;
    }
  }
  return true;
}

}  // namespace kelm::sim
