#pragma once
// Prompt shown with Qt's message boxes and file dialogs, parented to a
// window when one is given. Qt's own button texts come translated when the
// application loaded the Russian Qt translation (see installTranslations).
#include "platform/ui/prompt.h"

class QWidget;
class QApplication;

namespace kelm::ui {

class QtPrompt final : public Prompt {
 public:
  explicit QtPrompt(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  Answer message(const std::string& text, const std::string& caption, Icon icon,
                 Buttons buttons) override;
  std::optional<std::string> openFile(const FileDialog& dialog) override;
  std::optional<std::string> saveFile(const FileDialog& dialog) override;

 private:
  QWidget* parent_;
};

// Loads Qt's Russian texts for standard buttons and dialogs.
void installTranslations(QApplication& app);

}  // namespace kelm::ui
