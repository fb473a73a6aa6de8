// The server core driven in memory by a client connection on test time:
// sessions as toolkit clients, the attribute, view and subscription services
// over the demo items, and the publishing rules real clients rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "opcua/server/item_mapping.h"
#include "opcua/tests/peer.h"
#include "opcua/tests/toolkit_fixture.h"

namespace kelm::opcua {
namespace {

using testing::Peer;

// Each test gets a fresh toolkit and server on a clock that only the test moves, so time-driven
// work happens only inside advance().
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    kit = testing::makeToolkit(30);
    // The limit of 3 queued Publish requests is what the publish queue test and the notification
    // split test count on.
    settings.maxPublishRequestsPerSession = 3;
    // Two browse continuation points, which the browse test exhausts on purpose.
    settings.operationLimits.maxBrowseContinuationPoints = 2;
    server = std::make_unique<Server>(*kit->factory, settings, now);
  }

  // now.utc moves in 100 ns units, hence ms × 10000. processChanges runs before tick so that a
  // publishing cycle in the same call sees values just pushed.
  void advance(std::int64_t ms) {
    now.ms += ms;
    now.utc += ms * 10000;
    server->processChanges(now);
    server->tick(now);
  }

  // Maps an item id to its toolkit tag by its position in demoItems(), relying on kit->tags
  // following that order. An unknown id gives tag 0.
  opc::TagIndex tag(const char* itemId) {
    auto items = testing::demoItems();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (std::string(items[i].id) == itemId) return kit->tags[i];
    return 0;
  }

  // Writes one value into the toolkit cache as the device side would, stamped with the clock's UTC
  // (1 when that is not positive) and quality q.
  void push(const char* itemId, kelm::Variant value, opc::Quality q = opc::kQualityGood) {
    opc::TagValue v{std::move(value),
                    FileTime{now.utc > 0 ? static_cast<std::uint64_t>(now.utc) : 1}, S_OK, q,
                    tag(itemId)};
    opc::loCacheUpdate(*kit->service, {&v, 1}, fileTimeNow());
  }

  // Returns the per-node values; the service-level status goes to service when it is given.
  std::vector<DataValue> read(Peer& p, std::vector<client::ReadValueId> nodes,
                              StatusCode* service = nullptr) {
    std::vector<DataValue> out;
    StatusCode s = client::decodeRead(p.call(client::read(p.header(), nodes)), out);
    if (service) *service = s;
    return out;
  }

  // Creates a subscription and one monitored item per node. The first node's item gets client
  // handle 0, which the monitoring-mode test counts on. A failed call is recorded but does not
  // stop the test, and the id may then be 0.
  std::uint32_t subscribe(Peer& p, const std::vector<NodeId>& nodes, double interval = 100) {
    std::uint32_t id = 0;
    double revised = 0;
    EXPECT_EQ(client::decodeCreateSubscription(
                  p.call(client::createSubscription(p.header(), interval)), id, revised),
              status::Good);
    std::vector<client::MonitoredItemResult> results;
    EXPECT_EQ(client::decodeCreateMonitoredItems(
                  p.call(client::createMonitoredItems(p.header(), id, nodes, 0, 5)), results),
              status::Good);
    return id;
  }

  // Milliseconds for timers and a UTC file time in 100 ns units for timestamps.
  Now now{1000, 133000000000000000};
  ServerSettings settings;
  std::unique_ptr<testing::Toolkit> kit;
  std::unique_ptr<Server> server;
};

TEST_F(ServerTest, SessionIsAToolkitClientReleasedOnCloseAndServerModeEndsWithTheLast) {
  Peer a(*server, now), b(*server, now);
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(b.open());
  ASSERT_EQ(a.session(), status::Good);
  ASSERT_EQ(b.session(), status::Good);
  // Each session is one toolkit client.
  EXPECT_EQ(kit->factory->count(), 2);
  EXPECT_EQ(
      client::decodeSimple(a.call(client::closeSession(a.header())), id::CloseSessionResponse),
      status::Good);
  // Closing a session releases its toolkit client at once.
  EXPECT_EQ(kit->factory->count(), 1);
  EXPECT_FALSE(kit->factory->ended());
  // The second one times out instead of closing.
  advance(61000);
  EXPECT_EQ(server->sessionCount(), 0u);
  EXPECT_EQ(kit->factory->count(), 0);
  // The factory reports ended only after its last client is released.
  EXPECT_TRUE(kit->factory->ended());
}

