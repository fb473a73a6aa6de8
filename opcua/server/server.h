#pragma once
// The OPC UA server core: secure channels, sessions, subscriptions and the
// services over the namespace-0 address space and the toolkit's items. Every
// session is one toolkit client made through the server's class factory;
// closing the session (or its time-out) releases that client.
//
// Not thread-safe: one thread (the network loop, or a test) drives it. The
// only call allowed from other threads is what the toolkit's change
// listeners do: they call the wake function given in ServerSettings.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "opcframe/toolkit/client.h"
#include "opcua/encoding/binary.h"
#include "opcua/encoding/headers.h"
#include "opcua/server/address_space.h"
#include "opcua/server/identity.h"
#include "opcua/transport/secure_channel.h"

namespace kelm::opcua {

struct ServerSettings {
  ServerIdentity identity;
  OperationLimits operationLimits;
  ChannelSettings channel;
  std::size_t maxSessions = 50;
  std::size_t maxPublishRequestsPerSession = 20;
  std::size_t maxSubscriptionsPerSession = 20;
  std::size_t maxMonitoredItemsPerSession = 20000;
  // Server-wide budgets: monitored items of all sessions, and bytes of
  // responses queued for clients that have not read them yet (the channel
  // holding the most gives up when the sum passes it).
  std::size_t maxMonitoredItems = 100000;
  std::size_t maxPendingOutput = 256u << 20;
  // References one node gives per Browse or BrowseNext whatever the client
  // asks; more follow through a continuation point.
  std::uint32_t maxReferencesPerNode = 1000;
  // References one Browse or BrowseNext request may look at in all.
  std::size_t maxBrowseWorkPerRequest = 50000;
  // Elements of one relative path in TranslateBrowsePathsToNodeIds.
  std::size_t maxBrowsePathElements = 32;
  // A channel that has carried no activated session for this long is
  // closed; a session not activated this long after its creation too.
  std::int64_t channelWithoutSessionTimeoutMs = 30000;
  std::int64_t sessionActivationTimeoutMs = 10000;
  double minSessionTimeoutMs = 10000;
  double maxSessionTimeoutMs = 3600000;
  double minPublishingIntervalMs = 50;
  double minSamplingIntervalMs = 50;
  std::uint32_t maxQueueSize = 20;
  std::size_t maxRetransmissionQueue = 10;
  // Called from any thread when a toolkit client has changes to deliver;
  // the owner of the loop then calls Server::processChanges().
  std::function<void()> wake;
  // Random bytes for session ids and tokens.
  std::function<void(std::string&)> randomBytes;
  std::string userName = "opcua";
  // Anonymous access, user accounts and the role of each session.
  UserAccess userAccess;
};

// One monitored item. A server may hold 100,000 of them, so the record is
// small: the node is known by its tag (items of the toolkit) or kept in the
// subscription's list of sampled nodes (namespace 0), and the queue holds
// memory only while values wait to be published.
struct MonitoredItem {
  static constexpr std::uint8_t kRemoved = 0xff;  // mode of an item being deleted

  std::uint32_t id = 0;
  std::uint32_t clientHandle = 0;
  opc::TagIndex tag = 0;  // 0: a namespace-0 node, sampled
  std::uint16_t queueSize = 1;
  std::uint8_t attribute = 13;  // AttributeId (Value)
  std::uint8_t mode = 2;        // 0 disabled, 1 sampling, 2 reporting
  std::uint8_t trigger = 1;     // DataChangeTrigger: 0 Status, 1 StatusValue, 2 with timestamp
  std::uint8_t timestamps = 2;  // TimestampsToReturn
  bool discardOldest = true;
  bool listedDirty = false;  // in its subscription's dirty list
  double samplingInterval = 0;
  std::vector<DataValue> queue;  // released when emptied
  std::string lastSample;        // what the trigger compares, of the last value queued

