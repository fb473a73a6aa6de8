// Feeds raw bytes to one server connection. The first byte picks how: as
// they come (the handshake itself is fuzzed), or as service request bodies
// on an open channel with an activated session, so the service decoders and
// handlers see the input too. A body may be repeated up to 256 times, so
// small inputs reach large messages; the address space has a folder of
// 3,000 items and the server's limits are small, so paging, continuation
// points, budgets and time-outs are reached as well.
#include <algorithm>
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
    auto k = testing::makeToolkit(3000);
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
  settings.channel.limits.maxMessageSize = 4u << 20;
  settings.channel.limits.maxChunkCount = 1024;
  settings.maxReferencesPerNode = 50;
  settings.maxBrowseWorkPerRequest = 500;
  settings.maxBrowsePathElements = 8;
  settings.maxMonitoredItems = 100;
  settings.maxPendingOutput = 1u << 20;
  settings.operationLimits.maxArrayLength = 1000;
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
    // Then requests: [service index][repeat][length][body]...
    while (input.size() >= 4) {
      std::uint32_t type = kServices[static_cast<std::uint8_t>(input[0]) % std::size(kServices)];
      std::size_t repeat = std::max<std::size_t>(1, static_cast<std::uint8_t>(input[1]));
      std::size_t length = static_cast<std::uint8_t>(input[2]) |
                           (static_cast<std::size_t>(static_cast<std::uint8_t>(input[3])) << 8);
      input.remove_prefix(4);
      length = std::min(length, input.size());
      std::string body;
      for (std::size_t i = 0; i < repeat; ++i) body.append(input.substr(0, length));
      tcp::appendChunks(wire, "MSG", channel.channelId(), 1, sequence, requestId++,
                        message(type, token, body), 8192);
      input.remove_prefix(length);
    }
    channel.onBytes(wire, feeder, now);
  }
  for (int i = 0; i < 4; ++i) {
    now.ms += i == 3 ? 40000 : 700;  // the last step passes every time-out
    now.utc += 7000000;
    server.processChanges(now);
    server.tick(now);
  }
  channel.output().clear();
  server.closeChannel(channel.channelId());
  server.shutdown();
  return 0;
}