TEST_F(ServerTest, RequestsNeedAnActivatedSessionOnTheirOwnChannel) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  StatusCode service = 0;
  // With no token, the request names no session.
  read(p, {{NodeId::num(0, 2259)}}, &service);
  EXPECT_EQ(service, status::BadSessionIdInvalid);
  client::Session s;
  ASSERT_EQ(client::decodeCreateSession(
                p.call(client::createSession(p.header(), "opc.tcp://x:1", "s", 60000)), s),
            status::Good);
  // Created but not yet activated: the token is known, but the session cannot serve reads.
  p.setToken(s.authenticationToken);
  read(p, {{NodeId::num(0, 2259)}}, &service);
  EXPECT_EQ(service, status::BadSessionNotActivated);
  ASSERT_EQ(p.activate(), status::Good);
  // Another channel cannot use the session without activating it there.
  Peer other(*server, now);
  ASSERT_TRUE(other.open());
  other.adoptSession(p);
  read(other, {{NodeId::num(0, 2259)}}, &service);
  EXPECT_EQ(service, status::BadSecureChannelIdInvalid);
  // The other channel's attempt leaves the session usable on its own channel.
  read(p, {{NodeId::num(0, 2259)}}, &service);
  EXPECT_EQ(service, status::Good);
}

TEST_F(ServerTest, ReactivationOnANewChannelMovesTheSession) {
  Peer first(*server, now);
  ASSERT_TRUE(first.open());
  ASSERT_EQ(first.session(), status::Good);
  server->closeChannel(first.channel().channelId());  // connection lost
  Peer second(*server, now);
  ASSERT_TRUE(second.open());
  // Takes over the first peer's authentication token; activating on this channel binds the session
  // here.
  second.adoptSession(first);
  EXPECT_EQ(second.activate(), status::Good);
  StatusCode service = 1;
  auto values = read(second, {{NodeId::str(1, "Types/R8")}}, &service);
  EXPECT_EQ(service, status::Good);
  ASSERT_EQ(values.size(), 1u);
  // Types/R8 starts at 2.25 in the demo items.
  EXPECT_EQ(std::get<double>(values[0].value.values[0]), 2.25);
  EXPECT_EQ(kit->factory->created(), 1);  // still the same toolkit client
}

TEST_F(ServerTest, ReadGivesEveryVariantTypeItsBuiltinTypeAndDataType) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  struct Case {
    const char* item;
    BuiltinType type;
  };
  // INT and UINT items come back as Int32 and UInt32.
  const Case cases[] = {
      {"Types/I1", BuiltinType::SByte},     {"Types/UI1", BuiltinType::Byte},
      {"Types/I2", BuiltinType::Int16},     {"Types/UI2", BuiltinType::UInt16},
      {"Types/I4", BuiltinType::Int32},     {"Types/UI4", BuiltinType::UInt32},
      {"Types/I8", BuiltinType::Int64},     {"Types/UI8", BuiltinType::UInt64},
      {"Types/INT", BuiltinType::Int32},    {"Types/UINT", BuiltinType::UInt32},
      {"Types/R4", BuiltinType::Float},     {"Types/R8", BuiltinType::Double},
      {"Types/BOOL", BuiltinType::Boolean}, {"Types/BSTR", BuiltinType::String},
  };
  for (const auto& c : cases) {
    // A Variable has Value, DataType and AccessLevel but no EventNotifier, so only the fourth read
    // per item fails.
    auto values = read(p, {{NodeId::str(1, c.item), AttributeId::Value},
                           {NodeId::str(1, c.item), AttributeId::DataType},
                           {NodeId::str(1, c.item), AttributeId::AccessLevel},
                           {NodeId::str(1, c.item), AttributeId::EventNotifier}});
    ASSERT_EQ(values.size(), 4u) << c.item;
    EXPECT_EQ(values[0].status, status::Good) << c.item;
    EXPECT_EQ(values[0].value.type, c.type) << c.item;
    EXPECT_NE(values[0].sourceTimestamp, 0) << c.item;
    // DataType is the namespace 0 node whose number equals the BuiltinType value.
    EXPECT_EQ(std::get<NodeId>(values[1].value.values[0]),
              NodeId::num(0, static_cast<std::uint32_t>(c.type)))
        << c.item;
    // AccessLevel 3 is CurrentRead (1) plus CurrentWrite (2), for every Types item.
    EXPECT_EQ(std::get<std::uint64_t>(values[2].value.values[0]), 3u) << c.item;
    EXPECT_EQ(values[3].status, status::BadAttributeIdInvalid) << c.item;
  }
  auto text = read(p, {{NodeId::str(1, "Types/BSTR")}});
  // Cyrillic text must survive the round trip as UTF-8.
  EXPECT_EQ(std::get<std::string>(text[0].value.values[0]), "Привет");
  auto readOnly = read(p, {{NodeId::str(1, "Line1/Dev16/Temp"), AttributeId::AccessLevel}});
  // Temp is read-only: CurrentRead alone.
  EXPECT_EQ(std::get<std::uint64_t>(readOnly[0].value.values[0]), 1u);
}

