#pragma once
// Storage locations of the form "reg::KEY\\PATH": a key path under the
// current user's hive. Any other prefix, or none, is not a registry location:
// it reads as missing values and takes no writes.
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace kelm::registry {

inline constexpr std::string_view kRegLocationPrefix = "reg::";

// The key path of a "reg::" location; nothing for any other location.
std::optional<std::string> regLocationPath(std::string_view location);

// Opens the key at subPath below a location (subPath may be empty or start
// with a backslash, as in location + "\\configuration"). A location that is
// not "reg::" gives FileNotFound and a closed key.
Status openRegLocation(std::string_view location, std::string_view subPath, Access access,
                       OpenMode mode, RegKey& key);

}  // namespace kelm::registry
