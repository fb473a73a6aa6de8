/*
 * Turns "reg::" storage locations into key paths under the current user's hive, and opens the key
 * at such a path with an optional sub-path.
 */
#include "platform/registry/location.h"

namespace kelm::registry {

std::optional<std::string> regLocationPath(std::string_view location) {
  if (!location.starts_with(kRegLocationPrefix)) return std::nullopt;
  return std::string(location.substr(kRegLocationPrefix.size()));
}

Status openRegLocation(std::string_view location, std::string_view subPath, Access access,
                       OpenMode mode, RegKey& key) {
  // Closed first, so every early return, the FileNotFound one included, leaves key closed.
  key.close();
  auto path = regLocationPath(location);
  if (!path) return Status::FileNotFound;
  if (!subPath.empty()) {
    path->push_back('\\');
    path->append(subPath);
  }
  return key.open(Hive::CurrentUser, *path, access, mode);
}

}  // namespace kelm::registry