TEST_F(ServerTest, QualitiesBecomeStatusCodesAndTheValueIsKept) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  struct Case {
    const char* item;
    StatusCode status;
    double value;
  };
  // LastKnown maps to plain Bad, the same as Bad itself.
  const Case cases[] = {
      {"Quality/Bad", status::Bad, 1},
      {"Quality/ConfigError", status::BadConfigurationError, 4},
      {"Quality/NotConnected", status::BadNotConnected, 8},
      {"Quality/DeviceFailure", status::BadDeviceFailure, 12},
      {"Quality/SensorFailure", status::BadSensorFailure, 16},
      {"Quality/LastKnown", status::Bad, 20},
      {"Quality/CommFailure", status::BadNoCommunication, 24},
      {"Quality/OutOfService", status::BadOutOfService, 28},
  };
  for (const auto& c : cases) {
    auto v = read(p, {{NodeId::str(1, c.item)}});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].status, c.status) << c.item;
    // A bad status still carries the cached value.
    ASSERT_TRUE(v[0].hasValue) << c.item;
    EXPECT_EQ(std::get<double>(v[0].value.values[0]), c.value) << c.item;
  }
}

TEST_F(ServerTest, ReadRejectsWhatItCannotServe) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  StatusCode service = 0;
  // An empty list fails the whole service rather than any single node.
  read(p, {}, &service);
  EXPECT_EQ(service, status::BadNothingToDo);
  // An unknown string id, an unknown numeric id, attribute id 99, and a folder asked for its
  // Value.
  auto v = read(p, {{NodeId::str(1, "No/Such")},
                    {NodeId::num(0, 99999)},
                    {NodeId::str(1, "Types/R8"), static_cast<AttributeId>(99)},
                    {NodeId::str(1, "Types")}});
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].status, status::BadNodeIdUnknown);
  EXPECT_EQ(v[1].status, status::BadNodeIdUnknown);
  EXPECT_EQ(v[2].status, status::BadAttributeIdInvalid);
  EXPECT_EQ(v[3].status, status::BadAttributeIdInvalid);  // a folder has no value
}

// A write-only item exists: reading its value is refused as not readable,
// not as an unknown node, and its access level says so.
TEST_F(ServerTest, AWriteOnlyItemIsNotReadableRatherThanUnknown) {
  opc::TagIndex tag = 0;
  // loAddRealTag returns 0 on success; the item is added before the session exists.
  ASSERT_EQ(opc::loAddRealTag(*kit->service, &tag, "Commands/Reset", opc::kAccessWrite,
                              kelm::Variant::r8(0)),
            0);
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  auto v = read(p, {{NodeId::str(1, "Commands/Reset")},
                    {NodeId::str(1, "Commands/Reset"), AttributeId::AccessLevel}});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].status, status::BadNotReadable);
  EXPECT_EQ(v[1].status, status::Good);
  EXPECT_EQ(std::get<std::uint64_t>(v[1].value.values[0]), 2u);  // CurrentWrite only
}