  AttributeId attributeId() const { return static_cast<AttributeId>(attribute); }
};

// A monitored item on a namespace-0 node: sampled on its interval.
struct SampledNode {
  std::uint32_t itemId = 0;
  NodeId nodeId;
  std::int64_t nextSampleMs = 0;
};

// Which monitored items of a session watch a toolkit tag; a session keeps
// these sorted, one entry per item.
struct TagWatch {
  opc::TagIndex tag = 0;
  std::uint32_t subscriptionId = 0;
  std::uint32_t itemId = 0;
  friend auto operator<=>(const TagWatch&, const TagWatch&) = default;
};

struct NotificationMessage {
  std::uint32_t sequenceNumber = 0;
  DateTime publishTime = 0;
  std::string notificationData;  // encoded ExtensionObject array (with its length)
};

struct Subscription {
  std::uint32_t id = 0;
  double publishingInterval = 1000;
  std::uint32_t lifetimeCount = 10000;
  std::uint32_t maxKeepAliveCount = 10;
  std::uint32_t maxNotificationsPerPublish = 0;
  bool publishingEnabled = true;
  std::uint8_t priority = 0;
  std::vector<MonitoredItem> items;  // ordered by id (ids only grow)
  std::uint32_t nextSequence = 1;
  std::uint32_t keepAliveCounter = 0;
  std::uint32_t lifetimeCounter = 0;
  std::int64_t nextPublishMs = 0;
  bool late = false;
  bool firstCycle = true;
  std::deque<NotificationMessage> retransmission;
  std::uint32_t nextItemId = 1;
  std::vector<std::uint32_t> dirty;  // items whose queue became non-empty
  std::vector<SampledNode> sampled;  // ordered by item id; the only items a tick visits

  // The item with `itemId`; null when there is none (or it is being deleted).
  MonitoredItem* item(std::uint32_t itemId) {
    auto it = std::lower_bound(
        items.begin(), items.end(), itemId,
        [](const MonitoredItem& m, std::uint32_t wanted) { return m.id < wanted; });
    if (it == items.end() || it->id != itemId || it->mode == MonitoredItem::kRemoved)
      return nullptr;
    return &*it;
  }
  SampledNode* sampledNode(std::uint32_t itemId) {
    auto it = std::lower_bound(
        sampled.begin(), sampled.end(), itemId,
        [](const SampledNode& s, std::uint32_t wanted) { return s.itemId < wanted; });
    return it == sampled.end() || it->itemId != itemId ? nullptr : &*it;
  }
};

struct PendingPublish {
  std::uint32_t channelId = 0;
  std::uint32_t requestId = 0;
  RequestHeader header;
  std::int64_t deadlineMs = 0;  // 0 = none
  std::vector<StatusCode> ackResults;
};

// One BrowseDescription of a Browse request.
struct BrowseDescription {
  NodeId nodeId;
  std::uint32_t direction = 0;  // 0 forward, 1 inverse, 2 both
  NodeId referenceType;
  bool includeSubtypes = false;
  std::uint32_t nodeClassMask = 0;
  std::uint32_t resultMask = 0;
};

// Where a Browse stopped: the node is browsed again from `position` (an
// index into its references), so a continuation point costs the same
// whatever the node holds.
struct BrowseContinuation {
  std::string id;
  BrowseDescription description;
  std::uint32_t maxReferences = 0;
  std::size_t position = 0;
};

struct Session {
  NodeId sessionId;
  NodeId authenticationToken;
  std::string name;
  std::uint32_t channelId = 0;
  bool activated = false;
  std::int64_t createdMs = 0;
  double timeoutMs = 60000;
  std::int64_t lastActivityMs = 0;
  std::shared_ptr<opc::Client> client;
  std::map<std::uint32_t, Subscription> subscriptions;
  std::deque<PendingPublish> publishQueue;
  std::vector<BrowseContinuation> continuations;
  std::uint32_t maxResponseMessageSize = 0;  // what the client accepts, 0: no limit
  std::vector<TagWatch> tagWatches;          // sorted
  std::size_t monitoredItemCount = 0;
  // The nonce last sent to the client: its next ActivateSession signature
  // covers it, and an encrypted password ends with it.
  std::string serverNonce;
  users::Role role = users::Role::Read;
};

class Server : public ServiceHandler {
 public:
  Server(opc::ClassFactory& factory, ServerSettings settings, const Now& start);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Connections: the network layer makes one channel per accepted socket.
  ServerChannel& openChannel(const Now& now);
  void closeChannel(std::uint32_t channelId);
  ServerChannel* channel(std::uint32_t channelId);
  // The channel to give up when the connection table is full: the oldest
  // that carries no activated session; 0 when every channel carries one.
  std::uint32_t channelToEvict() const;

  void onServiceRequest(ServerChannel& channel, std::uint32_t requestId, std::string_view message,
                        const Now& now) override;

  // Publishing cycles, time-outs of sessions, channels and queued Publish
  // requests. Returns the monotonic ms of the next thing due.
  std::int64_t tick(const Now& now);
  // Moves toolkit changes into the monitored item queues.
  void processChanges(const Now& now);

  // Closes every session (releasing their toolkit clients).
  void shutdown();

