/*
 * Holds the fixed Russian and program-name strings of the main window: the start screen, the
 * exchange progress window, the menus with their tips, the about box and the missing-help message.
 * Being inline constexpr string_views, each has one definition shared by every file that includes
 * this header.
 */
#pragma once
// The configurator window's own texts.
#include <string_view>

namespace kelm::cfgstudio::ui::texts {

inline constexpr std::string_view kProgram = "CfgStudio";
inline constexpr std::string_view kStartCaption = "CfgStudio-выбор конфигурации";
inline constexpr std::string_view kTcp = "TCP/IP";
inline constexpr std::string_view kSerial = "RS-232";
inline constexpr std::string_view kConnect = "Подключить";
inline constexpr std::string_view kExit = "Выход";
inline constexpr std::string_view kHelp = "Справка";
inline constexpr std::string_view kEnterAddress = "Введите IP адресс!";
inline constexpr std::string_view kChoosePort = "Выберите последовательный порт.";

inline constexpr std::string_view kReadCaption = "Чтение с контроллера";
inline constexpr std::string_view kWriteCaption = "Запись на контроллер";
inline constexpr std::string_view kPleaseWait = "Подождите...";
inline constexpr std::string_view kStopping = "Обмен прерывается, подождите...";
inline constexpr std::string_view kCancel = "Отмена";

// In a Qt menu or action label, '&' marks the next letter as the keyboard mnemonic; the tip text
// below omits it.
inline constexpr std::string_view kMenuFile = "&Файл";
inline constexpr std::string_view kMenuController = "Контроллер";
inline constexpr std::string_view kMenuHelp = "Справка";
inline constexpr std::string_view kSaveJournal = "Сохранить журнал событий";
inline constexpr std::string_view kSaveJournalTip = "Сохранение журнала событий на жесткий диск";
inline constexpr std::string_view kConsole = "ПЛК браузер";
inline constexpr std::string_view kConsoleTip = "ПЛК Браузер";
inline constexpr std::string_view kJournal = "Журнал событий";
inline constexpr std::string_view kWrite = "&Записать в ПЛК";
inline constexpr std::string_view kWriteTip = "Записать в ПЛК";
inline constexpr std::string_view kAbout = "О программе...";
inline constexpr std::string_view kAboutCaption = "О программе CfgStudio";
// The "%s" is a placeholder that the caller must fill before showing the text.
inline constexpr std::string_view kAboutText = "CfgStudio\nВерсия %s";
inline constexpr std::string_view kReady = "Готово";

// The "%s" is a placeholder that the caller must fill before showing the text.
inline constexpr std::string_view kNoHelp = "Не найден файл справки %s.";

}  // namespace kelm::cfgstudio::ui::texts
