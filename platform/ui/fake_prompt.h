#pragma once
// A scripted Prompt for tests: answers are taken from queues in order (when
// a queue is empty, messages get the first button's answer and file dialogs
// are cancelled) and every question is recorded.
#include <deque>
#include <mutex>
#include <vector>

#include "platform/ui/prompt.h"

namespace kelm::ui {

class FakePrompt final : public Prompt {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    Icon icon;
    Buttons buttons;
  };

  Answer message(const std::string& text, const std::string& caption, Icon icon,
                 Buttons buttons) override;
  std::optional<std::string> openFile(const FileDialog& dialog) override;
  std::optional<std::string> saveFile(const FileDialog& dialog) override;

  void queueAnswer(Answer a);
  void queueFile(std::optional<std::string> path);

  std::vector<Shown> messages() const;
  std::vector<FileDialog> fileDialogs() const;
  std::string lastText() const;  // empty when nothing was shown

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::deque<std::optional<std::string>> files_;
  std::vector<Shown> messages_;
  std::vector<FileDialog> dialogs_;
};

}  // namespace kelm::ui
