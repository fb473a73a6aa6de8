// What one client can make the server do, bounded: response sizes, browse
// work and continuation points, decoding cost, idle channels and sessions,
// and the growth of per-session state, driven in memory on test time.
#include <gtest/gtest.h>

#include <cstdio>

#include "opcua/encoding/status.h"
#include "opcua/tests/peer.h"
#include "opcua/tests/toolkit_fixture.h"

namespace kelm::opcua {
namespace {

using testing::Peer;

constexpr std::size_t kBulkItems = 5000;

class LimitsTest : public ::testing::Test {
 protected:
  LimitsTest() { kit = testing::makeToolkit(kBulkItems); }

  void start() { server = std::make_unique<Server>(*kit->factory, settings, now); }

  void advance(std::int64_t ms) {
    now.ms += ms;
    now.utc += ms * 10000;
    server->processChanges(now);
    server->tick(now);
  }

  // A message of service `typeId` with `p`'s header and `body` after it.
  static std::string request(Peer& p, std::uint32_t typeId, const std::string& body) {
    Writer w;
    writeTypeId(w, typeId);
    writeRequestHeader(w, p.header());
    w.raw(body);
    return std::move(w.bytes());
  }

  // A Browse of `node` asked `times` times in one request.
  static std::string browseMany(Peer& p, const NodeId& node, std::size_t times,
                                std::uint32_t maxReferences = 0) {
    Writer w;
    w.nodeId({});
    w.dateTime(0);
    w.u32(0);
    w.u32(maxReferences);
    w.arrayLength(times);
    for (std::size_t i = 0; i < times; ++i) {
      w.nodeId(node);
      w.u32(0);
      w.nodeId(NodeId::num(0, id::HierarchicalReferences));
      w.boolean(true);
      w.u32(0);
      w.u32(63);
    }
    return request(p, id::BrowseRequest, w.bytes());
  }

  static StatusCode serviceResult(const std::string& response) {
    Reader r(response);
    r.nodeId();
    return readResponseHeader(r).serviceResult;
  }

  Now now{1000, 133000000000000000};
  ServerSettings settings;
  std::unique_ptr<testing::Toolkit> kit;
  std::unique_ptr<Server> server;
};

TEST_F(LimitsTest, BrowseGivesAServerMaximumPerNodeAndTheRestThroughContinuationPoints) {
  settings.maxReferencesPerNode = 700;
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // The client asks for everything (0) and for more than the server gives.
  for (std::uint32_t asked : {0u, 100000u}) {
    std::vector<client::BrowseResult> r;
    ASSERT_EQ(
        client::decodeBrowse(p.call(client::browse(p.header(), NodeId::str(1, "Bulk"), asked)),
                             id::BrowseResponse, r),
        status::Good);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].references.size(), 700u);
    ASSERT_FALSE(r[0].continuationPoint.empty());
    std::size_t total = r[0].references.size();
    std::string cp = r[0].continuationPoint;
    NodeId last = r[0].references.back().nodeId;
    while (!cp.empty()) {
      std::vector<client::BrowseResult> next;
      ASSERT_EQ(client::decodeBrowse(p.call(client::browseNext(p.header(), cp, false)),
                                     id::BrowseNextResponse, next),
                status::Good);
      ASSERT_EQ(next[0].status, status::Good);
      ASSERT_LE(next[0].references.size(), 700u);
      ASSERT_FALSE(next[0].references.empty());
      EXPECT_NE(next[0].references.front().nodeId, last);  // no reference twice
      last = next[0].references.back().nodeId;
      total += next[0].references.size();
      cp = next[0].continuationPoint;
    }
    EXPECT_EQ(total, kBulkItems);
    EXPECT_EQ(last, NodeId::str(1, "Bulk/Item004999"));
  }
}

