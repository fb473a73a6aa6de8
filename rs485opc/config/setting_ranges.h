#pragma once
// The ranges every stored setting must lie in (those the configuration
// window accepts). A value read from the registry or an ".oxw" file outside
// its range is replaced, and a note says which value it was and what is
// used instead, so that a hand-edited setting can neither overflow a count
// nor open a port with nonsense.
#include <string>
#include <vector>

#include "rs485opc/config/driver_config.h"

namespace kelm::rs485 {

enum class SettingNames {
  Registry,  // "Restarts", "DevType3", ...
  Oxw,       // "restart_cnt", "dev_type", ...
};

// Replaces every value outside its range; one note per replaced value.
std::vector<std::string> enforceSettingRanges(_DriverCfg& cfg, SettingNames names);

}  // namespace kelm::rs485
