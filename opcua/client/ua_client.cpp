/*
 * A blocking client over one TCP socket. connect parses the URL and opens the socket, then
 * exchanges HEL and ACK to agree buffer sizes, opens a secure channel, and creates and activates a
 * session. After that, each service method builds a request with the next header(), sends it
 * through call and decodes the reply with the message functions. call wraps the body in MSG chunks
 * and reads frames from input_, which keeps bytes received beyond the current frame. Failures
 * store text through fail and return a status code. disconnect closes session, channel and socket,
 * and the destructor runs it again.
 */
#include "opcua/client/ua_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "opcua/encoding/status.h"

namespace kelm::opcua::client {

bool parseUrl(const std::string& url, Url& out) {
  constexpr std::string_view kScheme = "opc.tcp://";
  if (url.rfind(kScheme, 0) != 0) return false;
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  rest = rest.substr(0, rest.find('/'));
  std::string_view host = rest;
  unsigned port = 4840;
  auto colon = rest.rfind(':');
  // A colon counts as the port separator only when there is no closing bracket, so a bracketed
  // IPv6 host keeps its colons.
  if (colon != std::string_view::npos && rest.find(']') == std::string_view::npos) {
    host = rest.substr(0, colon);
    auto digits = rest.substr(colon + 1);
    // The port must be all digits in 1..65535. An empty port, a signed port, trailing characters
    // or zero reject the URL.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || port == 0 || port > 65535)
      return false;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  out.host = std::string(host);
  out.port = static_cast<std::uint16_t>(port);
  return true;
}

UaClient::~UaClient() {
  disconnect();
}

// Keeps the text for error() and passes the code through, so callers can return fail(...)
// directly.
StatusCode UaClient::fail(StatusCode code, std::string text) {
  error_ = std::move(text);
  return code;
}

// Each request gets a fresh handle, starting at 1, and the session's token. Before CreateSession
// succeeds, the token is the default NodeId.
RequestHeader UaClient::header() {
  RequestHeader h;
  h.authenticationToken = session_.authenticationToken;
  h.requestHandle = ++requestHandle_;
  h.timeoutHint = timeoutMs;
  return h;
}

// send can write less than asked, so the loop advances by what was sent and retries on EINTR.
// MSG_NOSIGNAL makes a closed peer an error return rather than a signal.
StatusCode UaClient::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(status::BadCommunicationError, std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return status::Good;
}

// Bytes already buffered are checked for a whole frame first, since one recv can bring more than
// one. Only when no frame is complete does it wait up to timeoutMs for more data, and that timeout
// applies to each wait, not the whole frame.
StatusCode UaClient::receiveFrame(tcp::FrameHeader& header, std::string& frame) {
  char buffer[65536];
  for (;;) {
    StatusCode error = 0;
    auto peek = tcp::peekFrame(input_, limits_.receiveBufferSize, header, error);
    if (peek == tcp::Peek::Invalid) return fail(error, "invalid message from the server");
    if (peek == tcp::Peek::Frame) {
      // frame keeps its header bytes, so callers skip kHeaderSize.
      frame = input_.substr(0, header.size);
      input_.erase(0, header.size);
      return status::Good;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(timeoutMs));
    if (ready == 0) return fail(status::BadTimeout, "no answer from the server");
    if (ready < 0 && errno != EINTR)
      return fail(status::BadCommunicationError, std::strerror(errno));
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return fail(status::BadCommunicationError, "connection closed by the server");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(status::BadCommunicationError, std::strerror(errno));
    }
    input_.append(buffer, static_cast<std::size_t>(n));
  }
}

// One request is in flight at a time. After sending, frames are read until the final chunk
// carrying this request id arrives.
StatusCode UaClient::call(const std::string& message, std::string& response) {
  if (fd_ < 0) return fail(status::BadNotConnected, "not connected");
  std::uint32_t requestId = ++requestId_;
  std::string wire;
  // sequence_ and the agreed send buffer size are handed to the chunker.
  tcp::appendChunks(wire, "MSG", channelId_, tokenId_, sequence_, requestId, message,
                    limits_.sendBufferSize);
  if (StatusCode s = sendAll(wire); s != 0) return s;
  response.clear();
  std::uint32_t chunks = 0;
  for (;;) {
    tcp::FrameHeader header;
    std::string frame;
    if (StatusCode s = receiveFrame(header, frame); s != 0) return s;
    // An ERR frame ends the call. A zero code in it becomes Bad, so it never reads as success.
    if (header.is("ERR")) {
      StatusCode code = 0;
      std::string reason;
      tcp::parseError(std::string_view(frame).substr(tcp::kHeaderSize), code, reason);
      return fail(code == 0 ? status::Bad : code, "server error: " + reason);
    }
    if (!header.is("MSG") || frame.size() < tcp::kSymmetricOverhead)
      return fail(status::BadTcpMessageTypeInvalid, "unexpected message from the server");
    // The request id is the fourth 32-bit field after the frame header.
    Reader r(std::string_view(frame).substr(tcp::kHeaderSize));
    r.u32();
    r.u32();
    r.u32();
    std::uint32_t id = r.u32();
    if (id != requestId) continue;  // a late answer to an earlier request
    // An abort chunk discards the whole response.
    if (header.chunk == 'A') return fail(status::BadRequestInterrupted, "response aborted");
    // Chunk count and body size are capped at the limits announced in HEL. With 16u << 20, a body
    // that would grow past 16777216 bytes fails before it is appended.
    if (++chunks > kMaxResponseChunks ||
        response.size() + frame.size() - tcp::kSymmetricOverhead > kMaxResponseSize)
      return fail(status::BadResponseTooLarge, "response larger than this client accepts");
    // Only the bytes after kSymmetricOverhead are kept, so response holds the service message
    // alone.
    response.append(frame, tcp::kSymmetricOverhead, std::string::npos);
    if (header.chunk == 'F') return status::Good;
  }
}

StatusCode UaClient::connect(const std::string& url) {
  // Any earlier connection is closed first, so connect can be called again on the same client.
  disconnect();
  Url parsed;
  if (!parseUrl(url, parsed)) return fail(status::BadTcpEndpointUrlInvalid, "not an opc.tcp URL");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(parsed.port);
  if (getaddrinfo(parsed.host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    return fail(status::BadTcpEndpointUrlInvalid, "unknown host " + parsed.host);
  // Each resolved address is tried in order, and the first that connects is kept.
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd_ < 0) continue;
    if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd_);
    fd_ = -1;
  }
  freeaddrinfo(found);
  if (fd_ < 0) return fail(status::BadNotConnected, "cannot connect to " + url);
  int one = 1;
  // Each request is one write followed by a wait, so Nagle's delay is turned off.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  url_ = url;
  input_.clear();
  sequence_ = 0;

