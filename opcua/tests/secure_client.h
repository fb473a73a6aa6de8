/*
 * Plays the client end of one secured channel against an in-memory Server. The constructor opens a
 * server channel and loads the client key and the server's public key. open() sends HEL and an
 * asymmetrically secured OPN, then derives token keys from both nonces; post, response and call
 * then carry symmetric MSG chunks under those keys. Each new token moves the current token id and
 * keys into the previous slot, so chunks under the old token still find their keys. createSession
 * and activate walk the session handshake and keep the authentication token for later headers.
 * Every read of server output goes through take(), which consumes whole frames and records the
 * status of any ERR.
 */
#pragma once
// The client side of a secured channel for tests and the fuzz target,
// written from the message layouts: OPN issue and renewal under a secured
// policy, secured requests, and sessions signed as the protocol asks.
// Drives a Server in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opcua/client/messages.h"
#include "opcua/crypto/primitives.h"
#include "opcua/encoding/binary.h"
#include "opcua/encoding/headers.h"
#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/server.h"
#include "opcua/transport/chunk_security.h"

namespace kelm::opcua::testing {

// The client's certificate (DER) and key (PEM), and the server's
// certificate (DER).
struct SecureClientKeys {
  std::string certificate;
  std::string keyPem;
  std::string serverCertificate;
};

// Holds references to the server and the clock, so it must not outlive either of them.
class SecureClient {
 public:
  // Opens a server channel at once so the channel exists before any bytes are sent. Only its id is
  // kept, and it is looked up again on each use.
  SecureClient(Server& server, Now& now, const crypto::SecurityPolicy& policy,
               MessageSecurityMode mode, const SecureClientKeys& keys)
      : server_(server),
        now_(now),
        policy_(&policy),
        mode_(mode),
        certificate_(keys.certificate),
        serverCertificate_(keys.serverCertificate) {
    channelId_ = server.openChannel(now).channelId();
    key_ = crypto::privateKeyFromPem(keys.keyPem);
    serverKey_ = crypto::publicKeyOfCertificate(serverCertificate_);
  }

  // False once the server has removed the channel or marked it closing, which is how a rejected
  // chunk or OPN shows.
  bool alive() {
    auto* c = server_.channel(channelId_);
    return c != nullptr && !c->closing();
  }
  // Dereferences the lookup directly, so alive() must hold when this is called.
  ServerChannel& channel() { return *server_.channel(channelId_); }
  void send(std::string_view bytes) { channel().onBytes(bytes, server_, now_); }

  // The status of the last ERR the server sent, Good when none.
  StatusCode error() const { return error_; }

  // Encodes an OpenSecureChannelRequest body: client protocol version 0, the given request type,
  // the channel's security mode, a fresh client nonce that readOpenResponse later feeds to key
  // derivation, and a requested lifetime of 60000 ms. nonceLength lets a caller send a nonce of
  // another size.
  std::string openRequest(std::uint32_t requestType, std::size_t nonceLength = 32) {
    EXPECT_TRUE(crypto::randomBytes(nonceLength, clientNonce_));
    Writer w;
    writeTypeId(w, id::OpenSecureChannelRequest);
    writeRequestHeader(w, {});
    w.u32(0);
    w.u32(requestType);
    w.u32(static_cast<std::uint32_t>(mode_));
    w.string(clientNonce_);
    w.u32(60000);
    return std::move(w.bytes());
  }

  // Sends OPN (issue or renew) secured for the server; true when the
  // server answered with a token (its keys then derived).
  bool open(std::uint32_t requestType = 0) {
    // Only a first issue needs the HEL handshake. Its ACK is cleared from the output so that
    // take() sees the OPN answer first.
    if (requestType == 0) {
      std::string hello;
      tcp::appendHello(hello, {0, {65536, 65536, 0, 0}, "opc.tcp://127.0.0.1:4841"});
      send(hello);
      channel().output().clear();
    }
    std::string wire;
    sendOpen(wire, openRequest(requestType));
    return readOpenResponse();
  }

  // Signs and encrypts body with the client key for the server's certificate. While requestType_
  // is still 0 the OPN goes out on channel id 0, because no id has been handed out yet. After a
  // response, renewals carry the real id.
  void sendOpen(std::string& wire, const std::string& body) {
    AsymmetricSender sender{policy_, certificate_, key_.get(), serverCertificate_,
                            serverKey_.get()};
    ASSERT_TRUE(appendAsymmetricChunk(wire, sender, requestType_ == 0 ? 0 : channelId_, sequence_,
                                      ++requestId_, body));
    send(wire);
  }

