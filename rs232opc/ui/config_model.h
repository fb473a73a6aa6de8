#pragma once
// What the configuration window edits, without any widget: the settings of
// the 32 ports, which ports get a tab, the rules of every field, and when
// the registry is written. The window only shows this model.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "rs232opc/settings/port_settings.h"

namespace kelm::rs232 {

// Whether port COMn can be opened right now (it is closed again at once).
using PortProbe = std::function<bool(int number)>;
// The probe of the real program: opens "\\.\COMn" through the port map.
PortProbe systemPortProbe();

// The period field's spin control counts in steps of 125 ms.
inline constexpr int kPeriodStep = 125;
inline constexpr int kPeriodSpinMax = 28800;

class ConfigModel {
 public:
  ConfigModel(Settings settings, const PortProbe& probe);

  // Ports COM1..COM32 that opened, in order; each gets a tab.
  const std::vector<int>& availablePorts() const { return available_; }
  // Ports marked used that did not open: the user is asked whether to
  // drop each of them.
  std::vector<int> unopenedUsedPorts() const;
  // Clears the port's "Used" and writes all settings.
  registry::Status exclude(int number);

  const PortSettings& port(int number) const;
  const Settings& settings() const { return settings_; }

  void setUsed(int number, bool used);
  // The index in the retry list (0 = 3 retries .. 17 = 20).
  void setRestarts(int number, int index);
  // A new type keeps the speed when the type's list still has it; a DV117
  // speed beyond its list becomes entry 3, as the window shows it.
  void setChannelType(int number, int channel, int type);
  void setSpeed(int number, int channel, int index);
  void setDivider(int number, int channel, int index);
  // The field's text; nothing when taken, otherwise the refusal to show
  // (the stored period is then left as it was).
  std::optional<std::string> setPeriodText(int number, std::string_view text);

  // The entry of the speed list shown for a channel (-1: no list).
  int shownSpeed(int number, int channel) const;

  // Whether anything differs from what the registry holds.
  bool changed() const { return !(settings_ == stored_); }
  // Writes the settings of all 32 ports.
  registry::Status save();

 private:
  PortSettings& edit(int number);
  ChannelSettings& editChannel(int number, int channel);

  Settings settings_;
  Settings stored_;
  std::vector<int> available_;
};

// The spin position shown for a period, and the period a position sets.
int periodSpinPosition(int periodMs);
int periodFromSpin(int position);

// A text with its first "%d" or "%s" filled in.
std::string withValue(std::string text, const std::string& value);

// "Скомпилировано 14 декабря 2026 10:22:05" from the compiler's __DATE__
// ("Dec 14 2026") and __TIME__.
std::string builtOnText(std::string_view date, std::string_view time);

}  // namespace kelm::rs232
