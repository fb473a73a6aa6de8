#pragma once
// A small blocking OPC UA client over opc.tcp (SecurityPolicy None,
// anonymous): connects, opens a session, and runs one request at a time.
// Used by the kelm-opc command and the benchmarks.
#include <cstdint>
#include <string>
#include <vector>

#include "opcua/client/messages.h"
#include "opcua/transport/tcp_frame.h"

namespace kelm::opcua::client {

struct Url {
  std::string host;
  std::uint16_t port = 4840;
};
// "opc.tcp://host:port[/path]"; false for anything else.
bool parseUrl(const std::string& url, Url& out);

class UaClient {
 public:
  UaClient() = default;
  ~UaClient();
  UaClient(const UaClient&) = delete;
  UaClient& operator=(const UaClient&) = delete;

  std::uint32_t timeoutMs = 10000;

  // Socket, HEL/ACK, secure channel, CreateSession, ActivateSession.
  StatusCode connect(const std::string& url);
  // CloseSession and CLO; safe to call twice.
  void disconnect();
  // What went wrong last, for messages.
  const std::string& error() const { return error_; }

  StatusCode read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& out);
  StatusCode write(const NodeId& nodeId, const Variant& value, StatusCode& result);
  // All forward hierarchical references, following continuation points.
  StatusCode browse(const NodeId& nodeId, std::vector<ReferenceDescription>& out);
  StatusCode createSubscription(double intervalMs, std::uint32_t& subscriptionId);
  StatusCode createMonitoredItems(std::uint32_t subscriptionId, const std::vector<NodeId>& nodes,
                                  double samplingMs, std::uint32_t queueSize,
                                  std::vector<MonitoredItemResult>& out);
  // One Publish round trip; acknowledges what the previous one delivered.
  StatusCode publish(PublishResult& out);
  StatusCode deleteSubscriptions(const std::vector<std::uint32_t>& ids);

  // A raw service call: sends `message`, returns the response message.
  StatusCode call(const std::string& message, std::string& response);
  RequestHeader header();

 private:
  StatusCode sendAll(std::string_view bytes);
  StatusCode receiveFrame(tcp::FrameHeader& header, std::string& frame);
  StatusCode fail(StatusCode code, std::string text);

  int fd_ = -1;
  std::string url_;
  tcp::Limits limits_;
  // What this client accepts of one response (told to the server in HEL).
  static constexpr std::uint32_t kMaxResponseSize = 16u << 20;
  static constexpr std::uint32_t kMaxResponseChunks = 1024;
  std::uint32_t channelId_ = 0;
  std::uint32_t tokenId_ = 0;
  std::uint32_t sequence_ = 0;
  std::uint32_t requestId_ = 0;
  std::uint32_t requestHandle_ = 0;
  Session session_;
  bool sessionOpen_ = false;
  std::string input_;
  std::string error_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> acks_;
};

}  // namespace kelm::opcua::client
