// Session service set: CreateSession, ActivateSession, CloseSession, Cancel.
#include <algorithm>
#include <random>

#include "opcua/crypto/primitives.h"
#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

constexpr StatusCode kBadRequestCancelledByClient = 0x802C0000;

// Fills `size` bytes from the settings' randomBytes callback when one is set, otherwise from
// std::random_device, one call per byte with each result converted to char.
std::string randomToken(const ServerSettings& settings, std::size_t size) {
  std::string bytes(size, '\0');
  if (settings.randomBytes) {
    settings.randomBytes(bytes);
  } else {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<char>(device());
  }
  return bytes;
}

// Reads the user token signature that follows the identity only to stay aligned, so a message cut
// short here still fails the r.ok() check that follows.
void skipSignatureData(Reader& r) {
  r.string();  // algorithm
  r.string();  // signature
}

constexpr std::size_t kSessionNonceLength = 32;

// Both conditions must hold; on a channel with mode None no session signature is produced in
// CreateSession or checked in ActivateSession.
bool securedChannel(const ServerChannel& channel) {
  return channel.securityMode() != MessageSecurityMode::None && channel.security() != nullptr;
}

// The server proves it holds its certificate's key by signing the client's
// certificate and nonce; the client proves the same over ours.
bool signSession(const ServerChannel& channel, std::string_view certificate, std::string_view nonce,
                 std::string& signature) {
  // The signed data is the client's certificate followed by its nonce, in that order; a false
  // return becomes BadInternalError in createSession.
  std::string data(certificate);
  data.append(nonce);
  return crypto::rsaSign(channel.security()->privateKey.get(), channel.policy().asymmetricSignature,
                         data, signature);
}

bool clientSignatureValid(const ServerChannel& channel, std::string_view serverNonce,
                          std::string_view algorithm, std::string_view signature) {
  // An algorithm URI that does not name the policy's signature algorithm is rejected before any
  // verification is attempted.
  if (!crypto::namesSignatureAlgorithm(channel.policy(), algorithm)) return false;
  // The client must sign our own certificate followed by the nonce we sent last, verified with the
  // key of its channel certificate.
  std::string data(channel.security()->certificate);
  data.append(serverNonce);
  return crypto::rsaVerify(channel.clientKey(), channel.policy().asymmetricSignature, data,
                           signature);
}

}  // namespace

