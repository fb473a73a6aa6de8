/*
 * Holds the UTF-8 texts of the journal window, its filter dialog, the fetch progress window, the
 * save dialog and printing as string_view constants. Callers turn them into Qt strings where the
 * texts are shown.
 */
#pragma once
// The journal windows' own texts.
#include <string_view>

namespace kelm::cfgstudio::journal::texts {

inline constexpr std::string_view kCaption = "Журнал системы";
inline constexpr std::string_view kTimeColumn = "Время";
inline constexpr std::string_view kEventColumn = "Событие";
inline constexpr std::string_view kPrint = "Печать";
inline constexpr std::string_view kFilter = "Фильтрация...";

inline constexpr std::string_view kFilterCaption = "Фильтрация";
inline constexpr std::string_view kByTime = "По времени";
inline constexpr std::string_view kByType = "По типу события";
inline constexpr std::string_view kFrom = "С";
inline constexpr std::string_view kTo = "По";
inline constexpr std::string_view kApply = "Применить";
inline constexpr std::string_view kClear = "Очистить";
inline constexpr std::string_view kCancel = "Отменить";

inline constexpr std::string_view kFetchCaption = "Чтение с контроллера";
inline constexpr std::string_view kWait = "Подождите...";
inline constexpr std::string_view kStop = "Отмена";

inline constexpr std::string_view kSaveCaption = "Сохранить журнал событий";
// The filter uses Qt's file-dialog syntax: a description, then the name pattern in parentheses.
inline constexpr std::string_view kSaveFilter = "Журнал событий (*.log)";

// This is the caption of the printing error messages.
inline constexpr std::string_view kPrintCaption = "CfgStudio";
// This is the document name the printer is given, which shows as the title of a PDF output.
inline constexpr std::string_view kDocumentName = "KELM";
inline constexpr std::string_view kStartDocFailed = "ERROR: StartDoc";
inline constexpr std::string_view kEndPageFailed = "ERROR: EndPade";
inline constexpr std::string_view kEndDocFailed = "ERROR: EndDoc";

}  // namespace kelm::cfgstudio::journal::texts