TEST_F(ServerTest, WriteGoesToTheWriteCallbackConvertedToTheCanonicalType) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  struct Case {
    const char* item;
    Variant value;
    StatusCode expected;
  };
  // Int32 −5 fits an I2 and is converted. 1000 does not fit an I1 and is refused. Temp is
  // read-only, and No/Such never resolves.
  const Case cases[] = {
      {"Types/R8", Variant::dbl(7.5), status::Good},
      {"Types/I2", Variant::int32(-5), status::Good},  // fits: converted
      {"Types/I1", Variant::int32(1000), status::BadTypeMismatch},
      {"Types/BSTR", Variant::string("Пока"), status::Good},
      {"Line1/Dev16/Temp", Variant::dbl(1), status::BadNotWritable},
      {"No/Such", Variant::dbl(1), status::BadNodeIdUnknown},
  };
  for (const auto& c : cases) {
    std::vector<StatusCode> results;
    ASSERT_EQ(client::decodeStatusResults(
                  p.call(client::write(p.header(), NodeId::str(1, c.item), c.value)),
                  id::WriteResponse, results),
              status::Good);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.expected) << c.item;
  }
  // The toolkit records writes under its mutex.
  std::lock_guard lock(kit->mutex);
  // Only the three Good cases reach the callback, in request order and already in each item's
  // type, so −5 arrives as an i2.
  ASSERT_EQ(kit->writes.size(), 3u);
  EXPECT_EQ(kit->writes[0].second, kelm::Variant::r8(7.5));
  EXPECT_EQ(kit->writes[1].second, kelm::Variant::i2(-5));
  EXPECT_EQ(kit->writes[2].second, kelm::Variant::bstr("Пока"));
}

TEST_F(ServerTest, BrowseFromObjectsFollowsTheItemTree) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // Browses one node with at most max references per result; max 0 is used where every child is
  // wanted.
  auto browse = [&](NodeId node, std::uint32_t max = 0) {
    std::vector<client::BrowseResult> r;
    EXPECT_EQ(
        client::decodeBrowse(p.call(client::browse(p.header(), node, max)), id::BrowseResponse, r),
        status::Good);
    // An empty result list yields a default result, so the checks that follow fail instead of
    // indexing past the end.
    return r.empty() ? client::BrowseResult{} : r[0];
  };
  auto names = [](const client::BrowseResult& r) {
    std::vector<std::string> n;
    for (const auto& ref : r.references) n.push_back(ref.browseName.name);
    return n;
  };
  // Children of Objects in this order: the Server object, then the top-level folders of the demo
  // item tree.
  EXPECT_EQ(names(browse(NodeId::num(0, id::ObjectsFolder))),
            (std::vector<std::string>{"Server", "Types", "Status", "Line1", "Quality", "Bulk"}));
  auto line = browse(NodeId::str(1, "Line1/Dev16"));
  ASSERT_EQ(line.references.size(), 1u);
  EXPECT_EQ(line.references[0].nodeId, NodeId::str(1, "Line1/Dev16/Temp"));
  EXPECT_EQ(line.references[0].nodeClass, NodeClass::Variable);
  EXPECT_EQ(browse(NodeId::str(1, "Nope")).status, status::BadNodeIdUnknown);

  // 30 bulk items, 8 at a time: continuation points through BrowseNext.
  auto bulk = browse(NodeId::str(1, "Bulk"), 8);
  ASSERT_EQ(bulk.references.size(), 8u);
  ASSERT_FALSE(bulk.continuationPoint.empty());
  std::size_t total = bulk.references.size();
  std::string cp = bulk.continuationPoint;
  while (!cp.empty()) {
    std::vector<client::BrowseResult> r;
    // release is false, so each BrowseNext continues and hands back the next point until an empty
    // one ends the walk.
    ASSERT_EQ(client::decodeBrowse(p.call(client::browseNext(p.header(), cp, false)),
                                   id::BrowseNextResponse, r),
              status::Good);
    ASSERT_EQ(r[0].status, status::Good);
    total += r[0].references.size();
    cp = r[0].continuationPoint;
  }
  // Every one of the 30 references is delivered once across the pages.
  EXPECT_EQ(total, 30u);
  // A released or used-up point is no longer valid.
  std::vector<client::BrowseResult> r;
  client::decodeBrowse(p.call(client::browseNext(p.header(), bulk.continuationPoint, false)),
                       id::BrowseNextResponse, r);
  EXPECT_EQ(r[0].status, status::BadContinuationPointInvalid);
  // Only two points at a time.
  browse(NodeId::str(1, "Bulk"), 1);
  browse(NodeId::str(1, "Bulk"), 1);
  // Each one-reference browse of the 30 Bulk items leaves a point held open, so the third exceeds
  // the fixture's limit of 2.
  EXPECT_EQ(browse(NodeId::str(1, "Bulk"), 1).status, status::BadNoContinuationPoints);
}

