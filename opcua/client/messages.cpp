/*
 * Builds the binary bodies of client service requests and decodes the matching responses, with no
 * I/O. Each builder starts through start, which writes the encoding id and request header, then
 * appends its fields in wire order and returns the bytes as one string. Each decoder first runs
 * decodeHeader, which checks the encoding id against the expected response or a ServiceFault, and
 * only then reads body fields. Reads continue after a failure and the reader is checked with ok()
 * once at the end, so truncated input yields BadDecodingError. Once the header decodes, output
 * vectors are cleared before filling, so a reused vector holds only the latest results.
 */
#include "opcua/client/messages.h"

#include "opcua/encoding/status.h"
#include "opcua/transport/tcp_frame.h"

namespace kelm::opcua::client {

namespace {

// Writes the prefix every request shares: the encoding id, then the request header.
Writer start(std::uint32_t type, const RequestHeader& h) {
  Writer w;
  writeTypeId(w, type);
  writeRequestHeader(w, h);
  return w;
}

// Reads one reference in wire order. Expanded node ids keep only their node id, and the localized
// display name keeps only its text, so the locale is dropped.
ReferenceDescription readReference(Reader& r) {
  ReferenceDescription d;
  d.referenceType = r.nodeId();
  d.isForward = r.boolean();
  d.nodeId = r.expandedNodeId().id;
  d.browseName = r.qualifiedName();
  d.displayName = r.localizedText().text;
  d.nodeClass = static_cast<NodeClass>(r.i32());
  d.typeDefinition = r.expandedNodeId().id;
  return d;
}

}  // namespace

std::string openSecureChannel(std::uint32_t requestType, std::uint32_t lifetimeMs) {
  // Always sent with an empty request header. The client passes request type 0 and a lifetime of
  // 600000 ms.
  Writer w = start(id::OpenSecureChannelRequest, {});
  w.u32(0);  // protocol version
  w.u32(requestType);
  w.u32(1);  // security mode None
  // Empty client nonce.
  w.nullString();
  w.u32(lifetimeMs);
  return std::move(w.bytes());
}

std::string getEndpoints(const RequestHeader& h, const std::string& url) {
  Writer w = start(id::GetEndpointsRequest, h);
  w.string(url);
  // Two empty arrays: no locale ids and no transport profile filter.
  w.arrayLength(0);
  w.arrayLength(0);
  return std::move(w.bytes());
}

std::string createSession(const RequestHeader& h, const std::string& url, const std::string& name,
                          double timeoutMs, std::uint32_t maxResponseSize) {
  Writer w = start(id::CreateSessionRequest, h);
  // Client application description: application uri, product uri, name and type, then null gateway
  // and discovery profile uris and no discovery urls. The uri strings are fixed.
  w.string("urn:kelm:kelm-opc");
  w.string("urn:kelm");
  w.localizedText({"", "kelm-opc"});
  w.u32(1);  // client
  w.nullString();
  w.nullString();
  w.arrayLength(0);
  w.nullString();  // server uri
  w.string(url);
  w.string(name);
  w.nullString();  // nonce
  w.nullString();  // certificate
  // Requested session timeout, then the largest response accepted.
  w.f64(timeoutMs);
  w.u32(maxResponseSize);
  return std::move(w.bytes());
}

std::string activateSession(const RequestHeader& h) {
  // The anonymous token's body holds only the string "anonymous". It is wrapped in an
  // ExtensionObject typed as the anonymous identity token.
  Writer token;
  token.string("anonymous");
  return activateSession(h, {NodeId::num(0, id::AnonymousIdentityToken), 1, token.bytes()});
}

std::string activateSession(const RequestHeader& h, const ExtensionObject& identity) {
  Writer w = start(id::ActivateSessionRequest, h);
  // Null client signature (algorithm and data), no software certificates and no locale ids. Then
  // come the identity token and a null token signature.
  w.nullString();
  w.nullString();
  w.arrayLength(0);
  w.arrayLength(0);
  w.extensionObject(identity);
  w.nullString();
  w.nullString();
  return std::move(w.bytes());
}

std::string closeSession(const RequestHeader& h) {
  Writer w = start(id::CloseSessionRequest, h);
  // true asks the server to delete the session's subscriptions as it closes.
  w.boolean(true);
  return std::move(w.bytes());
}

std::string read(const RequestHeader& h, const std::vector<ReadValueId>& nodes,
                 std::uint32_t timestamps) {
  Writer w = start(id::ReadRequest, h);
  // maxAge 0, then the timestamps selector. Each node gets its attribute, a null index range and
  // an empty data encoding.
  w.f64(0);
  w.u32(timestamps);
  w.arrayLength(nodes.size());
  for (const auto& n : nodes) {
    w.nodeId(n.nodeId);
    w.u32(static_cast<std::uint32_t>(n.attribute));
    w.nullString();
    w.qualifiedName({});
  }
  return std::move(w.bytes());
}

std::string write(const RequestHeader& h, const NodeId& nodeId, const Variant& value) {
  Writer w = start(id::WriteRequest, h);
  // Writes exactly one node's Value attribute, with a null index range.
  w.arrayLength(1);
  w.nodeId(nodeId);
  w.u32(static_cast<std::uint32_t>(AttributeId::Value));
  w.nullString();
  // Only the value is marked present in the written DataValue.
  DataValue d;
  d.hasValue = true;
  d.value = value;
  w.dataValue(d);
  return std::move(w.bytes());
}

std::string browse(const RequestHeader& h, const NodeId& nodeId, std::uint32_t maxReferences) {
  Writer w = start(id::BrowseRequest, h);
  // A null view id with timestamp 0 and view version 0 browses outside any view. maxReferences 0
  // leaves the per-node count to the server.
  w.nodeId({});
  w.dateTime(0);
  w.u32(0);
  w.u32(maxReferences);
  w.arrayLength(1);
  w.nodeId(nodeId);
  w.u32(0);  // forward
  // Follows HierarchicalReferences and, with includeSubtypes true, its subtypes. The node class
  // mask 0 that follows accepts every node class.
  w.nodeId(NodeId::num(0, id::HierarchicalReferences));
  w.boolean(true);
  w.u32(0);
  w.u32(63);
  return std::move(w.bytes());
}

std::string browseNext(const RequestHeader& h, const std::string& continuationPoint, bool release) {
  Writer w = start(id::BrowseNextRequest, h);
  // release true frees the continuation point on the server instead of fetching the next batch.
  w.boolean(release);
  w.arrayLength(1);
  w.string(continuationPoint);
  return std::move(w.bytes());
}

std::string createSubscription(const RequestHeader& h, double intervalMs) {
  Writer w = start(id::CreateSubscriptionRequest, h);
  // The publishing interval is followed by fixed lifetime and keep-alive counts, no limit on
  // notifications per publish, publishing enabled and priority 0.
  w.f64(intervalMs);
  w.u32(600);
  w.u32(20);
  w.u32(0);
  w.boolean(true);
  w.u8(0);
  return std::move(w.bytes());
}

std::string createMonitoredItems(const RequestHeader& h, std::uint32_t subscriptionId,
                                 const std::vector<NodeId>& nodes, double samplingMs,
                                 std::uint32_t queueSize) {
  Writer w = start(id::CreateMonitoredItemsRequest, h);
  w.u32(subscriptionId);
  w.u32(2);  // both time stamps
  w.arrayLength(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    w.nodeId(nodes[i]);
    w.u32(static_cast<std::uint32_t>(AttributeId::Value));
    w.nullString();
    w.qualifiedName({});
    w.u32(2);  // reporting
    // The client handle is the node's index in nodes, so each notification maps back to a position
    // in the caller's vector.
    w.u32(static_cast<std::uint32_t>(i));
    w.f64(samplingMs);
    // No filter. The caller's queue size applies, and discardOldest true drops the oldest value
    // when the queue is full.
    w.emptyExtensionObject();
    w.u32(queueSize);
    w.boolean(true);
  }
  return std::move(w.bytes());
}

std::string publish(const RequestHeader& h,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& acks) {
  Writer w = start(id::PublishRequest, h);
  // Each pair is (subscription id, sequence number) acknowledging a delivered notification
  // message. An empty vector sends no acknowledgements.
  w.arrayLength(acks.size());
  for (auto [sub, seq] : acks) {
    w.u32(sub);
    w.u32(seq);
  }
  return std::move(w.bytes());
}

std::string deleteSubscriptions(const RequestHeader& h, const std::vector<std::uint32_t>& ids) {
  Writer w = start(id::DeleteSubscriptionsRequest, h);
  w.arrayLength(ids.size());
  for (auto i : ids) w.u32(i);
  return std::move(w.bytes());
}

// The encoding id and whole header are read before either is judged, so a truncated header is
// BadDecodingError first. A ServiceFault whose result is 0 is still returned as Bad, so a fault
// never reads as success. Any other unexpected type is BadUnexpectedError. Otherwise the header's
// serviceResult is returned, and the reader is left at the response body.
StatusCode decodeHeader(Reader& r, std::uint32_t expectedType, ResponseHeader& header) {
  NodeId type = r.nodeId();
  header = readResponseHeader(r);
  if (!r.ok()) return status::BadDecodingError;
  if (type == NodeId::num(0, id::ServiceFault))
    return header.serviceResult == 0 ? status::Bad : header.serviceResult;
  if (type != NodeId::num(0, expectedType)) return status::BadUnexpectedError;
  return header.serviceResult;
}

// For responses whose body the caller does not need, such as ActivateSession; only the header is
// checked.
StatusCode decodeSimple(std::string_view message, std::uint32_t expectedType) {
  Reader r(message);
  ResponseHeader h;
  return decodeHeader(r, expectedType, h);
}

StatusCode decodeOpenSecureChannel(std::string_view message, std::uint32_t& channelId,
                                   std::uint32_t& tokenId, std::uint32_t& lifetimeMs) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, id::OpenSecureChannelResponse, h); s != 0) return s;
  // Skips the server protocol version, and later the token's creation time and the server nonce.
  // Only channel id, token id and revised lifetime are kept.
  r.u32();
  channelId = r.u32();
  tokenId = r.u32();
  r.dateTime();
  lifetimeMs = r.u32();
  r.string();
  return r.ok() ? status::Good : status::BadDecodingError;
}

