#pragma once
// Texts the description scanner and parser show to the user.
#include <string_view>

namespace kelm::cfgstudio::description::messages {

inline constexpr std::string_view kStrayDefault = "Каюк";
inline constexpr std::string_view kBadModule = "Неверное описание модуля!";
inline constexpr std::string_view kBadChannel = "Неверное описание канала!";
inline constexpr std::string_view kBadClass = "Неверное описание класса!";
inline constexpr std::string_view kBadParameter = "Неверное описание параметра!";
inline constexpr std::string_view kBadChannelLine = "Ошибка в описании канала в модуле!";
inline constexpr std::string_view kBadSubmoduleLine = "Ошибка в описании субмодуля в модуле!";
// "модуль " + section name + this.
inline constexpr std::string_view kModuleWithoutIdBegin = "модуль ";
inline constexpr std::string_view kModuleWithoutIdEnd =
    " не имет id,\nвозможны ошибки при построении конфигурации";
// File name and line number.
inline constexpr std::string_view kFileError = "Ошибка в файле %s\nстрока %d";
// A description the scanner's buffer could not hold.
inline constexpr std::string_view kScannerFailed = "Ошибка чтения файла описания %s";

}  // namespace kelm::cfgstudio::description::messages
