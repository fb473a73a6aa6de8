#pragma once
// Before the configuration window opens: each port marked used that cannot
// be opened now is offered for exclusion, and without any port to
// configure the program ends with a message.
#include "platform/ui/prompt.h"
#include "rs232opc/ui/config_model.h"

namespace kelm::rs232 {

// false when there is no port to show (the user has been told).
bool checkPortsBeforeWindow(ConfigModel& model, ui::Prompt& prompt);

}  // namespace kelm::rs232