void Server::createSession(Request& rq) {
  Reader& r = rq.r;
  // Fields are read in wire order and unneeded ones discarded; any decoding failure shows up once,
  // through r.ok() below.
  readApplicationDescription(r);  // the client's
  r.string();                     // server uri
  std::string endpointUrl = r.string();
  std::string sessionName = r.string();
  std::string clientNonce = r.string();
  std::string clientCertificate = r.string();
  double requestedTimeout = r.f64();
  std::uint32_t maxResponseSize = r.u32();
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  std::string serverSignature;
  const bool secured = securedChannel(rq.channel);
  if (secured) {
    // On a secured channel the client nonce must hold at least kSessionNonceLength (32) bytes,
    // checked before the certificate and signature.
    if (clientNonce.size() < kSessionNonceLength) return fault(rq, status::BadNonceInvalid);
    // The session belongs to the application that opened the channel.
    if (clientCertificate != rq.channel.clientCertificate())
      return fault(rq, status::BadCertificateInvalid);
    // The signature is made now but written into the response only after the session exists; a
    // failure leaves no session behind.
    if (!signSession(rq.channel, clientCertificate, clientNonce, serverSignature))
      return fault(rq, status::BadInternalError);
  }
  // Only unactivated sessions can be evicted: with maxSessions 50 and all 50 activated, a 51st
  // CreateSession gets BadTooManySessions and no session is touched.
  if (sessions_.size() >= settings_.maxSessions) {
    // A session nobody activated is the first to give way.
    const Session* oldest = nullptr;
    for (const auto& [token, s] : sessions_)
      if (!s->activated && (oldest == nullptr || s->createdMs < oldest->createdMs))
        oldest = s.get();
    if (oldest == nullptr) return fault(rq, status::BadTooManySessions);
    // The token is copied because closeSessionNow destroys the Session that `oldest` points into.
    NodeId token = oldest->authenticationToken;
    closeSessionNow(token, true);
  }

  std::shared_ptr<opc::Client> client;
  opc::CallContext caller{0, settings_.userName};
  // Each session gets its own toolkit client, created under the configured user name; failure is
  // reported as BadShutdown.
  HRESULT hr = factory_.CreateInstance(nullptr, opc::InterfaceId::IOPCServer, caller, &client);
  if (!succeeded(hr) || !client) return fault(rq, status::BadShutdown);
  if (settings_.wake) client->setChangeListener(settings_.wake);

  auto session = std::make_unique<Session>();
  // Session ids are numeric in namespace 1 and count up per server; the authentication token holds
  // 32 random bytes and is the key of sessions_.
  session->sessionId = NodeId::num(1, 0x10000000u + nextSessionNumber_++);
  session->authenticationToken = {0, NodeId::Kind::Opaque, 0, randomToken(settings_, 32)};
  session->name = sessionName;
  session->channelId = rq.channel.channelId();
  // NaN takes the maximum, anything else is clamped: with default settings 1000 ms becomes 10000
  // and 7200000 becomes 3600000.
  session->timeoutMs = std::isnan(requestedTimeout)
                           ? settings_.maxSessionTimeoutMs
                           : std::clamp(requestedTimeout, settings_.minSessionTimeoutMs,
                                        settings_.maxSessionTimeoutMs);
  session->lastActivityMs = rq.now.ms;
  session->createdMs = rq.now.ms;
  session->client = std::move(client);
  session->maxResponseMessageSize = maxResponseSize;
  session->serverNonce = randomToken(settings_, kSessionNonceLength);

  Writer w;
  w.nodeId(session->sessionId);
  w.nodeId(session->authenticationToken);
  w.f64(session->timeoutMs);
  w.string(session->serverNonce);
  // The server certificate is sent whenever the channel has security material, otherwise a null
  // string.
  if (rq.channel.security())
    w.string(rq.channel.security()->certificate);
  else
    w.nullString();
  // An empty endpoint URL from the client falls back to the URL the channel was opened on.
  writeEndpoints(w, endpointUrl.empty() ? rq.channel.endpointUrl() : endpointUrl);
  w.arrayLength(0);  // server software certificates
  if (secured) {
    w.string(rq.channel.policy().signatureAlgorithmUri);
    w.string(serverSignature);
  } else {
    w.nullString();  // signature algorithm
    w.nullString();  // signature
  }
  // Advertised to the client as the largest request message the server accepts, taken from the
  // channel limits.
  w.u32(settings_.channel.limits.maxMessageSize);
  // Copied before the move, since `session` is empty afterwards.
  NodeId token = session->authenticationToken;
  sessions_[token] = std::move(session);
  respond(rq, id::CreateSessionResponse, w.bytes());
}

