#pragma once
// Every question a program puts to its user goes through Prompt: message
// boxes and file dialogs. The Qt implementation shows real dialogs, the
// console one answers headless programs, and tests script the answers
// (FakePrompt) and check every text that was shown.
#include <optional>
#include <string>

namespace kelm::ui {

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// The captions the programs use on their message boxes.
inline constexpr const char* kCaptionError = "Ошибка";
inline constexpr const char* kCaptionWarning = "Предупреждение";
inline constexpr const char* kCaptionConfirm = "Подтверждение";
inline constexpr const char* kCaptionInfo = "Информация";

struct FileDialog {
  std::string caption;
  std::string filter;       // "Файлы конфигурации (*.oxw);;Все файлы (*)"
  std::string defaultName;  // proposed file name or path
  std::string defaultExtension;  // "oxw": added when the user typed none
};

class Prompt {
 public:
  virtual ~Prompt() = default;
  virtual Answer message(const std::string& text, const std::string& caption, Icon icon,
                         Buttons buttons) = 0;
  // The chosen path, or nothing when the user cancelled.
  virtual std::optional<std::string> openFile(const FileDialog& dialog) = 0;
  virtual std::optional<std::string> saveFile(const FileDialog& dialog) = 0;

  // The common cases.
  void error(const std::string& text) { message(text, kCaptionError, Icon::Error, Buttons::Ok); }
  void info(const std::string& text) {
    message(text, kCaptionInfo, Icon::Information, Buttons::Ok);
  }
  bool confirm(const std::string& text) {
    return message(text, kCaptionConfirm, Icon::Question, Buttons::YesNo) == Answer::Yes;
  }
};

// Adds the default extension to a chosen file name that has none.
std::string withDefaultExtension(const std::string& path, const std::string& extension);

}  // namespace kelm::ui
