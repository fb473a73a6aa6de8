#pragma once
// rs485opc's configuration in the registry, under
// HKEY_CURRENT_USER\Software\Kelm\rs485opc: section "global" and sections
// "Line0" .. "Line31", every value a DWORD.
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "rs485opc/config/driver_config.h"

namespace kelm::rs485 {

inline constexpr const char* kSettingsKey = "Software\\Kelm\\rs485opc";

// Reads every line and slot; missing values take their defaults, so an empty
// hive gives 32 unused lines with empty slots. Fails only when the hive
// itself cannot be read (a missing key is not a failure).
// Values outside their ranges are replaced; `notes`, when given, receives
// one line for each.
registry::Status loadFromRegistry(_DriverCfg& cfg, std::vector<std::string>* notes = nullptr);

// Writes the whole configuration in one transaction: either all of it
// reaches the registry or none of it does. "UseOldMode" is never written.
registry::Status saveToRegistry(const _DriverCfg& cfg);

}  // namespace kelm::rs485
