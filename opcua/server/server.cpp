/*
 * Runs the OPC UA server: owns the secure channels and the sessions, and routes each decoded
 * service request to its handler. onServiceRequest decodes the type id and header, finds the
 * handler in a fixed table and checks the session when the service needs one. Handlers answer
 * through respond or fault, and both go through sendTo, which enforces a server-wide budget on
 * unread output. tick drives time: it expires channels, sessions and Publish requests, samples and
 * publishes subscriptions, and returns the next time it needs to run.
 */
#include "opcua/server/server.h"

#include <algorithm>
#include <unordered_set>

#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

// addressSpace_ is built from the already initialized settings_ member, which works only while
// settings_ is declared before it.
Server::Server(opc::ClassFactory& factory, ServerSettings settings, const Now& start)
    : factory_(factory),
      settings_(std::move(settings)),
      addressSpace_(settings_.identity, settings_.operationLimits, start.utc) {}

Server::~Server() {
  shutdown();
}

void Server::shutdown() {
  std::vector<NodeId> tokens;
  // All tokens are collected before any closeSessionNow call, so the loop over sessions_ is
  // finished first.
  for (auto& [token, session] : sessions_) tokens.push_back(token);
  for (const auto& token : tokens) closeSessionNow(token, true);
}

ServerChannel& Server::openChannel(const Now& now) {
  std::uint32_t channelId = nextChannelId_++;
  // Ids wrap past 0 and skip it, because 0 means no channel both for session->channelId and for
  // channelToEvict. For example, after handing out 0xFFFFFFFF the next id is 1.
  if (nextChannelId_ == 0) nextChannelId_ = 1;
  auto channel = std::make_unique<ServerChannel>(settings_.channel, channelId, now);
  auto& ref = *channel;
  channels_[channelId] = std::move(channel);
  return ref;
}

void Server::closeChannel(std::uint32_t channelId) {
  channels_.erase(channelId);
  // Sessions stay: a client may come back on a new channel and re-activate.
  for (auto& [token, session] : sessions_) {
    if (session->channelId != channelId) continue;
    session->channelId = 0;
    // Publish requests queued by these sessions arrived on the closed channel, so they are
    // dropped.
    session->publishQueue.clear();
  }
}

ServerChannel* Server::channel(std::uint32_t channelId) {
  auto it = channels_.find(channelId);
  return it == channels_.end() ? nullptr : it->second.get();
}

// Picks the oldest channel that no activated session is bound to. The result is 0 when every
// channel is in use or none exists.
std::uint32_t Server::channelToEvict() const {
  std::unordered_set<std::uint32_t> used;
  for (const auto& [token, session] : sessions_)
    if (session->activated && session->channelId != 0) used.insert(session->channelId);
  std::uint32_t oldest = 0;
  std::int64_t oldestMs = 0;
  for (const auto& [id, channel] : channels_) {
    if (used.count(id) != 0) continue;
    if (oldest == 0 || channel->createdMs() < oldestMs) {
      oldest = id;
      oldestMs = channel->createdMs();
    }
  }
  return oldest;
}

