// The secure channel under a secured policy, driven in memory: the
// OpenSecureChannel checks (policy, mode, nonce, certificate trust,
// thumbprint, signature), sessions signed both ways, a channel without
// security limited to discovery, token renewal with new keys, and chunks
// that are tampered with, replayed or secured with the wrong keys.
#include <gtest/gtest.h>

#include "opcua/tests/peer.h"
#include "opcua/tests/secure_client.h"
#include "opcua/tests/test_certificates.h"
#include "opcua/tests/test_security.h"
#include "opcua/tests/toolkit_fixture.h"
#include "tests/support/child_process.h"

namespace kelm::opcua {
namespace {

// The status expected when the client's certificate is missing from the server's trusted list,
// which is the case once `start(true, {})` empties that list.
constexpr StatusCode kBadCertificateUntrusted = 0x801A0000;

// A certificate in DER form with its private key in PEM, as read back from the files
// `makeTestCertificate` writes.
struct Keys {
  std::string certificate;  // DER
  std::string keyPem;
};

// Creates the certificate for `name` and `uri` under the directory named by KELM_TEST_TMP, then
// reads both files back. A failed creation marks the test failed through EXPECT_TRUE, but the
// files are still read.
Keys makeKeys(const std::string& name, const std::string& uri) {
  testing::TestCertificate made;
  EXPECT_TRUE(testing::makeTestCertificate(kelm::testing::env("KELM_TEST_TMP"), name, uri, made));
  return Keys{testing::readTestFile(made.certificateDer), testing::readTestFile(made.keyPem)};
}

// Two certificates for the whole program: RSA key generation is slow.
const Keys& serverKeys() {
  // A function-local static, built on the first call and then shared by every later test, so each
  // key pair is generated once.
  static const Keys keys = makeKeys("server", "urn:s");
  return keys;
}
const Keys& clientKeys() {
  static const Keys keys = makeKeys("client", "urn:c");
  return keys;
}

using testing::SecureClient;

// Builds a client holding its own certificate and key plus the server certificate it expects to
// see. The result of `findPolicyByName` is dereferenced without a check, so `policyName` must name
// a known policy.
SecureClient makeClient(Server& server, Now& now, std::string_view policyName,
                        MessageSecurityMode mode) {
  return SecureClient(server, now, *crypto::findPolicyByName(policyName), mode,
                      {clientKeys().certificate, clientKeys().keyPem, serverKeys().certificate});
}

// Also dereferences the lookup unchecked, so only known policy names may be passed.
const crypto::SecurityPolicy& policy(std::string_view name) {
  return *crypto::findPolicyByName(name);
}

// Every test starts with a server that accepts mode None and trusts only the client certificate. A
// test may call `start` again to rebuild it with other settings.
class SecureChannelTest : public ::testing::Test {
 protected:
  SecureChannelTest() { start(true); }

  // The old server was built on the old kit's factory, so it is destroyed before `kit` is replaced
  // and never outlives that factory.
  void start(bool allowNone, std::vector<std::string> trusted = {clientKeys().certificate}) {
    server.reset();
    kit = testing::makeToolkit(0);
    ServerSettings settings;
    settings.channel.security = testing::makeTestSecurity(serverKeys().certificate,
                                                          serverKeys().keyPem, trusted, allowNone);
    settings.channel.minTokenLifetimeMs = 1000;
    server = std::make_unique<Server>(*kit->factory, settings, now);
  }

  // Opens a channel and an activated session; the session's signature
  // checked both ways.
  void openSession(SecureClient& c) {
    // Opens the channel and creates a session presenting the client's own certificate, then checks
    // the server's signature before activating.
    ASSERT_TRUE(c.open());
    std::string serverNonce, algorithm, signature;
    c.createSession(serverNonce, algorithm, signature, c.certificate());
    ASSERT_EQ(serverNonce.size(), 32u);
    // The server's signature must cover the client certificate followed by the client's session
    // nonce. It is verified with the server's public key and the asymmetric signature of the
    // policy the channel actually uses.
    std::string signedData = c.certificate();
    signedData.append(c.sessionNonce());
    const crypto::SecurityPolicy& used = c.channel().policy();
    EXPECT_EQ(algorithm, used.signatureAlgorithmUri);
    EXPECT_TRUE(crypto::rsaVerify(c.serverKey(), used.asymmetricSignature, signedData, signature));
    // The client answers by signing over the 32-byte server nonce, and activation must succeed
    // with that signature.
    ASSERT_EQ(c.activate(algorithm, c.clientSignature(serverNonce)), status::Good);
  }