  bool readOpenResponse() {
    auto frames = take();
    // A missing frame or any non-OPN answer, such as an ERR whose status take() stored, counts as
    // no token.
    if (frames.empty() || frames[0].substr(0, 3) != "OPN") return false;
    AsymmetricHeader header;
    EXPECT_TRUE(parseAsymmetricHeader(frames[0], header));
    // The server must identify itself with the expected certificate and address this client by the
    // SHA-1 thumbprint of its certificate.
    EXPECT_EQ(header.senderCertificate, serverCertificate_);
    EXPECT_EQ(header.receiverThumbprint, crypto::sha1(certificate_));
    std::string clear;
    std::string_view sequenced;
    if (openAsymmetricChunk(frames[0], header, *policy_, key_.get(), serverKey_.get(), clear,
                            sequenced) != status::Good)
      return false;
    // Skips the 8-byte sequence header (sequence number and request id).
    Reader r(sequenced.substr(8));
    ResponseHeader h;
    if (client::decodeHeader(r, id::OpenSecureChannelResponse, h) != status::Good) return false;
    // Server protocol version and the token's channel id, neither of them kept.
    r.u32();
    r.u32();
    // Saved before the new token overwrites them, so chunks still under the old token keep
    // decoding.
    previousTokenId_ = tokenId_;
    previousKeys_ = keys_;
    tokenId_ = r.u32();
    // Token creation time and revised lifetime, both skipped.
    r.dateTime();
    r.u32();
    std::string serverNonce = r.string();
    EXPECT_EQ(serverNonce.size(), policy_->nonceLength);
    // Any later open() on this client then goes out as a renewal on the real channel id.
    requestType_ = 1;
    // Keys are derived only when every field above read cleanly.
    return r.ok() && deriveTokenKeys(*policy_, clientNonce_, serverNonce, keys_);
  }

  // One request secured with the keys of `tokenId` (the current token by
  // default); returns the wire bytes sent.
  std::string post(std::string_view message, std::uint32_t& id, int useToken = -1,
                   const TokenKeys* keys = nullptr) {
    // A negative useToken means the current token. Any other token id selects previousKeys_ unless
    // keys are passed in, which lets a caller pair a token id with keys of its choosing.
    id = ++requestId_;
    std::uint32_t token = useToken < 0 ? tokenId_ : static_cast<std::uint32_t>(useToken);
    if (keys == nullptr) keys = token == tokenId_ ? &keys_ : &previousKeys_;
    std::string wire;
    // Bodies longer than 8192 bytes are split over several chunks, each numbered from the shared
    // sequence counter.
    EXPECT_TRUE(appendSecuredChunks(wire, "MSG", channelId_, token, sequence_, id, message, 8192,
                                    {policy_, mode_, &keys->client}));
    send(wire);
    return wire;
  }

  // The response body to the request just posted, "" when none.
  std::string response(std::uint32_t* tokenSeen = nullptr) {
    std::string body;
    for (const auto& frame : take()) {
      // Non-MSG frames are dropped here; an ERR's status is already in error_.
      if (frame.substr(0, 3) != "MSG") continue;
      // Offset 12 skips the message type, chunk flag, size and channel id to reach the token id,
      // which picks the current or previous server keys.
      Reader r(std::string_view(frame).substr(12));
      std::uint32_t token = r.u32();
      if (tokenSeen) *tokenSeen = token;
      const TokenKeys& keys = token == tokenId_ ? keys_ : previousKeys_;
      std::string clear;
      std::string_view sequenced;
      EXPECT_EQ(openSymmetricChunk(frame, {policy_, mode_, &keys.server}, clear, sequenced),
                status::Good);
      // All MSG chunks are joined after their 8-byte sequence header, so a multi-chunk response
      // comes back whole.
      body.append(sequenced.substr(8));
    }
    return body;
  }

  // Returns only what the server wrote while the request was being sent.
  std::string call(std::string_view message) {
    std::uint32_t id = 0;
    post(message, id);
    return response();
  }

