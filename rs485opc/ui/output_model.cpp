/*
 * Builds the output filter entries from the configured instruments of the tabbed lines, decides
 * for each posted key whether the selected entry lets a line through, and keeps the shown lines
 * with a time prefix. Instrument keys are non-negative bit-packed values that filterShows unpacks,
 * cycle-time keys are negative and one per line, and the all-data key bypasses filtering in
 * OutputModel::shows. OutputModel starts on its last entry, which with buildOutputFilters' order
 * is the all-data entry.
 */
#include "rs485opc/ui/output_model.h"

#include <algorithm>
#include <cstdio>

#include "rs485opc/bus/exchange_text.h"
#include "rs485opc/catalogue/catalogue.h"
#include "rs485opc/poll/output_sink.h"

namespace kelm::rs485 {

namespace {

// Both flags sit above the address field (bits 6..16), so filterShows, which reads only bits
// 0..16, ignores them when decoding.
constexpr std::int32_t kSpan2Flag = 0x20000;
constexpr std::int32_t kSpan8Flag = 0x40000;

std::int32_t cycleKey(int lineIndex) {
  return -lineIndex - 2;
}

}  // namespace

std::int32_t instrumentFilterKey(int lineIndex, bool address11, int address, int span) {
  auto key = static_cast<std::int32_t>(outputWindowKey(lineIndex, address11, address));
  if (span == 2) key += kSpan2Flag;
  // Only spans 2 and 8 are marked; any other span leaves the key as outputWindowKey gives it.
  if (span == 8) key += kSpan8Flag;
  return key;
}

std::vector<OutputFilter> buildOutputFilters(const _DriverCfg& cfg,
                                             const std::vector<int>& tabLines) {
  std::vector<OutputFilter> filters;
  char text[160];
  for (int index : tabLines) {
    for (const OneDevCfg& device : cfg.lines[static_cast<std::size_t>(index)].devices) {
      if (device.isEmpty()) continue;
      OutputFilter f;
      f.kind = OutputFilter::Kind::Instrument;
      f.lineIndex = index;
      f.address11 = device.adrType == 1;
      f.address = device.adr;
      // A type whose addressSpan is 0 or less still covers its own address.
      f.span = std::max(addressSpan(device.devType), 1);
      f.key = instrumentFilterKey(index, f.address11, f.address, f.span);
      const std::string name(displayName(device.devType));
      // snprintf truncates the entry text at 159 characters rather than writing past the buffer.
      std::snprintf(text, sizeof text, "Вывод для COM%d:(%s адрес %d %d-битный)", index + 1,
                    name.c_str(), device.adr, f.address11 ? 11 : 8);
      f.text = text;
      filters.push_back(std::move(f));
    }
  }
  for (int index : tabLines) {
    OutputFilter f;
    f.kind = OutputFilter::Kind::CycleTime;
    f.lineIndex = index;
    f.key = cycleKey(index);
    std::snprintf(text, sizeof text, "Время цикла для порта COM%d:", index + 1);
    f.text = text;
    filters.push_back(std::move(f));
  }
  // Left at the default kind AllData, so this last entry lets every key through.
  OutputFilter all;
  all.text = kAllDataFilterText;
  all.key = kAllDataKey;
  filters.push_back(std::move(all));
  return filters;
}

bool filterShows(const OutputFilter& filter, std::int32_t key) {
  switch (filter.kind) {
    case OutputFilter::Kind::AllData:
      return true;
    case OutputFilter::Kind::CycleTime:
      return key == filter.key;
    case OutputFilter::Kind::Instrument: {
      // Negative keys, such as the cycle-time keys, never belong to an instrument.
      if (key < 0) return false;
      const auto bits = static_cast<std::uint32_t>(key);
      const int line = static_cast<int>(bits & 0x1Fu);
      const bool address11 = (bits & 0x20u) != 0;
      const int address = static_cast<int>((bits >> 6) & 0x7FFu);
      return line == filter.lineIndex && address11 == filter.address11 &&
             address >= filter.address && address < filter.address + filter.span;
    }
  }
  // Reached only for a kind value outside the enum.
  return false;
}

std::string pollPositionText(const std::vector<std::pair<int, int>>& positions) {
  std::string text = kPollPositionHead;
  char part[48];
  for (const auto& [index, marker] : positions) {
    std::snprintf(part, sizeof part, "COM%i:{%i};", index + 1, marker);
    text += part;
  }
  // An empty list still yields the heading followed by CRLF.
  return text + "\r\n";
}

OutputModel::OutputModel(std::vector<OutputFilter> filters) : filters_(std::move(filters)) {
  // An empty list would leave nothing to select, so a lone all-data entry keeps selected_ a valid
  // index.
  if (filters_.empty()) {
    OutputFilter all;
    all.text = kAllDataFilterText;
    filters_.push_back(std::move(all));
  }
  selected_ = filters_.size() - 1;
}

void OutputModel::selectFilter(std::size_t index) {
  if (index < filters_.size()) selected_ = index;
}

bool OutputModel::shows(std::int32_t key) const {
  if (key == kAllDataKey) return true;
  // Pausing blocks only filtered lines; the all-data key has already passed above.
  return !paused_ && filterShows(filters_[selected_], key);
}

std::vector<std::string> OutputModel::add(std::string_view text, std::int32_t key,
                                          const SystemTime& now) {
  std::vector<std::string> added;
  if (!shows(key)) return added;
  // Only the first appended line carries the time, formatted with '.' as its separator.
  std::string first = formatTimeOfDay(now, '.') + " ";
  std::size_t start = 0;
  do {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // A CR before each LF is dropped, so CRLF and LF endings give the same lines.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    start = end + 1;
    // The "\r\n" that ends a posted line makes no empty line of its own.
    if (last && piece.empty() && !added.empty()) break;
    // Example: "a\r\nb\r\n" gives "<time> a" and "b"; an empty text still gives one line holding
    // just the time prefix.
    added.push_back(added.empty() ? first + std::string(piece) : std::string(piece));
    if (last) break;
  } while (start <= text.size());
  for (const std::string& line : added) {
    // Drops the oldest line first, so the deque never grows past kMaxLines.
    if (lines_.size() == kMaxLines) lines_.pop_front();
    lines_.push_back(line);
  }
  return added;
}

}  // namespace kelm::rs485