TEST_F(LimitsTest, OneBrowseRequestIsBoundedInWorkAndSize) {
  settings.maxBrowseWorkPerRequest = 12000;
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // The 5000-item folder asked 50 times: the work budget ends the pages
  // early and every node that got no page of its own needs a continuation
  // point (10 per session), so later nodes get BadNoContinuationPoints.
  std::string response = p.call(browseMany(p, NodeId::str(1, "Bulk"), 50));
  std::vector<client::BrowseResult> r;
  ASSERT_EQ(client::decodeBrowse(response, id::BrowseResponse, r), status::Good);
  ASSERT_EQ(r.size(), 50u);
  std::size_t references = 0, points = 0, refused = 0;
  for (const auto& b : r) {
    references += b.references.size();
    points += b.continuationPoint.empty() ? 0u : 1u;
    refused += b.status == status::BadNoContinuationPoints ? 1u : 0u;
  }
  EXPECT_LE(references, 12000u);
  EXPECT_EQ(points, 10u);
  EXPECT_EQ(refused, 40u);
  EXPECT_LT(response.size(), std::size_t{2} << 20);
}

TEST_F(LimitsTest, BrowseLargerThanTheClientAcceptsIsBadResponseTooLarge) {
  settings.maxReferencesPerNode = 5000;
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  // The client accepts at most 64 KiB per response.
  client::Session s;
  ASSERT_EQ(client::decodeCreateSession(
                p.call(client::createSession(p.header(), "opc.tcp://127.0.0.1:4841", "small", 60000,
                                             65536)),
                s),
            status::Good);
  p.setToken(s.authenticationToken);
  ASSERT_EQ(p.activate(), status::Good);
  EXPECT_EQ(serviceResult(p.call(client::browse(p.header(), NodeId::str(1, "Bulk"), 0))),
            status::BadResponseTooLarge);
  // No continuation point was kept for the refused answer: a small page
  // still works ten times.
  for (int i = 0; i < 10; ++i) {
    std::vector<client::BrowseResult> r;
    ASSERT_EQ(client::decodeBrowse(p.call(client::browse(p.header(), NodeId::str(1, "Bulk"), 10)),
                                   id::BrowseResponse, r),
              status::Good);
    EXPECT_EQ(r[0].status, status::Good) << i;
  }
}

TEST_F(LimitsTest, ChannelsWithoutAnActivatedSessionTimeOut) {
  start();
  Peer idle(*server, now), withSession(*server, now), neverActivated(*server, now);
  ASSERT_TRUE(idle.open());
  ASSERT_TRUE(withSession.open());
  ASSERT_EQ(withSession.session(), status::Good);
  ASSERT_TRUE(neverActivated.open());
  client::Session s;
  ASSERT_EQ(client::decodeCreateSession(neverActivated.call(client::createSession(
                                            neverActivated.header(), "opc.tcp://x:1", "s", 600000)),
                                        s),
            status::Good);
  advance(29000);
  EXPECT_TRUE(idle.alive());
  advance(2000);
  EXPECT_FALSE(idle.alive());
  EXPECT_FALSE(neverActivated.alive());
  EXPECT_TRUE(withSession.alive());
  // The activated session keeps its channel however long it stays quiet
  // within the session time-out (the fixture's sessions ask for 60 s).
  for (int i = 0; i < 5; ++i) {
    advance(10000);
    ASSERT_TRUE(withSession.renew());
    ASSERT_EQ(withSession.activate(), status::Good);
  }
  EXPECT_TRUE(withSession.alive());
}