TEST_F(ServerTest, GetEndpointsEchoesTheUrlTheClientUsed) {
  Peer p(*server, now);
  // GetEndpoints needs only the channel, not a session.
  ASSERT_TRUE(p.open());
  // One URL uses localhost with a trailing slash and one an IP address; each must come back
  // exactly as sent.
  for (std::string url : {"opc.tcp://localhost:4841/", "opc.tcp://127.0.0.1:4841"}) {
    std::string response = p.call(client::getEndpoints(p.header(), url));
    Reader r(response);
    ResponseHeader h;
    ASSERT_EQ(client::decodeHeader(r, id::GetEndpointsResponse, h), status::Good);
    // One endpoint, whose first field is its endpoint URL.
    ASSERT_EQ(r.arrayLength(), 1u);
    EXPECT_EQ(r.string(), url);
  }
}

TEST_F(ServerTest, TranslateBrowsePathsAndRegisterNodes) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // Builds one BrowsePath. Each element follows hierarchical references forward (isInverse false,
  // includeSubtypes true) to the given name.
  auto translate = [&](NodeId start, std::vector<QualifiedName> names) {
    Writer w;
    writeTypeId(w, id::TranslateBrowsePathsRequest);
    writeRequestHeader(w, p.header());
    w.arrayLength(1);
    w.nodeId(start);
    w.arrayLength(names.size());
    for (const auto& n : names) {
      w.nodeId(NodeId::num(0, id::HierarchicalReferences));
      w.boolean(false);
      w.boolean(true);
      w.qualifiedName(n);
    }
    std::string response = p.call(w.bytes());
    Reader r(response);
    ResponseHeader h;
    EXPECT_EQ(client::decodeHeader(r, id::TranslateBrowsePathsResponse, h), status::Good);
    EXPECT_EQ(r.arrayLength(), 1u);
    // The path's status, then each target as an ExpandedNodeId followed by a remaining path index,
    // which is read and dropped.
    StatusCode result = r.status32();
    std::vector<NodeId> targets(r.arrayLength());
    for (auto& t : targets) {
      t = r.expandedNodeId().id;
      r.u32();
    }
    return std::make_pair(result, targets);
  };
  auto [ok, found] =
      translate(NodeId::num(0, id::ObjectsFolder), {{1, "Line1"}, {1, "Dev16"}, {1, "Temp"}});
  EXPECT_EQ(ok, status::Good);
  // Three names resolve to the item whose string id joins them with slashes.
  EXPECT_EQ(found, std::vector<NodeId>{NodeId::str(1, "Line1/Dev16/Temp")});
  auto [state, stateIds] =
      translate(NodeId::num(0, id::Server), {{0, "ServerStatus"}, {0, "State"}});
  EXPECT_EQ(stateIds, std::vector<NodeId>{NodeId::num(0, id::ServerStatus_State)});
  // A missing first element gives BadNoMatch and no targets.
  auto [missing, none] = translate(NodeId::num(0, id::ObjectsFolder), {{1, "Line9"}});
  EXPECT_EQ(missing, status::BadNoMatch);
  EXPECT_TRUE(none.empty());

  // RegisterNodes with a single node. The id it returns must work in Read and give Types/R8's
  // value of 2.25.
  Writer w;
  writeTypeId(w, id::RegisterNodesRequest);
  writeRequestHeader(w, p.header());
  w.arrayLength(1);
  w.nodeId(NodeId::str(1, "Types/R8"));
  std::string response = p.call(w.bytes());
  Reader r(response);
  ResponseHeader h;
  ASSERT_EQ(client::decodeHeader(r, id::RegisterNodesResponse, h), status::Good);
  ASSERT_EQ(r.arrayLength(), 1u);
  NodeId registered = r.nodeId();
  auto values = read(p, {{registered}});
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(std::get<double>(values[0].value.values[0]), 2.25);
}

