// Feeds bytes to the secured paths of one server connection. The first
// byte picks how: as the body of a correctly secured OpenSecureChannel
// request (the decrypted request is fuzzed), as a raw OPN frame after HEL
// (security header, decryption, signature and padding checks), as request
// bodies in correctly secured chunks on an open Sign or SignAndEncrypt
// channel with an activated session, or as raw chunk bytes on such a
// channel (symmetric decryption, signature and padding checks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "opcua/encoding/binary.h"
#include "opcua/server/server.h"
#include "opcua/tests/secure_client.h"
#include "opcua/tests/test_certificates.h"
#include "opcua/tests/test_security.h"
#include "opcua/tests/toolkit_fixture.h"

using namespace kelm::opcua;

namespace {

struct Fixture {
  std::unique_ptr<kelm::opcua::testing::Toolkit> kit;
  std::unique_ptr<Server> server;
  kelm::opcua::testing::SecureClientKeys keys;
  Now now{1000, 133000000000000000};
};

Fixture& fixture() {
  static auto made = [] {
    auto f = std::make_unique<Fixture>();
    char folder[] = "/tmp/kelm-secure-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    kelm::opcua::testing::TestCertificate server, client;
    if (!kelm::opcua::testing::makeTestCertificate(folder, "server", "urn:s", server) ||
        !kelm::opcua::testing::makeTestCertificate(folder, "client", "urn:c", client))
      std::abort();
    f->keys = {kelm::opcua::testing::readTestFile(client.certificateDer),
               kelm::opcua::testing::readTestFile(client.keyPem),
               kelm::opcua::testing::readTestFile(server.certificateDer)};
    f->kit = kelm::opcua::testing::makeToolkit(100);
    f->kit->factory->LockServer(true);
    ServerSettings settings;
    settings.channel.security = kelm::opcua::testing::makeTestSecurity(
        f->keys.serverCertificate, kelm::opcua::testing::readTestFile(server.keyPem),
        {f->keys.certificate}, true);
    f->server = std::make_unique<Server>(*f->kit->factory, settings, f->now);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return f;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Fixture& f = fixture();
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto& policies = crypto::allPolicies();
  const crypto::SecurityPolicy& policy = policies[1 + data[1] % (policies.size() - 1)];
  const auto mode =
      data[1] & 0x80 ? MessageSecurityMode::SignAndEncrypt : MessageSecurityMode::Sign;
  kelm::opcua::testing::SecureClient c(*f.server, f.now, policy, mode, f.keys);
  const std::uint32_t channelId = c.channel().channelId();
  switch (data[0] % 4) {
    case 0: {  // the decrypted OpenSecureChannel request
      std::string hello;
      tcp::appendHello(hello, {0, {65536, 65536, 0, 0}, "opc.tcp://127.0.0.1:4841"});
      c.send(hello);
      std::string wire;
      c.sendOpen(wire, std::string(input));
      break;
    }
    case 1: {  // a raw OPN frame
      std::string hello;
      tcp::appendHello(hello, {0, {65536, 65536, 0, 0}, "opc.tcp://127.0.0.1:4841"});
      c.send(hello);
      std::string wire = "OPNF";
      Writer(wire).u32(static_cast<std::uint32_t>(8 + input.size()));
      wire.append(input);
      c.send(wire);
      break;
    }
    case 2: {  // service requests in secured chunks
      if (!c.open()) break;
      std::string serverNonce, algorithm, signature;
      c.createSession(serverNonce, algorithm, signature, c.certificate());
      c.activate(algorithm, c.clientSignature(serverNonce));
      std::uint32_t id = 0;
      c.post(input, id);
      c.response();
      // Sessions end with their run, so later runs can open theirs.
      c.call(client::closeSession(c.header()));
      break;
    }
    default: {  // raw bytes as a chunk of the open channel
      if (!c.open()) break;
      std::string wire = "MSGF";
      Writer w(wire);
      w.u32(static_cast<std::uint32_t>(16 + input.size()));
      w.u32(channelId);
      w.u32(c.tokenId());
      wire.append(input);
      c.send(wire);
      break;
    }
  }
  f.server->closeChannel(channelId);
  // Sessions left on a channel the input broke time out.
  f.now.ms += 120000;
  f.server->tick(f.now);
  return 0;
}