StatusCode decodeCreateSession(std::string_view message, Session& out) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, id::CreateSessionResponse, h); s != 0) return s;
  // Only the first four body fields are read; the rest of the response stays unread.
  out.sessionId = r.nodeId();
  out.authenticationToken = r.nodeId();
  out.timeoutMs = r.f64();
  out.serverNonce = r.string();
  return r.ok() ? status::Good : status::BadDecodingError;
}

StatusCode decodeRead(std::string_view message, std::vector<DataValue>& out) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, id::ReadResponse, h); s != 0) return s;
  std::size_t n = r.arrayLength(1);
  out.clear();
  out.reserve(n);
  // The loop stops once the reader fails. The result is then BadDecodingError, and out may hold
  // the values read before the failure.
  for (std::size_t i = 0; i < n && r.ok(); ++i) out.push_back(r.dataValue());
  return r.ok() ? status::Good : status::BadDecodingError;
}

StatusCode decodeStatusResults(std::string_view message, std::uint32_t expectedType,
                               std::vector<StatusCode>& out) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, expectedType, h); s != 0) return s;
  std::size_t n = r.arrayLength(4);
  out.clear();
  // One status per request item, in request order; the diagnostics after the array are not read.
  for (std::size_t i = 0; i < n && r.ok(); ++i) out.push_back(r.status32());
  return r.ok() ? status::Good : status::BadDecodingError;
}

