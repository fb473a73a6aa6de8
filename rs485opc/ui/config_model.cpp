/*
 * Holds the configuration being edited (cfg_), the last saved copy (saved_) and form_, which holds
 * the settings and instrument rows of the line behind the current tab. rebuildTabs builds the tab
 * list from the port probe and loads the first tab. selectTab calls storeTab before loading
 * another tab, and storeTab refuses a form with values out of range and never writes in server
 * mode. Each row edit works on a copy of one GridRow, which checkRow tests against the address
 * limits and against overlap with the other rows. The row is replaced only when no warning text
 * comes back.
 */
#include "rs485opc/ui/config_model.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

#include "rs485opc/catalogue/catalogue.h"
#include "rs485opc/config/oxw_file.h"
#include "rs485opc/config/registry_store.h"
#include "rs485opc/ui/config_texts.h"

namespace kelm::rs485 {

// Order of the 36 type codes in the name combo: every code from 0 to 35 appears exactly once.
const int kNameOrder[36] = {0,  3, 18, 12, 7, 16, 19, 20, 21, 11, 6,  15, 22, 10, 5,  14, 23, 24,
                            25, 8, 17, 13, 1, 2,  4,  9,  26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

namespace {

constexpr int kPortCount = kLineCount;
// Exclusive upper bounds for 8-bit (type 0) and 11-bit (type 1) addresses.
constexpr long long k8BitLimit = 256;
constexpr long long k11BitLimit = 2048;
// addRow tries only multiples of this step and keeps this many addresses free.
constexpr int kAddStep = 8;
constexpr int kIncompatibleTypes[] = {0, 4, 9, 13, 17};

// The address text as a number; out-of-range numbers saturate so that the
// range rules report them.
std::optional<long long> parseAddress(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // from_chars does not accept a leading '+'. With it removed, " +12 " gives 12, while "12a" or ""
  // give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  // An overflowing number still consumes all the digits, so the end check passes.
  // "99999999999999999999" then becomes LLONG_MAX, and with a leading '-' it becomes LLONG_MIN.
  if (ec == std::errc::result_out_of_range) return text.front() == '-' ? LLONG_MIN : LLONG_MAX;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

int spanOf(int devType) {
  // A type whose span is zero or less still takes one address in the overlap checks.
  return std::max(1, addressSpan(devType));
}

bool inRange(int value, const SpinRange& range) {
  return value >= range.low && value <= range.high;
}

}  // namespace

ConfigModel::ConfigModel(_DriverCfg cfg, PortProbe probe, bool serverMode)
    : cfg_(cfg), saved_(cfg), probe_(std::move(probe)), serverMode_(serverMode) {}

std::vector<int> ConfigModel::rebuildTabs() {
  tabs_.clear();
  std::vector<int> unavailableUsed;
  for (int line = 0; line < kPortCount; ++line) {
    // Ports are probed by 1-based number. Without a probe every port counts as unavailable.
    const bool available = probe_ && probe_(line + 1);
    if (!available && !serverMode_ && cfg_.lines[static_cast<std::size_t>(line)].used != 0 &&
        reported_.insert(line).second) {
      unavailableUsed.push_back(line);
    }
    // Unavailable ports get a tab, marked with the suffix, only when showAllPorts is set.
    if (!available && cfg_.showAllPorts == 0) continue;
    char title[32];
    std::snprintf(title, sizeof title, texts::kTabTitle, line + 1);
    tabs_.push_back(
        {line, available, std::string(title) + (available ? "" : texts::kUnavailableSuffix)});
  }
  // The first tab is always selected and its form is loaded without storeTab. Edits on the earlier
  // tab are therefore lost unless they were stored before.
  current_ = tabs_.empty() ? -1 : 0;
  loadForm();
  return unavailableUsed;
}

bool ConfigModel::selectTab(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return false;
  // Choosing the current tab again neither stores nor reloads the form, so edits in progress are
  // kept.
  if (index == current_) return true;
  // An invalid form blocks the switch and the current tab stays.
  if (!storeTab()) return false;
  current_ = index;
  loadForm();
  return true;
}

void ConfigModel::loadForm() {
  form_ = LineForm{};
  // With no tab the form stays at its defaults with no rows.
  if (current_ < 0) return;
  const _OneLineCfg& line =
      cfg_.lines[static_cast<std::size_t>(tabs_[static_cast<std::size_t>(current_)].line)];
  form_.used = line.used != 0;
  form_.speed = line.speed;
  form_.dataBits = line.dataBits;
  form_.parity = line.parity;
  form_.stopBits = line.stopBits;
  form_.period = static_cast<int>(line.period);
  form_.waitTime = line.waitTime;
  form_.restarts = line.restarts;
  form_.transmCtrl = line.transmCtrl;
  form_.auto485 = line.auto485 != 0;
  form_.listen = line.listen != 0;
  form_.isRadio = line.isRadio != 0;
  form_.addTimeout = line.addTimeout;
  for (const OneDevCfg& dev : line.devices) {
    // Empty device slots are skipped, so the rows are packed together. Any adrType other than 1 is
    // read as 0.
    if (dev.isEmpty()) continue;
    form_.rows.push_back({dev.adrType == 1 ? 1 : 0, dev.adr, dev.devType});
  }
}

bool ConfigModel::formValid() const {
  // speed, dataBits, parity, stopBits and transmCtrl are combo indices with fixed bounds. The
  // number of rows may not exceed the device slots.
  return inRange(form_.period, kPeriodRange) && inRange(form_.waitTime, kWaitTimeRange) &&
         inRange(form_.restarts, kRestartsRange) && inRange(form_.addTimeout, kAddTimeoutRange) &&
         form_.speed >= 0 && form_.speed <= 8 && form_.dataBits >= 0 && form_.dataBits <= 1 &&
         form_.parity >= 0 && form_.parity <= 2 && form_.stopBits >= 0 && form_.stopBits <= 2 &&
         form_.transmCtrl >= 0 && form_.transmCtrl <= 1 &&
         form_.rows.size() <= static_cast<std::size_t>(kSlotCount);
}

bool ConfigModel::storeTab() {
  // A window that serves shows the configuration and never changes it.
  if (serverMode_ || current_ < 0) return true;
  if (!formValid()) return false;
  _OneLineCfg& line =
      cfg_.lines[static_cast<std::size_t>(tabs_[static_cast<std::size_t>(current_)].line)];
  line.used = form_.used ? 1 : 0;
  line.speed = form_.speed;
  line.dataBits = form_.dataBits;
  line.parity = form_.parity;
  line.stopBits = form_.stopBits;
  line.period = static_cast<std::uint32_t>(form_.period);
  line.waitTime = form_.waitTime;
  line.restarts = form_.restarts;
  line.transmCtrl = form_.transmCtrl;
  line.auto485 = form_.auto485 ? 1 : 0;
  line.listen = form_.listen ? 1 : 0;
  line.isRadio = form_.isRadio ? 1 : 0;
  line.addTimeout = form_.addTimeout;
  // Every slot is cleared before the rows are written from slot 0. Deleted rows therefore leave
  // nothing behind in later slots.
  line.devices.fill(OneDevCfg{});
  for (std::size_t i = 0; i < form_.rows.size(); ++i) {
    const GridRow& row = form_.rows[i];
    line.devices[i] = {row.adrType, row.adr, row.devType};
  }
  return true;
}

// row is left out of the comparison, and -1 leaves none out. Two single-address instruments clash
// only at equal addresses. Otherwise the ranges [adr, adr+span) are tested for overlap: 8 with
// span 8 clashes with 12 (8<13, 12<16), but 16 does not clash with 8 (16<16 fails).
bool ConfigModel::conflicts(int row, int adr, int span) const {
  for (int i = 0; i < static_cast<int>(form_.rows.size()); ++i) {
    if (i == row) continue;
    const GridRow& other = form_.rows[static_cast<std::size_t>(i)];
    const int otherSpan = spanOf(other.devType);
    if (span == 1 && otherSpan == 1) {
      if (adr == other.adr) return true;
    } else if (adr < other.adr + otherSpan && other.adr < adr + span) {
      return true;
    }
  }
  return false;
}

const char* ConfigModel::checkRow(int row, const GridRow& dev) const {
  // Alignment is checked first. For a type with span 8, an address of 12 or -3 both give the
  // multiple-of-8 warning rather than a range warning.
  if (addressSpan(dev.devType) == 8 && dev.adr % 8 != 0) return texts::kNotMultipleOf8;
  if (dev.adr < 0) return texts::kNegative;
  if (dev.adrType == 0 && dev.adr >= k8BitLimit) return texts::k8BitTooLarge;
  if (dev.adrType == 1 && dev.adr >= k11BitLimit) return texts::k11BitTooLarge;
  if (conflicts(row, dev.adr, spanOf(dev.devType))) return texts::kConflict;
  return nullptr;
}

const char* ConfigModel::setAddress(int row, std::string_view text) {
  if (row < 0 || row >= static_cast<int>(form_.rows.size())) return nullptr;
  const std::optional<long long> value = parseAddress(text);
  if (!value) return texts::kNotANumber;
  // The row is edited on a copy and is written back only when checkRow returns no warning, so a
  // refused edit leaves it untouched.
  GridRow dev = form_.rows[static_cast<std::size_t>(row)];
  // Beyond int the value is only too large or negative; the rules say which.
  dev.adr = static_cast<int>(std::clamp<long long>(*value, INT_MIN, INT_MAX));
  if (const char* warning = checkRow(row, dev)) return warning;
  form_.rows[static_cast<std::size_t>(row)] = dev;
  return nullptr;
}

const char* ConfigModel::setAddressType(int row, int adrType) {
  // A bad row or a type other than 0 or 1 returns no warning and changes nothing.
  if (row < 0 || row >= static_cast<int>(form_.rows.size()) || adrType < 0 || adrType > 1) {
    return nullptr;
  }
  GridRow dev = form_.rows[static_cast<std::size_t>(row)];
  dev.adrType = adrType;
  if (const char* warning = checkRow(row, dev)) return warning;
  form_.rows[static_cast<std::size_t>(row)] = dev;
  return nullptr;
}

const char* ConfigModel::setDevType(int row, int code) {
  // An unknown code returns no warning and leaves the row unchanged.
  if (row < 0 || row >= static_cast<int>(form_.rows.size()) || !instrumentType(code)) {
    return nullptr;
  }
  GridRow dev = form_.rows[static_cast<std::size_t>(row)];
  dev.devType = code;
  // A wider instrument must still fit where it stands.
  if (const char* warning = checkRow(row, dev)) return warning;
  form_.rows[static_cast<std::size_t>(row)] = dev;
  return nullptr;
}

const char* ConfigModel::addRow() {
  if (form_.rows.size() >= static_cast<std::size_t>(kSlotCount)) return texts::kTooManyInstruments;
  // Tries 0, 8, …, 248. With rows at 0 and 9 (span 1), 0 and 8..15 clash, so 16 is taken. The new
  // row is 8-bit with type code 0.
  for (int adr = 0; adr < k8BitLimit; adr += kAddStep) {
    // Room for the widest instrument, whatever type the user picks next.
    if (conflicts(-1, adr, kAddStep)) continue;
    form_.rows.push_back({0, adr, 0});
    return nullptr;
  }
  return texts::kNoFreeAddress;
}

void ConfigModel::deleteRow(int row) {
  if (row < 0 || row >= static_cast<int>(form_.rows.size())) return;
  // Later rows move up one place, and storeTab writes them back packed from slot 0.
  form_.rows.erase(form_.rows.begin() + row);
}

bool ConfigModel::hasIncompatibleLine() const {
  // Reads cfg_, not form_, so edits on the current tab count only after storeTab. A used line
  // matches when its dataBits, parity and stopBits indices are 1, non-zero, 2 or 0, 0, 0, and any
  // of its device slots holds a type listed in kIncompatibleTypes.
  for (const _OneLineCfg& line : cfg_.lines) {
    if (line.used == 0) continue;
    const bool eightEvenTwo = line.dataBits == 1 && line.parity != 0 && line.stopBits == 2;
    const bool sevenNoneOne = line.dataBits == 0 && line.parity == 0 && line.stopBits == 0;
    if (!eightEvenTwo && !sevenNoneOne) continue;
    for (const OneDevCfg& dev : line.devices) {
      if (std::find(std::begin(kIncompatibleTypes), std::end(kIncompatibleTypes), dev.devType) !=
          std::end(kIncompatibleTypes)) {
        return true;
      }
    }
  }
  return false;
}

void ConfigModel::excludeLine(int line) {
  if (line < 0 || line >= kLineCount) return;
  cfg_.lines[static_cast<std::size_t>(line)].used = 0;
  // When the excluded line is on screen the form is cleared as well, so a later storeTab does not
  // mark it used again.
  if (current_ >= 0 && tabs_[static_cast<std::size_t>(current_)].line == line) form_.used = false;
}

bool ConfigModel::save(std::string& reason) {
  const registry::Status status = saveToRegistry(cfg_);
  if (status != registry::Status::Success) {
    reason = registry::statusName(status);
    return false;
  }
  // saved_ follows cfg_ only after the registry write succeeds. On failure reason gets the status
  // name and saved_ keeps the earlier copy.
  saved_ = cfg_;
  return true;
}

bool ConfigModel::exportTo(const std::string& path, std::string& reason) {
  // The current tab is stored first so that the export includes its edits. An invalid form stops
  // the export.
  if (!storeTab()) {
    reason = "invalid settings";
    return false;
  }
  return exportOxwFile(withOxwExtension(path), cfg_, reason);
}

std::optional<std::vector<int>> ConfigModel::importFrom(const std::string& path,
                                                        std::string& reason) {
  // The import goes into a copy, so a failed import leaves cfg_ unchanged. On success the tabs are
  // rebuilt and the result lists used lines without a port that were not reported before.
  _DriverCfg imported = cfg_;
  if (!importOxwFile(path, imported, reason)) return std::nullopt;
  cfg_ = imported;
  return rebuildTabs();
}

}  // namespace kelm::rs485
