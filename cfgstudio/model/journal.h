#pragma once
// The controller's event journal "log.txt": one event a line, "date time #
// code text", in Windows-1251.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::cfgstudio::model {

struct JournalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  friend auto operator<=>(const JournalTime&, const JournalTime&) = default;
};

struct JournalEvent {
  std::string timeText;  // as written, UTF-8
  JournalTime time;
  int code = 0;
  std::string text;  // everything after the code's digits, UTF-8
};

inline constexpr std::string_view kJournalFileName = "log.txt";

namespace journal_texts {
inline constexpr std::string_view kParseError = "Ошибка при разборе log.txt";
inline constexpr std::string_view kCannotOpen = "Невозможно открыть файл log.txt";
inline constexpr std::string_view kFetchFailed = "Не найдет log файл.";
inline constexpr std::string_view kCopyFailed = "Возникла ошибка попробуйте еще раз!";
}  // namespace journal_texts

struct JournalReadResult {
  std::vector<JournalEvent> events;  // the lines read before any error
  bool complete = true;              // false: stopped at a line it could not read
  int failedLine = 0;                // 1-based among the non-empty lines
};

// Lines end at a line feed, a carriage return or the end; blanks are trimmed
// and empty lines skipped. Reading stops at a line without "#" or with a
// time that is no date.
JournalReadResult readJournal(std::string_view bytes);

// "YYYY.MM.DD hh:mm:ss" read the way the journal writes it; nothing when it
// is no valid date and time.
std::optional<JournalTime> parseJournalTime(std::string_view text);

inline constexpr int kEventTypeCount = 23;
// The names of the event types by code, UTF-8.
extern const std::array<std::string_view, kEventTypeCount> kEventTypeNames;

struct JournalFilter {
  bool byTime = false;
  JournalTime from;
  JournalTime to;
  bool byType = false;
  std::array<bool, kEventTypeCount> types{};  // switched on
  JournalFilter() { types.fill(true); }
  // Both ends of the range included. Codes without a type of their own
  // pass the type filter, so no event is hidden for having a new code.
  bool passes(const JournalEvent& event) const;
};

// Sets the filter's time range to the first and the last event's times (an
// empty list leaves it as it was).
void setRangeToEvents(JournalFilter& filter, const std::vector<JournalEvent>& events);

// The events the filter lets through, in their order.
std::vector<JournalEvent> filterEvents(const std::vector<JournalEvent>& events,
                                       const JournalFilter& filter);

// A copy of the journal is saved under the chosen name with ".log" added
// unless the name already ends with ".log" in small letters.
std::string withLogExtension(std::string name);

// A printed journal holds 50 rows a page; the last page takes the rest.
inline constexpr std::size_t kPrintedRowsPerPage = 50;
inline constexpr std::size_t printedPageCount(std::size_t rows) {
  return (rows + kPrintedRowsPerPage - 1) / kPrintedRowsPerPage;
}
// A printed row: the time text, three blanks and the event text.
std::string printedRow(const JournalEvent& event);

}  // namespace kelm::cfgstudio::model
