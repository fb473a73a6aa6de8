/*
 * Names the namespace-0 numeric identifiers that the codec and the services pass around as plain
 * uint32 values, and defines the NodeClass and AttributeId enumerations. The message encoding ids
 * become the NodeId written before each body: writeTypeId wraps one as NodeId::num(0, id), and
 * serviceFault in headers.cpp starts with ServiceFault. The structure ids name ExtensionObject
 * bodies, and the other ids are the identities of nodes and types. Every value is a compile-time
 * constant with no state behind it, so a wrong number changes what peers see without any compile
 * error.
 */
#pragma once
// Numeric identifiers of namespace 0: the binary encodings of the service
// messages and structures, the standard nodes clients read on connect, the
// reference types, data types and attribute ids.
#include <cstdint>

namespace kelm::opcua::id {

// Binary encoding ids of the messages (the NodeId before each body).
inline constexpr std::uint32_t ServiceFault = 397;
// Within this block each response id is its request id plus three, for example 446 and 449, or 847
// and 850. Swapping the two values of a pair would label a request body as a response.
inline constexpr std::uint32_t OpenSecureChannelRequest = 446;
inline constexpr std::uint32_t OpenSecureChannelResponse = 449;
inline constexpr std::uint32_t CloseSecureChannelRequest = 452;
inline constexpr std::uint32_t CloseSecureChannelResponse = 455;
// The pairs are not in numeric order: FindServers (422) comes after OpenSecureChannel (446), so
// look a value up by name rather than assume the values ascend.
inline constexpr std::uint32_t FindServersRequest = 422;
inline constexpr std::uint32_t FindServersResponse = 425;
inline constexpr std::uint32_t GetEndpointsRequest = 428;
inline constexpr std::uint32_t GetEndpointsResponse = 431;
inline constexpr std::uint32_t CreateSessionRequest = 461;
inline constexpr std::uint32_t CreateSessionResponse = 464;
inline constexpr std::uint32_t ActivateSessionRequest = 467;
inline constexpr std::uint32_t ActivateSessionResponse = 470;
inline constexpr std::uint32_t CloseSessionRequest = 473;
inline constexpr std::uint32_t CloseSessionResponse = 476;
inline constexpr std::uint32_t CancelRequest = 479;
inline constexpr std::uint32_t CancelResponse = 482;
inline constexpr std::uint32_t BrowseRequest = 527;
inline constexpr std::uint32_t BrowseResponse = 530;
inline constexpr std::uint32_t BrowseNextRequest = 533;
inline constexpr std::uint32_t BrowseNextResponse = 536;
inline constexpr std::uint32_t TranslateBrowsePathsRequest = 554;
inline constexpr std::uint32_t TranslateBrowsePathsResponse = 557;
inline constexpr std::uint32_t RegisterNodesRequest = 560;
inline constexpr std::uint32_t RegisterNodesResponse = 563;
inline constexpr std::uint32_t UnregisterNodesRequest = 566;
inline constexpr std::uint32_t UnregisterNodesResponse = 569;
inline constexpr std::uint32_t ReadRequest = 631;
inline constexpr std::uint32_t ReadResponse = 634;
inline constexpr std::uint32_t WriteRequest = 673;
inline constexpr std::uint32_t WriteResponse = 676;
inline constexpr std::uint32_t CreateMonitoredItemsRequest = 751;
inline constexpr std::uint32_t CreateMonitoredItemsResponse = 754;
inline constexpr std::uint32_t ModifyMonitoredItemsRequest = 763;
inline constexpr std::uint32_t ModifyMonitoredItemsResponse = 766;
inline constexpr std::uint32_t SetMonitoringModeRequest = 769;
inline constexpr std::uint32_t SetMonitoringModeResponse = 772;
inline constexpr std::uint32_t DeleteMonitoredItemsRequest = 781;
inline constexpr std::uint32_t DeleteMonitoredItemsResponse = 784;
inline constexpr std::uint32_t CreateSubscriptionRequest = 787;
inline constexpr std::uint32_t CreateSubscriptionResponse = 790;
inline constexpr std::uint32_t ModifySubscriptionRequest = 793;
inline constexpr std::uint32_t ModifySubscriptionResponse = 796;
inline constexpr std::uint32_t SetPublishingModeRequest = 799;
inline constexpr std::uint32_t SetPublishingModeResponse = 802;
inline constexpr std::uint32_t PublishRequest = 826;
inline constexpr std::uint32_t PublishResponse = 829;
inline constexpr std::uint32_t RepublishRequest = 832;
inline constexpr std::uint32_t RepublishResponse = 835;
inline constexpr std::uint32_t DeleteSubscriptionsRequest = 847;
inline constexpr std::uint32_t DeleteSubscriptionsResponse = 850;

// Structure bodies carried in ExtensionObjects.
inline constexpr std::uint32_t AnonymousIdentityToken = 321;
// These values go into ExtensionObject::typeId as NodeId::num(0, id). The ExtensionObject keeps
// its body undecoded, so whoever handles a given id decodes that body itself.
inline constexpr std::uint32_t UserNameIdentityToken = 324;
// BuildInfoEncoding (340) and ServerStatusEncoding (864) are encoding ids. They differ from
// BuildInfoType_DataType (338) and ServerStatusDataType (862) further down, which name the data
// types themselves.
inline constexpr std::uint32_t BuildInfoEncoding = 340;
inline constexpr std::uint32_t DataChangeNotification = 811;
inline constexpr std::uint32_t StatusChangeNotification = 820;
inline constexpr std::uint32_t ServerStatusEncoding = 864;
inline constexpr std::uint32_t DataChangeFilter = 724;

// Folders and standard objects.
inline constexpr std::uint32_t RootFolder = 84;
// The eight folder ids run without gaps from RootFolder 84 to ReferenceTypesFolder 91.
inline constexpr std::uint32_t ObjectsFolder = 85;
inline constexpr std::uint32_t TypesFolder = 86;
inline constexpr std::uint32_t ViewsFolder = 87;
inline constexpr std::uint32_t ObjectTypesFolder = 88;
inline constexpr std::uint32_t VariableTypesFolder = 89;
inline constexpr std::uint32_t DataTypesFolder = 90;
inline constexpr std::uint32_t ReferenceTypesFolder = 91;

inline constexpr std::uint32_t Server = 2253;
inline constexpr std::uint32_t ServerArray = 2254;
inline constexpr std::uint32_t NamespaceArray = 2255;
// Each part of the server status has its own id besides the whole at 2256: StartTime through
// BuildInfo take 2257 to 2260, and the BuildInfo fields take 2261 to 2266.
inline constexpr std::uint32_t ServerStatus = 2256;
inline constexpr std::uint32_t ServerStatus_StartTime = 2257;
inline constexpr std::uint32_t ServerStatus_CurrentTime = 2258;
inline constexpr std::uint32_t ServerStatus_State = 2259;
inline constexpr std::uint32_t ServerStatus_BuildInfo = 2260;
inline constexpr std::uint32_t BuildInfo_ProductName = 2261;
inline constexpr std::uint32_t BuildInfo_ProductUri = 2262;
inline constexpr std::uint32_t BuildInfo_ManufacturerName = 2263;
inline constexpr std::uint32_t BuildInfo_SoftwareVersion = 2264;
inline constexpr std::uint32_t BuildInfo_BuildNumber = 2265;
inline constexpr std::uint32_t BuildInfo_BuildDate = 2266;
inline constexpr std::uint32_t ServiceLevel = 2267;
inline constexpr std::uint32_t ServerCapabilities = 2268;
inline constexpr std::uint32_t ServerProfileArray = 2269;
inline constexpr std::uint32_t LocaleIdArray = 2271;
inline constexpr std::uint32_t MinSupportedSampleRate = 2272;
inline constexpr std::uint32_t ServerDiagnostics = 2274;
inline constexpr std::uint32_t EnabledFlag = 2294;
inline constexpr std::uint32_t VendorServerInfo = 2295;
inline constexpr std::uint32_t ServerRedundancy = 2296;
inline constexpr std::uint32_t MaxBrowseContinuationPoints = 2735;
inline constexpr std::uint32_t SecondsTillShutdown = 2992;
inline constexpr std::uint32_t ShutdownReason = 2993;
inline constexpr std::uint32_t Auditing = 2994;
inline constexpr std::uint32_t ModellingRules = 2996;
inline constexpr std::uint32_t AggregateFunctions = 2997;
inline constexpr std::uint32_t RedundancySupport = 3709;
inline constexpr std::uint32_t MaxArrayLength = 11702;
inline constexpr std::uint32_t MaxStringLength = 11703;
inline constexpr std::uint32_t OperationLimits = 11704;
// The OperationLimits children are not consecutive: 11706, 11708 and 11713 are skipped between
// MaxNodesPerRead and MaxMonitoredItemsPerCall. A child's id therefore cannot be computed as an
// offset from OperationLimits 11704.
inline constexpr std::uint32_t MaxNodesPerRead = 11705;
inline constexpr std::uint32_t MaxNodesPerWrite = 11707;
inline constexpr std::uint32_t MaxNodesPerMethodCall = 11709;
inline constexpr std::uint32_t MaxNodesPerBrowse = 11710;
inline constexpr std::uint32_t MaxNodesPerRegisterNodes = 11711;
inline constexpr std::uint32_t MaxNodesPerTranslate = 11712;
inline constexpr std::uint32_t MaxMonitoredItemsPerCall = 11714;

// Reference types.
inline constexpr std::uint32_t References = 31;
// Reference type ids are Numeric NodeIds in namespace 0, so a comparison needs NodeId::num(0,
// id::Organizes). NodeId's operator== compares ns, kind, numeric and text, so a String NodeId
// never equals it, even with the same namespace.
inline constexpr std::uint32_t NonHierarchicalReferences = 32;
inline constexpr std::uint32_t HierarchicalReferences = 33;
inline constexpr std::uint32_t HasChild = 34;
inline constexpr std::uint32_t Organizes = 35;
inline constexpr std::uint32_t HasEventSource = 36;
inline constexpr std::uint32_t HasModellingRule = 37;
inline constexpr std::uint32_t HasEncoding = 38;
inline constexpr std::uint32_t HasDescription = 39;
inline constexpr std::uint32_t HasTypeDefinition = 40;
inline constexpr std::uint32_t GeneratesEvent = 41;
inline constexpr std::uint32_t Aggregates = 44;
inline constexpr std::uint32_t HasSubtype = 45;
inline constexpr std::uint32_t HasProperty = 46;
inline constexpr std::uint32_t HasComponent = 47;
inline constexpr std::uint32_t HasNotifier = 48;
inline constexpr std::uint32_t HasOrderedComponent = 49;

// Object, variable and data types.
inline constexpr std::uint32_t BaseObjectType = 58;
inline constexpr std::uint32_t FolderType = 61;
inline constexpr std::uint32_t BaseVariableType = 62;
inline constexpr std::uint32_t BaseDataVariableType = 63;
inline constexpr std::uint32_t PropertyType = 68;
inline constexpr std::uint32_t ModellingRuleType = 77;
inline constexpr std::uint32_t ModellingRuleMandatory = 78;
inline constexpr std::uint32_t ModellingRuleOptional = 80;
inline constexpr std::uint32_t ServerType = 2004;
inline constexpr std::uint32_t ServerCapabilitiesType = 2013;
inline constexpr std::uint32_t ServerStatusType = 2138;
inline constexpr std::uint32_t BuildInfoType = 3051;
// This block is not sorted: DataItemType 2365 and AnalogItemType 2368 come after BuildInfoType
// 3051.
inline constexpr std::uint32_t DataItemType = 2365;
inline constexpr std::uint32_t AnalogItemType = 2368;

// These are the ids of DataType nodes, not the BuiltinType tags of types.h, which run from 0 to
// 25. For example, id 22 here is Structure while BuiltinType 22 is ExtensionObject, so the two
// numberings must not be mixed.
inline constexpr std::uint32_t BaseDataType = 24;
inline constexpr std::uint32_t Structure = 22;
inline constexpr std::uint32_t Number = 26;
inline constexpr std::uint32_t Integer = 27;
inline constexpr std::uint32_t UInteger = 28;
inline constexpr std::uint32_t Enumeration = 29;
inline constexpr std::uint32_t Duration = 290;
inline constexpr std::uint32_t UtcTime = 294;
inline constexpr std::uint32_t LocaleId = 295;
// Three distinct ids carry BuildInfo in their names: 338 here, BuildInfoType 3051 in the block
// above, and BuildInfoEncoding 340 among the structure bodies. None of them can stand in for
// another.
inline constexpr std::uint32_t BuildInfoType_DataType = 338;
inline constexpr std::uint32_t RedundancySupportType = 851;
inline constexpr std::uint32_t ServerState = 852;
inline constexpr std::uint32_t ServerStatusDataType = 862;

}  // namespace kelm::opcua::id

