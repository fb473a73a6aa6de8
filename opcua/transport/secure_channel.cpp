/*
 * Holds the server side of one OPC UA TCP connection, fed with raw bytes by onBytes and driven by
 * the clock through tick. handleFrame dispatches frames by type and state. Only HEL is accepted
 * until handleHello has negotiated the buffers. OPN then issues or renews a security token
 * (handleOpen, with openSecured for secured policies). Only an open channel accepts MSG, which
 * handleMessage verifies and reassembles before passing whole requests to the ServiceHandler.
 * Responses go back through send into output_. fail queues one ERR and sets closing_, after which
 * onBytes, tick and send return early. OPN and MSG sequence numbers share one receive counter.
 */
#include "opcua/transport/secure_channel.h"

#include <algorithm>

#include "opcua/crypto/primitives.h"
#include "opcua/encoding/binary.h"
#include "opcua/encoding/headers.h"
#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"

namespace kelm::opcua {

namespace {

// These are the values of the request type field in an OpenSecureChannel request.
constexpr std::uint32_t kRequestIssue = 0;
constexpr std::uint32_t kRequestRenew = 1;

}  // namespace

// Only the first failure writes an ERR. Partly received request data is dropped, but output
// already queued stays ahead of the ERR.
void ServerChannel::fail(StatusCode code, std::string_view reason) {
  if (closing_) return;
  tcp::appendError(output_, code, reason);
  closing_ = true;
  pending_.clear();
}

// Frames are handled in place from offset, and the consumed bytes are erased once after the loop
// so the views into input_ stay valid while looping.
void ServerChannel::onBytes(std::string_view data, ServiceHandler& handler, const Now& now) {
  if (closing_) return;
  input_.append(data);
  std::size_t offset = 0;
  bool messageEnded = false;
  while (!closing_) {
    // Before the handshake the buffer size is ours; a HEL is small anyway.
    std::uint32_t maxFrame = state_ == State::AwaitHello ? settings_.limits.receiveBufferSize
                                                         : negotiated_.receiveBufferSize;
    tcp::FrameHeader header;
    StatusCode error = 0;
    auto peek = tcp::peekFrame(std::string_view(input_).substr(offset), maxFrame, header, error);
    // A partial frame stays buffered until more bytes arrive.
    if (peek == tcp::Peek::Incomplete) break;
    if (peek == tcp::Peek::Invalid) {
      fail(error, "invalid message header");
      break;
    }
    // handleFrame can set closing_, which ends the loop before the next frame.
    handleFrame(header, std::string_view(input_).substr(offset, header.size), handler, now);
    offset += header.size;
    // An 'F' or 'A' chunk ends a message, so it restarts the message clock below.
    if (header.chunk != 'C') messageEnded = true;
  }
  // After a failure, buffered input is discarded rather than kept.
  if (closing_) {
    input_.clear();
    return;
  }
  input_.erase(0, offset);
  if (input_.empty()) tcp::emptyBuffer(input_);
  // partialSinceMs_ of -1 means no incomplete message. For example, if a message started at 1000
  // ms and completes at 9000 ms while the next one is already partly buffered, the timer restarts
  // at 9000 ms.
  bool partial = !input_.empty() || pendingChunks_ > 0;
  if (!partial)
    partialSinceMs_ = -1;
  else if (partialSinceMs_ < 0 || messageEnded)
    partialSinceMs_ = now.ms;  // the clock runs per message, not per chunk
}

// Only the first matching check fires on a tick, in this order: message timeout, open timeout,
// token expiry.
void ServerChannel::tick(const Now& now) {
  if (closing_) return;
  if (partialSinceMs_ >= 0 && now.ms - partialSinceMs_ > settings_.messageTimeoutMs) {
    fail(status::BadTimeout, "message not completed in time");
  } else if (state_ != State::Open && now.ms - createdMs_ > settings_.helloTimeoutMs) {
    fail(status::BadTimeout, "no secure channel opened in time");
  } else if (state_ == State::Open && now.ms > tokenExpiresMs_) {
    fail(status::BadSecureChannelClosed, "security token expired");
  }
}

// HEL is accepted once, and only as a single chunk. OPN is accepted once a HEL has arrived, both
// for issue and for renewal. MSG and CLO are accepted only on an open channel.
void ServerChannel::handleFrame(const tcp::FrameHeader& header, std::string_view frame,
                                ServiceHandler& handler, const Now& now) {
  std::string_view body = frame.substr(tcp::kHeaderSize);
  if (header.is("HEL")) {
    if (state_ != State::AwaitHello || header.chunk != 'F') {
      fail(status::BadTcpMessageTypeInvalid, "unexpected HEL");
      return;
    }
    handleHello(body);
    return;
  }
  if (state_ == State::AwaitHello) {
    fail(status::BadTcpMessageTypeInvalid, "HEL expected");
    return;
  }
  if (header.is("OPN")) {
    if (header.chunk != 'F') {
      fail(status::BadTcpMessageTypeInvalid, "chunked OPN");
      return;
    }
    handleOpen(frame, now);
    return;
  }
  if (state_ != State::Open) {
    fail(status::BadTcpSecureChannelUnknown, "secure channel not open");
    return;
  }
  if (header.is("MSG")) {
    handleMessage(header, frame, handler, now);
  } else if (header.is("CLO")) {
    // CLO closes without queuing an ERR. Output already queued is left in place.
    closing_ = true;  // orderly close: no ERR
  } else {
    fail(status::BadTcpMessageTypeInvalid, "unexpected message type");
  }
}

// Our receive buffer is bounded by the client's send buffer, and our send buffer by the client's
// receive buffer. For example, ours 65536 against the client's 8192 gives 8192.
void ServerChannel::handleHello(std::string_view body) {
  tcp::Hello hello;
  if (!tcp::parseHello(body, hello)) {
    fail(status::BadTcpEndpointUrlInvalid, "malformed HEL");
    return;
  }
  if (hello.limits.receiveBufferSize < tcp::kMinBufferSize ||
      hello.limits.sendBufferSize < tcp::kMinBufferSize) {
    fail(status::BadTcpInternalError, "buffers below 8192 bytes");
    return;
  }
  const auto& ours = settings_.limits;
  negotiated_.receiveBufferSize = std::min(ours.receiveBufferSize, hello.limits.sendBufferSize);
  negotiated_.sendBufferSize = std::min(ours.sendBufferSize, hello.limits.receiveBufferSize);
  // The message size and chunk count are our own limits, sent to the client in the ACK.
  negotiated_.maxMessageSize = ours.maxMessageSize;
  negotiated_.maxChunkCount = ours.maxChunkCount;
  // What the client accepts bounds what we send.
  clientMaxMessage_ = hello.limits.maxMessageSize;
  clientMaxChunks_ = hello.limits.maxChunkCount;
  endpointUrl_ = hello.endpointUrl;
  tcp::appendAck(output_, 0, negotiated_);
  state_ = State::AwaitOpen;
}

// The first number is taken as it comes. Each later one must be exactly the previous plus one, or
// below 1024 once the previous exceeded 4294966271. For example, 4294967290 may be followed by 5.
bool ServerChannel::checkSequence(std::uint32_t sequence) {
  if (haveReceiveSequence_) {
    std::uint32_t expected = receiveSequence_ + 1;
    // The sender may wrap around once it passes 2^32 - 1024.
    bool wrapped = receiveSequence_ > 0xFFFFFBFFu && sequence < 1024;
    if (sequence != expected && !wrapped) return false;
  }
  receiveSequence_ = sequence;
  haveReceiveSequence_ = true;
  return true;
}

// Unlike ChannelSecurity::offered, the None pair passes here even when the settings do not list
// it.
bool ServerChannel::offered(const crypto::SecurityPolicy& policy, MessageSecurityMode mode) const {
  // SecurityPolicy None is always open for discovery; whether sessions may
  // follow is discoveryOnly()'s question.
  if (policy.isNone()) return mode == MessageSecurityMode::None;
  return settings_.security && settings_.security->offered(policy, mode);
}

// On a first open, the client's public key comes from its certificate and must fit the policy's
// key size bounds. A renewal must present the exact same certificate bytes.
StatusCode ServerChannel::openSecured(std::string_view frame, const AsymmetricHeader& header,
                                      const crypto::SecurityPolicy& policy,
                                      std::string_view& sequenced) {
  const ChannelSecurity& security = *settings_.security;
  const bool renewal = state_ == State::Open;
  if (renewal) {
    // The channel stays with the certificate it was opened with.
    if (header.senderCertificate != clientCertificate_) return status::BadSecurityChecksFailed;
  } else {
    clientKey_ = crypto::publicKeyOfCertificate(header.senderCertificate);
    // For example, a 256-byte key counts as 2048 bits against the policy's minimum and maximum.
    const std::size_t bits = crypto::keyBytes(clientKey_.get()) * 8;
    if (!clientKey_ || bits < policy.minKeyBits || bits > policy.maxKeyBits)
      return status::BadCertificateInvalid;
  }
  // The client must address our certificate by its SHA-1 thumbprint.
  if (!crypto::equalBytes(header.receiverThumbprint, crypto::sha1(security.certificate)))
    return status::BadSecurityChecksFailed;
  StatusCode opened = openAsymmetricChunk(frame, header, policy, security.privateKey.get(),
                                          clientKey_.get(), clear_, sequenced);
  if (opened != status::Good) return opened;
  // Only a sender that holds the certificate's key gets this far: now ask
  // whether the certificate is trusted.
  if (!renewal) {
    // Without a checker, every certificate is refused. A renewal skips this check because the
    // certificate is unchanged.
    StatusCode trust = security.checkCertificate
                           ? security.checkCertificate(header.senderCertificate)
                           : status::BadCertificateInvalid;
    if (trust != status::Good) return trust;
    // The certificate is remembered only after it has been judged trusted.
    clientCertificate_ = header.senderCertificate;
  }
  return status::Good;
}

// The checks run in this order: header, policy, decryption and signature, sequence, request body,
// mode, nonce, request type, keys. Channel state changes only after every check has passed.
void ServerChannel::handleOpen(std::string_view frame, const Now& now) {
  AsymmetricHeader security;
  if (!parseAsymmetricHeader(frame, security)) {
    fail(status::BadDecodingError, "malformed OPN");
    return;
  }
  const crypto::SecurityPolicy* policy = crypto::findPolicy(security.policyUri);
  // At this point None always passes. Secured policies must appear in at least one offer.
  bool policyOffered =
      policy &&
      (policy->isNone() || (settings_.security && settings_.security->offersPolicy(*policy)));
  if (!policyOffered) {
    fail(status::BadSecurityPolicyRejected, "security policy not offered");
    return;
  }
  // A renewal must keep the policy the channel was opened with.
  if (state_ == State::Open && policy != policy_) {
    fail(status::BadSecurityPolicyRejected, "security policy changed on renewal");
    return;
  }
  // Under None the rest of the frame is the sequence header and body in the clear.
  std::string_view sequenced = frame.substr(security.end);
  if (!policy->isNone()) {
    StatusCode opened = openSecured(frame, security, *policy, sequenced);
    if (opened != status::Good) {
      fail(opened, "OpenSecureChannel refused");
      return;
    }
  }
  Reader r(sequenced);
  std::uint32_t sequence = r.u32();
  std::uint32_t requestId = r.u32();
  if (!r.ok()) {
    fail(status::BadDecodingError, "malformed OPN");
    return;
  }
  // The sequence is checked only after verification, so an unverified chunk never moves the
  // receive counter.
  if (!checkSequence(sequence)) {
    fail(status::BadSecureChannelIdInvalid, "sequence number out of order");
    return;
  }
  NodeId type = r.nodeId();
  RequestHeader header = readRequestHeader(r);
  r.u32();  // client protocol version
  std::uint32_t requestType = r.u32();
  auto mode = static_cast<MessageSecurityMode>(r.u32());
  std::string clientNonce = r.string();
  std::uint32_t requestedLifetime = r.u32();
  if (!r.ok() || type != NodeId::num(0, id::OpenSecureChannelRequest)) {
    fail(status::BadDecodingError, "malformed OpenSecureChannel request");
    return;
  }
  // The mode must be offered for this policy and must stay the same across a renewal.
  if (!offered(*policy, mode) || (state_ == State::Open && mode != mode_)) {
    fail(status::BadSecurityModeRejected, "security mode not offered");
    return;
  }
  if (!policy->isNone() && clientNonce.size() != policy->nonceLength) {
    fail(status::BadNonceInvalid, "client nonce of the wrong length");
    return;
  }
  // Issue is allowed only before the channel is open. Renew is allowed only on an open channel and
  // for its own channel id.
  if (requestType == kRequestIssue) {
    if (state_ != State::AwaitOpen) {
      fail(status::BadTcpMessageTypeInvalid, "channel already issued");
      return;
    }
  } else if (requestType == kRequestRenew) {
    if (state_ != State::Open || security.channelId != channelId_) {
      fail(status::BadSecureChannelIdInvalid, "renewal of an unknown channel");
      return;
    }
  } else {
    fail(status::BadDecodingError, "unknown request type");
    return;
  }
  // Under None no nonce or keys are made, and the response carries an empty server nonce.
  std::string serverNonce;
  TokenKeys keys;
  if (!policy->isNone() && (!crypto::randomBytes(policy->nonceLength, serverNonce) ||
                            !deriveTokenKeys(*policy, clientNonce, serverNonce, keys))) {
    fail(status::BadInternalError, "no keys for the security token");
    return;
  }
  // On renewal the old token, its expiry and its keys are kept. Responses keep using the old keys
  // until the client sends under the new token.
  if (requestType == kRequestRenew) {
    previousTokenId_ = tokenId_;
    previousTokenExpiresMs_ = tokenExpiresMs_;
    previousKeys_ = std::move(keys_);
    sendWithPrevious_ = true;
  }
  keys_ = std::move(keys);
  policy_ = policy;
  mode_ = mode;
  // The requested lifetime is clamped into the configured bounds, and the clamped value is what
  // the response reports.
  std::uint32_t lifetime =
      std::clamp(requestedLifetime, settings_.minTokenLifetimeMs, settings_.maxTokenLifetimeMs);
  ++tokenId_;
  // The client renews at 75 % of the lifetime; accept its messages a little
  // past the end as the protocol allows.
  tokenExpiresMs_ = now.ms + static_cast<std::int64_t>(lifetime) * 5 / 4;
  state_ = State::Open;

  Writer w;
  writeTypeId(w, id::OpenSecureChannelResponse);
  writeResponseHeader(w, {now.utc, header.requestHandle, status::Good});
  w.u32(0);  // server protocol version
  w.u32(channelId_);
  w.u32(tokenId_);
  w.dateTime(now.utc);
  w.u32(lifetime);
  w.string(serverNonce);
  if (policy->isNone()) {
    // A None response goes out as an unsecured OPN chunk.
    tcp::appendOpenChunk(output_, channelId_, sendSequence_, requestId, w.bytes());
    return;
  }
  // A secured response is signed with our key and encrypted for the key taken from the client's
  // certificate.
  AsymmetricSender sender{policy, settings_.security->certificate,
                          settings_.security->privateKey.get(), clientCertificate_,
                          clientKey_.get()};
  if (!appendAsymmetricChunk(output_, sender, channelId_, sendSequence_, requestId, w.bytes()))
    fail(status::BadInternalError, "OpenSecureChannel response not secured");
}

// The channel id and token are read from the clear header before any decryption. The keys used are
// the client keys of the token the chunk names.
void ServerChannel::handleMessage(const tcp::FrameHeader& header, std::string_view frame,
                                  ServiceHandler& handler, const Now& now) {
  Reader r(frame.substr(tcp::kHeaderSize));
  std::uint32_t channelId = r.u32();
  std::uint32_t tokenId = r.u32();
  if (!r.ok()) {
    fail(status::BadDecodingError, "truncated chunk");
    return;
  }
  if (channelId != channelId_) {
    fail(status::BadSecureChannelIdInvalid, "wrong secure channel");
    return;
  }
  // The previous token stays valid until its own expiry, so chunks sent just before a renewal are
  // still accepted.
  bool tokenValid =
      tokenId == tokenId_ || (tokenId == previousTokenId_ && now.ms <= previousTokenExpiresMs_);
  if (!tokenValid) {
    fail(status::BadSecureChannelIdInvalid, "unknown security token");
    return;
  }
  // kSymmetricOverhead includes the 8-byte sequence header, so backing off 8 bytes lands on the
  // sequence header of an unsecured frame.
  std::string_view sequenced = frame.substr(tcp::kSymmetricOverhead - 8);
  if (mode_ != MessageSecurityMode::None) {
    const TokenKeys& keys = tokenId == tokenId_ ? keys_ : previousKeys_;
    if (openSymmetricChunk(frame, {policy_, mode_, &keys.client}, clear_, sequenced) !=
        status::Good) {
      fail(status::BadSecurityChecksFailed, "chunk signature or padding invalid");
      return;
    }
  }
  // The first chunk under the new token switches our sending to the new keys.
  if (tokenId == tokenId_) sendWithPrevious_ = false;
  Reader s(sequenced);
  std::uint32_t sequence = s.u32();
  std::uint32_t requestId = s.u32();
  if (!s.ok()) {
    fail(status::BadDecodingError, "truncated chunk");
    return;
  }
  if (!checkSequence(sequence)) {
    fail(status::BadSecureChannelIdInvalid, "sequence number out of order");
    return;
  }
  std::string_view payload = sequenced.substr(8);
  // An abort chunk drops the chunks collected for the request, and its own payload is ignored.
  if (header.chunk == 'A') {
    pending_.clear();
    pendingChunks_ = 0;
    return;
  }
  // Only one chunked request can be in progress at a time.
  if (pendingChunks_ > 0 && requestId != pendingRequestId_) {
    fail(status::BadTcpMessageTypeInvalid, "chunks of two requests interleaved");
    return;
  }
  pendingRequestId_ = requestId;
  ++pendingChunks_;
  const auto& limits = settings_.limits;
  // This chunk is counted against both limits before it is stored. A limit of 0 means no limit.
  if ((limits.maxChunkCount != 0 && pendingChunks_ > limits.maxChunkCount) ||
      (limits.maxMessageSize != 0 && pending_.size() + payload.size() > limits.maxMessageSize)) {
    fail(status::BadTcpMessageTooLarge, "request too large");
    return;
  }
  if (header.chunk == 'C') {
    pending_.append(payload);
    return;
  }
  // A single-chunk request is passed as a view into the buffer, without copying.
  if (pendingChunks_ == 1) {
    pendingChunks_ = 0;
    handler.onServiceRequest(*this, requestId, payload, now);
    return;
  }
  pending_.append(payload);
  // The swap leaves pending_ empty for the next request.
  std::string message;
  message.swap(pending_);
  pendingChunks_ = 0;
  handler.onServiceRequest(*this, requestId, message, now);
}

// True when the channel runs under None only because None is always allowed for discovery. When no
// security settings are configured, it is false.
bool ServerChannel::discoveryOnly() const {
  return policy_->isNone() && settings_.security &&
         !settings_.security->offered(*policy_, MessageSecurityMode::None);
}

// While a renewal is pending, responses are secured with the previous token's server keys.
SymmetricSecurity ServerChannel::sendSecurity() const {
  return {policy_, mode_, sendWithPrevious_ ? &previousKeys_.server : &keys_.server};
}

// This is a ceiling division, and an empty body still takes one chunk. For example, room 8000 and
// body 16001 need 3 chunks.
std::size_t ServerChannel::chunksFor(std::size_t bodySize) const {
  std::size_t room = symmetricChunkRoom(sendSecurity(), negotiated_.sendBufferSize);
  return bodySize == 0 ? 1 : (bodySize + room - 1) / room;
}

// 0 means no limit. For example, a client allowing 4 chunks of 8000 bytes of room and no message
// limit gives 32000.
std::size_t ServerChannel::maxResponseBody() const {
  std::size_t limit = clientMaxMessage_;
  if (clientMaxChunks_ != 0 && negotiated_.sendBufferSize > tcp::kSymmetricOverhead) {
    std::size_t byChunks = static_cast<std::size_t>(clientMaxChunks_) *
                           symmetricChunkRoom(sendSecurity(), negotiated_.sendBufferSize);
    limit = limit == 0 ? byChunks : std::min(limit, byChunks);
  }
  return limit;
}

// Without our own message limit, maxPendingOutput is the cap. Otherwise the cap is at least room
// for our largest message with each chunk's overhead. For example, 100000 bytes with room 8000 in
// 8192-byte chunks give 13 × 192 = 2496 bytes of overhead, so 102496 in all.
std::size_t ServerChannel::outputLimit() const {
  const std::uint32_t ownMax = settings_.limits.maxMessageSize;
  if (ownMax == 0) return settings_.maxPendingOutput;
  const std::uint32_t chunkSize =
      state_ == State::Open ? negotiated_.sendBufferSize : settings_.limits.sendBufferSize;
  const std::size_t perChunk = chunkSize - symmetricChunkRoom(sendSecurity(), chunkSize);
  const std::size_t room = chunkSize - perChunk;
  const std::size_t largestOnWire = ownMax + (ownMax + room - 1) / room * perChunk;
  return std::max(settings_.maxPendingOutput, largestOnWire);
}

// false means the message was refused before anything was written. A securing failure closes the
// channel and still returns true.
bool ServerChannel::send(std::uint32_t requestId, std::string_view message) {
  if (closing_ || state_ != State::Open) return false;
  // Neither side's message size limit is passed: the client's, and ours,
  // which bounds what one response may hold in the output.
  if (clientMaxMessage_ != 0 && message.size() > clientMaxMessage_) return false;
  if (settings_.limits.maxMessageSize != 0 && message.size() > settings_.limits.maxMessageSize)
    return false;
  if (clientMaxChunks_ != 0 && chunksFor(message.size()) > clientMaxChunks_) return false;
  // The chunk names the same token whose keys sendSecurity picks.
  const std::uint32_t token = sendWithPrevious_ ? previousTokenId_ : tokenId_;
  if (!appendSecuredChunks(output_, "MSG", channelId_, token, sendSequence_, requestId, message,
                           negotiated_.sendBufferSize, sendSecurity())) {
    fail(status::BadInternalError, "response not secured");
    return true;
  }
  // When the output grows past the cap, everything queued is dropped and the ERR is left in its
  // place.
  if (output_.size() > outputLimit()) {
    output_.clear();
    fail(status::BadTcpInternalError, "client does not read its responses");
  }
  return true;
}

}  // namespace kelm::opcua
