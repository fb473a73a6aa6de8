#pragma once
// The ".oxw" configuration file: a UTF-8 XML document, root "OPC_CONF",
// every field an element holding its decimal value, in a fixed order, each
// tag on its own line, all 32 lines and all 128 slots written.
#include <string>
#include <string_view>
#include <vector>

#include "rs485opc/config/driver_config.h"

namespace kelm::rs485 {

// The messages shown when a file cannot be written or read.
inline constexpr const char* kExportFailedText = "Невозможно выгрузить конфигурацию.";
inline constexpr const char* kImportFailedText =
    "Невозможно загрузить конфигурацию, вероятно, ошибочный формат файла";

// Export file dialog.
inline constexpr const char* kOxwDefaultName = "default.oxw";
inline constexpr const char* kOxwFilter = "KELM OPC UX5 config file (*.oxw)";
inline constexpr const char* kOxwExtension = "oxw";

std::string exportOxw(const _DriverCfg& cfg);

// Parses a document into `cfg`. On failure `cfg` is untouched and `reason`
// says why ("Msxml can't load xml file", "Incorrect type of xml documet",
// "Can't parse to int: <text>", "Can't parse to ulong: <text>"). The file
// does not carry the data-bits setting: each line keeps the one it had.
// Values outside their ranges are replaced; `notes`, when given, receives
// one line for each.
bool importOxw(std::string_view document, _DriverCfg& cfg, std::string& reason,
               std::vector<std::string>* notes = nullptr);

// File operations. Writing goes to a temporary file that replaces the
// target only once complete, so a failed export never damages an existing
// file. Both give false with a reason on failure.
bool exportOxwFile(const std::string& path, const _DriverCfg& cfg, std::string& reason);
bool importOxwFile(const std::string& path, _DriverCfg& cfg, std::string& reason,
                   std::vector<std::string>* notes = nullptr);

// Appends ".oxw" when the chosen name does not contain it.
std::string withOxwExtension(const std::string& path);

}  // namespace kelm::rs485
