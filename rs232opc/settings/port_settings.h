#pragma once
// The settings of the adapter ports, as kept in the registry under
// HKEY_CURRENT_USER\Software\Kelm\rs232opc, one key "Com%i" per port. They
// are read once at start; only the configuration window writes them.
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "rs232opc/channels/channel_types.h"

namespace kelm::rs232 {

inline constexpr const char* kSettingsKey = "Software\\Kelm\\rs232opc";

struct ChannelSettings {
  int type = 0;     // "ChType%d"
  int speed = 0;    // "Speed%d": index into the type's speed list
  int divider = 1;  // "Delit%d": index into the divider list

  bool operator==(const ChannelSettings&) const = default;
};

struct PortSettings {
  bool used = false;  // "Used"
  int period = 1000;  // "Period", ms
  int restarts = 3;   // "Restarts": index i means i + 3 retries
  int ux4Type = 1;    // "ux4Type": 0 old adapter, 1 new
  std::array<ChannelSettings, kChannelsPerPort> channels{};

  // Attempts per channel and cycle: the stored index plus four.
  int attempts() const { return restarts + 4; }
  // The poll cycle: never shorter than a second.
  std::chrono::milliseconds cycle() const;

  bool operator==(const PortSettings&) const = default;
};

struct Settings {
  std::array<PortSettings, kPortCount> ports{};  // COM1 .. COM32

  bool operator==(const Settings&) const = default;
};

// Reads every port's key; a missing key or value keeps its default. A
// stored value outside its range is replaced, with one note naming it.
Settings loadSettings(std::vector<std::string>* notes = nullptr);
// Writes every port's key.
registry::Status saveSettings(const Settings& settings);

// The range rules alone, for values from anywhere.
std::vector<std::string> enforceRanges(Settings& settings);

}  // namespace kelm::rs232
