// The console's rules: which lines are commands, what each kind of line
// shows, the Russian error answers and the history without duplicates.
#include "cfgstudio/ui/console/console_model.h"

#include <gtest/gtest.h>

namespace kelm::cfgstudio::console {
namespace {

// The command word must equal a listed word exactly: "GetTimes" and a tab-joined "GetTime\textra"
// both give -1, since only a blank ends the word.
TEST(ConsoleRules, CommandWordIsComparedWithItsLetterCase) {
  const struct {
    const char* line;
    int index;
  } cases[] = {
      {"?", 0},
      {"GetTime", 1},
      {"SetTime 25:00:00", 2},
      {"SetDate 01.02.2020", 3},
      {"SetGate 10.0.0.1", 4},
      {"SetIP 10.0.0.2", 5},
      {"SetMask 255.255.255.0", 6},
      {"PLCInfo", 7},
      {"gettime", -1},
      {"GETTIME", -1},
      {" GetTime", -1},  // an empty command word
      {"", -1},
      {"GetTimes", -1},
      {"filedir", -1},         // the controller knows it, the console does not offer it
      {"GetTime\textra", -1},  // only a blank ends the word
  };
  // Quoting the line in the failure message makes a leading blank or an empty line visible.
  for (const auto& c : cases) EXPECT_EQ(commandIndex(c.line), c.index) << '"' << c.line << '"';
}

// The third case shows that every "Error in command" and "Format" is replaced once the answer
// holds "Error in command!", even on a later line.
TEST(ConsoleRules, ErrorAnswersAreShownInRussian) {
  const struct {
    const char* answer;
    const char* shown;
    bool error;
  } cases[] = {
      {"Error in command!", "Ошибка в команде!", true},
      {"Error in command! Format SetTime HH:MM:SS", "Ошибка в команде! Формат SetTime HH:MM:SS",
       true},
      {"Error in command!\r\nError in command Format Format",
       "Ошибка в команде!\r\nОшибка в команде Формат Формат", true},
      // Without the exclamation mark it is no error answer and stays as it is.
      {"Error in command Format", "Error in command Format", false},
      {"OK", "OK", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    const ShownAnswer shown = showAnswer(c.answer);
    EXPECT_EQ(shown.text, c.shown) << c.answer;
    EXPECT_EQ(shown.error, c.error) << c.answer;
  }
}

// The lines are added out of order, and the expected vector is the case-insensitive sort. "?"
// (0x3F) comes before letters; "PLCInfo" comes before "SetDate" because 'p' < 's'.
TEST(ConsoleRules, HistoryKeepsOneCopyIgnoringCaseSortedIgnoringCase) {
  CommandHistory history;
  EXPECT_TRUE(history.add("SetIP 10.0.0.2"));
  EXPECT_TRUE(history.add("GetTime"));
  EXPECT_FALSE(history.add("GetTime"));
  EXPECT_TRUE(history.add("SetDate 01.feb.2020"));
  // Differs only in letter case from the line added above, so it is refused and the lower-case
  // spelling stays.
  EXPECT_FALSE(history.add("SetDate 01.FEB.2020"));
  EXPECT_TRUE(history.add("PLCInfo"));
  EXPECT_TRUE(history.add("?"));
  const std::vector<std::string> expected = {"?", "GetTime", "PLCInfo", "SetDate 01.feb.2020",
                                             "SetIP 10.0.0.2"};
  EXPECT_EQ(history.lines(), expected);
}

// A scripted controller: records the lines sent and answers or fails.
struct FakeController {
  std::vector<std::string> sent;
  std::string answer = "OK";
  bool fails = false;
  SendCommand sender() {
    // The lambda captures `this`, so the FakeController must outlive every sender it returns.
    return [this](const std::string& line, std::string& reply) {
      // Each line is recorded before `fails` is tested, so a failed exchange still counts as sent.
      sent.push_back(line);
      if (fails) return false;
      reply = answer;
      return true;
    };
  }
};

// While unconnected, submit returns nothing and sends nothing. Only the recognised "GetTime"
// enters the history; "nonsense" does not.
TEST(ConsoleModelTest, LinesDoNothingBeforeTheLinkIsOpenButEnterTheHistory) {
  ConsoleModel model;
  FakeController controller;
  EXPECT_FALSE(model.submit("GetTime", controller.sender()).has_value());
  EXPECT_FALSE(model.submit("nonsense", controller.sender()).has_value());
  EXPECT_TRUE(controller.sent.empty());
  EXPECT_EQ(model.history().lines(), std::vector<std::string>{"GetTime"});
}

TEST(ConsoleModelTest, EachKindOfLineShowsItsAnswerAndStatus) {
  const struct {
    const char* line;
    const char* answer;  // what the controller answers
    bool fails;
    const char* sent;  // empty: nothing sent
    std::optional<std::string> shown;
    std::optional<std::string> status;
    bool inHistory;
  } cases[] = {
      {"GetTime", "10:00:00 01.01.2020", false, "GetTime", "10:00:00 01.01.2020",
       std::string(texts::kDone), true},
      {"SetTime 25:00:00", "Error in command! Format HH:MM:SS", false, "SetTime 25:00:00",
       "Ошибка в команде! Формат HH:MM:SS", std::string(texts::kFailed), true},
      {"gettime", "", false, "", std::string(texts::kWrongCommandAnswer),
       std::string(texts::kWrongCommand), false},
      {" GetTime", "", false, "", std::string(texts::kWrongCommandAnswer),
       std::string(texts::kWrongCommand), false},
      {"?", "", false, "", std::string(texts::kHelp), std::nullopt, true},
      // A failed exchange keeps the answer box as it was.
      {"PLCInfo", "", true, "PLCInfo", std::nullopt, std::string(texts::kTransferFailed), true},
  };
  for (const auto& c : cases) {
    // A fresh model for each case, so the history holds at most the one line just submitted.
    ConsoleModel model;
    // Marked connected directly; no link is opened.
    model.setConnected(true);
    FakeController controller;
    controller.answer = c.answer;
    controller.fails = c.fails;
    const auto view = model.submit(c.line, controller.sender());
    ASSERT_TRUE(view.has_value()) << c.line;
    EXPECT_EQ(view->answer, c.shown) << c.line;
    EXPECT_EQ(view->status, c.status) << c.line;
    // An empty `sent` string means the case expects nothing to reach the controller.
    EXPECT_EQ(controller.sent,
              *c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{})
        << c.line;
    // Recognised words, "?" and a failed exchange all enter the history; refused lines do not.
    EXPECT_EQ(model.history().lines().size(), c.inHistory ? 1u : 0u) << c.line;
  }
}

}  // namespace
}  // namespace kelm::cfgstudio::console
