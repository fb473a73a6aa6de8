#pragma once
// Prompt for programs running without a display: messages go to standard
// error (and are answered with the safe default: Cancel/No where offered,
// else Ok); file dialogs are cancelled.
#include <cstdio>

#include "platform/ui/prompt.h"

namespace kelm::ui {

class ConsolePrompt final : public Prompt {
 public:
  explicit ConsolePrompt(std::FILE* out = stderr) : out_(out) {}
  Answer message(const std::string& text, const std::string& caption, Icon icon,
                 Buttons buttons) override;
  std::optional<std::string> openFile(const FileDialog& dialog) override;
  std::optional<std::string> saveFile(const FileDialog& dialog) override;

 private:
  std::FILE* out_;
};

}  // namespace kelm::ui
