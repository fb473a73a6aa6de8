#pragma once
// rs232opc's configuration mode with a display: the Qt application, the
// start checks of the ports and the window. The exit code.
#include <string>

#include "rs232opc/settings/port_settings.h"

namespace kelm::rs232 {

int runConfigurationWindow(int& argc, char** argv, const Settings& settings,
                           const std::string& version);

}  // namespace kelm::rs232