  std::size_t sessionCount() const { return sessions_.size(); }
  // Entries waiting in the subscriptions' lists of items to report.
  std::size_t dirtyEntries() const;
  // Monitored items the publishing cycles have looked at so far.
  std::uint64_t itemVisits() const { return itemVisits_; }
  std::size_t monitoredItemCount() const { return monitoredItems_; }
  const AddressSpace& addressSpace() const { return addressSpace_; }
  const ServerSettings& settings() const { return settings_; }

 private:
  friend class ServiceContext;
  struct Request;

  // Service sets (one file each).
  void getEndpoints(Request& rq);
  void findServers(Request& rq);
  void createSession(Request& rq);
  void activateSession(Request& rq);
  void closeSession(Request& rq);
  void cancel(Request& rq);
  void read(Request& rq);
  void write(Request& rq);
  struct BrowsePage;
  BrowsePage browsePage(Session& session, const BrowseDescription& b, std::uint32_t maxReferences,
                        std::size_t position, std::size_t& work);
  std::size_t responseLimit(const Session& session, const ServerChannel& channel) const;
  void browse(Request& rq);
  void browseNext(Request& rq);
  void translateBrowsePaths(Request& rq);
  void registerNodes(Request& rq);
  void unregisterNodes(Request& rq);
  void createSubscription(Request& rq);
  void modifySubscription(Request& rq);
  void setPublishingMode(Request& rq);
  void deleteSubscriptions(Request& rq);
  void publish(Request& rq);
  void republish(Request& rq);
  void createMonitoredItems(Request& rq);
  void modifyMonitoredItems(Request& rq);
  void setMonitoringMode(Request& rq);
  void deleteMonitoredItems(Request& rq);

  // Shared helpers.
  void respond(Request& rq, std::uint32_t responseId, const std::string& body);
  void fault(Request& rq, StatusCode code);
  void sendTo(std::uint32_t channelId, std::uint32_t requestId, std::uint32_t requestHandle,
              const std::string& message, const Now& now);
  Session* findSession(const NodeId& token);
  void closeSessionNow(const NodeId& token, bool deleteSubscriptions);
  // The endpoint descriptions at `url`: one per offered policy and mode,
  // with the array length first.
  void writeEndpoints(Writer& w, const std::string& url);
  void writeEndpoint(Writer& w, const std::string& url, const SecurityOffer& offer);
  void writeApplicationDescription(Writer& w);

  DataValue readAttribute(Session& session, const NodeId& nodeId, AttributeId attribute,
                          std::uint32_t timestamps, const Now& now);
  StatusCode writeValues(Session& session, const std::vector<std::pair<NodeId, DataValue>>& in,
                         std::vector<StatusCode>& results);
  std::optional<opc::ItemInfo> lookupItem(Session& session, const NodeId& nodeId);

  void removeMonitoredItem(Session& session, MonitoredItem& item);
  static void dropRemovedItems(Session& session, Subscription& sub);
  DataValue currentValue(Session& session, Subscription& sub, const MonitoredItem& item,
                         const Now& now);
  void deleteSubscription(Session& session, std::uint32_t subscriptionId);
  void enqueue(Subscription& sub, MonitoredItem& item, DataValue value);
  static void markDirty(Subscription& sub, MonitoredItem& item);
  void serveLate(Session& session, const Now& now);
  DataValue itemValue(const opc::TagValue& v, std::uint32_t timestamps, const Now& now) const;
  bool publishCycle(Session& session, Subscription& sub, const Now& now);
  void sendPublishResponse(Session& session, Subscription& sub, PendingPublish request,
                           bool keepAlive, const Now& now);
  void answerQueuedPublishes(Session& session, StatusCode code, const Now& now);
  void sampleItems(Session& session, Subscription& sub, const Now& now);

  opc::ClassFactory& factory_;
  ServerSettings settings_;
  AddressSpace addressSpace_;
  std::uint32_t nextChannelId_ = 1;
  std::uint32_t nextSubscriptionId_ = 1;
  std::uint32_t nextSessionNumber_ = 1;
  std::map<std::uint32_t, std::unique_ptr<ServerChannel>> channels_;
  std::unordered_map<NodeId, std::unique_ptr<Session>, NodeIdHash> sessions_;
  std::unordered_map<std::uint32_t, Session*> sessionsBySubscription_;
  std::vector<opc::TagValue> changeBuffer_;
  std::uint64_t itemVisits_ = 0;
  std::size_t monitoredItems_ = 0;  // of all sessions
};

}  // namespace kelm::opcua
