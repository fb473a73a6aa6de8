// UA-TCP and the secure channel on the server side: handshake and limits,
// chunk reassembly and splitting, token renewal and expiry, and malformed
// or hostile input answered with ERR and a closed connection.
#include <gtest/gtest.h>

#include "opcua/encoding/status.h"
#include "opcua/tests/peer.h"
#include "opcua/tests/toolkit_fixture.h"

namespace kelm::opcua {
namespace {

using testing::Peer;

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() {
    kit = testing::makeToolkit(6000);
    settings.channel.limits = {16384, 16384, 1u << 20, 64};
    server = std::make_unique<Server>(*kit->factory, settings, now);
  }

  // The status of the ERR the server sent last, 0 if none.
  StatusCode lastError(Peer& p) {
    for (auto& f : p.frames()) {
      if (f.type != "ERR") continue;
      StatusCode code = 0;
      std::string reason;
      tcp::parseError(f.body, code, reason);
      return code;
    }
    return 0;
  }

  Now now{1000, 133000000000000000};
  ServerSettings settings;
  std::unique_ptr<testing::Toolkit> kit;
  std::unique_ptr<Server> server;
};

TEST_F(ChannelTest, AckOffersTheSmallerBuffers) {
  Peer p(*server, now);
  std::string wire;
  tcp::appendHello(wire, {0, {655360, 8192, 0, 0}, "opc.tcp://127.0.0.1:4841"});
  p.send(wire);
  auto frames = p.frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].type, "ACK");
  std::uint32_t version = 1;
  tcp::Limits limits;
  ASSERT_TRUE(tcp::parseAck(frames[0].body, version, limits));
  EXPECT_EQ(limits.receiveBufferSize, 8192u);  // what the client can send
  EXPECT_EQ(limits.sendBufferSize, 16384u);    // ours, below the client's 655360
  EXPECT_EQ(limits.maxMessageSize, 1u << 20);
  EXPECT_EQ(limits.maxChunkCount, 64u);
}

TEST_F(ChannelTest, MalformedStartsGetAnErrAndClose) {
  struct Case {
    const char* what;
    std::string wire;
    StatusCode expected;
  };
  std::string longUrl;
  tcp::appendHello(longUrl, {0, {65536, 65536, 0, 0}, std::string(5000, 'x')});
  std::string tinyBuffers;
  tcp::appendHello(tinyBuffers, {0, {1024, 1024, 0, 0}, "opc.tcp://a:1"});
  const Case cases[] = {
      {"MSG before HEL", std::string("MSGF\x18\0\0\0", 8) + std::string(16, '\0'),
       status::BadTcpMessageTypeInvalid},
      {"unknown message type", std::string("XYZF\x08\0\0\0", 8), status::BadTcpMessageTypeInvalid},
      {"frame larger than the buffer", std::string("HELF\xFF\xFF\xFF\x7F", 8),
       status::BadTcpMessageTooLarge},
      {"frame size below the header", std::string("HELF\x04\0\0\0", 8),
       status::BadTcpMessageTooLarge},
      {"endpoint URL over 4096 bytes", longUrl.substr(0, 16384), status::BadTcpEndpointUrlInvalid},
      {"buffers below 8192", tinyBuffers, status::BadTcpInternalError},
  };
  for (const auto& c : cases) {
    Peer p(*server, now);
    p.send(c.wire);
    EXPECT_EQ(lastError(p), c.expected) << c.what;
    EXPECT_FALSE(p.alive()) << c.what;
  }
}

TEST_F(ChannelTest, RequestsArriveInChunksAndLargeResponsesAreSplit) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  // 5000 items: the request is about 130 KB, sent in 8 KB chunks; the
  // response is split at the client's 64 KB receive buffer.
  std::vector<client::ReadValueId> nodes;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bulk/Item%06d", i);
    nodes.push_back({NodeId::str(1, name)});
  }
  std::uint32_t id = p.post(client::read(p.header(), nodes), 8192);
  auto frames = p.frames();
  std::size_t chunks = 0;
  for (const auto& f : frames) chunks += f.type == "MSG";
  EXPECT_GT(chunks, 1u);
  std::vector<DataValue> values;
  ASSERT_EQ(client::decodeRead(p.take(id), values), status::Good);
  ASSERT_EQ(values.size(), 5000u);
  EXPECT_EQ(std::get<double>(values[4999].value.values[0]), 4999.0);
}