TEST_F(LimitsTest, ASenderThatDoesNotFinishItsMessageInTimeIsDropped) {
  start();
  // After the handshake, a request one byte every 2 s: dropped after 10 s.
  Peer slow(*server, now);
  ASSERT_TRUE(slow.open());
  std::string wire;
  std::uint32_t sequence = 10;
  tcp::appendChunks(wire, "MSG", slow.channel().channelId(), 1, sequence, 99,
                    client::activateSession(slow.header()), 65536);
  std::size_t sent = 0;
  for (; sent < wire.size() && slow.alive(); ++sent) {
    slow.send(wire.substr(sent, 1));
    advance(2000);
  }
  EXPECT_FALSE(slow.alive());
  EXPECT_LT(sent, 8u);
  // A request in chunks whose last one never comes is dropped too, while a
  // client whose messages each end in time stays however long it talks.
  Peer chunks(*server, now), steady(*server, now);
  ASSERT_TRUE(chunks.open());
  ASSERT_TRUE(steady.open());
  ASSERT_EQ(chunks.session(), status::Good);
  ASSERT_EQ(steady.session(), status::Good);
  std::uint32_t id = chunks.nextRequestId();
  chunks.chunk('C', id, "partial");
  for (int i = 0; i < 6; ++i) {
    advance(2000);
    ASSERT_EQ(steady.activate(), status::Good);
  }
  EXPECT_FALSE(chunks.alive());
  EXPECT_TRUE(steady.alive());
}

TEST_F(LimitsTest, TheChannelToGiveUpIsTheOldestWithoutAnActivatedSession) {
  start();
  Peer active(*server, now);
  ASSERT_TRUE(active.open());
  ASSERT_EQ(active.session(), status::Good);
  advance(100);
  Peer older(*server, now);
  advance(100);
  Peer newer(*server, now);
  ASSERT_TRUE(newer.open());
  EXPECT_EQ(server->channelToEvict(), older.channel().channelId());
  server->closeChannel(older.channel().channelId());
  EXPECT_EQ(server->channelToEvict(), newer.channel().channelId());
  server->closeChannel(newer.channel().channelId());
  EXPECT_EQ(server->channelToEvict(), 0u);
}

TEST_F(LimitsTest, SessionsNeverActivatedCloseSoonAndGiveWayInAFullTable) {
  settings.maxSessions = 3;
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  auto create = [&] {
    client::Session s;
    StatusCode code = client::decodeCreateSession(
        p.call(client::createSession(p.header(), "opc.tcp://x:1", "s", 3600000)), s);
    return std::make_pair(code, s.authenticationToken);
  };
  // One activated session, two never activated: the table is full.
  auto [code, token] = create();
  ASSERT_EQ(code, status::Good);
  p.setToken(token);
  ASSERT_EQ(p.activate(), status::Good);
  advance(10);
  auto first = create();
  advance(10);
  auto second = create();
  ASSERT_EQ(first.first, status::Good);
  ASSERT_EQ(second.first, status::Good);
  EXPECT_EQ(kit->factory->count(), 3);
  // A new session takes the place of the oldest never-activated one.
  auto third = create();
  EXPECT_EQ(third.first, status::Good);
  EXPECT_EQ(server->sessionCount(), 3u);
  p.setToken(first.second);
  EXPECT_EQ(p.activate(), status::BadSessionIdInvalid);
  p.setToken(second.second);
  EXPECT_EQ(p.activate(), status::Good);
  // Once all are activated the table refuses.
  p.setToken(third.second);
  EXPECT_EQ(p.activate(), status::Good);
  EXPECT_EQ(create().first, status::BadTooManySessions);
  // A session left unactivated closes after 10 s and releases its client.
  Peer q(*server, now);
  ASSERT_TRUE(q.open());
  EXPECT_EQ(kit->factory->count(), 3);
  p.setToken(token);
  ASSERT_EQ(
      client::decodeSimple(p.call(client::closeSession(p.header())), id::CloseSessionResponse),
      status::Good);
  client::Session s;
  ASSERT_EQ(client::decodeCreateSession(
                q.call(client::createSession(q.header(), "opc.tcp://x:1", "s", 3600000)), s),
            status::Good);
  EXPECT_EQ(kit->factory->count(), 3);
  advance(11000);
  EXPECT_EQ(kit->factory->count(), 2);
  EXPECT_EQ(server->sessionCount(), 2u);
}

