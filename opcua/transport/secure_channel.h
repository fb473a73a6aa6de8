#pragma once
// One client connection on the server side: the UA-TCP handshake, the
// secure channel (issue, renew, token lifetime) with SecurityPolicy None or,
// when the endpoint has a certificate, a secured policy in Sign or
// SignAndEncrypt mode,
// reassembly of request chunks and chunking of responses within the
// negotiated limits. Pure state machine: bytes and the current time come in,
// bytes to send go out through output(); service requests are handed to a
// ServiceHandler as whole message bodies.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "opcua/encoding/types.h"
#include "opcua/transport/channel_security.h"
#include "opcua/transport/chunk_security.h"
#include "opcua/transport/tcp_frame.h"

namespace kelm::opcua {

// The caller's view of time: a monotonic millisecond count for time-outs and
// the UTC wall time for time stamps.
struct Now {
  std::int64_t ms = 0;
  DateTime utc = 0;
};

struct ChannelSettings {
  tcp::Limits limits;                        // what this side offers
  std::int64_t helloTimeoutMs = 10000;       // time allowed before the first HEL
  std::uint32_t minTokenLifetimeMs = 10000;  // bounds of the revised token lifetime
  std::uint32_t maxTokenLifetimeMs = 3600000;
  // Bytes of responses a client may leave unread before it is dropped;
  // never below what the largest response takes on the wire, so a client
  // that reads is always served.
  std::size_t maxPendingOutput = 24u << 20;
  // Time allowed from the first byte of a message (all its chunks) to its
  // last: a sender that trickles is dropped.
  std::int64_t messageTimeoutMs = 10000;
  // The certificate, key, client check and offers of a secured endpoint;
  // without it only SecurityPolicy None is offered.
  std::shared_ptr<const ChannelSecurity> security;
};

class ServerChannel;

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // A whole request message (encoding id NodeId, header, body).
  virtual void onServiceRequest(ServerChannel& channel, std::uint32_t requestId,
                                std::string_view message, const Now& now) = 0;
};

class ServerChannel {
 public:
  ServerChannel(ChannelSettings settings, std::uint32_t channelId, const Now& now)
      : settings_(settings), channelId_(channelId), createdMs_(now.ms) {}

  // Feeds received bytes. After a protocol error the connection is closed:
  // an ERR is queued in output() and closing() becomes true.
  void onBytes(std::string_view data, ServiceHandler& handler, const Now& now);
  // Checks the time-outs (no HEL, token expired without renewal).
  void tick(const Now& now);

  // Queues a response. False (nothing queued) when it exceeds what the
  // client accepts; the caller then answers with a fault instead.
  bool send(std::uint32_t requestId, std::string_view message);

  std::string& output() { return output_; }
  // The socket layer flushes output() and then closes the connection.
  bool closing() const { return closing_; }
  bool isOpen() const { return state_ == State::Open && !closing_; }
  std::uint32_t channelId() const { return channelId_; }
  const std::string& endpointUrl() const { return endpointUrl_; }
  const tcp::Limits& negotiated() const { return negotiated_; }
  // The largest response body the client accepts (its message size and
  // chunk count limits), 0 when it sets none.
  std::size_t maxResponseBody() const;
  // Unread output past which the client is dropped.
  std::size_t outputLimit() const;
  // When the channel was made; the server's idea of when it last carried an
  // activated session (a channel without one is dropped first).
  std::int64_t createdMs() const { return createdMs_; }
  std::int64_t lastUsedMs() const { return std::max(createdMs_, lastUsedMs_); }
  void markUsed(std::int64_t ms) { lastUsedMs_ = ms; }
  // Monotonic ms at which the current token stops being valid.
  std::int64_t tokenExpiresMs() const { return tokenExpiresMs_; }

  // The policy and mode the channel was opened with, and the client's
  // certificate (DER, empty under None).
  const crypto::SecurityPolicy& policy() const { return *policy_; }
  MessageSecurityMode securityMode() const { return mode_; }
  const std::string& clientCertificate() const { return clientCertificate_; }
  EVP_PKEY* clientKey() const { return clientKey_.get(); }
  const ChannelSecurity* security() const { return settings_.security.get(); }
  // A channel without security on an endpoint that offers None to nobody:
  // it serves discovery (the endpoints and their certificate) only.
  bool discoveryOnly() const;

  void fail(StatusCode code, std::string_view reason);

 private:
  enum class State { AwaitHello, AwaitOpen, Open };

  void handleFrame(const tcp::FrameHeader& header, std::string_view frame, ServiceHandler& handler,
                   const Now& now);
  void handleHello(std::string_view body);
  void handleOpen(std::string_view frame, const Now& now);
  StatusCode openSecured(std::string_view frame, const AsymmetricHeader& header,
                         const crypto::SecurityPolicy& policy, std::string_view& sequenced);
  bool offered(const crypto::SecurityPolicy& policy, MessageSecurityMode mode) const;
  void handleMessage(const tcp::FrameHeader& header, std::string_view frame,
                     ServiceHandler& handler, const Now& now);
  bool checkSequence(std::uint32_t sequence);
  SymmetricSecurity sendSecurity() const;
  std::size_t chunksFor(std::size_t bodySize) const;

  ChannelSettings settings_;
  std::uint32_t channelId_;
  std::int64_t createdMs_;
  std::int64_t lastUsedMs_ = 0;
  std::int64_t partialSinceMs_ = -1;  // a message has begun and not ended
  State state_ = State::AwaitHello;
  bool closing_ = false;
  std::string input_;
  std::string output_;
  std::string endpointUrl_;
  tcp::Limits negotiated_;
  std::uint32_t clientMaxMessage_ = 0;
  std::uint32_t clientMaxChunks_ = 0;

  std::uint32_t tokenId_ = 0;
  std::uint32_t previousTokenId_ = 0;
  std::int64_t previousTokenExpiresMs_ = 0;
  std::int64_t tokenExpiresMs_ = 0;
  std::uint32_t sendSequence_ = 0;
  std::uint32_t receiveSequence_ = 0;
  bool haveReceiveSequence_ = false;

  const crypto::SecurityPolicy* policy_ = &crypto::policyNone();
  MessageSecurityMode mode_ = MessageSecurityMode::None;
  std::string clientCertificate_;
  crypto::KeyPtr clientKey_;
  TokenKeys keys_;
  TokenKeys previousKeys_;
  // After a renewal responses keep the previous token until the client
  // uses the new one.
  bool sendWithPrevious_ = false;
  std::string clear_;  // the chunk being read, in the clear

  // The request being reassembled from chunks.
  std::string pending_;
  std::uint32_t pendingRequestId_ = 0;
  std::uint32_t pendingChunks_ = 0;
};

}  // namespace kelm::opcua
