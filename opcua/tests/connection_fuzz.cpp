// Feeds raw bytes to one server connection. The first byte picks how: as
// they come (the handshake itself is fuzzed), or as service request bodies
// on an open channel with an activated session, so the service decoders and
// handlers see the input too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "opcua/encoding/binary.h"
#include "opcua/encoding/headers.h"
#include "opcua/encoding/ids.h"
#include "opcua/server/server.h"
#include "opcua/tests/toolkit_fixture.h"
#include "opcua/transport/tcp_frame.h"

using namespace kelm::opcua;

namespace {

testing::Toolkit& toolkit() {
  static auto kit = [] {
    auto k = testing::makeToolkit(8);
    // A lock keeps the server running when the last fuzzed session leaves.
    k->factory->LockServer(true);
    return k;
  }();
  return *kit;
}

struct Feeder : ServiceHandler {
  Server& server;
  explicit Feeder(Server& s) : server(s) {}
  void onServiceRequest(ServerChannel& c, std::uint32_t requestId, std::string_view m,
                        const Now& now) override {
    server.onServiceRequest(c, requestId, m, now);
  }
};

std::string message(std::uint32_t type, const NodeId& token, std::string_view rest) {
  Writer w;
  writeTypeId(w, type);
  RequestHeader h;
  h.authenticationToken = token;
  h.requestHandle = 1;
  h.timeoutHint = 5000;
  writeRequestHeader(w, h);
  w.raw(rest);
  return std::move(w.bytes());
}

constexpr std::uint32_t kServices[] = {id::GetEndpointsRequest,
                                       id::FindServersRequest,
                                       id::CreateSessionRequest,
                                       id::ActivateSessionRequest,
                                       id::CloseSessionRequest,
                                       id::CancelRequest,
                                       id::ReadRequest,
                                       id::WriteRequest,
                                       id::BrowseRequest,
                                       id::BrowseNextRequest,
                                       id::TranslateBrowsePathsRequest,
                                       id::RegisterNodesRequest,
                                       id::UnregisterNodesRequest,
                                       id::CreateSubscriptionRequest,
                                       id::ModifySubscriptionRequest,
                                       id::SetPublishingModeRequest,
                                       id::DeleteSubscriptionsRequest,
                                       id::PublishRequest,
                                       id::RepublishRequest,
                                       id::CreateMonitoredItemsRequest,
                                       id::ModifyMonitoredItemsRequest,
                                       id::SetMonitoringModeRequest,
                                       id::DeleteMonitoredItemsRequest,
                                       712 /* Call */};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& kit = toolkit();
  ServerSettings settings;
  settings.randomBytes = [](std::string& bytes) {
    for (auto& b : bytes) b = 0;
  };
  settings.channel.limits.receiveBufferSize = 8192;
  settings.channel.limits.maxMessageSize = 1u << 20;
  Now now{1000, 130000000000000000};
  Server server(*kit.factory, settings, now);
  Feeder feeder(server);
  ServerChannel& channel = server.openChannel(now);
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (size == 0 || (data[0] & 1) == 0) {
    // Raw bytes, in two parts so reassembly across reads is exercised.
    auto half = input.size() / 2;
    channel.onBytes(input.substr(0, half), feeder, now);
    channel.onBytes(input.substr(half), feeder, now);
  } else {
    input.remove_prefix(1);
    std::string wire;
    tcp::appendHello(wire, {0, {65536, 65536, 0, 0}, "opc.tcp://127.0.0.1:4841"});
    Writer open;
    writeTypeId(open, id::OpenSecureChannelRequest);
    writeRequestHeader(open, {});
    open.u32(0);
    open.u32(0);
    open.u32(1);
    open.nullString();
    open.u32(60000);
    std::uint32_t sequence = 0;
    tcp::appendOpenChunk(wire, 0, sequence, 1, open.bytes());
    channel.onBytes(wire, feeder, now);
    wire.clear();
    std::uint32_t requestId = 2;
    Writer create;
    create.nullString();
    create.nullString();
    create.localizedText({});
    create.u32(1);
    create.nullString();
    create.nullString();
    create.arrayLength(0);
    create.nullString();
    create.string("opc.tcp://127.0.0.1:4841");
    create.string("fuzz");
    create.nullString();
    create.nullString();
    create.f64(60000);
    create.u32(0);
    tcp::appendChunks(wire, "MSG", channel.channelId(), 1, sequence, requestId++,
                      message(id::CreateSessionRequest, {}, create.bytes()), 8192);
    NodeId token{0, NodeId::Kind::Opaque, 0, std::string(32, '\0')};
    Writer activate;
    activate.nullString();
    activate.nullString();
    activate.arrayLength(0);
    activate.arrayLength(0);
    activate.emptyExtensionObject();
    activate.nullString();
    activate.nullString();
    tcp::appendChunks(wire, "MSG", channel.channelId(), 1, sequence, requestId++,
                      message(id::ActivateSessionRequest, token, activate.bytes()), 8192);
    // Then requests: [service index][length][body]...
    while (input.size() >= 3) {
      std::uint32_t type = kServices[static_cast<std::uint8_t>(input[0]) % std::size(kServices)];
      std::size_t length = static_cast<std::uint8_t>(input[1]) |
                           (static_cast<std::size_t>(static_cast<std::uint8_t>(input[2])) << 8);
      input.remove_prefix(3);
      length = std::min(length, input.size());
      tcp::appendChunks(wire, "MSG", channel.channelId(), 1, sequence, requestId++,
                        message(type, token, input.substr(0, length)), 8192);
      input.remove_prefix(length);
    }
    channel.onBytes(wire, feeder, now);
  }
  for (int i = 0; i < 3; ++i) {
    now.ms += 700;
    now.utc += 7000000;
    server.processChanges(now);
    server.tick(now);
  }
  channel.output().clear();
  server.closeChannel(channel.channelId());
  server.shutdown();
  return 0;
}