// A Write of `nodes` values, each a Boolean array of `length` elements, as
// raw bytes (building it from Variants would cost the test what it tests).
std::string booleanArrayWrite(std::size_t nodes, std::size_t length) {
  Writer w;
  w.arrayLength(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    w.nodeId(NodeId::str(1, "Types/BOOL"));
    w.u32(static_cast<std::uint32_t>(AttributeId::Value));
    w.nullString();
    w.u8(0x01);         // DataValue with a value
    w.u8(0x01 | 0x80);  // Boolean array
    w.arrayLength(length);
    w.raw(std::string(length, '\1'));
  }
  return std::move(w.bytes());
}

TEST_F(LimitsTest, DecodedValuesStayProportionalToTheBytesReceived) {
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  struct Case {
    const char* what;
    std::size_t nodes, length;
    StatusCode expected;
  };
  const Case cases[] = {
      {"longer than MaxArrayLength", 1, 70000, status::BadEncodingLimitsExceeded},
      {"more decoded memory than the budget allows", 40, 60000, status::BadEncodingLimitsExceeded},
      {"within the limits (an array is no item value)", 2, 1000, status::Good},
  };
  for (const auto& c : cases) {
    std::string response =
        p.call(request(p, id::WriteRequest, booleanArrayWrite(c.nodes, c.length)));
    EXPECT_EQ(serviceResult(response), c.expected) << c.what;
    EXPECT_TRUE(p.alive()) << c.what;
  }
}

// TranslateBrowsePathsToNodeIds from Objects along `names` (namespace 1,
// Organizes forward); the status and targets of the one path.
std::pair<StatusCode, std::size_t> translate(Peer& p, const std::vector<std::string>& names) {
  Writer w;
  w.arrayLength(1);
  w.nodeId(NodeId::num(0, id::ObjectsFolder));
  w.arrayLength(names.size());
  for (const auto& n : names) {
    w.nodeId(NodeId::num(0, id::Organizes));
    w.boolean(false);
    w.boolean(true);
    w.qualifiedName({1, n});
  }
  Writer m;
  writeTypeId(m, id::TranslateBrowsePathsRequest);
  writeRequestHeader(m, p.header());
  m.raw(w.bytes());
  std::string response = p.call(m.bytes());
  Reader r(response);
  r.nodeId();
  if (readResponseHeader(r).serviceResult != status::Good) return {status::Bad, 0};
  r.arrayLength();
  StatusCode code = r.u32();
  return {code, r.arrayLength()};
}

TEST_F(LimitsTest, TranslateFindsChildrenDirectlyAndLimitsPathLength) {
  settings.maxBrowsePathElements = 4;
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  struct Case {
    std::vector<std::string> path;
    StatusCode status;
    std::size_t targets;
  };
  const Case cases[] = {
      {{"Bulk", "Item004999"}, status::Good, 1},
      {{"Line1", "Dev16", "Temp"}, status::Good, 1},
      {{"Bulk", "Nope"}, status::BadNoMatch, 0},
      {{"Bulk", "Bulk", "Bulk", "Bulk"}, status::BadNoMatch, 0},
      {{"Bulk", "Bulk", "Bulk", "Bulk", "Bulk"}, status::BadQueryTooComplex, 0},
  };
  for (const auto& c : cases) {
    auto [code, targets] = translate(p, c.path);
    EXPECT_EQ(code, c.status) << c.path.size() << " " << c.path.back();
    EXPECT_EQ(targets, c.targets) << c.path.size() << " " << c.path.back();
  }
}