TEST_F(ServerTest, UnsupportedServicesAnswerServiceUnsupported) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // Each request is just a type id and a header; the body is empty.
  for (std::uint32_t type : {712u /* Call */, 664u /* HistoryRead */, 841u /* Transfer */}) {
    Writer w;
    writeTypeId(w, type);
    writeRequestHeader(w, p.header());
    EXPECT_EQ(client::decodeSimple(p.call(w.bytes()), 0), status::BadServiceUnsupported) << type;
  }
  // Unsupported services fail per request and leave the channel open.
  EXPECT_TRUE(p.alive());
}

TEST_F(ServerTest, MonitoredItemsActivateAndChangesArePublished) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::uint32_t sub = subscribe(p, {NodeId::str(1, "Line1/Dev16/Temp")});
  {
    std::lock_guard lock(kit->mutex);
    ASSERT_FALSE(kit->subscribes.empty());
    // The toolkit saw Temp's tag, and only that tag, activated (first 1).
    EXPECT_EQ(kit->subscribes.back().first, 1);
    EXPECT_EQ(kit->subscribes.back().second, std::vector<opc::TagIndex>{tag("Line1/Dev16/Temp")});
  }
  // The initial value is the first notification.
  std::uint32_t id = p.post(client::publish(p.header(), {}));
  advance(100);
  client::PublishResult r;
  ASSERT_EQ(client::decodePublish(p.take(id), r), status::Good);
  EXPECT_EQ(r.subscriptionId, sub);
  ASSERT_EQ(r.notifications.size(), 1u);
  EXPECT_EQ(std::get<double>(r.notifications[0].value.value.values[0]), 20.5);

  // A value pushed through the toolkit arrives within the publishing interval.
  id = p.post(client::publish(p.header(), {{sub, r.sequenceNumber}}));
  // A float with CommFailure quality. It arrives as BadNoCommunication, and the value is still
  // delivered as the double 21.0.
  push("Line1/Dev16/Temp", kelm::Variant::r4(21.0f), opc::kQualityCommFailure);
  advance(100);
  ASSERT_EQ(client::decodePublish(p.take(id), r), status::Good);
  ASSERT_EQ(r.notifications.size(), 1u);
  EXPECT_EQ(r.notifications[0].value.status, status::BadNoCommunication);
  EXPECT_EQ(std::get<double>(r.notifications[0].value.value.values[0]), 21.0);

  // Deleting the subscription deactivates the item.
  ASSERT_EQ(client::decodeStatusResults(p.call(client::deleteSubscriptions(p.header(), {sub})),
                                        id::DeleteSubscriptionsResponse,
                                        *std::make_unique<std::vector<StatusCode>>()),
            status::Good);
  std::lock_guard lock(kit->mutex);
  // The latest toolkit call is the deactivation (first −1).
  EXPECT_EQ(kit->subscribes.back().first, -1);
}

