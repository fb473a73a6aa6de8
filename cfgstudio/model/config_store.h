#pragma once
// The local copies of the controller's files: "DEFAULT.PRG" read into a
// configuration, written back with its "DEFAULT.CHK" beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cfgstudio/model/config_file.h"

namespace kelm::cfgstudio::model {

inline constexpr std::string_view kPrgName = "DEFAULT.PRG";
inline constexpr std::string_view kChkName = "DEFAULT.CHK";
inline constexpr std::string_view kJournalName = "log.txt";

namespace store_texts {
inline constexpr std::string_view kSaveFailed = "Не удалось сохранить конфигурацию.";
inline constexpr std::string_view kNoSignature =
    "В файле конфигурации нет блока CommConf: файл не изменён.";
inline constexpr std::string_view kTruncated =
    "Файл конфигурации обрывается внутри блока CommConf (смещение %zu): файл не изменён.";
inline constexpr std::string_view kCannotRead = "Не удаётся прочитать файл %s.";
}  // namespace store_texts

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Why a configuration could not be loaded, for the user (UTF-8).
std::string describeReadError(const ReadResult& result);

// Writes `bytes` to `path` through a temporary file in the same folder, so
// that a failure leaves the old file whole. False on failure.
bool replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Writes the configuration into `prg` and its check file beside it (named
// "DEFAULT.CHK" in the same folder). False ("Не удалось сохранить
// конфигурацию.") when either cannot be written.
bool saveConfiguration(const ConfigFile& file, const std::filesystem::path& prg);

}  // namespace kelm::cfgstudio::model
