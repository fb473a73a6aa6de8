#pragma once
// What the window's tests share: an empty settings key in the sandbox
// registry, and a port probe that opens only the listed ports.
#include <algorithm>
#include <vector>

#include "rs232opc/ui/config_model.h"

namespace kelm::rs232::testing {

inline void clearRegistry() {
  registry::RegKey root;
  root.open(registry::Hive::CurrentUser, kSettingsKey, registry::Access::Full);
  if (root.isOpen()) root.deleteTree("");
}

inline PortProbe opens(std::vector<int> numbers) {
  return [numbers](int n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
}

}  // namespace kelm::rs232::testing
