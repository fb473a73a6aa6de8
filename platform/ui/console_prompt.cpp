/*
 * Writes each message as "caption: text" to the stream and returns at once with an answer fixed by
 * the button set. It never reads input, and both file dialogs always return nothing.
 */
#include "platform/ui/console_prompt.h"

namespace kelm::ui {

Answer ConsolePrompt::message(const std::string& text, const std::string& caption, Icon,
                              Buttons buttons) {
  std::fprintf(out_, "%s: %s\n", caption.c_str(), text.c_str());
  // Flushes so the line reaches the stream at once rather than when the buffer fills.
  std::fflush(out_);
  switch (buttons) {
    case Buttons::Ok:
      return Answer::Ok;
    case Buttons::OkCancel:
    case Buttons::RetryCancel:
      // RetryCancel answers Cancel and AbortRetryIgnore answers Abort, so no action is ever
      // repeated.
      return Answer::Cancel;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
      return Answer::No;
    case Buttons::AbortRetryIgnore:
      return Answer::Abort;
  }
  return Answer::Cancel;
}

std::optional<std::string> ConsolePrompt::openFile(const FileDialog&) {
  return std::nullopt;
}
std::optional<std::string> ConsolePrompt::saveFile(const FileDialog&) {
  return std::nullopt;
}

}  // namespace kelm::ui
