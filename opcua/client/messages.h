#pragma once
// Client side of the service messages this code base uses: request bodies
// built and response bodies decoded, with no I/O, so the client command and
// the tests share them.
#include <cstdint>
#include <string>
#include <vector>

#include "opcua/encoding/binary.h"
#include "opcua/encoding/headers.h"
#include "opcua/encoding/ids.h"

namespace kelm::opcua::client {

struct ReadValueId {
  NodeId nodeId;
  AttributeId attribute = AttributeId::Value;
};

struct ReferenceDescription {
  NodeId referenceType;
  bool isForward = true;
  NodeId nodeId;
  QualifiedName browseName;
  std::string displayName;
  NodeClass nodeClass = NodeClass::Unspecified;
  NodeId typeDefinition;
};

struct BrowseResult {
  StatusCode status = 0;
  std::string continuationPoint;
  std::vector<ReferenceDescription> references;
};

struct MonitoredItemNotification {
  std::uint32_t clientHandle = 0;
  DataValue value;
};

struct PublishResult {
  std::uint32_t subscriptionId = 0;
  std::uint32_t sequenceNumber = 0;
  bool keepAlive = true;
  bool moreNotifications = false;
  std::vector<MonitoredItemNotification> notifications;
};

// Every builder returns a whole message: encoding id, request header, body.
std::string openSecureChannel(std::uint32_t requestType, std::uint32_t lifetimeMs);
std::string getEndpoints(const RequestHeader& h, const std::string& url);
// maxResponseSize: the largest response the client accepts, 0 for any.
std::string createSession(const RequestHeader& h, const std::string& url, const std::string& name,
                          double timeoutMs, std::uint32_t maxResponseSize = 0);
std::string activateSession(const RequestHeader& h);  // anonymous
std::string activateSession(const RequestHeader& h, const ExtensionObject& identity);
std::string closeSession(const RequestHeader& h);
std::string read(const RequestHeader& h, const std::vector<ReadValueId>& nodes,
                 std::uint32_t timestamps = 2);
std::string write(const RequestHeader& h, const NodeId& nodeId, const Variant& value);
std::string browse(const RequestHeader& h, const NodeId& nodeId, std::uint32_t maxReferences = 0);
std::string browseNext(const RequestHeader& h, const std::string& continuationPoint, bool release);
std::string createSubscription(const RequestHeader& h, double intervalMs);
std::string createMonitoredItems(const RequestHeader& h, std::uint32_t subscriptionId,
                                 const std::vector<NodeId>& nodes, double samplingMs,
                                 std::uint32_t queueSize);
std::string publish(const RequestHeader& h,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& acks);
std::string deleteSubscriptions(const RequestHeader& h, const std::vector<std::uint32_t>& ids);

// Decoding: each reads the encoding id and response header first; the
// result is the service result (a ServiceFault's code, BadDecodingError for
// malformed bytes, BadUnexpectedError for another message type).
StatusCode decodeHeader(Reader& r, std::uint32_t expectedType, ResponseHeader& header);

struct Session {
  NodeId sessionId;
  NodeId authenticationToken;
  double timeoutMs = 0;
  std::string serverNonce;
};
StatusCode decodeCreateSession(std::string_view message, Session& out);
StatusCode decodeSimple(std::string_view message, std::uint32_t expectedType);
StatusCode decodeRead(std::string_view message, std::vector<DataValue>& out);
StatusCode decodeStatusResults(std::string_view message, std::uint32_t expectedType,
                               std::vector<StatusCode>& out);
StatusCode decodeBrowse(std::string_view message, std::uint32_t expectedType,
                        std::vector<BrowseResult>& out);
StatusCode decodeCreateSubscription(std::string_view message, std::uint32_t& subscriptionId,
                                    double& revisedInterval);
struct MonitoredItemResult {
  StatusCode status = 0;
  std::uint32_t id = 0;
};
StatusCode decodeCreateMonitoredItems(std::string_view message,
                                      std::vector<MonitoredItemResult>& out);
StatusCode decodePublish(std::string_view message, PublishResult& out);
StatusCode decodeOpenSecureChannel(std::string_view message, std::uint32_t& channelId,
                                   std::uint32_t& tokenId, std::uint32_t& lifetimeMs);

}  // namespace kelm::opcua::client
