#pragma once
// mbopc's identifiers and frame rules.
#include "opcframe/frame/server_profile.h"

namespace kelm::mbopc {

const opcframe::ServerProfile& mbopcProfile();

// The program's own settings (OPC UA endpoint, engineer mode) under
// HKEY_CURRENT_USER.
inline constexpr const char* kSettingsKey = "Software\\Kelm\\mbopc";

}  // namespace kelm::mbopc
