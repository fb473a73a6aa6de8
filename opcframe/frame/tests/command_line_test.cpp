/*
 * Table-driven checks of parseCommandLine in both switch syntaxes, plus the word splitter and the
 * argument joiner. Substrings mode looks for case-sensitive fragments anywhere in the line, so the
 * lookup order and the character right after the first "/r" decide the outcome. Words mode
 * compares whole words, ignoring case and quotes.
 */
#include <gtest/gtest.h>

#include "opcframe/frame/command_line.h"

namespace kelm::opcframe {
namespace {

// One expected outcome: the action, whether registration appends the console switch, and whether
// the quiet flag is set.
struct Case {
  const char* line;
  StartAction action;
  bool appendC;
  bool quiet;
};

TEST(CommandLine, SubstringSwitches) {
  // In Substrings mode "/c" and "/C" both set quiet. A "c" glued to the first "/r" only sets
  // appendC, not quiet.
  const Case cases[] = {
      {"", StartAction::Configure, false, false},
      {"/r", StartAction::Register, false, false},
      {"/rc", StartAction::Register, true, false},  // 'c' right after the first "/r"
      {"/r c", StartAction::Register, false, false},
      {"/rC", StartAction::Register, false, false},       // the letter c only, case-sensitive
      {"x/ry /rc", StartAction::Register, false, false},  // only the first "/r" counts
      {"/R", StartAction::Configure, false, false},       // switches are case-sensitive
      {"/u", StartAction::Unregister, false, false},
      {"/r /u", StartAction::Register, false, false},  // "/r" is looked at first
      {"-Embedding", StartAction::Serve, false, false},
      {"/Embedding", StartAction::Serve, false, false},
      {"/c -Embedding", StartAction::Serve, false, true},
      {"/C", StartAction::Configure, false, true},
      {"--headless", StartAction::Configure, false, false},
  };
  for (const Case& c : cases) {
    const CommandLine cl = parseCommandLine(c.line, SwitchSyntax::Substrings);
    EXPECT_EQ(cl.action, c.action) << c.line;
    EXPECT_EQ(cl.appendConsoleSwitch, c.appendC) << c.line;
    EXPECT_EQ(cl.quiet, c.quiet) << c.line;
  }
  // A line of blanks counts as empty. Any switch, even one that leaves the action at Configure,
  // makes the line non-empty.
  EXPECT_TRUE(parseCommandLine("  ", SwitchSyntax::Substrings).empty);
  EXPECT_FALSE(parseCommandLine("/c", SwitchSyntax::Substrings).empty);
}

TEST(CommandLine, WordSwitches) {
  const Case cases[] = {
      {"/R", StartAction::Register, false, false},
      {"/rx", StartAction::Configure, false, false},  // a longer word does nothing
      {"\"/r\"", StartAction::Register, false, false},
      {"/U", StartAction::Unregister, false, false},
      {"-embedding", StartAction::Serve, false, false},
      {"a/r", StartAction::Configure, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCommandLine(c.line, SwitchSyntax::Words).action, c.action) << c.line;
  }
  // Words mode also recognises the engineer switch as a whole word.
  EXPECT_TRUE(parseCommandLine("/Eng-Mode-Enable", SwitchSyntax::Words).engineerMode);
}

TEST(CommandLine, SplitsWordsLikeTheShell) {
  // Quotes group words and are dropped, and an escaped quote keeps its backslash. A run of blanks
  // separates words once, and a pair of quotes yields one empty word.
  EXPECT_EQ(splitWords(R"(a "b c"  d\"e "")"),
            (std::vector<std::string>{"a", "b c", R"(d\"e)", ""}));
  EXPECT_TRUE(splitWords("   ").empty());
}

TEST(CommandLine, JoinsArgumentsAfterTheProgram) {
  const char* argv[] = {"/usr/bin/rs485opc", "/c", "-Embedding"};
  // argv[0] is skipped and the rest is joined by single spaces. With argc 1 nothing remains.
  EXPECT_EQ(joinArguments(3, argv), "/c -Embedding");
  EXPECT_EQ(joinArguments(1, argv), "");
}

}  // namespace
}  // namespace kelm::opcframe
