#pragma once
// The configuration tree's working copy in the registry: one key per node
// under HKEY_CURRENT_USER "SOFTWARE\KELM\DAV-OzeDiz\configuration", the
// node's values in it and its children as the subkeys 0, 1, 2, ...
// ("chCnt" of them). A save replaces the whole tree in one transaction.
#include <string>

#include "mbopc/model/node_factory.h"

namespace kelm::mbopc {

inline constexpr const char* kConfigurationRoot = "SOFTWARE\\KELM\\DAV-OzeDiz";
inline constexpr const char* kConfigurationKey = "configuration";

class registry_configuration final : public configuration_store {
 public:
  // `root_path`: the key that holds "configuration".
  explicit registry_configuration(std::string root_path = kConfigurationRoot);

  bool load(config_node& root, const load_context& context) override;
  bool save(const config_node& root) override;

  // Nodes left out while loading, one line each.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::string root_path_;
  std::vector<std::string> problems_;
};

}  // namespace kelm::mbopc