TEST_F(LimitsTest, RepeatedSetMonitoringModeKeepsOneEntryPerItem) {
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::uint32_t sub = 0;
  double revised = 0;
  ASSERT_EQ(client::decodeCreateSubscription(p.call(client::createSubscription(p.header(), 100)),
                                             sub, revised),
            status::Good);
  std::vector<client::MonitoredItemResult> created;
  ASSERT_EQ(
      client::decodeCreateMonitoredItems(
          p.call(client::createMonitoredItems(
              p.header(), sub, {NodeId::str(1, "Types/R8"), NodeId::str(1, "Types/I4")}, 0, 5)),
          created),
      status::Good);
  auto setMode = [&](std::uint32_t mode, std::vector<std::uint32_t> ids) {
    Writer w;
    w.u32(sub);
    w.u32(mode);
    w.arrayLength(ids.size());
    for (auto id : ids) w.u32(id);
    return serviceResult(p.call(request(p, id::SetMonitoringModeRequest, w.bytes())));
  };
  // Reporting again and again, with the same id many times in one call,
  // and through sampling and back: the initial values wait once per item.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(setMode(2, {1, 1, 1, 2, 2}), status::Good);
    if (i % 50 == 0) {
      ASSERT_EQ(setMode(1, {1, 2}), status::Good);
    }
  }
  EXPECT_LE(server->dirtyEntries(), 2u);
  std::uint32_t id = p.post(client::publish(p.header(), {}));
  advance(100);
  client::PublishResult r;
  ASSERT_EQ(client::decodePublish(p.take(id), r), status::Good);
  EXPECT_EQ(r.notifications.size(), 2u);
  EXPECT_EQ(server->dirtyEntries(), 0u);
}

TEST_F(LimitsTest, IdlePublishingCyclesDoNotVisitItemsFedByChanges) {
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::uint32_t sub = 0;
  double revised = 0;
  ASSERT_EQ(client::decodeCreateSubscription(p.call(client::createSubscription(p.header(), 100)),
                                             sub, revised),
            status::Good);
  std::vector<NodeId> nodes;
  for (std::size_t i = 0; i < 1000; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "Bulk/Item%06zu", i);
    nodes.push_back(NodeId::str(1, id));
  }
  nodes.push_back(NodeId::num(0, id::ServerStatus_CurrentTime));  // sampled
  std::vector<client::MonitoredItemResult> created;
  ASSERT_EQ(client::decodeCreateMonitoredItems(
                p.call(client::createMonitoredItems(p.header(), sub, nodes, 0, 1)), created),
            status::Good);
  // 100 publishing cycles with no change: only the sampled node is visited.
  std::uint64_t before = server->itemVisits();
  for (int i = 0; i < 100; ++i) advance(100);
  EXPECT_LE(server->itemVisits() - before, 200u);
}

TEST_F(LimitsTest, ServerWideBudgetsOfMonitoredItemsAndUnreadResponses) {
  settings.maxMonitoredItems = 10;
  settings.maxPendingOutput = 350000;
  start();
  Peer a(*server, now), b(*server, now), reader(*server, now);
  for (Peer* p : {&a, &b, &reader}) {
    ASSERT_TRUE(p->open());
    ASSERT_EQ(p->session(), status::Good);
  }
  auto monitor = [&](Peer& p) {
    std::uint32_t sub = 0;
    double revised = 0;
    EXPECT_EQ(client::decodeCreateSubscription(p.call(client::createSubscription(p.header(), 1000)),
                                               sub, revised),
              status::Good);
    std::vector<NodeId> nodes(6, NodeId::str(1, "Types/R8"));
    std::vector<client::MonitoredItemResult> results;
    EXPECT_EQ(client::decodeCreateMonitoredItems(
                  p.call(client::createMonitoredItems(p.header(), sub, nodes, 0, 1)), results),
              status::Good);
    std::size_t good = 0;
    for (const auto& r : results) {
      if (r.status == status::Good)
        ++good;
      else
        EXPECT_EQ(r.status, status::BadTooManyMonitoredItems);
    }
    return std::make_pair(sub, good);
  };
  auto [subA, goodA] = monitor(a);
  auto [subB, goodB] = monitor(b);
  EXPECT_EQ(goodA, 6u);
  EXPECT_EQ(goodB, 4u);
  // Deleting a subscription gives its items back to the budget.
  std::vector<StatusCode> results;
  ASSERT_EQ(client::decodeStatusResults(a.call(client::deleteSubscriptions(a.header(), {subA})),
                                        id::DeleteSubscriptionsResponse, results),
            status::Good);
  EXPECT_EQ(server->monitoredItemCount(), 4u);
  EXPECT_EQ(monitor(a).second, 6u);

  // Two clients ask for large answers and never read them (responses stay
  // in the channel's output); the one holding most is dropped once the sum
  // passes the budget, the reader that takes its answers keeps going.
  for (int i = 0; i < 4; ++i) {
    a.post(client::browse(a.header(), NodeId::str(1, "Bulk"), 0));
    if (i < 2) b.post(client::browse(b.header(), NodeId::str(1, "Bulk"), 0));
    EXPECT_NE(reader.call(client::browse(reader.header(), NodeId::str(1, "Bulk"), 0)), "");
  }
  EXPECT_FALSE(a.alive());
  EXPECT_TRUE(b.alive());
  EXPECT_TRUE(reader.alive());
}

