#include "opcua/transport/secure_channel.h"

#include <algorithm>

#include "opcua/encoding/binary.h"
#include "opcua/encoding/headers.h"
#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"

namespace kelm::opcua {

namespace {

constexpr std::uint32_t kRequestIssue = 0;
constexpr std::uint32_t kRequestRenew = 1;
constexpr std::uint32_t kSecurityModeNone = 1;

}  // namespace

void ServerChannel::fail(StatusCode code, std::string_view reason) {
  if (closing_) return;
  tcp::appendError(output_, code, reason);
  closing_ = true;
  pending_.clear();
}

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
    if (peek == tcp::Peek::Incomplete) break;
    if (peek == tcp::Peek::Invalid) {
      fail(error, "invalid message header");
      break;
    }
    handleFrame(header, std::string_view(input_).substr(offset, header.size), handler, now);
    offset += header.size;
    if (header.chunk != 'C') messageEnded = true;
  }
  if (closing_) {
    input_.clear();
    return;
  }
  input_.erase(0, offset);
  if (input_.empty()) tcp::emptyBuffer(input_);
  bool partial = !input_.empty() || pendingChunks_ > 0;
  if (!partial)
    partialSinceMs_ = -1;
  else if (partialSinceMs_ < 0 || messageEnded)
    partialSinceMs_ = now.ms;  // the clock runs per message, not per chunk
}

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
    handleOpen(body, now);
    return;
  }
  if (state_ != State::Open) {
    fail(status::BadTcpSecureChannelUnknown, "secure channel not open");
    return;
  }
  if (header.is("MSG")) {
    handleMessage(header, body, handler, now);
  } else if (header.is("CLO")) {
    closing_ = true;  // orderly close: no ERR
  } else {
    fail(status::BadTcpMessageTypeInvalid, "unexpected message type");
  }
}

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
  negotiated_.maxMessageSize = ours.maxMessageSize;
  negotiated_.maxChunkCount = ours.maxChunkCount;
  // What the client accepts bounds what we send.
  clientMaxMessage_ = hello.limits.maxMessageSize;
  clientMaxChunks_ = hello.limits.maxChunkCount;
  endpointUrl_ = hello.endpointUrl;
  tcp::appendAck(output_, 0, negotiated_);
  state_ = State::AwaitOpen;
}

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

void ServerChannel::handleOpen(std::string_view body, const Now& now) {
  Reader r(body);
  std::uint32_t channelId = r.u32();
  std::string policy = r.string();
  r.string();  // sender certificate
  r.string();  // receiver thumbprint
  std::uint32_t sequence = r.u32();
  std::uint32_t requestId = r.u32();
  if (!r.ok()) {
    fail(status::BadDecodingError, "malformed OPN");
    return;
  }
  if (policy != tcp::kPolicyNone) {
    fail(status::BadSecurityPolicyRejected, "only SecurityPolicy None is offered");
    return;
  }
  if (!checkSequence(sequence)) {
    fail(status::BadSecureChannelIdInvalid, "sequence number out of order");
    return;
  }
  NodeId type = r.nodeId();
  RequestHeader header = readRequestHeader(r);
  r.u32();  // client protocol version
  std::uint32_t requestType = r.u32();
  std::uint32_t securityMode = r.u32();
  r.string();  // client nonce
  std::uint32_t requestedLifetime = r.u32();
  if (!r.ok() || type != NodeId::num(0, id::OpenSecureChannelRequest)) {
    fail(status::BadDecodingError, "malformed OpenSecureChannel request");
    return;
  }
  if (securityMode != kSecurityModeNone) {
    fail(status::BadSecurityPolicyRejected, "only security mode None is offered");
    return;
  }
  if (requestType == kRequestIssue) {
    if (state_ != State::AwaitOpen) {
      fail(status::BadTcpMessageTypeInvalid, "channel already issued");
      return;
    }
  } else if (requestType == kRequestRenew) {
    if (state_ != State::Open || channelId != channelId_) {
      fail(status::BadSecureChannelIdInvalid, "renewal of an unknown channel");
      return;
    }
    previousTokenId_ = tokenId_;
    previousTokenExpiresMs_ = tokenExpiresMs_;
  } else {
    fail(status::BadDecodingError, "unknown request type");
    return;
  }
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
  w.string("");  // server nonce
  tcp::appendOpenChunk(output_, channelId_, sendSequence_, requestId, w.bytes());
}