StatusCode decodeBrowse(std::string_view message, std::uint32_t expectedType,
                        std::vector<BrowseResult>& out) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, expectedType, h); s != 0) return s;
  std::size_t n = r.arrayLength(12);
  out.clear();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    BrowseResult b;
    // Each node's status and continuation point precede its references. A non-empty continuation
    // point means more references remain for BrowseNext.
    b.status = r.status32();
    b.continuationPoint = r.string();
    std::size_t refs = r.arrayLength(8);
    for (std::size_t k = 0; k < refs && r.ok(); ++k) b.references.push_back(readReference(r));
    out.push_back(std::move(b));
  }
  return r.ok() ? status::Good : status::BadDecodingError;
}

StatusCode decodeCreateSubscription(std::string_view message, std::uint32_t& subscriptionId,
                                    double& revisedInterval) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, id::CreateSubscriptionResponse, h); s != 0) return s;
  subscriptionId = r.u32();
  revisedInterval = r.f64();
  return r.ok() ? status::Good : status::BadDecodingError;
}

StatusCode decodeCreateMonitoredItems(std::string_view message,
                                      std::vector<MonitoredItemResult>& out) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, id::CreateMonitoredItemsResponse, h); s != 0) return s;
  std::size_t n = r.arrayLength(20);
  out.clear();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    MonitoredItemResult m;
    m.status = r.status32();
    // The status and the server's item id are kept. The revised sampling interval, revised queue
    // size and filter result are read only to advance the reader.
    m.id = r.u32();
    r.f64();
    r.u32();
    r.extensionObject();
    out.push_back(m);
  }
  return r.ok() ? status::Good : status::BadDecodingError;
}

StatusCode decodePublish(std::string_view message, PublishResult& out) {
  Reader r(message);
  ResponseHeader h;
  if (StatusCode s = decodeHeader(r, id::PublishResponse, h); s != 0) return s;
  // Reset first, so keepAlive starts true and notifications empty. A response without any
  // DataChangeNotification therefore reads as a keep-alive.
  out = {};
  out.subscriptionId = r.u32();
  std::size_t available = r.arrayLength(4);
  // The available sequence numbers are read and dropped.
  for (std::size_t i = 0; i < available && r.ok(); ++i) r.u32();
  out.moreNotifications = r.boolean();
  out.sequenceNumber = r.u32();
  r.dateTime();
  std::size_t data = r.arrayLength(5);
  for (std::size_t i = 0; i < data && r.ok(); ++i) {
    ExtensionObject e = r.extensionObject();
    // Other notification types are skipped whole, since each ExtensionObject's body was read as a
    // unit.
    if (e.typeId != NodeId::num(0, id::DataChangeNotification)) continue;
    out.keepAlive = false;
    // The body gets its own reader, so a fault inside it is caught by body.ok() and ends decoding
    // at once. Notifications from several DataChangeNotifications are appended in order.
    Reader body(e.body);
    std::size_t n = body.arrayLength(5);
    for (std::size_t k = 0; k < n && body.ok(); ++k) {
      MonitoredItemNotification m;
      m.clientHandle = body.u32();
      m.value = body.dataValue();
      out.notifications.push_back(std::move(m));
    }
    if (!body.ok()) return status::BadDecodingError;
  }
  return r.ok() ? status::Good : status::BadDecodingError;
}

}  // namespace kelm::opcua::client