// Subscriptions with the same publishing interval, made at different
// times, run their cycles in the same wake-up of the loop.
TEST_F(LimitsTest, SubscriptionsWithTheSameIntervalShareTheirCycles) {
  start();
  Peer a(*server, now), b(*server, now);
  for (Peer* p : {&a, &b}) {
    ASSERT_TRUE(p->open());
    ASSERT_EQ(p->session(), status::Good);
  }
  auto subscribe = [&](Peer& p) {
    std::uint32_t sub = 0;
    double revised = 0;
    EXPECT_EQ(client::decodeCreateSubscription(p.call(client::createSubscription(p.header(), 500)),
                                               sub, revised),
              status::Good);
    EXPECT_EQ(revised, 500);
  };
  now.ms = 1000;
  subscribe(a);
  now.ms = 1130;
  subscribe(b);
  EXPECT_EQ(server->tick(now), 1500);
  now.ms = 1500;
  EXPECT_EQ(server->tick(now), 2000);  // both ran at 1500; nothing is due before 2000
}

// One connection's unread responses: a client that never reads is dropped
// once they pass its limit, while a client that reads is served throughout.
TEST_F(LimitsTest, AClientThatNeverReadsIsDroppedPastItsOwnLimit) {
  settings.channel.limits.maxMessageSize = 100000;
  settings.channel.maxPendingOutput = 300000;
  start();
  Peer silent(*server, now), reader(*server, now);
  for (Peer* p : {&silent, &reader}) {
    ASSERT_TRUE(p->open());
    ASSERT_EQ(p->session(), status::Good);
  }
  std::size_t mostHeld = 0;
  for (int i = 0; i < 20 && silent.alive(); ++i) {
    silent.post(client::browse(silent.header(), NodeId::str(1, "Bulk"), 0));
    if (silent.alive()) mostHeld = std::max(mostHeld, silent.channel().output().size());
    EXPECT_GT(reader.call(client::browse(reader.header(), NodeId::str(1, "Bulk"), 0)).size(),
              10000u);
  }
  EXPECT_FALSE(silent.alive());
  EXPECT_LE(mostHeld, settings.channel.maxPendingOutput);
  EXPECT_GT(mostHeld, settings.channel.maxPendingOutput / 2);  // not dropped early
  EXPECT_TRUE(reader.alive());
}

// A limit set below one response still lets the largest response through:
// the channel is dropped only when a second one piles up unread.
TEST_F(LimitsTest, TheLargestResponseIsServedWhateverTheChannelLimit) {
  settings.channel.limits.maxMessageSize = 100000;
  settings.channel.maxPendingOutput = 1000;
  start();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  for (int i = 0; i < 3; ++i)
    EXPECT_GT(p.call(client::browse(p.header(), NodeId::str(1, "Bulk"), 0)).size(), 50000u);
  EXPECT_TRUE(p.alive());
  p.post(client::browse(p.header(), NodeId::str(1, "Bulk"), 0));
  EXPECT_TRUE(p.alive());
  p.post(client::browse(p.header(), NodeId::str(1, "Bulk"), 0));
  EXPECT_FALSE(p.alive());
}

}  // namespace
}  // namespace kelm::opcua