void Server::activateSession(Request& rq) {
  Reader& r = rq.r;
  std::string signatureAlgorithm = r.string();
  std::string clientSignature = r.string();
  // Software certificates are skipped two strings at a time; the loop also stops as soon as the
  // reader fails.
  std::size_t certificates = r.arrayLength(8);
  for (std::size_t i = 0; i < certificates && r.ok(); ++i) {
    r.string();
    r.string();
  }
  r.stringArray();  // locale ids
  ExtensionObject identity = r.extensionObject();
  skipSignatureData(r);
  if (!r.ok()) return fault(rq, status::BadDecodingError);

  // The session is found by the token in the request header, not by channel, so it may be
  // activated from a channel other than the one that created it.
  Session* session = findSession(rq.header.authenticationToken);
  if (session == nullptr) return fault(rq, status::BadSessionIdInvalid);
  // The signature must cover the nonce from the previous CreateSession or ActivateSession
  // response.
  if (securedChannel(rq.channel) &&
      !clientSignatureValid(rq.channel, session->serverNonce, signatureAlgorithm, clientSignature))
    return fault(rq, status::BadApplicationSignatureInvalid);
  IdentityCheck who =
      checkIdentity(settings_.userAccess, identity, rq.channel.policy().uri, session->serverNonce);
  // Any failing identity check is returned unchanged as the fault, and the session's role, channel
  // and nonce stay as they were.
  if (who.status != status::Good) return fault(rq, who.status);
  session->role = who.role;

  if (session->channelId != rq.channel.channelId()) {
    // Re-activation on a new channel: Publish requests queued on the old one
    // can no longer be answered there.
    session->publishQueue.clear();
    session->channelId = rq.channel.channelId();
  }
  session->activated = true;
  session->lastActivityMs = rq.now.ms;
  // Each successful activation issues a new nonce, so the next activation must sign this one
  // rather than the one just used.
  session->serverNonce = randomToken(settings_, kSessionNonceLength);

  Writer w;
  w.string(session->serverNonce);
  w.arrayLength(0);  // results
  w.arrayLength(0);  // diagnostics
  respond(rq, id::ActivateSessionResponse, w.bytes());
}

void Server::closeSession(Request& rq) {
  bool deleteSubscriptions = rq.r.boolean();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  Session* session = findSession(rq.header.authenticationToken);
  if (session == nullptr) return fault(rq, status::BadSessionIdInvalid);
  // Only the channel the session is currently bound to may close it; another channel gets
  // BadSecureChannelIdInvalid even with a valid token.
  if (session->channelId != rq.channel.channelId())
    return fault(rq, status::BadSecureChannelIdInvalid);
  // Queued Publish requests get BadSessionClosed during the teardown, before this response is
  // sent.
  closeSessionNow(rq.header.authenticationToken, deleteSubscriptions);
  respond(rq, id::CloseSessionResponse, {});
}

void Server::cancel(Request& rq) {
  std::uint32_t handle = rq.r.u32();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  Session& session = *rq.session;
  std::uint32_t cancelled = 0;
  // The queue is rebuilt so matching requests are answered on their own channels and the rest keep
  // their order; e.g. queued handles 4, 7, 4 with handle 4 gives two faults, a queue holding 7 and
  // a count of 2.
  std::deque<PendingPublish> keep;
  for (auto& p : session.publishQueue) {
    if (p.header.requestHandle == handle) {
      sendTo(p.channelId, p.requestId, handle,
             serviceFault(rq.now.utc, handle, kBadRequestCancelledByClient), rq.now);
      ++cancelled;
    } else {
      keep.push_back(std::move(p));
    }
  }
  session.publishQueue.swap(keep);
  Writer w;
  w.u32(cancelled);
  respond(rq, id::CancelResponse, w.bytes());
}

void Server::closeSessionNow(const NodeId& token, bool /*deleteSubscriptions*/) {
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return;
  // Subscriptions are never transferred to another session here, so they
  // end with their session whatever the client asked.
  std::unique_ptr<Session> session = std::move(it->second);
  sessions_.erase(it);
  Now now{session->lastActivityMs, 0};
  for (auto& p : session->publishQueue)
    sendTo(p.channelId, p.requestId, p.header.requestHandle,
           serviceFault(now.utc, p.header.requestHandle, status::BadSessionClosed), now);
  session->publishQueue.clear();
  // Ids are gathered first because deleteSubscription erases from the map being walked.
  std::vector<std::uint32_t> subscriptionIds;
  for (auto& [subId, sub] : session->subscriptions) subscriptionIds.push_back(subId);
  for (auto subId : subscriptionIds) deleteSubscription(*session, subId);
  if (session->client) {
    // The listener is cleared before release so the toolkit has no wake function to call for a
    // client without a session.
    session->client->setChangeListener({});
    session->client->release();
  }
}

}  // namespace kelm::opcua
