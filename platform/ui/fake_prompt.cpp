/*
 * Each call records the question under the mutex, then takes the next scripted reply from its
 * queue, with a fallback when the queue is empty. Replies are therefore handed out in call order,
 * whichever thread asks.
 */
#include "platform/ui/fake_prompt.h"

namespace kelm::ui {
namespace {

// The fallback is the first button of the set; for YesNo that is Yes, so an unscripted confirm()
// returns true.
Answer firstButton(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
    case Buttons::OkCancel:
      return Answer::Ok;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
      return Answer::Yes;
    case Buttons::RetryCancel:
      return Answer::Retry;
    case Buttons::AbortRetryIgnore:
      return Answer::Abort;
  }
  return Answer::Ok;
}

}  // namespace

Answer FakePrompt::message(const std::string& text, const std::string& caption, Icon icon,
                           Buttons buttons) {
  std::lock_guard lock(mutex_);
  messages_.push_back({text, caption, icon, buttons});
  if (answers_.empty()) return firstButton(buttons);
  const Answer a = answers_.front();
  answers_.pop_front();
  return a;
}

std::optional<std::string> FakePrompt::openFile(const FileDialog& dialog) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(dialog);
  // A queued nullopt is used up like a path and cancels that one dialog.
  if (files_.empty()) return std::nullopt;
  auto f = files_.front();
  files_.pop_front();
  return f;
}

std::optional<std::string> FakePrompt::saveFile(const FileDialog& dialog) {
  // Shares the files_ queue and the dialog record with openFile. No lock is taken here because
  // openFile locks the non-recursive mutex itself.
  auto chosen = openFile(dialog);
  // The extension is added only to a chosen path; a cancel stays nullopt.
  if (chosen) return withDefaultExtension(*chosen, dialog.defaultExtension);
  return chosen;
}

void FakePrompt::queueAnswer(Answer a) {
  std::lock_guard lock(mutex_);
  answers_.push_back(a);
}

void FakePrompt::queueFile(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(path));
}

// Returns a copy, so a test can inspect it while other threads keep asking.
std::vector<FakePrompt::Shown> FakePrompt::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<FileDialog> FakePrompt::fileDialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::string FakePrompt::lastText() const {
  std::lock_guard lock(mutex_);
  return messages_.empty() ? std::string() : messages_.back().text;
}

}  // namespace kelm::ui
