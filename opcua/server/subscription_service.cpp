// Subscription service set: CreateSubscription, ModifySubscription,
// SetPublishingMode, DeleteSubscriptions, Publish, Republish, and the
// publishing cycle that answers queued Publish requests.
#include <algorithm>
#include <cmath>

#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

// Upper bounds that revise() applies to the client's keep-alive and lifetime counts.
constexpr std::uint32_t kMaxKeepAliveCount = 10000;
constexpr std::uint32_t kMaxLifetimeCount = 100000;
// Bounds one Publish response however many notifications are pending.
constexpr std::uint32_t kMaxNotificationsPerPublish = 10000;

// NaN or too-small intervals become the minimum, capped at one hour; keep-alive 0 becomes 10 then
// clamps to 1..10000; lifetime is at least three keep-alives; 0 notifications means 10000. E.g.
// keepAlive 0, lifetime 5 gives keep-alive 10 and lifetime 30.
void revise(Subscription& sub, double interval, std::uint32_t lifetime, std::uint32_t keepAlive,
            std::uint32_t maxNotifications, double minInterval) {
  if (std::isnan(interval) || interval < minInterval) interval = minInterval;
  sub.publishingInterval = std::min(interval, 3600000.0);
  sub.maxKeepAliveCount =
      std::clamp<std::uint32_t>(keepAlive == 0 ? 10 : keepAlive, 1, kMaxKeepAliveCount);
  sub.lifetimeCount =
      std::clamp<std::uint32_t>(lifetime, 3 * sub.maxKeepAliveCount, kMaxLifetimeCount);
  sub.maxNotificationsPerPublish = maxNotifications == 0
                                       ? kMaxNotificationsPerPublish
                                       : std::min(maxNotifications, kMaxNotificationsPerPublish);
}

// A keep-alive message has no data and is written as an empty array; stored data already carries
// its own array length.
void writeNotificationMessage(Writer& w, const NotificationMessage& m) {
  w.u32(m.sequenceNumber);
  w.dateTime(m.publishTime);
  if (m.notificationData.empty())
    w.arrayLength(0);
  else
    w.raw(m.notificationData);
}

}  // namespace

void Server::createSubscription(Request& rq) {
  Reader& r = rq.r;
  double interval = r.f64();
  std::uint32_t lifetime = r.u32();
  std::uint32_t keepAlive = r.u32();
  std::uint32_t maxNotifications = r.u32();
  bool enabled = r.boolean();
  std::uint8_t priority = r.u8();
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  Session& session = *rq.session;
  if (session.subscriptions.size() >= settings_.maxSubscriptionsPerSession)
    return fault(rq, status::BadTooManySubscriptions);

  // Ids come from one server-wide counter, so they are unique across sessions, which
  // sessionsBySubscription_ relies on.
  std::uint32_t subId = nextSubscriptionId_++;
  Subscription& sub = session.subscriptions[subId];
  sub.id = subId;
  revise(sub, interval, lifetime, keepAlive, maxNotifications, settings_.minPublishingIntervalMs);
  sub.publishingEnabled = enabled;
  sub.priority = priority;
  // Cycles fall on multiples of the interval, so subscriptions with the
  // same interval are served by one wake-up of the loop, not one each.
  const auto cycle = std::max<std::int64_t>(1, static_cast<std::int64_t>(sub.publishingInterval));
  // The interval is truncated to whole ms: interval 250 at now 1000130 gives next cycle 1000250.
  sub.nextPublishMs = (rq.now.ms / cycle + 1) * cycle;
  sessionsBySubscription_[subId] = &session;

  Writer w;
  w.u32(subId);
  w.f64(sub.publishingInterval);
  w.u32(sub.lifetimeCount);
  w.u32(sub.maxKeepAliveCount);
  respond(rq, id::CreateSubscriptionResponse, w.bytes());
}

