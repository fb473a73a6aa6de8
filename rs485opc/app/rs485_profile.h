#pragma once
// rs485opc's identifiers and frame rules.
#include "opcframe/frame/server_profile.h"

namespace kelm::rs485 {

const opcframe::ServerProfile& rs485Profile();

}  // namespace kelm::rs485
