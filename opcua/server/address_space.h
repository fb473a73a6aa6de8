#pragma once
// The namespace-0 nodes clients read and browse on connect: the folders,
// the Server object with its status, capabilities and operation limits, and
// the reference, object, variable and data types those nodes point at. Built
// once from tables; the toolkit's items (namespace 1) are not stored here
// but resolved per session through its toolkit client (item_nodes.h).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "opcua/encoding/ids.h"
#include "opcua/encoding/types.h"

namespace kelm::opcua {

struct Reference {
  std::uint32_t type = 0;  // a reference type of namespace 0
  bool forward = true;
  NodeId target;
};

struct Node {
  NodeId id;
  NodeClass nodeClass = NodeClass::Object;
  QualifiedName browseName;
  std::string displayName;
  std::vector<Reference> references;
  std::uint32_t typeDefinition = 0;  // objects and variables
  // Variables
  Variant value;
  NodeId dataType;
  std::int32_t valueRank = -1;
  std::uint8_t accessLevel = 1;
  // Types
  bool isAbstract = false;
  bool symmetric = false;
  std::string inverseName;
};

// What the server says about itself in the Server object.
struct ServerIdentity {
  std::string applicationUri = "urn:kelm:opcua";
  std::string productUri = "urn:kelm";
  std::string applicationName = "KELM OPC server";
  std::string manufacturer = "KELM";
  std::string softwareVersion = "0.1.0";
  std::string buildNumber = "1";
  std::string itemNamespaceUri = "urn:kelm:items";
};

struct OperationLimits {
  std::uint32_t maxNodesPerRead = 10000;
  std::uint32_t maxNodesPerWrite = 10000;
  std::uint32_t maxNodesPerBrowse = 10000;
  std::uint32_t maxNodesPerRegisterNodes = 10000;
  std::uint32_t maxNodesPerTranslate = 10000;
  std::uint32_t maxMonitoredItemsPerCall = 10000;
  std::uint16_t maxBrowseContinuationPoints = 10;
  std::uint32_t maxArrayLength = 65535;  // elements of one array value
};

class AddressSpace {
 public:
  AddressSpace(const ServerIdentity& identity, const OperationLimits& limits, DateTime startTime);

  const Node* find(const NodeId& id) const;
  // True when `type` is `base` or one of its subtypes (reference types and
  // data types of namespace 0).
  bool isSubtype(std::uint32_t type, std::uint32_t base) const;
  const std::vector<std::string>& namespaces() const { return namespaces_; }
  DateTime startTime() const { return startTime_; }
  const ServerIdentity& identity() const { return identity_; }

  // Values computed at read time (current time, server status).
  bool dynamicValue(const NodeId& id, DateTime now, Variant& out) const;

  std::size_t size() const { return nodes_.size(); }

 private:
  Node& add(Node node);
  void addReference(const NodeId& source, std::uint32_t type, const NodeId& target);
  void build(const OperationLimits& limits);
  ExtensionObject buildInfo() const;

  ServerIdentity identity_;
  DateTime startTime_;
  std::vector<std::string> namespaces_;
  std::unordered_map<NodeId, Node, NodeIdHash> nodes_;
  std::unordered_map<std::uint32_t, std::uint32_t> supertype_;
};

}  // namespace kelm::opcua
