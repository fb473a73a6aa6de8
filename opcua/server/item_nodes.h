#pragma once
// Namespace-1 nodes made from the toolkit's item space: a string NodeId per
// item ID and per "/" level; the levels are folders, the items variables.
#include <string>
#include <string_view>

#include "opcframe/toolkit/client.h"
#include "opcua/encoding/types.h"

namespace kelm::opcua {

inline constexpr std::uint16_t kItemNamespace = 1;

// The item ID or branch path a node names, or nothing for other nodes.
inline bool itemPathOf(const NodeId& nodeId, std::string_view& path) {
  if (nodeId.ns != kItemNamespace || nodeId.kind != NodeId::Kind::String) return false;
  path = nodeId.text;
  return true;
}

// The last level of a path: the browse and display name.
inline std::string_view lastLevel(std::string_view path, char separator) {
  auto at = path.rfind(separator);
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// True when `path` is a branch (folder) of the item tree.
inline bool isBranch(const opc::Client& client, std::string_view path) {
  return client.isBranch(path);
}

}  // namespace kelm::opcua
