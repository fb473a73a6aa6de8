#pragma once
// A client connection to a Server driven in memory: bytes go straight into
// the server's channel and responses are taken from its output, on a time
// the test sets. Built on the client's own message builders.
#include <map>
#include <string>

#include "opcua/client/messages.h"
#include "opcua/encoding/status.h"
#include "opcua/server/server.h"
#include "opcua/transport/tcp_frame.h"

namespace kelm::opcua::testing {

class Peer {
 public:
  Peer(Server& server, Now& now) : server_(server), now_(now) {
    channel_ = &server.openChannel(now);
    channelId_ = channel_->channelId();
  }

  ServerChannel& channel() { return *server_.channel(channelId_); }
  bool alive() { return server_.channel(channelId_) != nullptr && !channel().closing(); }

  void send(std::string_view bytes) { channel().onBytes(bytes, server_, now_); }

  void hello(std::uint32_t receiveBuffer = 65536) {
    std::string wire;
    tcp::appendHello(wire, {0, {receiveBuffer, 65536, 0, 0}, "opc.tcp://127.0.0.1:4841"});
    send(wire);
    frames();
  }

  // HEL, OPN; true when the channel is open.
  bool open(std::uint32_t lifetimeMs = 60000) {
    hello();
    std::string wire;
    tcp::appendOpenChunk(wire, 0, sequence_, ++requestId_,
                         client::openSecureChannel(0, lifetimeMs));
    send(wire);
    auto f = frames();
    if (f.empty() || f.back().type != "OPN") return false;
    tokenId_ = 1;
    return true;
  }

  bool renew(std::uint32_t lifetimeMs = 60000) {
    std::string wire;
    std::string body = client::openSecureChannel(1, lifetimeMs);
    tcp::appendOpenChunk(wire, channelId_, sequence_, ++requestId_, body);
    send(wire);
    auto f = frames();
    if (f.empty() || f.back().type != "OPN") return false;
    ++tokenId_;
    return true;
  }

  // Sends one request (in chunks of `chunkSize`) and returns its response
  // body, or "" when none came (yet).
  std::string call(const std::string& message, std::uint32_t chunkSize = 65536) {
    std::uint32_t id = post(message, chunkSize);
    return take(id);
  }

  std::uint32_t post(const std::string& message, std::uint32_t chunkSize = 65536) {
    std::uint32_t id = ++requestId_;
    std::string wire;
    tcp::appendChunks(wire, "MSG", channelId_, tokenId_, sequence_, id, message, chunkSize);
    send(wire);
    return id;
  }

  // One hand-made chunk ('C', 'F' or 'A') of request `id`.
  void chunk(char kind, std::uint32_t id, std::string_view payload) {
    std::string wire = "MSG";
    wire.push_back(kind);
    Writer w(wire);
    w.u32(static_cast<std::uint32_t>(tcp::kSymmetricOverhead + payload.size()));
    w.u32(channelId_);
    w.u32(tokenId_);
    w.u32(++sequence_);
    w.u32(id);
    wire.append(payload);
    send(wire);
  }
  std::uint32_t nextRequestId() { return ++requestId_; }

  // The response to request `id` if it has arrived.
  std::string take(std::uint32_t id) {
    collect();
    auto it = responses_.find(id);
    if (it == responses_.end()) return {};
    std::string body = std::move(it->second);
    responses_.erase(it);
    return body;
  }

  RequestHeader header(std::uint32_t timeoutHint = 0) {
    RequestHeader h;
    h.authenticationToken = token_;
    h.requestHandle = ++handle_;
    h.timeoutHint = timeoutHint;
    return h;
  }

  // CreateSession + ActivateSession; the status of the first that fails.
  StatusCode session() {
    client::Session s;
    StatusCode code = client::decodeCreateSession(
        call(client::createSession(header(), "opc.tcp://127.0.0.1:4841", "test", 60000)), s);
    if (code != 0) return code;
    token_ = s.authenticationToken;
    return activate();
  }
  StatusCode activate() {
    return client::decodeSimple(call(client::activateSession(header())),
                                id::ActivateSessionResponse);
  }
  void adoptSession(const Peer& other) { token_ = other.token_; }
  void setToken(NodeId token) { token_ = std::move(token); }

  struct Frame {
    std::string type;
    char chunk;
    std::string body;  // after the 8-byte header
  };
  // Frames the server has sent since the last call; whole MSG responses
  // are kept for take().
  std::vector<Frame> frames() {
    std::vector<Frame> out;
    auto* ch = server_.channel(channelId_);
    if (ch == nullptr) return out;
    std::string& bytes = ch->output();
    std::size_t offset = 0;
    for (;;) {
      tcp::FrameHeader h;
      StatusCode e = 0;
      auto peek = tcp::peekFrame(std::string_view(bytes).substr(offset), 1u << 24, h, e);
      if (peek != tcp::Peek::Frame) break;
      Frame f{std::string(h.type, 3), h.chunk,
              bytes.substr(offset + tcp::kHeaderSize, h.size - tcp::kHeaderSize)};
      offset += h.size;
      if (f.type == "MSG") {
        Reader r(f.body);
        r.u32();
        r.u32();
        r.u32();
        std::uint32_t id = r.u32();
        partial_[id].append(f.body.substr(16));
        if (f.chunk == 'F') {
          responses_[id] = std::move(partial_[id]);
          partial_.erase(id);
        }
      }
      out.push_back(std::move(f));
    }
    bytes.erase(0, offset);
    return out;
  }
  void collect() { frames(); }
  std::size_t pending() {
    collect();
    return responses_.size();
  }
  std::map<std::uint32_t, std::string>& responses() {
    collect();
    return responses_;
  }

 private:
  Server& server_;
  Now& now_;
  ServerChannel* channel_;
  std::uint32_t channelId_;
  std::uint32_t sequence_ = 0;
  std::uint32_t requestId_ = 0;
  std::uint32_t tokenId_ = 0;
  std::uint32_t handle_ = 0;
  NodeId token_;
  std::map<std::uint32_t, std::string> responses_;
  std::map<std::uint32_t, std::string> partial_;
};

}  // namespace kelm::opcua::testing