TEST_F(ServerTest, DisablingAMonitoredItemDeactivatesItAndEnablingReportsAgain) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // Types/R8 gets client handle 0. The second item's sampled value keeps notifications flowing
  // while the first is disabled.
  std::uint32_t sub = subscribe(p, {NodeId::str(1, "Types/R8"), NodeId::num(0, 2258)});
  auto setMode = [&](std::uint32_t mode) {
    Writer w;
    writeTypeId(w, id::SetMonitoringModeRequest);
    writeRequestHeader(w, p.header());
    // SetMonitoringMode: subscription id, mode (0 here to disable, 2 to report), then the
    // monitored item ids.
    w.u32(sub);
    w.u32(mode);
    w.arrayLength(1);
    w.u32(1);  // the first monitored item
    std::vector<StatusCode> results;
    EXPECT_EQ(
        client::decodeStatusResults(p.call(w.bytes()), id::SetMonitoringModeResponse, results),
        status::Good);
    return results;
  };
  // Posts one Publish, runs one 100 ms cycle and decodes the answer.
  auto publishOnce = [&] {
    std::uint32_t id = p.post(client::publish(p.header(), {}));
    advance(100);
    client::PublishResult r;
    EXPECT_EQ(client::decodePublish(p.take(id), r), status::Good);
    return r;
  };
  auto countItem = [](const client::PublishResult& r) {
    return std::count_if(r.notifications.begin(), r.notifications.end(),
                         [](const auto& n) { return n.clientHandle == 0; });
  };
  auto first = publishOnce();
  EXPECT_EQ(countItem(first), 1);             // the item's initial value
  EXPECT_GT(first.notifications.size(), 1u);  // and the sampled CurrentTime
  EXPECT_EQ(setMode(0), std::vector<StatusCode>{status::Good});
  {
    std::lock_guard lock(kit->mutex);
    EXPECT_EQ(kit->subscribes.back().first, -1);
  }
  // Pushed while the item is disabled. It is not reported now, but it is the value that
  // re-enabling must report.
  push("Types/R8", kelm::Variant::r8(9.5));
  auto disabled = publishOnce();
  EXPECT_EQ(countItem(disabled), 0);
  EXPECT_FALSE(disabled.notifications.empty());  // CurrentTime goes on
  EXPECT_EQ(setMode(2), std::vector<StatusCode>{status::Good});
  {
    std::lock_guard lock(kit->mutex);
    EXPECT_EQ(kit->subscribes.back().first, 1);
  }
  auto enabled = publishOnce();
  bool sawItem = false;
  for (const auto& n : enabled.notifications)
    if (n.clientHandle == 0) {
      sawItem = true;
      EXPECT_EQ(std::get<double>(n.value.value.values[0]), 9.5);
    }
  EXPECT_TRUE(sawItem);
}

TEST_F(ServerTest, KeepAliveFirstThenAfterMaxKeepAliveCount) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::uint32_t sub = 0;
  double revised = 0;
  // A subscription without items, so each answer can only be a keep-alive.
  ASSERT_EQ(client::decodeCreateSubscription(p.call(client::createSubscription(p.header(), 100)),
                                             sub, revised),
            status::Good);
  std::uint32_t first = p.post(client::publish(p.header(), {}));
  advance(100);
  client::PublishResult r;
  ASSERT_EQ(client::decodePublish(p.take(first), r), status::Good);
  EXPECT_TRUE(r.keepAlive);
  EXPECT_EQ(r.sequenceNumber, 1u);  // announced, not used
  std::uint32_t second = p.post(client::publish(p.header(), {}));
  // Nineteen 100 ms cycles after the first keep-alive pass with no answer.
  for (int i = 0; i < 19; ++i) advance(100);
  EXPECT_TRUE(p.take(second).empty());  // keep-alive count is 20 cycles
  // The twentieth cycle sends the next keep-alive, still announcing sequence number 1 because
  // keep-alives use none.
  advance(100);
  ASSERT_EQ(client::decodePublish(p.take(second), r), status::Good);
  EXPECT_TRUE(r.keepAlive);
  EXPECT_EQ(r.sequenceNumber, 1u);
}

