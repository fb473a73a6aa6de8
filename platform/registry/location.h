#pragma once
// Storage locations of the form "reg::KEY\\PATH": a key path under the
// current user's hive. Any other prefix, or none, is not a registry location.
#include <optional>
#include <string>
#include <string_view>

namespace kelm::registry {

inline constexpr std::string_view kRegLocationPrefix = "reg::";

// The key path of a "reg::" location; nothing for any other location.
std::optional<std::string> regLocationPath(std::string_view location);

}  // namespace kelm::registry