  std::string createSession(std::string& serverNonce, std::string& algorithm,
                            std::string& signature, std::string_view certificate) {
    EXPECT_TRUE(crypto::randomBytes(32, sessionNonce_));
    Writer w;
    writeTypeId(w, id::CreateSessionRequest);
    writeRequestHeader(w, {});
    // ClientDescription: application and product URI, a name, application type 1, null gateway and
    // discovery profile URIs and no discovery URLs. Then come a null server URI, the endpoint URL
    // and the session name.
    w.string("urn:c");
    w.string("urn:c");
    w.localizedText({"", "client"});
    w.u32(1);
    w.nullString();
    w.nullString();
    w.arrayLength(0);
    w.nullString();
    w.string("opc.tcp://127.0.0.1:4841");
    w.string("s");
    // The nonce and certificate that the server signs in its answer. certificate is a parameter,
    // so it may differ from the channel's certificate.
    w.string(sessionNonce_);
    w.string(certificate);
    // Requested session timeout of 60000 ms and a maximum response size of 0.
    w.f64(60000);
    w.u32(0);
    std::string response = call(w.bytes());
    client::Session session;
    // On failure the raw response is returned so the caller can inspect the fault.
    if (client::decodeCreateSession(response, session) != status::Good) return response;
    token_ = session.authenticationToken;
    // Reads the response again from the start to reach the server nonce, certificate and
    // signature.
    Reader r(response);
    ResponseHeader h;
    client::decodeHeader(r, id::CreateSessionResponse, h);
    // Session id, authentication token and revised timeout, all skipped.
    r.nodeId();
    r.nodeId();
    r.f64();
    serverNonce = r.string();
    EXPECT_EQ(r.string(), serverCertificate_);
    // Each EndpointDescription is skipped field by field, because the server signature follows the
    // endpoint list and nothing gives the list's byte length.
    std::size_t endpoints = r.arrayLength();
    for (std::size_t i = 0; i < endpoints; ++i) {
      r.string();
      readApplicationDescription(r);
      r.string();
      r.u32();
      r.string();
      // User token policies: policy id, token type, issued token type, issuer endpoint URL and
      // security policy URI.
      std::size_t tokens = r.arrayLength();
      for (std::size_t t = 0; t < tokens; ++t) {
        r.string();
        r.u32();
        r.string();
        r.string();
        r.string();
      }
      // Transport profile URI and security level byte.
      r.string();
      r.u8();
    }
    // Only the length of the software certificate list is read.
    r.arrayLength();
    algorithm = r.string();
    signature = r.string();
    EXPECT_TRUE(r.ok());
    return response;
  }

  StatusCode activate(std::string_view algorithm, std::string_view signature) {
    Writer w;
    writeTypeId(w, id::ActivateSessionRequest);
    RequestHeader h;
    h.authenticationToken = token_;
    writeRequestHeader(w, h);
    // The client signature, normally from clientSignature(serverNonce).
    w.string(algorithm);
    w.string(signature);
    // No client software certificates and no locale ids.
    w.arrayLength(0);
    w.arrayLength(0);
    Writer token;
    token.string("anonymous");
    // Anonymous identity token with policy id "anonymous", carried as a binary-encoded body
    // (encoding byte 1).
    w.extensionObject({NodeId::num(0, id::AnonymousIdentityToken), 1, token.bytes()});
    // Null user token signature algorithm and null signature.
    w.nullString();
    w.nullString();
    return client::decodeSimple(call(w.bytes()), id::ActivateSessionResponse);
  }

  // Signs the server's certificate and nonce as the client proves its key.
  std::string clientSignature(std::string_view serverNonce) {
    // Server certificate followed by the server nonce, in that order, signed with the policy's
    // asymmetric signature algorithm.
    std::string data = serverCertificate_;
    data.append(serverNonce);
    std::string signature;
    EXPECT_TRUE(crypto::rsaSign(key_.get(), policy_->asymmetricSignature, data, signature));
    return signature;
  }

