/*
 * Reads, range-checks and writes the per-port settings, one registry key per COM port under
 * CurrentUser. loadSettings starts from defaults, takes over each value an openable key holds, and
 * then enforceRanges replaces out-of-range values, noting each replacement. saveSettings writes
 * every port back, creating keys as needed, and stops at the first failure. Channel type codes
 * pass through unchecked, so that ChannelSpace can report them.
 */
#include "rs232opc/settings/port_settings.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace kelm::rs232 {
namespace {

constexpr int kMaxPeriod = 28800 * 125;  // the window's spin control, in ms
constexpr int kMaxRestarts = 17;         // 20 retries
constexpr int kMaxSpeed = 7;
constexpr int kMaxDivider = 3;
constexpr int kTypeSpeedShown = 3;  // the window shows a DV117 speed above 4 as entry 3

// note fills these four placeholders in order.
constexpr const char* kReplacedNote = "Com%d: \"%s\" = %d is out of range, %d is used instead";

std::string keyPath(int port) {
  return std::string(kSettingsKey) + "\\Com" + std::to_string(port);
}

std::string numbered(const char* name, int n) {
  return name + std::to_string(n);
}

std::string note(int port, const std::string& name, int value, int used) {
  std::string text = kReplacedNote;
  // Each call replaces the first placeholder still left; every one is two characters long. For
  // example, port 2, "Delit3", 9 and 1 give: Com2: "Delit3" = 9 is out of range, 1 is used
  // instead.
  const auto put = [&text](const std::string& what) {
    const auto at = text.find('%');
    text.replace(at, 2, what);
  };
  put(std::to_string(port));
  put(name);
  put(std::to_string(value));
  put(std::to_string(used));
  return text;
}

// A stored DWORD as an int; values past INT_MAX read as -1 (out of every range).
std::optional<int> readInt(const registry::RegKey& key, const std::string& name) {
  const auto v = key.readDword(name);
  if (!v) return std::nullopt;
  if (*v > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return -1;
  return static_cast<int>(*v);
}

void check(std::vector<std::string>& notes, int port, const std::string& name, int& value, int low,
           int high, int replacement) {
  // Both bounds are inclusive. The value is overwritten only when it falls outside them.
  if (value >= low && value <= high) return;
  notes.push_back(note(port, name, value, replacement));
  value = replacement;
}

}  // namespace

std::chrono::milliseconds PortSettings::cycle() const {
  // A period below 1000 ms, 0 included, gives a 1000 ms cycle; 1500 stays 1500.
  return std::chrono::milliseconds(std::max(period, 1000));
}

std::vector<std::string> enforceRanges(Settings& settings) {
  std::vector<std::string> notes;
  // A default-built PortSettings supplies the replacements for port-level values.
  const PortSettings defaults;
  for (int p = 0; p < kPortCount; ++p) {
    PortSettings& port = settings.ports[static_cast<std::size_t>(p)];
    const int number = p + 1;
    check(notes, number, "Period", port.period, 0, kMaxPeriod, defaults.period);
    check(notes, number, "Restarts", port.restarts, 0, kMaxRestarts, defaults.restarts);
    check(notes, number, "ux4Type", port.ux4Type, 0, 1, defaults.ux4Type);
    for (int c = 0; c < kChannelsPerPort; ++c) {
      ChannelSettings& ch = port.channels[static_cast<std::size_t>(c)];
      // A type outside the list is reported when the server builds its
      // tags; it is kept so the message can name it.
      const int maxSpeed = hasSecondRequest(ch.type) ? 4 : kMaxSpeed;
      // For a type with a second request, speed 6 becomes 3 and a negative speed becomes 0. For
      // other types any out-of-range speed becomes 0.
      const int speedReplacement = hasSecondRequest(ch.type) && ch.speed > 4 ? kTypeSpeedShown : 0;
      check(notes, number, numbered("Speed", c + 1), ch.speed, 0, maxSpeed, speedReplacement);
      // A divider outside 0..3 becomes 1.
      check(notes, number, numbered("Delit", c + 1), ch.divider, 0, kMaxDivider, 1);
    }
  }
  return notes;
}

Settings loadSettings(std::vector<std::string>* notes) {
  Settings settings;
  for (int p = 0; p < kPortCount; ++p) {
    registry::RegKey key;
    // A port whose key cannot be opened keeps all its defaults.
    if (key.open(registry::Hive::CurrentUser, keyPath(p + 1), registry::Access::Read) !=
        registry::Status::Success)
      continue;
    PortSettings& port = settings.ports[static_cast<std::size_t>(p)];
    // Any nonzero Used reads as true.
    if (const auto v = key.readDword("Used")) port.used = *v != 0;
    if (const auto v = readInt(key, "Period")) port.period = *v;
    if (const auto v = readInt(key, "Restarts")) port.restarts = *v;
    if (const auto v = readInt(key, "ux4Type")) port.ux4Type = *v;
    for (int c = 0; c < kChannelsPerPort; ++c) {
      ChannelSettings& ch = port.channels[static_cast<std::size_t>(c)];
      if (const auto v = readInt(key, numbered("ChType", c + 1))) ch.type = *v;
      if (const auto v = readInt(key, numbered("Speed", c + 1))) ch.speed = *v;
      if (const auto v = readInt(key, numbered("Delit", c + 1))) ch.divider = *v;
    }
  }
  // Ranges are enforced even when notes is null; the notes are then dropped.
  std::vector<std::string> replaced = enforceRanges(settings);
  if (notes) *notes = std::move(replaced);
  return settings;
}

registry::Status saveSettings(const Settings& settings) {
  for (int p = 0; p < kPortCount; ++p) {
    const PortSettings& port = settings.ports[static_cast<std::size_t>(p)];
    registry::RegKey key;
    const registry::Status s = key.open(registry::Hive::CurrentUser, keyPath(p + 1),
                                        registry::Access::Full, registry::OpenMode::Create);
    // A failed open returns at once, and earlier ports stay written.
    if (s != registry::Status::Success) return s;
    const auto put = [&key](const std::string& name, int v) {
      // A negative int is stored as its modular uint32 bit pattern, which readInt later reads as
      // -1.
      return key.writeDword(name, static_cast<std::uint32_t>(v));
    };
    // Each write runs only if all earlier ones for this port succeeded.
    registry::Status w = put("Used", port.used ? 1 : 0);
    if (w == registry::Status::Success) w = put("Period", port.period);
    if (w == registry::Status::Success) w = put("Restarts", port.restarts);
    if (w == registry::Status::Success) w = put("ux4Type", port.ux4Type);
    for (int c = 0; c < kChannelsPerPort && w == registry::Status::Success; ++c) {
      const ChannelSettings& ch = port.channels[static_cast<std::size_t>(c)];
      w = put(numbered("ChType", c + 1), ch.type);
      if (w == registry::Status::Success) w = put(numbered("Speed", c + 1), ch.speed);
      if (w == registry::Status::Success) w = put(numbered("Delit", c + 1), ch.divider);
    }
    if (w != registry::Status::Success) return w;
  }
  return registry::Status::Success;
}

}  // namespace kelm::rs232
