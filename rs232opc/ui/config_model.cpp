/*
 * Holds the settings the configuration window edits, plus a copy of what the registry last held.
 * changed() compares the two, and save() refreshes the copy only after a successful write. The
 * probe given at construction is called once for each port and decides which ports are available
 * for the rest of the model's life. Setters check each index against the lists of the channel's
 * type and silently ignore anything outside them. The free helpers convert the period to and from
 * spin positions and fill in the window texts.
 */
#include "rs232opc/ui/config_model.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/serial/open_port.h"
#include "rs232opc/channels/channel_types.h"
#include "rs232opc/ui/window_texts.h"

namespace kelm::rs232 {
namespace {

// 28800 steps of 125 ms gives 3,600,000 ms as the largest period the field accepts.
constexpr int kMaxPeriod = kPeriodSpinMax * kPeriodStep;
constexpr int kMaxRestartsIndex = 17;
// The entry shown, and stored, for a speed that lies beyond its type's list.
constexpr int kDv117ShownSpeed = 3;

}  // namespace

// A port counts as available only when the open reports Ok and returns a port object.
PortProbe systemPortProbe() {
  return [](int number) {
    const serial::OpenResult r = serial::openPort("\\\\.\\COM" + std::to_string(number));
    return r.status == serial::Status::Ok && r.port != nullptr;
  };
}

// Members are initialized in declaration order, so stored_ copies the settings_ that was just
// moved in. The model therefore starts unchanged. With an empty probe, no port is available.
ConfigModel::ConfigModel(Settings settings, const PortProbe& probe)
    : settings_(std::move(settings)), stored_(settings_) {
  for (int n = 1; n <= kPortCount; ++n) {
    if (probe && probe(n)) available_.push_back(n);
  }
}

// The result is in ascending port order, and it is empty when every used port opened.
std::vector<int> ConfigModel::unopenedUsedPorts() const {
  std::vector<int> out;
  for (int n = 1; n <= kPortCount; ++n) {
    if (port(n).used && std::find(available_.begin(), available_.end(), n) == available_.end())
      out.push_back(n);
  }
  return out;
}

// This writes all settings, not only this port's, and on success they become the stored copy.
registry::Status ConfigModel::exclude(int number) {
  edit(number).used = false;
  return save();
}

// Numbers are 1-based; at() throws std::out_of_range for 0 or anything above kPortCount.
const PortSettings& ConfigModel::port(int number) const {
  return settings_.ports.at(static_cast<std::size_t>(number - 1));
}

PortSettings& ConfigModel::edit(int number) {
  return settings_.ports.at(static_cast<std::size_t>(number - 1));
}

ChannelSettings& ConfigModel::editChannel(int number, int channel) {
  return edit(number).channels.at(static_cast<std::size_t>(channel - 1));
}

void ConfigModel::setUsed(int number, bool used) {
  edit(number).used = used;
}

void ConfigModel::setRestarts(int number, int index) {
  // Out-of-range indexes are dropped without a message.
  if (index >= 0 && index <= kMaxRestartsIndex) edit(number).restarts = index;
}

// A type that channelType does not know is ignored. A speed still inside the new list is kept. A
// type with no speed list leaves the speed untouched. Example: speed 6 with a new list of 4
// entries becomes 3.
void ConfigModel::setChannelType(int number, int channel, int type) {
  if (!channelType(type)) return;
  ChannelSettings& ch = editChannel(number, channel);
  ch.type = type;
  const auto speeds = speedTexts(type);
  if (!speeds.empty() && ch.speed >= static_cast<int>(speeds.size())) ch.speed = kDv117ShownSpeed;
}

void ConfigModel::setSpeed(int number, int channel, int index) {
  // The speed is checked against the list of the channel's current type, so a type without a list
  // refuses every index.
  const ChannelSettings& ch = port(number).channels.at(static_cast<std::size_t>(channel - 1));
  if (index >= 0 && index < static_cast<int>(speedTexts(ch.type).size()))
    editChannel(number, channel).speed = index;
}

void ConfigModel::setDivider(int number, int channel, int index) {
  const ChannelSettings& ch = port(number).channels.at(static_cast<std::size_t>(channel - 1));
  if (index >= 0 && index < static_cast<int>(dividerTexts(ch.type).size()))
    editChannel(number, channel).divider = index;
}

// Only spaces are trimmed. Empty text, a leading '+' or trailing characters count as not a number.
// "-5" parses, but then fails as out of range, as does an overflow. Example: " 2500 " is taken as
// 2500, while "3600001" is refused and the period keeps its old value.
std::optional<std::string> ConfigModel::setPeriodText(int number, std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size())
    return std::string(text::kPeriodNotNumber);
  if (ec == std::errc::result_out_of_range || value < 0 || value > kMaxPeriod)
    return std::string(text::kPeriodOutOfRange);
  edit(number).period = static_cast<int>(value);
  return std::nullopt;
}

int ConfigModel::shownSpeed(int number, int channel) const {
  const ChannelSettings& ch = port(number).channels.at(static_cast<std::size_t>(channel - 1));
  const int count = static_cast<int>(speedTexts(ch.type).size());
  if (count == 0) return -1;
  // A stored speed outside the list is shown as entry 3, matching what setChannelType would store.
  return ch.speed >= 0 && ch.speed < count ? ch.speed : kDv117ShownSpeed;
}

registry::Status ConfigModel::save() {
  const registry::Status s = saveSettings(settings_);
  // On failure stored_ stays as it was, so changed() remains true and a later exit asks again.
  if (s == registry::Status::Success) stored_ = settings_;
  return s;
}

// The two characters starting at the first '%' are replaced whatever the letter after it is.
// Example: "COM%d" with "5" gives "COM5". A '%' at the very end leaves the text unchanged.
std::string withValue(std::string text, const std::string& value) {
  const auto at = text.find('%');
  if (at != std::string::npos && at + 1 < text.size()) text.replace(at, 2, value);
  return text;
}

// Integer division rounds toward zero. Example: 1010 ms gives position 8, and periodFromSpin(9)
// gives 1125 ms.
int periodSpinPosition(int periodMs) {
  return std::clamp(periodMs / kPeriodStep, 0, kPeriodSpinMax);
}

int periodFromSpin(int position) {
  return std::clamp(position, 0, kPeriodSpinMax) * kPeriodStep;
}

// Expects the "Mmm dd yyyy" form of 11 characters. A space-padded day loses its space, and the
// month becomes its Russian genitive name. Any other length or month leaves the date as given. The
// first '%' of kBuiltOn receives the date and the second the time.
std::string builtOnText(std::string_view date, std::string_view time) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<const char*, 12> kRussian = {
      "января", "февраля", "марта",    "апреля",  "мая",    "июня",
      "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  std::string day;
  std::string shown(date);
  if (date.size() == 11) {
    const auto month = std::find(kMonths.begin(), kMonths.end(), date.substr(0, 3));
    if (month != kMonths.end()) {
      day = std::string(date.substr(4, 2));
      if (day.front() == ' ') day.erase(0, 1);
      shown = day + " " + kRussian[static_cast<std::size_t>(month - kMonths.begin())] + " " +
              std::string(date.substr(7, 4));
    }
  }
  return withValue(withValue(text::kBuiltOn, shown), std::string(time));
}

}  // namespace kelm::rs232