TEST_F(ChannelTest, AbortChunkDropsThePartialRequest) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::string message = client::read(p.header(), {{NodeId::num(0, 2259)}});
  std::uint32_t aborted = p.nextRequestId();
  p.chunk('C', aborted, message.substr(0, 10));
  p.chunk('A', aborted, "");
  std::uint32_t id = p.post(client::read(p.header(), {{NodeId::num(0, 2259)}}));
  std::vector<DataValue> v;
  EXPECT_EQ(client::decodeRead(p.take(id), v), status::Good);
  EXPECT_TRUE(p.take(aborted).empty());
  EXPECT_TRUE(p.alive());
}

TEST_F(ChannelTest, InterleavedOrOutOfOrderChunksCloseTheChannel) {
  for (int variant = 0; variant < 2; ++variant) {
    Peer p(*server, now);
    ASSERT_TRUE(p.open());
    std::uint32_t first = p.nextRequestId();
    p.chunk('C', first, "xx");
    if (variant == 0) {
      p.chunk('F', p.nextRequestId(), "yy");  // another request in between
    } else {
      std::string wire = "MSGF";
      Writer w(wire);
      w.u32(static_cast<std::uint32_t>(tcp::kSymmetricOverhead));
      w.u32(p.channel().channelId());
      w.u32(1);
      w.u32(999);  // a sequence number out of order
      w.u32(first);
      p.send(wire);
    }
    EXPECT_NE(lastError(p), 0u) << variant;
    EXPECT_FALSE(p.alive()) << variant;
  }
}

TEST_F(ChannelTest, RequestBodiesThatDoNotDecodeCloseTheConnection) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::string message = client::read(p.header(), {{NodeId::num(0, 2259)}});
  // A Read that claims a hundred nodes and carries one.
  std::string truncated = message;
  truncated[truncated.size() - 22] = 100;  // low byte of the count
  p.post(truncated);
  EXPECT_EQ(lastError(p), status::BadDecodingError);
  EXPECT_FALSE(p.alive());
}

TEST_F(ChannelTest, OversizedRequestIsRefused) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  ASSERT_EQ(p.session(), status::Good);
  std::string huge = client::read(
      p.header(), std::vector<client::ReadValueId>(70000, {NodeId::str(1, std::string(20, 'x'))}));
  p.post(huge, 16384);
  EXPECT_EQ(lastError(p), status::BadTcpMessageTooLarge);
  EXPECT_FALSE(p.alive());
}

TEST_F(ChannelTest, TokenRenewalKeepsTheChannelAndExpiryClosesIt) {
  Peer p(*server, now);
  ASSERT_TRUE(p.open(20000));
  ASSERT_EQ(p.session(), status::Good);
  now.ms += 15000;
  server->tick(now);
  ASSERT_TRUE(p.renew(20000));
  now.ms += 15000;
  server->tick(now);
  ASSERT_TRUE(p.alive());
  std::vector<DataValue> v;
  EXPECT_EQ(client::decodeRead(p.call(client::read(p.header(), {{NodeId::num(0, 2259)}})), v),
            status::Good);
  // No renewal: the token runs out (plus the grace of a quarter).
  now.ms += 30000;
  server->tick(now);
  EXPECT_FALSE(p.alive());
}

TEST_F(ChannelTest, ChannelsWithoutHelloTimeOut) {
  Peer p(*server, now);
  now.ms += 11000;
  server->tick(now);
  EXPECT_FALSE(p.alive());
}

}  // namespace
}  // namespace kelm::opcua
