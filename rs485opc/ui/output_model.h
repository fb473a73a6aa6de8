#pragma once
// The server window's output view without widgets: the filter entries built
// from the configured instruments, which posted lines a filter lets
// through, the pause, the local-time prefix and the 450-line limit.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/variant/filetime.h"
#include "rs485opc/config/driver_config.h"

namespace kelm::rs485 {

inline constexpr const char* kOutputTabName = "Информация";
inline constexpr const char* kOutputFilterLabel = "Вывод";
inline constexpr const char* kPauseOutputText = "Остановка вывода информации";
inline constexpr const char* kPollPositionButtonText = "Позиция при опросе";
inline constexpr const char* kAllDataFilterText = "Все данные";
inline constexpr const char* kPollPositionHead = "Положение в опросе: ";

struct OutputFilter {
  enum class Kind { AllData, CycleTime, Instrument };
  Kind kind = Kind::AllData;
  std::string text;
  std::int32_t key = -1;  // the filter key of the entry
  int lineIndex = 0;      // 0 for COM1
  bool address11 = false;
  int address = 0;
  int span = 1;  // consecutive addresses of the instrument
};

// An instrument entry's key: line index in bits 4..0, the 11-bit flag in
// bit 5, the address in bits 16..6, plus 0x20000 for a span of 2 or
// 0x40000 for a span of 8.
std::int32_t instrumentFilterKey(int lineIndex, bool address11, int address, int span);

// The entries for the lines that have a tab, in this order: every
// instrument of every line, then one cycle-time entry per line, then "Все
// данные".
std::vector<OutputFilter> buildOutputFilters(const _DriverCfg& cfg,
                                             const std::vector<int>& tabLines);

// Whether the entry lets a line with this key through (the always-shown key
// aside).
bool filterShows(const OutputFilter& filter, std::int32_t key);

// "Положение в опросе: COM1:{3};COM4:{0};\r\n" for (line index, marker)
// pairs of the running poll threads.
std::string pollPositionText(const std::vector<std::pair<int, int>>& positions);

class OutputModel {
 public:
  static constexpr std::size_t kMaxLines = 450;

  // Selects the last entry ("Все данные").
  explicit OutputModel(std::vector<OutputFilter> filters);

  const std::vector<OutputFilter>& filters() const { return filters_; }
  void selectFilter(std::size_t index);
  std::size_t selectedFilter() const { return selected_; }
  void setPaused(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }

  // The always-shown key passes even while paused; other lines only when
  // not paused and the selected entry lets them through.
  bool shows(std::int32_t key) const;

  // A posted text: when shown, its lines (the first one prefixed with the
  // local time) are appended, the oldest going past kMaxLines. Returns the
  // appended lines.
  std::vector<std::string> add(std::string_view text, std::int32_t key, const SystemTime& now);

  const std::deque<std::string>& lines() const { return lines_; }

 private:
  std::vector<OutputFilter> filters_;
  std::size_t selected_ = 0;
  bool paused_ = false;
  std::deque<std::string> lines_;
};

}  // namespace kelm::rs485