  // Reads one node and returns only the service status, which serves as a check that the secured
  // channel still carries requests.
  StatusCode readServerState(SecureClient& c) {
    std::vector<DataValue> values;
    return client::decodeRead(c.call(client::read(c.header(), {{NodeId::num(0, 2259)}})), values);
  }

  Now now{1000, 133000000000000000};
  std::unique_ptr<testing::Toolkit> kit;
  std::unique_ptr<Server> server;
};

// Three policies times two modes gives six clients, each opened against the same server instance.
TEST_F(SecureChannelTest, EachPolicyAndModeOpensASignedSessionAndReads) {
  for (std::string_view name : {"Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"})
    for (auto mode : {MessageSecurityMode::Sign, MessageSecurityMode::SignAndEncrypt}) {
      SecureClient c = makeClient(*server, now, name, mode);
      openSession(c);
      EXPECT_EQ(readServerState(c), status::Good) << name;
      EXPECT_TRUE(c.alive());
    }
}

// Each refused activation leaves the session usable: a signature over another nonce, an empty
// signature and a different algorithm URI all fail, and the correct signature still succeeds
// afterwards.
TEST_F(SecureChannelTest, ActivateSessionWithoutTheClientsSignatureIsRefused) {
  SecureClient c = makeClient(*server, now, "Basic256Sha256", MessageSecurityMode::SignAndEncrypt);
  ASSERT_TRUE(c.open());
  std::string serverNonce, algorithm, signature;
  c.createSession(serverNonce, algorithm, signature, c.certificate());
  EXPECT_EQ(c.activate(algorithm, c.clientSignature("another nonce")),
            status::BadApplicationSignatureInvalid);
  EXPECT_EQ(c.activate(algorithm, ""), status::BadApplicationSignatureInvalid);
  EXPECT_EQ(
      c.activate("http://www.w3.org/2000/09/xmldsig#rsa-sha1", c.clientSignature(serverNonce)),
      status::BadApplicationSignatureInvalid);
  EXPECT_EQ(c.activate(algorithm, c.clientSignature(serverNonce)), status::Good);
}

// The channel was opened with the client certificate, but CreateSession presents the server's
// certificate instead.
TEST_F(SecureChannelTest, CreateSessionWithAnotherCertificateThanTheChannelsIsRefused) {
  SecureClient c = makeClient(*server, now, "Basic256Sha256", MessageSecurityMode::Sign);
  ASSERT_TRUE(c.open());
  std::string serverNonce, algorithm, signature;
  std::string response =
      c.createSession(serverNonce, algorithm, signature, serverKeys().certificate);
  client::Session session;
  EXPECT_EQ(client::decodeCreateSession(response, session), status::BadCertificateInvalid);
}

TEST_F(SecureChannelTest, OpenRequestsThatFailTheChecksCloseTheChannel) {
  struct Case {
    const char* what;
    std::function<void(SecureClient&)> send;
    StatusCode expected;
  };
  // Clears the server's reply to HEL so that the OPN outcome is the first thing `readOpenResponse`
  // sees.
  auto hello = [](SecureClient& c) {
    std::string wire;
    tcp::appendHello(wire, {0, {65536, 65536, 0, 0}, "opc.tcp://127.0.0.1:4841"});
    c.send(wire);
    c.channel().output().clear();
  };
  // An OPN secured as `c` would, with `edit` applied to the wire bytes.
  auto edited = [&](std::function<void(std::string&)> edit, std::size_t nonce = 32) {
    return [=](SecureClient& c) {
      hello(c);
      std::string wire;
      std::uint32_t sequence = 0;
      crypto::KeyPtr key = crypto::privateKeyFromPem(clientKeys().keyPem);
      AsymmetricSender sender{&policy("Basic256Sha256"), clientKeys().certificate, key.get(),
                              serverKeys().certificate, c.serverKey()};
      ASSERT_TRUE(appendAsymmetricChunk(wire, sender, 0, sequence, 1, c.openRequest(0, nonce)));
      edit(wire);
      c.send(wire);
    };
  };
  auto replace = [](std::string_view from, std::string_view to) {
    return [=](std::string& wire) {
      auto at = wire.find(from);
      ASSERT_NE(at, std::string::npos);
      wire.replace(at, from.size(), to);
    };
  };
  // Flipping the low bit of the first byte gives a different thumbprint of the same length, so
  // replacing it leaves every size field valid.
  const std::string thumbprint = crypto::sha1(serverKeys().certificate);
  std::string otherThumbprint = thumbprint;
  otherThumbprint[0] ^= 1;
  const Case cases[] = {
      {"policy we do not know", edited(replace("#Basic256Sha256", "#Basic128Rsa15X")),
       status::BadSecurityPolicyRejected},
      {"flipped byte in the cipher text", edited([](std::string& w) { w[w.size() - 100] ^= 1; }),
       status::BadSecurityChecksFailed},
      {"cipher text cut short", edited([](std::string& w) {
         // Cuts 256 bytes and rewrites the two low bytes of the little-endian size field to match.
         // The header then agrees with the shorter frame, so the rejection comes from the security
         // checks. The upper two size bytes are left as they were.
         w.resize(w.size() - 256);
         w[4] = static_cast<char>(w.size() & 0xFF);
         w[5] = static_cast<char>((w.size() >> 8) & 0xFF);
       }),
       status::BadSecurityChecksFailed},
      {"for another certificate", edited(replace(thumbprint, otherThumbprint)),
       status::BadSecurityChecksFailed},
      {"nonce of 16 bytes", edited([](std::string&) {}, 16), status::BadNonceInvalid},
  };
  // Each case uses a fresh client and must produce no OPN response, the expected error, and a
  // closed channel.
  for (const auto& c : cases) {
    SecureClient peer = makeClient(*server, now, "Basic256Sha256", MessageSecurityMode::Sign);
    c.send(peer);
    EXPECT_FALSE(peer.readOpenResponse()) << c.what;
    EXPECT_EQ(peer.error(), c.expected) << c.what;
    EXPECT_FALSE(peer.alive()) << c.what;
  }

  // Mode None under a secured policy, and an untrusted certificate.
  SecureClient none = makeClient(*server, now, "Basic256Sha256", MessageSecurityMode::None);
  EXPECT_FALSE(none.open());
  EXPECT_EQ(none.error(), status::BadSecurityModeRejected);
  // Rebuilds the server with an empty trust list, so the client certificate is no longer trusted.
  start(true, {});
  SecureClient stranger = makeClient(*server, now, "Basic256Sha256", MessageSecurityMode::Sign);
  EXPECT_FALSE(stranger.open());
  EXPECT_EQ(stranger.error(), kBadCertificateUntrusted);
  EXPECT_FALSE(stranger.alive());
}

// With None not allowed, the plain channel still opens and answers GetEndpoints, but creating a
// session on it is refused.
TEST_F(SecureChannelTest, WithoutNoneAPlainChannelServesDiscoveryOnly) {
  start(false);
  testing::Peer plain(*server, now);
  ASSERT_TRUE(plain.open());
  std::string endpoints = plain.call(client::getEndpoints(plain.header(), "opc.tcp://x:1"));
  Reader r(endpoints);
  ResponseHeader h;
  ASSERT_EQ(client::decodeHeader(r, id::GetEndpointsResponse, h), status::Good);
  EXPECT_EQ(r.arrayLength(), 6u);  // three policies, two modes each
  EXPECT_EQ(plain.session(), status::BadSecurityPolicyRejected);
}

TEST_F(SecureChannelTest, TamperedReplayedOrForeignChunksCloseTheChannel) {
  struct Case {
    const char* what;
    MessageSecurityMode mode;
    std::function<void(SecureClient&, std::string_view message)> send;
    StatusCode expected;
  };
  // Sends `m`, takes the answer, then sends the same bytes again after
  // `edit`.
  auto again = [](std::function<void(std::string&)> edit) {
    // Sends `m` normally and checks that it is answered, then resends the same wire bytes after
    // `edit`. The channel was therefore known to work before the altered chunk arrived.
    return [=](SecureClient& c, std::string_view m) {
      std::uint32_t id = 0;
      std::string wire = c.post(m, id);
      EXPECT_NE(c.response(), "");
      edit(wire);
      c.send(wire);
    };
  };
  const Case cases[] = {
      {"flipped byte, signed", MessageSecurityMode::Sign, again([](std::string& w) { w[30] ^= 1; }),
       status::BadSecurityChecksFailed},
      {"flipped byte, encrypted", MessageSecurityMode::SignAndEncrypt,
       again([](std::string& w) { w[30] ^= 1; }), status::BadSecurityChecksFailed},
      {"flipped signature byte", MessageSecurityMode::Sign,
       again([](std::string& w) { w.back() = static_cast<char>(w.back() ^ 0x80); }),
       status::BadSecurityChecksFailed},
      {"replayed chunk", MessageSecurityMode::SignAndEncrypt, again([](std::string&) {}),
       status::BadSecureChannelIdInvalid},
      {"cipher text not in whole blocks", MessageSecurityMode::SignAndEncrypt,
       again([](std::string& w) {
         // One extra byte makes the cipher text no longer a whole number of blocks. Incrementing
         // the low size byte keeps the header's length equal to the frame's.
         w.push_back('\0');
         w[4] = static_cast<char>(w[4] + 1);
       }),
       status::BadSecurityChecksFailed},
      {"keys of no token", MessageSecurityMode::SignAndEncrypt,
       [](SecureClient& c, std::string_view m) {
         // A copy of the current token's keys with one bit of the client signing key flipped, so
         // the chunk is signed with keys that belong to no token.
         TokenKeys wrong = c.keys();
         wrong.client.signingKey[0] ^= 1;
         std::uint32_t id = 0;
         c.post(m, id, -1, &wrong);
       },
       status::BadSecurityChecksFailed},
      {"padding bytes that disagree, signed", MessageSecurityMode::SignAndEncrypt,
       [](SecureClient& c, std::string_view m) { c.postBadPadding(m); },
       status::BadSecurityChecksFailed},
  };
  // Each case first opens a fresh signed session, so the only fault on the channel is the one the
  // case injects.
  for (const auto& test : cases) {
    SecureClient c = makeClient(*server, now, "Basic256Sha256", test.mode);
    openSession(c);
    test.send(c, client::read(c.header(), {{NodeId::num(0, 2259)}}));
    EXPECT_EQ(c.response(), "") << test.what;
    EXPECT_FALSE(c.alive()) << test.what;
    EXPECT_EQ(c.error(), test.expected) << test.what;
  }
}

TEST_F(SecureChannelTest, RenewalBringsNewKeysAndTheOldTokenLastsItsLifetime) {
  SecureClient c =
      makeClient(*server, now, "Aes128_Sha256_RsaOaep", MessageSecurityMode::SignAndEncrypt);
  openSession(c);
  const TokenKeys first = c.keys();
  // Renewing with a 1 ms lifetime issues token 2, whose client encrypting key and server signing
  // key both differ from token 1's.
  ASSERT_TRUE(c.open(1));
  EXPECT_EQ(c.tokenId(), 2u);
  EXPECT_NE(c.keys().client.encryptingKey, first.client.encryptingKey);
  EXPECT_NE(c.keys().server.signingKey, first.server.signingKey);

  // The client still uses the old token: answered under the old token.
  std::uint32_t id = 0, tokenSeen = 0;
  // Explicitly labelled with token 1: the old token is still accepted after renewal, and the reply
  // comes back under token 1.
  c.post(client::read(c.header(), {{NodeId::num(0, 2259)}}), id, 1);
  std::vector<DataValue> values;
  EXPECT_EQ(client::decodeRead(c.response(&tokenSeen), values), status::Good);
  EXPECT_EQ(tokenSeen, 1u);
  // Once it uses the new one, answers come under the new one.
  c.post(client::read(c.header(), {{NodeId::num(0, 2259)}}), id);
  EXPECT_EQ(client::decodeRead(c.response(&tokenSeen), values), status::Good);
  EXPECT_EQ(tokenSeen, 2u);
  // A chunk labelled with the new token but secured with the old keys.
  c.post(client::read(c.header(), {{NodeId::num(0, 2259)}}), id, 2, &first);
  EXPECT_EQ(c.response(), "");
  EXPECT_FALSE(c.alive());
  EXPECT_EQ(c.error(), status::BadSecurityChecksFailed);
}

}  // namespace
}  // namespace kelm::opcua