  std::string wire;
  // The receive size is set before the ACK is read, so peekFrame accepts frames up to it.
  tcp::Limits ours{1u << 20, 1u << 20, kMaxResponseSize, kMaxResponseChunks};
  tcp::appendHello(wire, {0, ours, url});
  if (StatusCode s = sendAll(wire); s != 0) return s;
  tcp::FrameHeader frameHeader;
  std::string frame;
  limits_.receiveBufferSize = ours.receiveBufferSize;
  if (StatusCode s = receiveFrame(frameHeader, frame); s != 0) return s;
  std::uint32_t version = 0;
  tcp::Limits server;
  // The body read from offset 8 must parse as an ACK.
  if (!frameHeader.is("ACK") || !tcp::parseAck(std::string_view(frame).substr(8), version, server))
    return fail(status::BadTcpMessageTypeInvalid, "no ACK from the server");
  // Each side's send size is capped by the other's receive size. A server receiving 65536 gives
  // sendBufferSize = min(65536, 1048576) = 65536.
  limits_.sendBufferSize = std::min(server.receiveBufferSize, ours.sendBufferSize);
  limits_.receiveBufferSize = std::min(server.sendBufferSize, ours.receiveBufferSize);

  wire.clear();
  // The lifetime granted by the server is read into lifetime and not kept.
  tcp::appendOpenChunk(wire, 0, sequence_, ++requestId_, openSecureChannel(0, 600000));
  if (StatusCode s = sendAll(wire); s != 0) return s;
  if (StatusCode s = receiveFrame(frameHeader, frame); s != 0) return s;
  if (!frameHeader.is("OPN")) return fail(status::BadTcpMessageTypeInvalid, "no OPN answer");
  // Skips the asymmetric security header (channel id, policy uri, sender certificate, receiver
  // thumbprint), the sequence number and the request id. r.position() then marks where the service
  // message begins.
  Reader r(std::string_view(frame).substr(8));
  r.u32();
  r.string();
  r.string();
  r.string();
  r.u32();
  r.u32();
  std::uint32_t lifetime = 0;
  if (StatusCode s = decodeOpenSecureChannel(std::string_view(frame).substr(8 + r.position()),
                                             channelId_, tokenId_, lifetime);
      s != 0)
    return fail(s, "secure channel refused");

  std::string response;
  // The session name and the 60000 ms requested timeout are fixed.
  if (StatusCode s = call(createSession(header(), url, "kelm-opc", 60000), response); s != 0)
    return s;
  if (StatusCode s = decodeCreateSession(response, session_); s != 0)
    return fail(s, "CreateSession failed: " + status::name(s));
  // Set as soon as the session exists, so disconnect closes it even if activation fails.
  sessionOpen_ = true;
  if (StatusCode s = call(activateSession(header()), response); s != 0) return s;
  if (StatusCode s = decodeSimple(response, id::ActivateSessionResponse); s != 0)
    return fail(s, "ActivateSession failed: " + status::name(s));
  return status::Good;
}

