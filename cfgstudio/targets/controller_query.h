#pragma once
// Asks a connected controller who it is: its type code, then "PLCInfo".
#include "cfgstudio/targets/target_files.h"
#include "servicelink/cfg_service_channel.h"

namespace kelm::cfgstudio::targets {

// Empty on success with `identity` filled; otherwise the channel's error
// number.
servicelink::CfgResult identifyController(servicelink::CfgServiceChannel& channel,
                                          ControllerIdentity& identity);

}  // namespace kelm::cfgstudio::targets
