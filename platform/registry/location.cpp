#include "platform/registry/location.h"

namespace kelm::registry {

std::optional<std::string> regLocationPath(std::string_view location) {
  if (!location.starts_with(kRegLocationPrefix)) return std::nullopt;
  return std::string(location.substr(kRegLocationPrefix.size()));
}

}  // namespace kelm::registry
