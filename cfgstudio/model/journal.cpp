/*
 * Parses the journal text into events, filters them, and formats them for saving and printing.
 * readJournal splits the bytes into lines and reads each line's time through parseJournalTime,
 * which uses field and validTime. It takes the code from the digits after "#" and converts the
 * time and text from Windows-1251 to UTF-8. JournalFilter::passes, setRangeToEvents and
 * filterEvents work on the resulting list, with times compared field by field.
 */
#include "cfgstudio/model/journal.h"

#include "platform/text/codepage.h"

namespace kelm::cfgstudio::model {
namespace {

// Only spaces and tabs count as blanks; a text made only of blanks becomes empty.
std::string_view trimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Reads a decimal number that ends at `separator` (or at the end of the
// text when the separator is 0).
bool field(std::string_view& text, char separator, int& out) {
  // Leading blanks are skipped, but the separator must follow the digits directly. "12:30" with
  // ':' gives 12 and leaves "30", while "12 :30" fails.
  text = trimBlanks(text);
  std::size_t i = 0;
  out = 0;
  // At most six digits are read. A seventh digit is then not the separator, so the field fails.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 6) {
    out = out * 10 + (text[i] - '0');
    ++i;
  }
  if (i == 0) return false;
  // With no separator, the digits must reach the end of the text; anything after them fails the
  // field.
  if (separator == 0) return i == text.size();
  if (i >= text.size() || text[i] != separator) return false;
  text.remove_prefix(i + 1);
  return true;
}

bool leapYear(int y) {
  // A year divisible by 100 is a leap year only when it is also divisible by 400.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool validTime(const JournalTime& t) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The years before 1970 are refused. Hours, minutes and seconds need no lower bound, because
  // field() never yields a negative number.
  if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  const int days = kDays[t.month - 1] + (t.month == 2 && leapYear(t.year) ? 1 : 0);
  return t.day <= days && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

}  // namespace

// The array is indexed by event code 0 to 22, the same bound that passes() uses.
const std::array<std::string_view, kEventTypeCount> kEventTypeNames = {
    "Старт ПЛК",
    "Остановка ПЛК",
    "Сообщение общего характера",
    "Module not found",
    "Ошибка создание модуля",
    "Ошибка инициализации модуля",
    "Ошибка уничтожения модуля",
    "Bad pointer",
    "Ошибка файловой системы",
    "Предупреждение общего характера",
    "Ошибка выключения",
    "Ошибка включения",
    "Reserv power fall - shutdown",
    "Перезапуск по охранному таймеру",
    "Перезапуск из-за внутренней ошибки",
    "Ошибка анализа конфигурации",
    "Ошибка общего характера",
    "Check OK",
    "Power up",
    "Reserv power fall - shutdown",
    "Ошибка, найдена при полном контроле",
    "Перезапуск из-за внутренней ошибки",
    "",
};

// Order: year, month, day, then hour, minute and second. Blanks are allowed after each separator,
// and between the date and the time.
std::optional<JournalTime> parseJournalTime(std::string_view text) {
  JournalTime t;
  if (!field(text, '.', t.year) || !field(text, '.', t.month) || !field(text, ' ', t.day) ||
      !field(text, ':', t.hour) || !field(text, ':', t.minute) || !field(text, 0, t.second)) {
    return std::nullopt;
  }
  if (!validTime(t)) return std::nullopt;
  return t;
}

JournalReadResult readJournal(std::string_view bytes) {
  JournalReadResult result;
  int lineNumber = 0;
  while (!bytes.empty()) {
    // A CR LF pair ends one line and leaves an empty one, which is skipped below.
    const auto end = bytes.find_first_of("\r\n");
    const std::string_view line = trimBlanks(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.empty()) continue;
    // Only non-empty lines are counted, so failedLine matches JournalReadResult's numbering.
    ++lineNumber;
    const auto hash = line.find('#');
    const std::optional<JournalTime> time =
        hash == std::string_view::npos ? std::nullopt
                                       : parseJournalTime(trimBlanks(line.substr(0, hash)));
    if (!time) {
      result.complete = false;
      result.failedLine = lineNumber;
      // The events read so far are kept, and complete turns false.
      return result;
    }
    JournalEvent event;
    event.timeText = text::toUtf8(trimBlanks(line.substr(0, hash)), text::Codepage::Cp1251);
    event.time = *time;
    std::string_view rest = trimBlanks(line.substr(hash + 1));
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      // Digits are consumed while the code is below 100000000, and later ones are ignored so the
      // int cannot overflow. "1234567890" gives 123456789. A line without digits keeps code 0.
      if (event.code < 100000000) event.code = event.code * 10 + (rest[digits] - '0');
      ++digits;
    }
    // The text is whatever follows the digits, including any blank right after them.
    event.text = text::toUtf8(rest.substr(digits), text::Codepage::Cp1251);
    result.events.push_back(std::move(event));
  }
  return result;
}

bool JournalFilter::passes(const JournalEvent& event) const {
  // The defaulted <=> compares year first, then month, day, hour, minute and second. Both ends are
  // inclusive.
  if (byTime && (event.time < from || to < event.time)) return false;
  if (byType && event.code >= 0 && event.code < kEventTypeCount &&
      !types[static_cast<std::size_t>(event.code)]) {
    return false;
  }
  return true;
}

void setRangeToEvents(JournalFilter& filter, const std::vector<JournalEvent>& events) {
  if (events.empty()) return;
  // This takes the first and last events in list order, not the earliest and latest times.
  filter.from = events.front().time;
  filter.to = events.back().time;
}

std::vector<JournalEvent> filterEvents(const std::vector<JournalEvent>& events,
                                       const JournalFilter& filter) {
  std::vector<JournalEvent> passed;
  for (const JournalEvent& event : events) {
    if (filter.passes(event)) passed.push_back(event);
  }
  return passed;
}

std::string withLogExtension(std::string name) {
  constexpr std::string_view kExtension = ".log";
  // The test is case-sensitive and needs something before the extension. "a.LOG" becomes
  // "a.LOG.log", and ".log" becomes ".log.log".
  if (name.size() <= kExtension.size() || !std::string_view(name).ends_with(kExtension)) {
    name += kExtension;
  }
  return name;
}

std::string printedRow(const JournalEvent& event) {
  return event.timeText + "   " + event.text;
}

}  // namespace kelm::cfgstudio::model
