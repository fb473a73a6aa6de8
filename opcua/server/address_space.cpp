#include "opcua/server/address_space.h"

#include "opcua/encoding/binary.h"

namespace kelm::opcua {

namespace {

NodeId ns0(std::uint32_t id) {
  return NodeId::num(0, id);
}

struct TypeEntry {
  std::uint32_t id;
  std::uint32_t supertype;  // 0 for a root
  const char* name;
  bool isAbstract;
  const char* inverseName;  // reference types only
};

// Reference types with their hierarchy.
constexpr TypeEntry kReferenceTypes[] = {
    {id::References, 0, "References", true, ""},
    {id::NonHierarchicalReferences, id::References, "NonHierarchicalReferences", true, ""},
    {id::HierarchicalReferences, id::References, "HierarchicalReferences", true, ""},
    {id::HasChild, id::HierarchicalReferences, "HasChild", true, ""},
    {id::Organizes, id::HierarchicalReferences, "Organizes", false, "OrganizedBy"},
    {id::HasEventSource, id::HierarchicalReferences, "HasEventSource", false, "EventSourceOf"},
    {id::HasNotifier, id::HasEventSource, "HasNotifier", false, "NotifierOf"},
    {id::Aggregates, id::HasChild, "Aggregates", true, ""},
    {id::HasSubtype, id::HasChild, "HasSubtype", false, "SubtypeOf"},
    {id::HasProperty, id::Aggregates, "HasProperty", false, "PropertyOf"},
    {id::HasComponent, id::Aggregates, "HasComponent", false, "ComponentOf"},
    {id::HasOrderedComponent, id::HasComponent, "HasOrderedComponent", false, "OrderedComponentOf"},
    {id::HasModellingRule, id::NonHierarchicalReferences, "HasModellingRule", false,
     "ModellingRuleOf"},
    {id::HasEncoding, id::NonHierarchicalReferences, "HasEncoding", false, "EncodingOf"},
    {id::HasDescription, id::NonHierarchicalReferences, "HasDescription", false, "DescriptionOf"},
    {id::HasTypeDefinition, id::NonHierarchicalReferences, "HasTypeDefinition", false,
     "TypeDefinitionOf"},
    {id::GeneratesEvent, id::NonHierarchicalReferences, "GeneratesEvent", false, "GeneratedBy"},
};

constexpr TypeEntry kDataTypes[] = {
    {id::BaseDataType, 0, "BaseDataType", true, ""},
    {1, id::BaseDataType, "Boolean", false, ""},
    {id::Number, id::BaseDataType, "Number", true, ""},
    {id::Integer, id::Number, "Integer", true, ""},
    {id::UInteger, id::Number, "UInteger", true, ""},
    {2, id::Integer, "SByte", false, ""},
    {3, id::UInteger, "Byte", false, ""},
    {4, id::Integer, "Int16", false, ""},
    {5, id::UInteger, "UInt16", false, ""},
    {6, id::Integer, "Int32", false, ""},
    {7, id::UInteger, "UInt32", false, ""},
    {8, id::Integer, "Int64", false, ""},
    {9, id::UInteger, "UInt64", false, ""},
    {10, id::Number, "Float", false, ""},
    {11, id::Number, "Double", false, ""},
    {12, id::BaseDataType, "String", false, ""},
    {13, id::BaseDataType, "DateTime", false, ""},
    {14, id::BaseDataType, "Guid", false, ""},
    {15, id::BaseDataType, "ByteString", false, ""},
    {16, id::BaseDataType, "XmlElement", false, ""},
    {17, id::BaseDataType, "NodeId", false, ""},
    {18, id::BaseDataType, "ExpandedNodeId", false, ""},
    {19, id::BaseDataType, "StatusCode", false, ""},
    {20, id::BaseDataType, "QualifiedName", false, ""},
    {21, id::BaseDataType, "LocalizedText", false, ""},
    {id::Structure, id::BaseDataType, "Structure", true, ""},
    {23, id::BaseDataType, "DataValue", false, ""},
    {25, id::BaseDataType, "DiagnosticInfo", false, ""},
    {id::Enumeration, id::BaseDataType, "Enumeration", true, ""},
    {id::Duration, 11, "Duration", false, ""},
    {id::UtcTime, 13, "UtcTime", false, ""},
    {id::LocaleId, 12, "LocaleId", false, ""},
    {id::BuildInfoType_DataType, id::Structure, "BuildInfo", false, ""},
    {id::ServerStatusDataType, id::Structure, "ServerStatusDataType", false, ""},
    {id::RedundancySupportType, id::Enumeration, "RedundancySupport", false, ""},
    {id::ServerState, id::Enumeration, "ServerState", false, ""},
};

constexpr TypeEntry kObjectTypes[] = {
    {id::BaseObjectType, 0, "BaseObjectType", false, ""},
    {id::FolderType, id::BaseObjectType, "FolderType", false, ""},
    {id::ServerType, id::BaseObjectType, "ServerType", false, ""},
    {id::ServerCapabilitiesType, id::BaseObjectType, "ServerCapabilitiesType", false, ""},
    {id::ModellingRuleType, id::BaseObjectType, "ModellingRuleType", false, ""},
};

constexpr TypeEntry kVariableTypes[] = {
    {id::BaseVariableType, 0, "BaseVariableType", true, ""},
    {id::BaseDataVariableType, id::BaseVariableType, "BaseDataVariableType", false, ""},
    {id::PropertyType, id::BaseVariableType, "PropertyType", false, ""},
    {id::ServerStatusType, id::BaseDataVariableType, "ServerStatusType", false, ""},
    {id::BuildInfoType, id::BaseDataVariableType, "BuildInfoType", false, ""},
    {id::DataItemType, id::BaseDataVariableType, "DataItemType", false, ""},
    {id::AnalogItemType, id::DataItemType, "AnalogItemType", false, ""},
};

}  // namespace

AddressSpace::AddressSpace(const ServerIdentity& identity, const OperationLimits& limits,
                           DateTime startTime)
    : identity_(identity), startTime_(startTime) {
  namespaces_ = {"http://opcfoundation.org/UA/", identity_.itemNamespaceUri};
  build(limits);
}

const Node* AddressSpace::find(const NodeId& nodeId) const {
  auto it = nodes_.find(nodeId);
  return it == nodes_.end() ? nullptr : &it->second;
}

bool AddressSpace::isSubtype(std::uint32_t type, std::uint32_t base) const {
  for (int guard = 0; guard < 16 && type != 0; ++guard) {
    if (type == base) return true;
    auto it = supertype_.find(type);
    if (it == supertype_.end()) return false;
    type = it->second;
  }
  return false;
}

Node& AddressSpace::add(Node node) {
  NodeId key = node.id;
  if (node.displayName.empty()) node.displayName = node.browseName.name;
  return nodes_.insert_or_assign(key, std::move(node)).first->second;
}

void AddressSpace::addReference(const NodeId& source, std::uint32_t type, const NodeId& target) {
  nodes_[source].references.push_back({type, true, target});
  auto it = nodes_.find(target);
  if (it != nodes_.end()) it->second.references.push_back({type, false, source});
}

ExtensionObject AddressSpace::buildInfo() const {
  Writer w;
  w.string(identity_.productUri);
  w.string(identity_.manufacturer);
  w.string(identity_.applicationName);
  w.string(identity_.softwareVersion);
  w.string(identity_.buildNumber);
  w.dateTime(startTime_);
  return {ns0(id::BuildInfoEncoding), 1, std::move(w.bytes())};
}

bool AddressSpace::dynamicValue(const NodeId& nodeId, DateTime now, Variant& out) const {
  if (nodeId.ns != 0 || nodeId.kind != NodeId::Kind::Numeric) return false;
  switch (nodeId.numeric) {
    case id::ServerStatus_CurrentTime:
      out = Variant::dateTime(now);
      return true;
    case id::ServerStatus_BuildInfo:
      out = Variant::extension(buildInfo());
      return true;
    case id::ServerStatus: {
      Writer w;
      w.dateTime(startTime_);
      w.dateTime(now);
      w.i32(0);  // Running
      w.raw(buildInfo().body);
      w.u32(0);  // seconds till shutdown
      w.localizedText({});
      out = Variant::extension({ns0(id::ServerStatusEncoding), 1, std::move(w.bytes())});
      return true;
    }
    default:
      return false;
  }
}

void AddressSpace::build(const OperationLimits& limits) {
  auto object = [&](std::uint32_t nodeId, const char* name, std::uint32_t typeDef) -> Node& {
    Node n;
    n.id = ns0(nodeId);
    n.nodeClass = NodeClass::Object;
    n.browseName = {0, name};
    n.typeDefinition = typeDef;
    Node& added = add(std::move(n));
    added.references.push_back({id::HasTypeDefinition, true, ns0(typeDef)});
    return added;
  };
  auto variable = [&](std::uint32_t parent, std::uint32_t refType, std::uint32_t nodeId,
                      const char* name, Variant value, std::uint32_t dataType,
                      std::int32_t valueRank = -1) {
    Node n;
    n.id = ns0(nodeId);
    n.nodeClass = NodeClass::Variable;
    n.browseName = {0, name};
    n.typeDefinition = refType == id::HasProperty ? id::PropertyType : id::BaseDataVariableType;
    n.value = std::move(value);
    n.dataType = ns0(dataType);
    n.valueRank = valueRank;
    n.references.push_back({id::HasTypeDefinition, true, ns0(n.typeDefinition)});
    add(std::move(n));
    addReference(ns0(parent), refType, ns0(nodeId));
  };
  auto types = [&](const auto& table, NodeClass cls, std::uint32_t folder) {
    for (const auto& t : table) {
      Node n;
      n.id = ns0(t.id);
      n.nodeClass = cls;
      n.browseName = {0, t.name};
      n.isAbstract = t.isAbstract;
      n.inverseName = t.inverseName;
      add(std::move(n));
      if (t.supertype != 0) {
        supertype_[t.id] = t.supertype;
        addReference(ns0(t.supertype), id::HasSubtype, ns0(t.id));
      } else {
        addReference(ns0(folder), id::Organizes, ns0(t.id));
      }
    }
  };

  // Folders first so the type tables can hang under them.
  object(id::RootFolder, "Root", id::FolderType);
  struct Folder {
    std::uint32_t parent, nodeId;
    const char* name;
  };
  constexpr Folder kFolders[] = {
      {id::RootFolder, id::ObjectsFolder, "Objects"},
      {id::RootFolder, id::TypesFolder, "Types"},
      {id::RootFolder, id::ViewsFolder, "Views"},
      {id::TypesFolder, id::ObjectTypesFolder, "ObjectTypes"},
      {id::TypesFolder, id::VariableTypesFolder, "VariableTypes"},
      {id::TypesFolder, id::DataTypesFolder, "DataTypes"},
      {id::TypesFolder, id::ReferenceTypesFolder, "ReferenceTypes"},
  };
  for (const auto& f : kFolders) {
    object(f.nodeId, f.name, id::FolderType);
    addReference(ns0(f.parent), id::Organizes, ns0(f.nodeId));
  }
  types(kReferenceTypes, NodeClass::ReferenceType, id::ReferenceTypesFolder);
  types(kDataTypes, NodeClass::DataType, id::DataTypesFolder);
  types(kObjectTypes, NodeClass::ObjectType, id::ObjectTypesFolder);
  types(kVariableTypes, NodeClass::VariableType, id::VariableTypesFolder);
  // The Server object.
  object(id::Server, "Server", id::ServerType);
  addReference(ns0(id::ObjectsFolder), id::Organizes, ns0(id::Server));
  variable(id::Server, id::HasProperty, id::ServerArray, "ServerArray",
           Variant::stringArray({identity_.applicationUri}), 12, 1);
  variable(id::Server, id::HasProperty, id::NamespaceArray, "NamespaceArray",
           Variant::stringArray(namespaces_), 12, 1);
  variable(id::Server, id::HasComponent, id::ServerStatus, "ServerStatus", {},
           id::ServerStatusDataType);
  nodes_[ns0(id::ServerStatus)].typeDefinition = id::ServerStatusType;
  variable(id::Server, id::HasProperty, id::ServiceLevel, "ServiceLevel", Variant::byte(255), 3);
  variable(id::Server, id::HasProperty, id::Auditing, "Auditing", Variant::boolean(false), 1);

  variable(id::ServerStatus, id::HasComponent, id::ServerStatus_StartTime, "StartTime",
           Variant::dateTime(startTime_), id::UtcTime);
  variable(id::ServerStatus, id::HasComponent, id::ServerStatus_CurrentTime, "CurrentTime", {},
           id::UtcTime);
  variable(id::ServerStatus, id::HasComponent, id::ServerStatus_State, "State", Variant::int32(0),
           id::ServerState);
  variable(id::ServerStatus, id::HasComponent, id::ServerStatus_BuildInfo, "BuildInfo", {},
           id::BuildInfoType_DataType);
  variable(id::ServerStatus, id::HasComponent, id::SecondsTillShutdown, "SecondsTillShutdown",
           Variant::uint32(0), 7);
  variable(id::ServerStatus, id::HasComponent, id::ShutdownReason, "ShutdownReason",
           Variant::localizedText({}), 21);
  variable(id::ServerStatus_BuildInfo, id::HasComponent, id::BuildInfo_ProductUri, "ProductUri",
           Variant::string(identity_.productUri), 12);
  variable(id::ServerStatus_BuildInfo, id::HasComponent, id::BuildInfo_ManufacturerName,
           "ManufacturerName", Variant::string(identity_.manufacturer), 12);
  variable(id::ServerStatus_BuildInfo, id::HasComponent, id::BuildInfo_ProductName, "ProductName",
           Variant::string(identity_.applicationName), 12);
  variable(id::ServerStatus_BuildInfo, id::HasComponent, id::BuildInfo_SoftwareVersion,
           "SoftwareVersion", Variant::string(identity_.softwareVersion), 12);
  variable(id::ServerStatus_BuildInfo, id::HasComponent, id::BuildInfo_BuildNumber, "BuildNumber",
           Variant::string(identity_.buildNumber), 12);
  variable(id::ServerStatus_BuildInfo, id::HasComponent, id::BuildInfo_BuildDate, "BuildDate",
           Variant::dateTime(startTime_), id::UtcTime);

  object(id::ServerCapabilities, "ServerCapabilities", id::ServerCapabilitiesType);
  addReference(ns0(id::Server), id::HasComponent, ns0(id::ServerCapabilities));
  variable(id::ServerCapabilities, id::HasProperty, id::ServerProfileArray, "ServerProfileArray",
           Variant::stringArray({"http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice"}),
           12, 1);
  variable(id::ServerCapabilities, id::HasProperty, id::LocaleIdArray, "LocaleIdArray",
           Variant::stringArray({"en"}), id::LocaleId, 1);
  variable(id::ServerCapabilities, id::HasProperty, id::MinSupportedSampleRate,
           "MinSupportedSampleRate", Variant::dbl(50.0), id::Duration);
  variable(id::ServerCapabilities, id::HasProperty, id::MaxBrowseContinuationPoints,
           "MaxBrowseContinuationPoints", Variant::uint16(limits.maxBrowseContinuationPoints), 5);
  variable(id::ServerCapabilities, id::HasProperty, id::MaxArrayLength, "MaxArrayLength",
           Variant::uint32(limits.maxArrayLength), 7);
  variable(id::ServerCapabilities, id::HasProperty, id::MaxStringLength, "MaxStringLength",
           Variant::uint32(65535), 7);
  object(id::OperationLimits, "OperationLimits", id::FolderType);
  addReference(ns0(id::ServerCapabilities), id::HasComponent, ns0(id::OperationLimits));
  struct Limit {
    std::uint32_t nodeId;
    const char* name;
    std::uint32_t value;
  };
  const Limit kLimits[] = {
      {id::MaxNodesPerRead, "MaxNodesPerRead", limits.maxNodesPerRead},
      {id::MaxNodesPerWrite, "MaxNodesPerWrite", limits.maxNodesPerWrite},
      {id::MaxNodesPerMethodCall, "MaxNodesPerMethodCall", 0},
      {id::MaxNodesPerBrowse, "MaxNodesPerBrowse", limits.maxNodesPerBrowse},
      {id::MaxNodesPerRegisterNodes, "MaxNodesPerRegisterNodes", limits.maxNodesPerRegisterNodes},
      {id::MaxNodesPerTranslate, "MaxNodesPerTranslateBrowsePathsToNodeIds",
       limits.maxNodesPerTranslate},
      {id::MaxMonitoredItemsPerCall, "MaxMonitoredItemsPerCall", limits.maxMonitoredItemsPerCall},
  };
  for (const auto& l : kLimits)
    variable(id::OperationLimits, id::HasProperty, l.nodeId, l.name, Variant::uint32(l.value), 7);
  object(id::ModellingRules, "ModellingRules", id::FolderType);
  addReference(ns0(id::ServerCapabilities), id::HasComponent, ns0(id::ModellingRules));
  object(id::AggregateFunctions, "AggregateFunctions", id::FolderType);
  addReference(ns0(id::ServerCapabilities), id::HasComponent, ns0(id::AggregateFunctions));
  object(id::ModellingRuleMandatory, "Mandatory", id::ModellingRuleType);
  addReference(ns0(id::ModellingRules), id::Organizes, ns0(id::ModellingRuleMandatory));
  object(id::ModellingRuleOptional, "Optional", id::ModellingRuleType);
  addReference(ns0(id::ModellingRules), id::Organizes, ns0(id::ModellingRuleOptional));

  object(id::ServerDiagnostics, "ServerDiagnostics", id::BaseObjectType);
  addReference(ns0(id::Server), id::HasComponent, ns0(id::ServerDiagnostics));
  variable(id::ServerDiagnostics, id::HasProperty, id::EnabledFlag, "EnabledFlag",
           Variant::boolean(false), 1);
  object(id::VendorServerInfo, "VendorServerInfo", id::BaseObjectType);
  addReference(ns0(id::Server), id::HasComponent, ns0(id::VendorServerInfo));
  object(id::ServerRedundancy, "ServerRedundancy", id::BaseObjectType);
  addReference(ns0(id::Server), id::HasComponent, ns0(id::ServerRedundancy));
  variable(id::ServerRedundancy, id::HasProperty, id::RedundancySupport, "RedundancySupport",
           Variant::int32(0), id::RedundancySupportType);
}

}  // namespace kelm::opcua