void Server::modifySubscription(Request& rq) {
  Reader& r = rq.r;
  std::uint32_t subId = r.u32();
  double interval = r.f64();
  std::uint32_t lifetime = r.u32();
  std::uint32_t keepAlive = r.u32();
  std::uint32_t maxNotifications = r.u32();
  std::uint8_t priority = r.u8();
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  auto it = rq.session->subscriptions.find(subId);
  if (it == rq.session->subscriptions.end()) return fault(rq, status::BadSubscriptionIdInvalid);
  Subscription& sub = it->second;
  revise(sub, interval, lifetime, keepAlive, maxNotifications, settings_.minPublishingIntervalMs);
  sub.priority = priority;
  // Restarts the count of cycles that found no Publish request waiting.
  sub.lifetimeCounter = 0;
  Writer w;
  w.f64(sub.publishingInterval);
  w.u32(sub.lifetimeCount);
  w.u32(sub.maxKeepAliveCount);
  respond(rq, id::ModifySubscriptionResponse, w.bytes());
}

void Server::setPublishingMode(Request& rq) {
  Reader& r = rq.r;
  bool enabled = r.boolean();
  std::size_t count = r.arrayLength(4, settings_.maxSubscriptionsPerSession);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count && r.ok(); ++i) ids.push_back(r.u32());
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  // An empty id list is a request-level fault rather than an empty result array.
  if (ids.empty()) return fault(rq, status::BadNothingToDo);
  std::vector<StatusCode> results;
  // One result per id in request order; unknown ids fail without stopping the others. Disabling
  // keeps dirty entries, so their values are sent once publishing is enabled again.
  for (auto subId : ids) {
    auto it = rq.session->subscriptions.find(subId);
    if (it == rq.session->subscriptions.end()) {
      results.push_back(status::BadSubscriptionIdInvalid);
      continue;
    }
    it->second.publishingEnabled = enabled;
    it->second.lifetimeCounter = 0;
    results.push_back(status::Good);
  }
  Writer w;
  writeResults(w, results);
  respond(rq, id::SetPublishingModeResponse, w.bytes());
}

void Server::deleteSubscriptions(Request& rq) {
  Reader& r = rq.r;
  std::size_t count = r.arrayLength(4, settings_.maxSubscriptionsPerSession);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count && r.ok(); ++i) ids.push_back(r.u32());
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (ids.empty()) return fault(rq, status::BadNothingToDo);
  Session& session = *rq.session;
  std::vector<StatusCode> results;
  for (auto subId : ids) {
    if (session.subscriptions.count(subId) == 0) {
      results.push_back(status::BadSubscriptionIdInvalid);
      continue;
    }
    deleteSubscription(session, subId);
    results.push_back(status::Good);
  }
  Writer w;
  writeResults(w, results);
  respond(rq, id::DeleteSubscriptionsResponse, w.bytes());
  // With no subscription left, waiting Publish requests can never carry data, so they are answered
  // with BadNoSubscription after this response.
  if (session.subscriptions.empty())
    answerQueuedPublishes(session, status::BadNoSubscription, rq.now);
}

void Server::deleteSubscription(Session& session, std::uint32_t subscriptionId) {
  auto it = session.subscriptions.find(subscriptionId);
  if (it == session.subscriptions.end()) return;
  Subscription& sub = it->second;
  std::vector<opc::TagIndex> active;
  // Tags of namespace-0 items (tag 0) and disabled items (mode 0) are not passed to deactivate.
  for (const auto& item : sub.items)
    if (item.tag != 0 && item.mode != 0) active.push_back(item.tag);
  std::erase_if(session.tagWatches,
                [&](const TagWatch& w) { return w.subscriptionId == subscriptionId; });
  session.monitoredItemCount -= sub.items.size();
  monitoredItems_ -= sub.items.size();
  if (!active.empty() && session.client) session.client->deactivate(active);
  sessionsBySubscription_.erase(subscriptionId);
  // Erased last, since `sub` refers into the map entry.
  session.subscriptions.erase(it);
}

void Server::answerQueuedPublishes(Session& session, StatusCode code, const Now& now) {
  auto queue = std::move(session.publishQueue);
  // A moved-from deque is valid but unspecified, so it is cleared explicitly.
  session.publishQueue.clear();
  for (auto& p : queue)
    sendTo(p.channelId, p.requestId, p.header.requestHandle,
           serviceFault(now.utc, p.header.requestHandle, code), now);
}