Session* Server::findSession(const NodeId& token) {
  auto it = sessions_.find(token);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void Server::sendTo(std::uint32_t channelId, std::uint32_t requestId, std::uint32_t requestHandle,
                    const std::string& message, const Now& now) {
  ServerChannel* c = channel(channelId);
  if (c == nullptr) return;
  // A response the channel refuses is replaced by a BadResponseTooLarge fault for the same
  // request.
  if (!c->send(requestId, message))
    c->send(requestId, serviceFault(now.utc, requestHandle, status::BadResponseTooLarge));
  // The server-wide budget of unread responses: the channel holding the
  // most is dropped, so one slow reader cannot starve the others.
  std::size_t total = 0;
  ServerChannel* largest = nullptr;
  for (auto& [id, ch] : channels_) {
    total += ch->output().size();
    if (largest == nullptr || ch->output().size() > largest->output().size()) largest = ch.get();
  }
  // For example, with a limit of 100 and two channels holding 60 and 50, the total of 110 fails
  // the channel holding 60.
  if (total > settings_.maxPendingOutput && largest != nullptr) {
    largest->output().clear();
    largest->fail(status::BadTcpInternalError, "client does not read its responses");
  }
}

void Server::respond(Request& rq, std::uint32_t responseId, const std::string& body) {
  Writer w;
  writeTypeId(w, responseId);
  writeResponseHeader(w, {rq.now.utc, rq.header.requestHandle, status::Good});
  w.raw(body);
  rq.answered = true;
  sendTo(rq.channel.channelId(), rq.requestId, rq.header.requestHandle, w.bytes(), rq.now);
}

void Server::fault(Request& rq, StatusCode code) {
  rq.answered = true;
  // A request that decodes but asks more than the server's limits gets the
  // limit's status, not the end of its connection.
  if (code == status::BadDecodingError && (rq.r.status() == status::BadTooManyOperations ||
                                           rq.r.status() == status::BadEncodingLimitsExceeded))
    code = rq.r.status();
  // Any other code reaches the client as a ServiceFault, and the channel stays open.
  if (code == status::BadDecodingError) {
    // Bytes that do not decode as the message they claim to be: the peer
    // is broken or hostile, so the connection ends.
    rq.channel.fail(code, "malformed request");
    return;
  }
  sendTo(rq.channel.channelId(), rq.requestId, rq.header.requestHandle,
         serviceFault(rq.now.utc, rq.header.requestHandle, code), rq.now);
}

void Server::onServiceRequest(ServerChannel& channel, std::uint32_t requestId,
                              std::string_view message, const Now& now) {
  Reader r(message);
  // The array limit is set before any decoding, so oversized arrays fail inside the Reader.
  r.limitArrays(settings_.operationLimits.maxArrayLength);
  NodeId type = r.nodeId();
  RequestHeader header = readRequestHeader(r);
  Request rq{channel, requestId, r, header, nullptr, now};
  // Only numeric type ids in namespace 0 name services. Anything else, or a header that does not
  // decode, ends the connection.
  if (!r.ok() || type.ns != 0 || type.kind != NodeId::Kind::Numeric) {
    fault(rq, status::BadDecodingError);
    return;
  }
  using Handler = void (Server::*)(Request&);
  struct Entry {
    std::uint32_t typeId;
    Handler handler;
    bool needsSession;
  };
  static constexpr Entry kServices[] = {
      {id::GetEndpointsRequest, &Server::getEndpoints, false},
      {id::FindServersRequest, &Server::findServers, false},
      {id::CreateSessionRequest, &Server::createSession, false},
      {id::ActivateSessionRequest, &Server::activateSession, false},
      {id::CloseSessionRequest, &Server::closeSession, false},
      {id::CancelRequest, &Server::cancel, true},
      {id::ReadRequest, &Server::read, true},
      {id::WriteRequest, &Server::write, true},
      {id::BrowseRequest, &Server::browse, true},
      {id::BrowseNextRequest, &Server::browseNext, true},
      {id::TranslateBrowsePathsRequest, &Server::translateBrowsePaths, true},
      {id::RegisterNodesRequest, &Server::registerNodes, true},
      {id::UnregisterNodesRequest, &Server::unregisterNodes, true},
      {id::CreateSubscriptionRequest, &Server::createSubscription, true},
      {id::ModifySubscriptionRequest, &Server::modifySubscription, true},
      {id::SetPublishingModeRequest, &Server::setPublishingMode, true},
      {id::DeleteSubscriptionsRequest, &Server::deleteSubscriptions, true},
      {id::PublishRequest, &Server::publish, true},
      {id::RepublishRequest, &Server::republish, true},
      {id::CreateMonitoredItemsRequest, &Server::createMonitoredItems, true},
      {id::ModifyMonitoredItemsRequest, &Server::modifyMonitoredItems, true},
      {id::SetMonitoringModeRequest, &Server::setMonitoringMode, true},
      {id::DeleteMonitoredItemsRequest, &Server::deleteMonitoredItems, true},
  };
  const Entry* entry = nullptr;
  // This is a linear scan over the table.
  for (const auto& e : kServices)
    if (e.typeId == type.numeric) entry = &e;
  if (entry == nullptr) {
    fault(rq, status::BadServiceUnsupported);
    return;
  }
  // A discovery-only channel serves only GetEndpoints and FindServers.
  if (channel.discoveryOnly() && type.numeric != id::GetEndpointsRequest &&
      type.numeric != id::FindServersRequest) {
    fault(rq, status::BadSecurityPolicyRejected);
    return;
  }
  // The session must exist, be bound to this channel and be activated, checked in that order. Only
  // then does it count as activity.
  if (entry->needsSession) {
    Session* session = findSession(header.authenticationToken);
    if (session == nullptr) {
      fault(rq, status::BadSessionIdInvalid);
      return;
    }
    if (session->channelId != channel.channelId()) {
      fault(rq, status::BadSecureChannelIdInvalid);
      return;
    }
    if (!session->activated) {
      fault(rq, status::BadSessionNotActivated);
      return;
    }
    session->lastActivityMs = now.ms;
    rq.session = session;
  }
  (this->*entry->handler)(rq);
  // A handler that returned without answering gets the Reader's failure if decoding failed, and
  // BadInternalError otherwise.
  if (!rq.answered) fault(rq, r.ok() ? status::BadInternalError : r.status());
}

std::int64_t Server::tick(const Now& now) {
  // Wakes at least once a second, and earlier when a session, Publish, publishing or sampling
  // deadline falls sooner.
  std::int64_t next = now.ms + 1000;
  for (const auto& [token, session] : sessions_) {
    if (!session->activated || session->channelId == 0) continue;
    // A channel carrying an activated session counts as used on every tick, so the idle check
    // below spares it.
    if (ServerChannel* c = channel(session->channelId)) c->markUsed(now.ms);
  }
  for (auto& [id, channel] : channels_) {
    channel->tick(now);
    if (channel->isOpen() &&
        now.ms - channel->lastUsedMs() > settings_.channelWithoutSessionTimeoutMs)
      channel->fail(status::BadTimeout, "no session activated on the channel");
  }

  std::vector<NodeId> expired;
  for (auto& [token, sessionPtr] : sessions_) {
    Session& session = *sessionPtr;
    // A session never activated expires after the activation timeout. Any session expires once it
    // has been idle longer than its own timeout.
    bool neverActivated =
        !session.activated && now.ms - session.createdMs > settings_.sessionActivationTimeoutMs;
    if (neverActivated ||
        now.ms - session.lastActivityMs > static_cast<std::int64_t>(session.timeoutMs)) {
      expired.push_back(token);
      continue;
    }
    next = std::min(next, session.lastActivityMs + static_cast<std::int64_t>(session.timeoutMs));
    // Queued Publish requests whose time-out passed.
    for (auto it = session.publishQueue.begin(); it != session.publishQueue.end();) {
      // A deadline of 0 means the queued Publish never times out.
      if (it->deadlineMs == 0 || it->deadlineMs > now.ms) {
        next = std::min(next, it->deadlineMs == 0 ? next : it->deadlineMs);
        ++it;
        continue;
      }
      sendTo(it->channelId, it->requestId, it->header.requestHandle,
             serviceFault(now.utc, it->header.requestHandle, status::BadTimeout), now);
      it = session.publishQueue.erase(it);
    }
    std::vector<std::uint32_t> dead;
    for (auto& [subId, sub] : session.subscriptions) {
      sampleItems(session, sub, now);
      if (now.ms >= sub.nextPublishMs) {
        // When publishCycle returns false, the subscription is deleted after this loop rather than
        // while the map is being iterated.
        if (!publishCycle(session, sub, now)) {
          dead.push_back(subId);
          continue;
        }
        auto interval = static_cast<std::int64_t>(sub.publishingInterval);
        sub.nextPublishMs += interval;
        // A schedule that fell behind restarts from now. For example, interval 500, due 1000 and
        // now 2600 give 1500, which is still past, so the next publish is at 3100.
        if (sub.nextPublishMs <= now.ms) sub.nextPublishMs = now.ms + interval;
      }
      next = std::min(next, sub.nextPublishMs);
      for (const auto& node : sub.sampled) {
        const MonitoredItem* item = sub.item(node.itemId);
        // Disabled sampled items do not pull the wake time earlier.
        if (item != nullptr && item->mode != 0) next = std::min(next, node.nextSampleMs);
      }
    }
    for (auto subId : dead) deleteSubscription(session, subId);
  }
  // Expired sessions are closed after the scan, once the map is no longer being iterated.
  for (const auto& token : expired) closeSessionNow(token, true);
  return next;
}

}  // namespace kelm::opcua
