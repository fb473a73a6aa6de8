#pragma once
// The configuration program: the window over the stored configuration, with
// the COM ports that open for exclusive use; it saves to the registry when
// the user says so on exit.
#include <functional>
#include <string>

#include "platform/ui/prompt.h"
#include "rs485opc/config/driver_config.h"

namespace kelm::rs485 {

// Runs the window until it closes; the program's exit code. When
// `quitRequested` turns true (a termination signal) the window closes
// without saving.
int runConfigurationWindow(const _DriverCfg& cfg, ui::Prompt& prompt, const std::string& version,
                           std::function<bool()> quitRequested = {});

}  // namespace kelm::rs485