namespace kelm::opcua {

// Every enumerator except Unspecified is a distinct single bit, from 1 up to 128. A set of classes
// therefore fits in one integer mask once cast to int32, for example Object|Variable = 3. The
// int32 underlying type matches the Int32 that enumerations use on the wire.
enum class NodeClass : std::int32_t {
  Unspecified = 0,
  Object = 1,
  Variable = 2,
  Method = 4,
  ObjectType = 8,
  VariableType = 16,
  ReferenceType = 32,
  DataType = 64,
  View = 128,
};

// Attribute ids run without gaps from NodeId 1 to AccessLevelEx 27, so a received uint32 names an
// enumerator exactly when it lies between 1 and 27. A static_cast to AttributeId also accepts 0
// and values above 27 without complaint.
enum class AttributeId : std::uint32_t {
  NodeId = 1,
  NodeClass = 2,
  BrowseName = 3,
  DisplayName = 4,
  Description = 5,
  WriteMask = 6,
  UserWriteMask = 7,
  IsAbstract = 8,
  Symmetric = 9,
  InverseName = 10,
  ContainsNoLoops = 11,
  EventNotifier = 12,
  Value = 13,
  DataType = 14,
  ValueRank = 15,
  ArrayDimensions = 16,
  AccessLevel = 17,
  UserAccessLevel = 18,
  MinimumSamplingInterval = 19,
  Historizing = 20,
  Executable = 21,
  UserExecutable = 22,
  DataTypeDefinition = 23,
  RolePermissions = 24,
  UserRolePermissions = 25,
  AccessRestrictions = 26,
  AccessLevelEx = 27,
};

}  // namespace kelm::opcua