void Server::publish(Request& rq) {
  Reader& r = rq.r;
  std::size_t count = r.arrayLength(8);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> acks;
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    std::uint32_t subId = r.u32();
    std::uint32_t sequence = r.u32();
    acks.emplace_back(subId, sequence);
  }
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  Session& session = *rq.session;

  PendingPublish pending;
  pending.channelId = rq.channel.channelId();
  pending.requestId = rq.requestId;
  pending.header = rq.header;
  pending.deadlineMs =
      rq.header.timeoutHint == 0 ? 0 : rq.now.ms + static_cast<std::int64_t>(rq.header.timeoutHint);
  // Each ack removes its message from that subscription's retransmission queue; e.g. acking 5 with
  // 4, 5, 6 held leaves 4, 6. The results travel with the queued request and are sent in its
  // eventual Publish response.
  for (const auto& ack : acks) {
    const std::uint32_t sequence = ack.second;
    auto it = session.subscriptions.find(ack.first);
    if (it == session.subscriptions.end()) {
      pending.ackResults.push_back(status::BadSubscriptionIdInvalid);
      continue;
    }
    auto& queue = it->second.retransmission;
    auto m = std::find_if(queue.begin(), queue.end(), [&](const NotificationMessage& n) {
      return n.sequenceNumber == sequence;
    });
    if (m == queue.end()) {
      pending.ackResults.push_back(status::BadSequenceNumberUnknown);
    } else {
      queue.erase(m);
      pending.ackResults.push_back(status::Good);
    }
  }
  // With no subscriptions every ack above was already BadSubscriptionIdInvalid, and the request
  // faults at once instead of being queued.
  if (session.subscriptions.empty()) return fault(rq, status::BadNoSubscription);
  rq.answered = true;  // answered later, from the publishing cycle
  // A full queue drops its oldest request with BadTooManyPublishRequests, so the newest always
  // waits; with limit 20 the 21st request evicts the first.
  if (session.publishQueue.size() >= settings_.maxPublishRequestsPerSession) {
    PendingPublish oldest = std::move(session.publishQueue.front());
    session.publishQueue.pop_front();
    sendTo(oldest.channelId, oldest.requestId, oldest.header.requestHandle,
           serviceFault(rq.now.utc, oldest.header.requestHandle, status::BadTooManyPublishRequests),
           rq.now);
  }
  session.publishQueue.push_back(std::move(pending));
  // A subscription whose last cycle found no request waiting is served from this one at once, not
  // at its next cycle.
  serveLate(session, rq.now);
}

void Server::serveLate(Session& session, const Now& now) {
  // Visited in id order, each late subscription taking at most one request from the front; returns
  // when requests run out.
  for (auto& [subId, sub] : session.subscriptions) {
    if (session.publishQueue.empty()) return;
    if (!sub.late) continue;
    bool hasData = sub.publishingEnabled && !sub.dirty.empty();
    PendingPublish p = std::move(session.publishQueue.front());
    session.publishQueue.pop_front();
    sendPublishResponse(session, sub, std::move(p), !hasData, now);
    // Notifications left over are sent as soon as the next request comes.
    sub.late = sub.publishingEnabled && !sub.dirty.empty();
  }
}

bool Server::publishCycle(Session& session, Subscription& sub, const Now& now) {
  bool hasData = sub.publishingEnabled && !sub.dirty.empty();
  // After the first cycle, a subscription with nothing to send stays silent until the keep-alive
  // counter reaches maxKeepAliveCount; with 10 it answers every tenth cycle. The first cycle
  // always proceeds.
  if (!hasData && !sub.firstCycle && ++sub.keepAliveCounter < sub.maxKeepAliveCount) return true;
  // No request or no bound channel: the subscription is marked late for serveLate, and false is
  // returned once lifetimeCounter reaches lifetimeCount, e.g. on the 30th such cycle with lifetime
  // 30. Keep-alive cycles skipped above are not counted.
  if (session.publishQueue.empty() || session.channelId == 0) {
    sub.late = true;
    return ++sub.lifetimeCounter < sub.lifetimeCount;
  }
  // Several responses in one cycle when more is pending than one may carry.
  do {
    PendingPublish p = std::move(session.publishQueue.front());
    session.publishQueue.pop_front();
    sendPublishResponse(session, sub, std::move(p), !hasData, now);
    hasData = sub.publishingEnabled && !sub.dirty.empty();
  } while (hasData && !session.publishQueue.empty());
  // late stays true only when data remains after the queued requests ran out.
  sub.late = hasData;
  return true;
}

