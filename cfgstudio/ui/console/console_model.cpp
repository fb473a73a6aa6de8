/*
 * Recognises the console's command words, turns the controller's error answers into Russian and
 * keeps the sorted history of accepted lines. ConsoleModel::submit ties these together. It looks
 * up the line's word with commandIndex and records a recognised line in the history whether or not
 * the link is open. It then gives nothing while unconnected, a fixed refusal for an unknown word,
 * the console's own help for "?", or the result of run. run sends the line through the caller's
 * SendCommand and builds the answer and status from showAnswer.
 */
#include "cfgstudio/ui/console/console_model.h"

#include <algorithm>

namespace kelm::cfgstudio::console {
namespace {

// Only 'A'–'Z' are folded, so bytes of non-Latin text, such as UTF-8 Cyrillic, compare as they
// are.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Orders two lines ignoring the case of Latin letters (the command words and
// their arguments are Latin letters, digits and signs).
int compareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The bytes are compared as unsigned, so bytes above 127 order after every ASCII character.
    const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(lowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // A line that is a prefix of the other orders first, e.g. "GetTime" before "GetTime 1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement that contains `from` is never
  // matched again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

int commandIndex(std::string_view line) {
  // Without a blank, find gives npos and the whole line is the word; a leading blank gives an
  // empty word, which matches nothing.
  const std::string_view word = line.substr(0, line.find(' '));
  const auto found = std::find(kCommandWords.begin(), kCommandWords.end(), word);
  return found == kCommandWords.end() ? -1 : static_cast<int>(found - kCommandWords.begin());
}

ShownAnswer showAnswer(std::string answer) {
  // Only the form with '!' marks an error answer. Every "Error in command" and "Format" in it is
  // then replaced, even a second one without '!'.
  if (answer.find("Error in command!") == std::string::npos) return {std::move(answer), false};
  replaceAll(answer, "Error in command", "Ошибка в команде");
  replaceAll(answer, "Format", "Формат");
  return {std::move(answer), true};
}

// Two linear passes: any line equal ignoring case refuses the new one and keeps the spelling first
// added; otherwise the line goes before the first line greater than it, keeping the order sorted.
bool CommandHistory::add(const std::string& line) {
  const auto held = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
    return compareIgnoringCase(l, line) == 0;
  });
  if (held != lines_.end()) return false;
  const auto at = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
    return compareIgnoringCase(line, l) < 0;
  });
  lines_.insert(at, line);
  return true;
}

std::optional<ConsoleView> ConsoleModel::submit(const std::string& line, const SendCommand& send) {
  const int index = commandIndex(line);
  // The history is filled before the connection check, so recognised lines typed while connecting
  // are kept; unknown words never are.
  if (index >= 0) history_.add(line);
  if (!connected_) return std::nullopt;
  if (index < 0) {
    return ConsoleView{std::string(texts::kWrongCommandAnswer), std::string(texts::kWrongCommand)};
  }
  // "?" never reaches `send`, and its view leaves the status line unset.
  if (index == 0) return help();
  return run(line, send);
}

ConsoleView ConsoleModel::run(const std::string& line, const SendCommand& send) const {
  std::string answer;
  // A failed exchange gives no answer text, so the window keeps the old answer.
  if (!send(line, answer)) return {std::nullopt, std::string(texts::kTransferFailed)};
  ShownAnswer shown = showAnswer(std::move(answer));
  return {std::move(shown.text), std::string(shown.error ? texts::kFailed : texts::kDone)};
}

ConsoleView ConsoleModel::help() {
  return {std::string(texts::kHelp), std::nullopt};
}

}  // namespace kelm::cfgstudio::console
