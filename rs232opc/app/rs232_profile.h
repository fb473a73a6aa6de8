#pragma once
// rs232opc's identifiers and frame rules.
#include "opcframe/frame/server_profile.h"

namespace kelm::rs232 {

const opcframe::ServerProfile& rs232Profile();

}  // namespace kelm::rs232
