/*
 * Prints the events of a journal file, filtered by time range and event code. Options are checked
 * first, so a usage error returns 2 before the file is read. Events that pass JournalFilter are
 * printed as text or JSON. A journal that stopped parsing early still prints what was read and
 * then returns 1, naming the line that failed.
 */
#include <ostream>

#include "cfgstudio/cli/cfg_command.h"
#include "cfgstudio/cli/json_writer.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/model/journal.h"

namespace kelm::cfgstudio::cli {
namespace {

using namespace model;

// Parses a comma list such as "9,25" into the filter's type flags. All flags are cleared, then
// each item of one to three digits sets its own flag. Codes at or above kEventTypeCount are
// accepted but set nothing. An empty list, an empty item as in "9,,1", or a non-digit fails.
bool parseTypes(const std::string& list, JournalFilter& filter) {
  filter.types.fill(false);
  std::size_t start = 0;
  // The <= lets the loop reach the empty item after a trailing comma, so "9," fails instead of
  // passing.
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    const std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty() || item.size() > 3 ||
        item.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const int code = std::stoi(item);
    if (code < kEventTypeCount) filter.types[static_cast<std::size_t>(code)] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  filter.byType = true;
  return true;
}

}  // namespace

int runJournal(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string& path = line.words[0];
  JournalFilter filter;
  // The defaults span every time, so only byType filters when neither --from nor --to is given.
  filter.from = JournalTime{1970, 1, 1, 0, 0, 0};
  filter.to = JournalTime{9999, 12, 31, 23, 59, 59};
  for (const auto& [name, value] : line.options) {
    if (name == "--types") {
      if (!parseTypes(value, filter)) {
        err << "kelm-cfg journal: --types takes event codes separated by commas\n";
        return 2;
      }
      continue;
    }
    if (name != "--from" && name != "--to") {
      err << "kelm-cfg journal: " << name << " does not apply here\n";
      return 2;
    }
    // A repeated --from or --to keeps the last value given.
    const auto time = parseJournalTime(value);
    if (!time) {
      err << "kelm-cfg journal: " << name << " takes a time like 2007.05.12 10:22:33\n";
      return 2;
    }
    (name == "--from" ? filter.from : filter.to) = *time;
    filter.byTime = true;
  }
  const auto bytes = readWholeFile(path);
  if (!bytes) {
    err << "Невозможно открыть файл log.txt\n";
    return 1;
  }
  const JournalReadResult journal = readJournal(*bytes);
  if (line.json) {
    JsonWriter j(out);
    j.beginObject().field("complete", journal.complete).beginArray("events");
    for (const JournalEvent& e : journal.events) {
      if (!filter.passes(e)) continue;
      // Codes outside the name table get an empty type string.
      j.beginObject()
          .field("time", e.timeText)
          .field("code", e.code)
          .field("type", e.code < kEventTypeCount
                             ? kEventTypeNames[static_cast<std::size_t>(e.code)]
                             : std::string_view())
          .field("text", e.text)
          .endObject();
    }
    j.endArray().endObject();
  } else {
    for (const JournalEvent& e : journal.events) {
      if (filter.passes(e)) out << e.timeText << "\t" << e.text << "\n";
    }
  }
  if (!journal.complete) {
    err << journal_texts::kParseError << " (line " << journal.failedLine << ")\n";
    return 1;
  }
  return 0;
}

}  // namespace kelm::cfgstudio::cli