void Server::sendPublishResponse(Session& session, Subscription& sub, PendingPublish request,
                                 bool keepAlive, const Now& now) {
  // Any response, keep-alive or data, restarts both the keep-alive and lifetime counts.
  sub.keepAliveCounter = 0;
  sub.lifetimeCounter = 0;
  sub.firstCycle = false;
  NotificationMessage message;
  message.publishTime = now.utc;
  bool more = false;
  if (keepAlive) {
    message.sequenceNumber = sub.nextSequence;  // announced, not consumed
  } else {
    Writer items;
    std::uint32_t n = 0;
    std::size_t used = 0;
    // Dirty items are drained oldest value first up to maxNotificationsPerPublish. With max 3 and
    // dirty [A with 2 values, B with 2], A's two and B's first are sent. The loop breaks at B,
    // which stays at the front, so `more` is true.
    for (; used < sub.dirty.size() && n < sub.maxNotificationsPerPublish; ++used) {
      MonitoredItem* found = sub.item(sub.dirty[used]);
      if (found == nullptr) continue;
      MonitoredItem& item = *found;
      // A disabled or sampling-only item loses its dirty entry but keeps its queued values.
      if (item.mode != 2) {
        item.listedDirty = false;
        continue;
      }
      while (!item.queue.empty() && n < sub.maxNotificationsPerPublish) {
        items.u32(item.clientHandle);
        items.dataValue(item.queue.front());
        item.queue.erase(item.queue.begin());
        ++n;
      }
      if (!item.queue.empty()) break;  // continue with this item next time
      // Assigning an empty vector releases the queue's memory while values are not waiting.
      item.queue = {};
      item.listedDirty = false;
    }
    sub.dirty.erase(sub.dirty.begin(), sub.dirty.begin() + static_cast<std::ptrdiff_t>(used));
    more = !sub.dirty.empty();
    // DataChangeNotification body: the notifications, then an empty diagnostic array, wrapped as a
    // one-element ExtensionObject array.
    Writer body;
    body.arrayLength(n);
    body.raw(items.bytes());
    body.arrayLength(0);
    Writer data;
    data.arrayLength(1);
    data.extensionObject({NodeId::num(0, id::DataChangeNotification), 1, body.bytes()});
    message.notificationData = std::move(data.bytes());
    message.sequenceNumber = sub.nextSequence++;
    // Sequence numbers skip 0 on wrap, so 4294967295 is followed by 1.
    if (sub.nextSequence == 0) sub.nextSequence = 1;
    // A copy is kept for acks and Republish; past maxRetransmissionQueue the oldest goes, so with
    // 10 the 11th message pushes out the first.
    sub.retransmission.push_back(message);
    while (sub.retransmission.size() > settings_.maxRetransmissionQueue)
      sub.retransmission.pop_front();
  }
  Writer w;
  writeTypeId(w, id::PublishResponse);
  writeResponseHeader(w, {now.utc, request.header.requestHandle, status::Good});
  w.u32(sub.id);
  // Lists every message still held, including the one just built.
  w.arrayLength(sub.retransmission.size());
  for (const auto& m : sub.retransmission) w.u32(m.sequenceNumber);
  // True whenever dirty entries remain after this message.
  w.boolean(more);
  writeNotificationMessage(w, message);
  // The ack results of the request being answered, which may concern other subscriptions.
  w.arrayLength(request.ackResults.size());
  for (auto s : request.ackResults) w.status(s);
  w.arrayLength(0);
  sendTo(request.channelId, request.requestId, request.header.requestHandle, w.bytes(), now);
  (void)session;
}

void Server::republish(Request& rq) {
  std::uint32_t subId = rq.r.u32();
  std::uint32_t sequence = rq.r.u32();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  auto it = rq.session->subscriptions.find(subId);
  if (it == rq.session->subscriptions.end()) return fault(rq, status::BadSubscriptionIdInvalid);
  // Only messages still held can be resent, unchanged with their original sequence number and
  // publish time; acked or pushed-out ones give BadMessageNotAvailable.
  for (const auto& m : it->second.retransmission) {
    if (m.sequenceNumber != sequence) continue;
    Writer w;
    writeNotificationMessage(w, m);
    return respond(rq, id::RepublishResponse, w.bytes());
  }
  fault(rq, status::BadMessageNotAvailable);
}

}  // namespace kelm::opcua
