/*
 * Turns a server's command line into a CommandLine record in one of two ways: searching the raw
 * text for switch substrings, or splitting it into words and matching whole words without regard
 * to case. joinArguments rebuilds that text from argv first. Both ways report an all-blank line as
 * empty, and the action stays Configure when no switch matches.
 */
#include "opcframe/frame/command_line.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kelm::opcframe {
namespace {

// Equal only when the lengths match and every byte pair agrees after tolower, so "/R" matches "/r"
// but "/rx" does not.
bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The backslash and the character after it both go into the word, so a backslash before a
    // blank keeps the blank inside the word; a backslash at the very end is kept alone.
    if (c == '\\') {
      word += c;
      if (i + 1 < line.size()) word += line[++i];
      inWord = true;
    } else if (c == '"') {
      // Quotes are never stored, but they still mark inWord, so a lone pair of quotes yields one
      // empty word.
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

CommandLine parseCommandLine(std::string_view line, SwitchSyntax syntax) {
  CommandLine cl;
  cl.empty = line.find_first_not_of(" \t") == std::string_view::npos;
  if (cl.empty) return cl;

  if (syntax == SwitchSyntax::Substrings) {
    // Any occurrence anywhere in the line counts, and quiet is decided apart from the action.
    cl.quiet =
        line.find("/c") != std::string_view::npos || line.find("/C") != std::string_view::npos;
    if (const auto r = line.find("/r"); r != std::string_view::npos) {
      cl.action = StartAction::Register;
      // For "/rc" the character after "/r" is 'c', so the console switch is appended; the bounds
      // check covers a line that ends in "/r".
      cl.appendConsoleSwitch = r + 2 < line.size() && line[r + 2] == 'c';
    } else if (line.find("/u") != std::string_view::npos) {
      cl.action = StartAction::Unregister;
    } else if (line.find("-Embedding") != std::string_view::npos ||
               line.find("/Embedding") != std::string_view::npos) {
      cl.action = StartAction::Serve;
    }
    return cl;
  }

  // Word syntax never sets quiet or appendConsoleSwitch.
  const auto words = splitWords(line);
  auto has = [&](std::string_view w) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& x) { return sameWord(x, w); });
  };
  cl.engineerMode = has("/eng-mode-enable");
  // Checked in this order, so a line with both /r and /u registers.
  if (has("/r")) {
    cl.action = StartAction::Register;
  } else if (has("/u")) {
    cl.action = StartAction::Unregister;
  } else if (has("-Embedding") || has("/Embedding")) {
    cl.action = StartAction::Serve;
  }
  return cl;
}

std::string joinArguments(int argc, const char* const* argv) {
  std::string line;
  // Starts at 1 to leave out the program name; with argc of 1 or less the result is empty.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace kelm::opcframe