void UaClient::disconnect() {
  // fd_ of -1 means not connected, which makes a second call return at once.
  if (fd_ < 0) return;
  std::string response;
  // CloseSession is sent only for an open session, and its result is ignored. CLO is then sent
  // without waiting for an answer, and the socket closes whatever happened.
  if (sessionOpen_) call(closeSession(header()), response);
  sessionOpen_ = false;
  Writer close;
  writeTypeId(close, id::CloseSecureChannelRequest);
  writeRequestHeader(close, header());
  std::string wire;
  tcp::appendChunks(wire, "CLO", channelId_, tokenId_, sequence_, ++requestId_, close.bytes(),
                    limits_.sendBufferSize);
  sendAll(wire);
  ::close(fd_);
  fd_ = -1;
}

// A transport failure from call is returned as is; otherwise the decoder's status is returned.
StatusCode UaClient::read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& out) {
  std::string response;
  if (StatusCode s = call(client::read(header(), nodes), response); s != 0) return s;
  return decodeRead(response, out);
}

StatusCode UaClient::write(const NodeId& nodeId, const Variant& value, StatusCode& result) {
  std::string response;
  if (StatusCode s = call(client::write(header(), nodeId, value), response); s != 0) return s;
  std::vector<StatusCode> results;
  if (StatusCode s = decodeStatusResults(response, id::WriteResponse, results); s != 0) return s;
  // result is the node's own write status. The returned code covers only the exchange, so Good can
  // come with a Bad result.
  result = results.empty() ? status::BadUnexpectedError : results.front();
  return status::Good;
}

StatusCode UaClient::browse(const NodeId& nodeId, std::vector<ReferenceDescription>& out) {
  std::string response;
  // Up to 1000 references per batch. References from every batch are appended to out, and a
  // non-zero node status stops the loop, leaving out with what was gathered.
  if (StatusCode s = call(client::browse(header(), nodeId, 1000), response); s != 0) return s;
  std::vector<BrowseResult> results;
  std::uint32_t type = id::BrowseResponse;
  out.clear();
  for (;;) {
    if (StatusCode s = decodeBrowse(response, type, results); s != 0) return s;
    if (results.empty()) return status::BadUnexpectedError;
    if (results[0].status != 0) return results[0].status;
    for (auto& r : results[0].references) out.push_back(std::move(r));
    if (results[0].continuationPoint.empty()) return status::Good;
    type = id::BrowseNextResponse;
    // false keeps the continuation point in use, so the server returns the next batch.
    if (StatusCode s = call(browseNext(header(), results[0].continuationPoint, false), response);
        s != 0)
      return s;
  }
}

StatusCode UaClient::createSubscription(double intervalMs, std::uint32_t& subscriptionId) {
  std::string response;
  if (StatusCode s = call(client::createSubscription(header(), intervalMs), response); s != 0)
    return s;
  double revised = 0;
  // The revised interval is decoded and dropped.
  return decodeCreateSubscription(response, subscriptionId, revised);
}

StatusCode UaClient::createMonitoredItems(std::uint32_t subscriptionId,
                                          const std::vector<NodeId>& nodes, double samplingMs,
                                          std::uint32_t queueSize,
                                          std::vector<MonitoredItemResult>& out) {
  std::string response;
  if (StatusCode s =
          call(client::createMonitoredItems(header(), subscriptionId, nodes, samplingMs, queueSize),
               response);
      s != 0)
    return s;
  return decodeCreateMonitoredItems(response, out);
}

// Acknowledgements from the previous Publish are sent, then cleared once the call returns. A
// failed call keeps them for the next attempt. Only a data response adds a new acknowledgement,
// since a keep-alive has nothing to acknowledge.
StatusCode UaClient::publish(PublishResult& out) {
  std::string response;
  if (StatusCode s = call(client::publish(header(), acks_), response); s != 0) return s;
  acks_.clear();
  StatusCode s = decodePublish(response, out);
  if (s == 0 && !out.keepAlive) acks_.emplace_back(out.subscriptionId, out.sequenceNumber);
  return s;
}

StatusCode UaClient::deleteSubscriptions(const std::vector<std::uint32_t>& ids) {
  std::string response;
  if (StatusCode s = call(client::deleteSubscriptions(header(), ids), response); s != 0) return s;
  std::vector<StatusCode> results;
  // Per-subscription results are decoded but not returned; only the overall status is.
  return decodeStatusResults(response, id::DeleteSubscriptionsResponse, results);
}

}  // namespace kelm::opcua::client
