#pragma once
// The rules of the controller console, without any window: which command
// words the console knows, what a submitted line does, how the controller's
// error answers are shown in Russian, and the history of accepted lines.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::cfgstudio::console {

namespace texts {
inline constexpr std::string_view kCaption = "Браузер ПЛК";
inline constexpr std::string_view kConnecting = "Соединение с прибором";
inline constexpr std::string_view kEnterCommand = "Введите команду";
inline constexpr std::string_view kReading = "Идет чтение с прибора";
inline constexpr std::string_view kTransferFailed = "Ошибка передачи данных";
inline constexpr std::string_view kFailed = "Ошибка";
inline constexpr std::string_view kDone = "Команда успешно выполнена";
inline constexpr std::string_view kWrongCommand = "Неверная команда";
inline constexpr std::string_view kWrongCommandAnswer =
    " Неверно набрана команда!\n Набирите команду ? и посмотрите формат нужной команду.";
inline constexpr std::string_view kHelp =
    " ? - показывает все команды\n"
    " GetTime - возращает время\n"
    " SetTime - Установка времени. Формат[ SetTime HH:MM:SS]\n"
    " SetDate - Установка даты. Формат[ SetDate DD.MM.YYYY]\n"
    " SetIP - Установка IP. Формат[ SetIP XXX.XXX.XXX.XXX]\n"
    " SetGate - Установка шлюза. Формат[ SetGate XXX.XXX.XXX.XXX]\n"
    " SetMask - Установка маски. Формат[ SetMask XXX.XXX.XXX.XXX]\n"
    " PLCInfo - Информация о ПЛК";
inline constexpr std::string_view kHelpButton = "Помощь по командам";
inline constexpr std::string_view kInfoButton = "Информация о ПЛК";
inline constexpr std::string_view kTimeButton = "Время ПЛК";
inline constexpr std::string_view kCloseButton = "Выход";
}  // namespace texts

// The known command words in the order they are compared; "?" is answered
// by the console itself.
inline constexpr std::array<std::string_view, 8> kCommandWords = {
    "?", "GetTime", "SetTime", "SetDate", "SetGate", "SetIP", "SetMask", "PLCInfo"};
inline constexpr std::string_view kInfoCommand = "PLCInfo";
inline constexpr std::string_view kTimeCommand = "GetTime";

// The position of the line's command word (the text before the first blank,
// compared with its letter case) among kCommandWords, or -1.
int commandIndex(std::string_view line);

// The controller's answer as shown: an error answer gets its English words
// in Russian.
struct ShownAnswer {
  std::string text;
  bool error = false;
};
ShownAnswer showAnswer(std::string answer);

// Accepted lines, one copy each (letter case ignored), sorted ignoring case.
class CommandHistory {
 public:
  // False when an equal line is held already.
  bool add(const std::string& line);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// What the window shows after an action: the answer box's and the status
// line's new texts (nothing keeps the old one).
struct ConsoleView {
  std::optional<std::string> answer;
  std::optional<std::string> status;
};

// Sends one command line to the controller: true with its answer, false
// when the exchange failed.
using SendCommand = std::function<bool(const std::string& line, std::string& answer)>;

class ConsoleModel {
 public:
  // A line typed by the user. Before the link is open nothing happens.
  std::optional<ConsoleView> submit(const std::string& line, const SendCommand& send);
  // A line sent as it is (the buttons' commands).
  ConsoleView run(const std::string& line, const SendCommand& send) const;
  static ConsoleView help();

  void setConnected(bool connected) { connected_ = connected; }
  bool connected() const { return connected_; }
  const CommandHistory& history() const { return history_; }

 private:
  bool connected_ = false;
  CommandHistory history_;
};

}  // namespace kelm::cfgstudio::console