void ServerChannel::handleMessage(const tcp::FrameHeader& header, std::string_view body,
                                  ServiceHandler& handler, const Now& now) {
  Reader r(body);
  std::uint32_t channelId = r.u32();
  std::uint32_t tokenId = r.u32();
  std::uint32_t sequence = r.u32();
  std::uint32_t requestId = r.u32();
  if (!r.ok()) {
    fail(status::BadDecodingError, "truncated chunk");
    return;
  }
  if (channelId != channelId_) {
    fail(status::BadSecureChannelIdInvalid, "wrong secure channel");
    return;
  }
  bool tokenValid =
      tokenId == tokenId_ || (tokenId == previousTokenId_ && now.ms <= previousTokenExpiresMs_);
  if (!tokenValid) {
    fail(status::BadSecureChannelIdInvalid, "unknown security token");
    return;
  }
  if (!checkSequence(sequence)) {
    fail(status::BadSecureChannelIdInvalid, "sequence number out of order");
    return;
  }
  std::string_view payload = body.substr(16);
  if (header.chunk == 'A') {
    pending_.clear();
    pendingChunks_ = 0;
    return;
  }
  if (pendingChunks_ > 0 && requestId != pendingRequestId_) {
    fail(status::BadTcpMessageTypeInvalid, "chunks of two requests interleaved");
    return;
  }
  pendingRequestId_ = requestId;
  ++pendingChunks_;
  const auto& limits = settings_.limits;
  if ((limits.maxChunkCount != 0 && pendingChunks_ > limits.maxChunkCount) ||
      (limits.maxMessageSize != 0 && pending_.size() + payload.size() > limits.maxMessageSize)) {
    fail(status::BadTcpMessageTooLarge, "request too large");
    return;
  }
  if (header.chunk == 'C') {
    pending_.append(payload);
    return;
  }
  if (pendingChunks_ == 1) {
    pendingChunks_ = 0;
    handler.onServiceRequest(*this, requestId, payload, now);
    return;
  }
  pending_.append(payload);
  std::string message;
  message.swap(pending_);
  pendingChunks_ = 0;
  handler.onServiceRequest(*this, requestId, message, now);
}

std::size_t ServerChannel::maxResponseBody() const {
  std::size_t limit = clientMaxMessage_;
  if (clientMaxChunks_ != 0 && negotiated_.sendBufferSize > tcp::kSymmetricOverhead) {
    std::size_t byChunks = static_cast<std::size_t>(clientMaxChunks_) *
                           (negotiated_.sendBufferSize - tcp::kSymmetricOverhead);
    limit = limit == 0 ? byChunks : std::min(limit, byChunks);
  }
  return limit;
}

std::size_t ServerChannel::outputLimit() const {
  const std::uint32_t ownMax = settings_.limits.maxMessageSize;
  if (ownMax == 0) return settings_.maxPendingOutput;
  const std::uint32_t chunkSize =
      state_ == State::Open ? negotiated_.sendBufferSize : settings_.limits.sendBufferSize;
  const std::size_t largestOnWire =
      ownMax + tcp::chunkCount(ownMax, chunkSize) * tcp::kSymmetricOverhead;
  return std::max(settings_.maxPendingOutput, largestOnWire);
}

bool ServerChannel::send(std::uint32_t requestId, std::string_view message) {
  if (closing_ || state_ != State::Open) return false;
  // Neither side's message size limit is passed: the client's, and ours,
  // which bounds what one response may hold in the output.
  if (clientMaxMessage_ != 0 && message.size() > clientMaxMessage_) return false;
  if (settings_.limits.maxMessageSize != 0 && message.size() > settings_.limits.maxMessageSize)
    return false;
  if (clientMaxChunks_ != 0 &&
      tcp::chunkCount(message.size(), negotiated_.sendBufferSize) > clientMaxChunks_)
    return false;
  tcp::appendChunks(output_, "MSG", channelId_, tokenId_, sendSequence_, requestId, message,
                    negotiated_.sendBufferSize);
  if (output_.size() > outputLimit()) {
    output_.clear();
    fail(status::BadTcpInternalError, "client does not read its responses");
  }
  return true;
}

}  // namespace kelm::opcua
