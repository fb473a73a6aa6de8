// "log.txt" read into events and filtered.
#include "cfgstudio/model/journal.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cfgstudio/model/config_store.h"

namespace kelm::cfgstudio::model {
namespace {

// Reads the fixture named by KELM_CFG_JOURNAL_FIXTURE; the test stops at once when the variable is
// unset or the file cannot be read.
TEST(Journal, FixtureLines) {
  const char* path = std::getenv("KELM_CFG_JOURNAL_FIXTURE");
  ASSERT_NE(path, nullptr);
  const auto bytes = readWholeFile(path);
  ASSERT_TRUE(bytes.has_value());
  const JournalReadResult r = readJournal(*bytes);
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.events.size(), 5u);
  EXPECT_EQ(r.events[0].timeText, "2007.05.12 10:22:33");
  EXPECT_EQ(r.events[0].code, 0);
  // The event text keeps everything after the code, including the space that separates them.
  EXPECT_EQ(r.events[0].text, " Старт ПЛК");
  EXPECT_EQ(r.events[1].code, 9);
  EXPECT_EQ(r.events[3].code, 25);
  // The last line has no line end and ends in "я" (0xFF).
  EXPECT_EQ(r.events[4].text, " Остановка ПЛК я");
  EXPECT_EQ(r.events[4].time, (JournalTime{2007, 5, 13, 8, 0, 2}));
}

// A line that fails to parse ends the reading: events before it are kept and complete is false.
// Lines holding only spaces or line ends are skipped and leave complete true. Month 13 and 29
// February 2007 are refused, while 2008 is a leap year and is accepted. A time without seconds
// fails. Single-digit fields with no spaces around '#' and no final line end still read.
TEST(Journal, ReadingStopsAtABadLineAndKeepsWhatCameBefore) {
  struct Case {
    const char* text;
    std::size_t events;
    bool complete;
  } const cases[] = {
      {"2007.05.12 10:22:33 # 0 a\nno hash here\n2007.05.12 10:22:34 # 1 b\n", 1, false},
      {"2007.05.12 10:22:33 # 0 a\n2007.13.12 10:22:34 # 1 b\n", 1, false},
      {"2007.02.29 10:22:33 # 0 a\n", 0, false},
      {"2008.02.29 10:22:33 # 0 a\n", 1, true},
      {"2007.05.12 10:22 # 0 a\n", 0, false},
      {"\r\n\r\n  \n", 0, true},
      {"2007.5.2 1:2:3#7x", 1, true},
  };
  for (const Case& c : cases) {
    const JournalReadResult r = readJournal(c.text);
    EXPECT_EQ(r.events.size(), c.events) << c.text;
    EXPECT_EQ(r.complete, c.complete) << c.text;
  }
}

// With from equal to to, only events at exactly 11:00:00 are kept, both ends included. With type 3
// switched off, only the code-40 event remains, because a code outside the type table is not
// filtered by type.
TEST(Journal, FiltersByTimeBothEndsIncludedAndByType) {
  const JournalReadResult r = readJournal(
      "2007.05.12 10:00:00 # 0 a\n2007.05.12 11:00:00 # 3 b\n2007.05.12 12:00:00 # 0 c\n"
      "2007.05.12 11:00:00 # 40 new code\n");
  ASSERT_EQ(r.events.size(), 4u);
  JournalFilter f;
  f.byTime = true;
  f.from = f.to = JournalTime{2007, 5, 12, 11, 0, 0};
  f.byType = true;
  f.types[3] = false;
  std::vector<std::string> listed;
  for (const auto& e : r.events) {
    if (f.passes(e)) listed.push_back(e.text);
  }
  EXPECT_EQ(listed, std::vector<std::string>{" new code"});
  f.types[3] = true;
  EXPECT_TRUE(f.passes(r.events[1]));
  EXPECT_FALSE(f.passes(r.events[0]));
  EXPECT_EQ(kEventTypeNames[13], "Перезапуск по охранному таймеру");
}

TEST(Journal, UnfilteredRangeSpansFirstToLastAndFilteredListKeepsOrder) {
  const JournalReadResult r = readJournal(
      "2007.05.12 10:00:00 # 0 a\n2007.05.12 11:00:00 # 3 b\n2007.05.13 09:30:00 # 1 c\n");
  ASSERT_EQ(r.events.size(), 3u);
  JournalFilter f;
  // setRangeToEvents sets from and to from the first and last events' times, which here span two
  // days.
  setRangeToEvents(f, r.events);
  EXPECT_EQ(f.from, (JournalTime{2007, 5, 12, 10, 0, 0}));
  EXPECT_EQ(f.to, (JournalTime{2007, 5, 13, 9, 30, 0}));
  EXPECT_EQ(filterEvents(r.events, f).size(), 3u);
  setRangeToEvents(f, {});  // an empty journal leaves the range alone
  EXPECT_EQ(f.to, (JournalTime{2007, 5, 13, 9, 30, 0}));

  // Moving from to the second event keeps b and c, in their journal order.
  f.byTime = true;
  f.from = r.events[1].time;
  const auto listed = filterEvents(r.events, f);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].text, " b");
  EXPECT_EQ(listed[1].text, " c");
  EXPECT_EQ(printedRow(listed[0]), "2007.05.12 11:00:00    b");
}

TEST(Journal, SavedCopyNameGetsLogUnlessItEndsInSmallLetterLog) {
  const struct {
    const char* chosen;
    const char* saved;
  } cases[] = {
      {"a", "a.log"},
      {".log", ".log.log"},
      {"x.log", "x.log"},
      {"x.LOG", "x.LOG.log"},
      {"/tmp/journal.txt", "/tmp/journal.txt.log"},
      {"/tmp/journal.log", "/tmp/journal.log"},
  };
  // Only a lower-case ".log" ending is kept; every other name, including ".LOG" and a bare ".log",
  // gets ".log" appended.
  for (const auto& c : cases) EXPECT_EQ(withLogExtension(c.chosen), c.saved) << c.chosen;
}

TEST(Journal, PrintedPagesHoldFiftyRowsAndTheRest) {
  const struct {
    std::size_t rows, pages;
  } cases[] = {{0, 0}, {1, 1}, {50, 1}, {51, 2}, {100, 2}, {120, 3}};
  // Rows are split into pages of fifty, rounded up: 120 rows fill pages of 50, 50 and 20, so three
  // pages; no rows give no pages.
  for (const auto& c : cases) EXPECT_EQ(printedPageCount(c.rows), c.pages) << c.rows;
}

}  // namespace
}  // namespace kelm::cfgstudio::model