  // One chunk, signed and encrypted with the right keys, whose padding
  // bytes disagree with its padding size.
  void postBadPadding(std::string_view message) {
    std::string wire = "MSGF";
    Writer w(wire);
    w.u32(0);
    w.u32(channelId_);
    w.u32(tokenId_);
    w.u32(++sequence_);
    w.u32(++requestId_);
    wire.append(message);
    // Bytes to be encrypted apart from the padding: everything after the 16-byte clear header
    // (message header plus token id), one padding-size byte and a 32-byte HMAC-SHA256.
    const std::size_t used = wire.size() - 16 + 1 + 32;
    // Rounds up to a 16-byte block and adds one extra block. Worked example for a 10-byte message:
    // wire is 34 bytes, so used = 51, and 51 % 16 = 3. That gives 13 + 16 = 29 bytes of padding,
    // and 34 + 1 + 29 − 16 + 32 = 80 encrypted bytes.
    const std::size_t padding = (16 - used % 16) % 16 + 16;
    wire.push_back(static_cast<char>(padding));
    wire.append(padding, static_cast<char>(padding));
    // Flips a bit in the third-to-last padding byte. The size byte and the signature stay
    // consistent, so only the check on the padding content can fail.
    wire[wire.size() - 3] ^= 1;
    // The header size already counts the 32-byte signature appended next. It is patched before
    // signing because the HMAC covers the header.
    w.patchU32(4, static_cast<std::uint32_t>(wire.size() + 32));
    wire.append(crypto::hmacSha256(keys_.client.signingKey, wire));
    std::string encrypted;
    // Encrypts everything after the 16-byte header in place with AES-CBC under the current client
    // keys, matching the 16-byte block and 32-byte signature in the arithmetic above.
    ASSERT_TRUE(crypto::aesCbcEncrypt(keys_.client.encryptingKey, keys_.client.iv,
                                      std::string_view(wire).substr(16), encrypted));
    wire.replace(16, encrypted.size(), encrypted);
    send(wire);
  }

  const std::string& sessionNonce() const { return sessionNonce_; }
  const std::string& certificate() const { return certificate_; }
  EVP_PKEY* serverKey() const { return serverKey_.get(); }
  // A request header carrying the session's authentication token, for building other service
  // requests.
  const RequestHeader header() const {
    RequestHeader h;
    h.authenticationToken = token_;
    return h;
  }
  std::uint32_t tokenId() const { return tokenId_; }
  std::uint32_t previousTokenId() const { return previousTokenId_; }
  const TokenKeys& keys() const { return keys_; }

 private:
  // Splits the channel's output into whole frames and erases them from the buffer. A trailing
  // partial frame, or anything peekFrame does not report as a frame (including frames over 1u <<
  // 24 bytes), stays in place.
  std::vector<std::string> take() {
    std::vector<std::string> frames;
    auto* c = server_.channel(channelId_);
    if (!c) return frames;
    std::string& bytes = c->output();
    std::size_t offset = 0;
    for (;;) {
      tcp::FrameHeader h;
      StatusCode e = 0;
      if (tcp::peekFrame(std::string_view(bytes).substr(offset), 1u << 24, h, e) !=
          tcp::Peek::Frame)
        break;
      std::string frame = bytes.substr(offset, h.size);
      if (h.is("ERR")) {
        std::string reason;
        // Parses past the 8-byte frame header; the status goes into error_ and the reason is
        // dropped.
        tcp::parseError(std::string_view(frame).substr(8), error_, reason);
      }
      frames.push_back(std::move(frame));
      offset += h.size;
    }
    bytes.erase(0, offset);
    return frames;
  }

  Server& server_;
  Now& now_;
  const crypto::SecurityPolicy* policy_;
  MessageSecurityMode mode_;
  // Looked up in the server on each use rather than kept as a channel pointer.
  std::uint32_t channelId_ = 0;
  crypto::KeyPtr key_;
  crypto::KeyPtr serverKey_;
  std::string certificate_;
  std::string serverCertificate_;
  std::string clientNonce_;
  std::string sessionNonce_;
  // 0 until the first OPN response and 1 afterwards, which switches sendOpen to the real channel
  // id.
  std::uint32_t requestType_ = 0;
  // One counter shared by the OPN and MSG chunks this client sends.
  std::uint32_t sequence_ = 0;
  // Incremented for every request, OPN included.
  std::uint32_t requestId_ = 0;
  std::uint32_t tokenId_ = 0;
  std::uint32_t previousTokenId_ = 0;
  // The client half secures what is sent and the server half opens what comes back, for the
  // current and the previous token.
  TokenKeys keys_;
  TokenKeys previousKeys_;
  // Authentication token from createSession, sent by activate and header().
  NodeId token_;
  StatusCode error_ = status::Good;
};

}  // namespace kelm::opcua::testing