TEST_F(ServerTest, PublishQueueLimitsTimeoutsAndNoSubscription) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // With no subscription, a Publish is answered at once.
  EXPECT_EQ(client::decodeSimple(p.call(client::publish(p.header(), {})), id::PublishResponse),
            status::BadNoSubscription);
  std::uint32_t sub = 0;
  double revised = 0;
  // A 60 s interval, so no cycle answers the queued requests during the test.
  client::decodeCreateSubscription(p.call(client::createSubscription(p.header(), 60000)), sub,
                                   revised);
  std::vector<std::uint32_t> ids;
  // header(500) gives only the fourth request a time-out, which advance(600) later passes.
  for (int i = 0; i < 4; ++i)
    ids.push_back(p.post(client::publish(p.header(i == 3 ? 500 : 0), {})));
  // Three may wait; the oldest makes room for the fourth.
  EXPECT_EQ(client::decodeSimple(p.take(ids[0]), id::PublishResponse),
            status::BadTooManyPublishRequests);
  // The second request is still waiting.
  EXPECT_TRUE(p.take(ids[1]).empty());
  advance(600);
  EXPECT_EQ(client::decodeSimple(p.take(ids[3]), id::PublishResponse), status::BadTimeout);
  // Deleting the last subscription answers what still waits.
  std::vector<StatusCode> results;
  client::decodeStatusResults(p.call(client::deleteSubscriptions(p.header(), {sub})),
                              id::DeleteSubscriptionsResponse, results);
  // Both requests still queued are answered once the last subscription is gone.
  EXPECT_EQ(client::decodeSimple(p.take(ids[1]), id::PublishResponse), status::BadNoSubscription);
  EXPECT_EQ(client::decodeSimple(p.take(ids[2]), id::PublishResponse), status::BadNoSubscription);
}

TEST_F(ServerTest, NotificationsAreSplitByMaxNotificationsPerPublishWithoutLoss) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::vector<NodeId> nodes;
  // Thirty Bulk items named with a six-digit index.
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bulk/Item%06d", i);
    nodes.push_back(NodeId::str(1, name));
  }
  // maxNotificationsPerPublish 7 through a raw CreateSubscription.
  Writer w;
  // Fields in order: publishing interval 100 ms, lifetime count 300, maximum keep-alive count 10,
  // maximum notifications per publish 7, publishing enabled, priority 0.
  writeTypeId(w, id::CreateSubscriptionRequest);
  writeRequestHeader(w, p.header());
  w.f64(100);
  w.u32(300);
  w.u32(10);
  w.u32(7);
  w.boolean(true);
  w.u8(0);
  std::uint32_t sub = 0;
  double revised = 0;
  ASSERT_EQ(client::decodeCreateSubscription(p.call(w.bytes()), sub, revised), status::Good);
  std::vector<client::MonitoredItemResult> results;
  // Each item gets its own client handle, so the set below counts the distinct items delivered.
  client::decodeCreateMonitoredItems(
      p.call(client::createMonitoredItems(p.header(), sub, nodes, 0, 1)), results);
  ASSERT_EQ(results.size(), 30u);
  // Three Publish requests may wait; the rest is sent as soon as two more
  // arrive, since the subscription has notifications left.
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(p.post(client::publish(p.header(), {})));
  // One cycle: 21 of the 30 initial values, 7 each, fill the three waiting requests.
  advance(100);
  // The remaining 9 go out as these requests arrive, 7 and then 2, without another cycle.
  for (int i = 0; i < 2; ++i) ids.push_back(p.post(client::publish(p.header(), {})));
  std::set<std::uint32_t> handles;
  int responses = 0;
  for (auto id : ids) {
    client::PublishResult r;
    std::string body = p.take(id);
    if (body.empty()) continue;
    ++responses;
    ASSERT_EQ(client::decodePublish(body, r), status::Good);
    EXPECT_LE(r.notifications.size(), 7u);
    // Only the last response, holding the final 2, says that no notifications remain.
    EXPECT_EQ(r.moreNotifications, id != ids.back());
    for (const auto& n : r.notifications) handles.insert(n.clientHandle);
  }
  // Five responses in all: 7, 7, 7, 7 and 2.
  EXPECT_EQ(responses, 5);
  EXPECT_EQ(handles.size(), 30u);
}

}  // namespace
}  // namespace kelm::opcua
