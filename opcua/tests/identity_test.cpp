// Who a session acts for: anonymous access by setting, user names whose
// password comes encrypted with the server's key and ends with the session's
// last nonce, and the role that decides whether writes go through. The
// secrets are encrypted by the openssl tool, as an independent client would.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opcua/crypto/primitives.h"
#include "opcua/encoding/headers.h"
#include "opcua/tests/peer.h"
#include "opcua/tests/toolkit_fixture.h"
#include "opcua/users/password_hash.h"
#include "tests/support/file_text.h"

namespace kelm::opcua {
namespace {

namespace fs = std::filesystem;
using testing::Peer;

// Policy URIs a test sets as passwordPolicyUri and then expects back beside the user name token
// from GetEndpoints.
constexpr std::string_view kBasic256Sha256 =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr std::string_view kAes256RsaPss =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";
// Algorithm URIs a client names in the token; kOaepSha1 goes with encryptSecret's sha256=false and
// kOaepSha256 with true.
constexpr std::string_view kOaepSha1 = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr std::string_view kOaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";

// Runs a shell command with its error output discarded; it is true only when the command exits
// with status 0.
bool run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A server key pair made once by the openssl tool.
struct KeyFiles {
  fs::path folder, privatePem, publicPem;
  std::shared_ptr<EVP_PKEY> key;
  // Writes a 2048-bit private key and its public half under XDG_STATE_HOME/identity-keys. If
  // either openssl step fails, key stays null and SetUp stops every test.
  KeyFiles() {
    folder = fs::path(std::getenv("XDG_STATE_HOME")) / "identity-keys";
    fs::create_directories(folder);
    privatePem = folder / "server.pem";
    publicPem = folder / "server.pub.pem";
    if (!run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
             privatePem.string()) ||
        !run("openssl pkey -in " + privatePem.string() + " -pubout -out " + publicPem.string()))
      return;
    // The parsed key is moved into a shared_ptr freed with EVP_PKEY_free, so every server's
    // settings can hold the same key.
    key.reset(crypto::privateKeyFromPem(kelm::testing::fileText(privatePem)).release(),
              EVP_PKEY_free);
  }
};

const KeyFiles& keys() {
  // Built on first use and kept for the whole run, so the key pair is generated once rather than
  // per test.
  static const KeyFiles files;
  return files;
}

// The legacy secret layout, encrypted with RSA-OAEP (SHA-1 or SHA-256).
std::string encryptSecret(std::string_view password, std::string_view nonce, bool sha256,
                          std::uint32_t lengthField = 0) {
  // The layout is a 4-byte little-endian length, then the password, then the nonce. For "r-secret"
  // and a 32-byte nonce the length is 40, giving the bytes 40, 0, 0, 0 before the 8 password
  // bytes.
  std::string plain(4, '\0');
  // A non-zero lengthField replaces the true length, so tests can send a wrong one.
  std::uint32_t length =
      lengthField != 0 ? lengthField : static_cast<std::uint32_t>(password.size() + nonce.size());
  for (int i = 0; i < 4; ++i)
    plain[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
  plain.append(password);
  plain.append(nonce);
  // Both files are overwritten on every call: openssl reads the plain file and writes the cipher
  // file.
  const fs::path in = keys().folder / "plain.bin", out = keys().folder / "cipher.bin";
  std::ofstream(in, std::ios::binary) << plain;
  std::string md = sha256 ? "sha256" : "sha1";
  // The OAEP digest and the MGF1 digest are both set to md. An empty result means openssl failed.
  if (!run("openssl pkeyutl -encrypt -pubin -inkey " + keys().publicPem.string() +
           " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + md +
           " -pkeyopt rsa_mgf1_md:" + md + " -in " + in.string() + " -out " + out.string()))
    return {};
  return kelm::testing::fileText(out);
}

// Fields are written in the order policy id, user name, secret, algorithm. The default policy id
// is the one the server offers for user names, so only the "policy not offered" case changes it.
ExtensionObject userNameToken(std::string_view name, std::string_view secret,
                              std::string_view algorithm, std::string_view policyId = "username") {
  Writer body;
  body.string(policyId);
  body.string(name);
  body.string(secret);
  body.string(algorithm);
  return {NodeId::num(0, id::UserNameIdentityToken), 1, body.bytes()};
}

// Carries only the policy id "anonymous".
ExtensionObject anonymousToken() {
  Writer body;
  body.string("anonymous");
  return {NodeId::num(0, id::AnonymousIdentityToken), 1, body.bytes()};
}

// One user identity token entry as offeredTokens reads it. Type 0 is the anonymous token and 1 the
// user name token, as the first test checks.
struct UserTokenPolicy {
  std::string policyId;
  std::uint32_t type = 0;
  std::string securityPolicyUri;
};

class IdentityTest : public ::testing::Test {
 protected:
  // Each test starts with two accounts, a reader and a Cyrillic-named writer whose password holds
  // a space. Anonymous access is off and the openssl key is the server key. Tests change settings
  // before startServer, which builds the server from them.
  IdentityTest() {
    kit = testing::makeToolkit(30);
    usersFile = users::usersFileOf("identity-test");
    users::UserStore store(usersFile);
    store.add(
        {"reader", users::Role::Read, users::hashPassword("r-secret", users::kMinIterations)});
    store.add(
        {"писатель", users::Role::Write, users::hashPassword("пароль w", users::kMinIterations)});
    std::string error;
    EXPECT_TRUE(store.save(error)) << error;
    settings.userAccess.anonymousAllowed = false;
    settings.userAccess.usersFile = usersFile;
    settings.userAccess.serverKey = keys().key;
  }
  // Runs after the constructor, so a key that openssl did not make stops the test here.
  void SetUp() override { ASSERT_NE(keys().key, nullptr) << "the openssl tool made no key"; }

  // Replaces any earlier server, so a test that loops over settings gets a server built from each.
  void startServer() { server = std::make_unique<Server>(*kit->factory, settings, now); }

  // CreateSession; the server nonce it gave.
  std::string createSession(Peer& p) {
    client::Session s;
    EXPECT_EQ(client::decodeCreateSession(
                  p.call(client::createSession(p.header(), "opc.tcp://x:1", "s", 60000)), s),
              status::Good);
    // Later calls on p carry this token, so they act in this session.
    p.setToken(s.authenticationToken);
    // The password secret must end with this nonce for activation to succeed.
    return s.serverNonce;
  }

  // ActivateSession; its status and the new server nonce.
  StatusCode activate(Peer& p, const ExtensionObject& token, std::string* nonce = nullptr) {
    // The response is read by hand because the test needs the new server nonce, the first field
    // after the header.
    std::string response = p.call(client::activateSession(p.header(), token));
    Reader r(response);
    ResponseHeader h;
    // A failed header decode or a bad service result is returned as it is.
    if (StatusCode s = client::decodeHeader(r, id::ActivateSessionResponse, h); s != 0) return s;
    std::string next = r.string();
    if (nonce) *nonce = next;
    // A response that could not be read counts as a decoding error, not as success.
    return r.ok() ? status::Good : status::BadDecodingError;
  }

  StatusCode login(Peer& p, std::string_view name, std::string_view password) {
    std::string nonce = createSession(p);
    // Uses SHA-1 OAEP and the default policy id, the form the default settings accept, as the
    // right-password case shows.
    return activate(p, userNameToken(name, encryptSecret(password, nonce, false), kOaepSha1));
  }

  StatusCode readService(Peer& p) {
    std::vector<DataValue> out;
    // Its status alone tells whether the session is active: it is BadSessionNotActivated before
    // activation.
    return client::decodeRead(p.call(client::read(p.header(), {{NodeId::str(1, "Types/R8")}})),
                              out);
  }

  StatusCode writeResult(Peer& p) {
    std::vector<StatusCode> results;
    StatusCode s = client::decodeStatusResults(
        p.call(client::write(p.header(), NodeId::str(1, "Types/R8"), Variant::dbl(3.5))),
        id::WriteResponse, results);
    // A service-level failure is returned first; otherwise the single item's result. Any other
    // result count is a decoding error.
    if (s != status::Good) return s;
    return results.size() == 1 ? results[0] : status::BadDecodingError;
  }

  std::vector<UserTokenPolicy> offeredTokens(Peer& p) {
    // The fields before the token list are read and dropped in the order the endpoint description
    // carries them.
    std::string response = p.call(client::getEndpoints(p.header(), "opc.tcp://x:1"));
    Reader r(response);
    ResponseHeader h;
    EXPECT_EQ(client::decodeHeader(r, id::GetEndpointsResponse, h), status::Good);
    // The server offers exactly one endpoint in these tests.
    EXPECT_EQ(r.arrayLength(), 1u);
    r.string();  // url
    readApplicationDescription(r);
    r.string();  // certificate
    r.u32();     // mode
    r.string();  // policy
    std::vector<UserTokenPolicy> out;
    std::size_t n = r.arrayLength();
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
      UserTokenPolicy t;
      t.policyId = r.string();
      t.type = r.u32();
      // Skips the two strings between the type and the security policy URI.
      r.string();
      r.string();
      t.securityPolicyUri = r.string();
      out.push_back(t);
    }
    EXPECT_TRUE(r.ok());
    return out;
  }

  // One clock passed to the server and to every peer.
  Now now{1000, 133000000000000000};
  ServerSettings settings;
  std::unique_ptr<testing::Toolkit> kit;
  std::unique_ptr<Server> server;
  std::string usersFile;
};

TEST_F(IdentityTest, EndpointsOfferWhatTheSettingsAllow) {
  struct Case {
    bool anonymous;
    bool key;
    std::string passwordPolicy;
    std::vector<std::string> expected;  // policyId/securityPolicyUri
  };
  const std::string basic = std::string(kBasic256Sha256);
  // Without a server key no user name token is offered, even with a password policy set. The
  // anonymous token names no security policy, so its entry ends with a slash.
  const Case cases[] = {
      {false, true, basic, {"username/" + basic}},
      {true,
       true,
       std::string(kAes256RsaPss),
       {"anonymous/", "username/" + std::string(kAes256RsaPss)}},
      {true, false, basic, {"anonymous/"}},  // no key: no passwords
      {false, false, basic, {}},
  };
  // Each case starts a fresh server from the changed settings.
  for (const auto& c : cases) {
    settings.userAccess.anonymousAllowed = c.anonymous;
    settings.userAccess.serverKey = c.key ? keys().key : nullptr;
    settings.userAccess.passwordPolicyUri = c.passwordPolicy;
    startServer();
    Peer p(*server, now);
    ASSERT_TRUE(p.open());
    std::vector<std::string> offered;
    for (const auto& t : offeredTokens(p)) {
      EXPECT_EQ(t.type, t.policyId == "anonymous" ? 0u : 1u);
      offered.push_back(t.policyId + "/" + t.securityPolicyUri);
    }
    EXPECT_EQ(offered, c.expected) << c.anonymous << c.key;
  }
}

TEST_F(IdentityTest, AnonymousIsRefusedWhenSwitchedOffAndTheSessionStaysInactive) {
  startServer();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  createSession(p);
  // An anonymous token and an empty one are both refused while anonymous access is off.
  EXPECT_EQ(activate(p, anonymousToken()), status::BadIdentityTokenInvalid);
  EXPECT_EQ(activate(p, ExtensionObject{}), status::BadIdentityTokenInvalid);  // null token
  EXPECT_EQ(readService(p), status::BadSessionNotActivated);
  EXPECT_EQ(kit->factory->count(), 1);  // the client of the session not yet activated
}

TEST_F(IdentityTest, OnlyTheRightPasswordEncryptedForThisSessionActivates) {
  startServer();
  struct Case {
    const char* what;
    std::function<ExtensionObject(const std::string& nonce)> token;
    StatusCode expected;
  };
  // The same length as a real nonce, 32 bytes, so only its content is wrong.
  const std::string other(32, 'x');
  // Well-formed tokens with a wrong name or password give BadUserAccessDenied. Tokens that cannot
  // be decrypted, checked against the nonce or matched to an offered policy give
  // BadIdentityTokenInvalid. The 256 'z' bytes are the block size of the 2048-bit key, so that
  // case fails on content, not length.
  const Case cases[] = {
      {"right password",
       [](const std::string& n) {
         return userNameToken("reader", encryptSecret("r-secret", n, false), kOaepSha1);
       },
       status::Good},
      {"Cyrillic name and password",
       [](const std::string& n) {
         return userNameToken("писатель", encryptSecret("пароль w", n, false), kOaepSha1);
       },
       status::Good},
      {"wrong password",
       [](const std::string& n) {
         return userNameToken("reader", encryptSecret("r-secreT", n, false), kOaepSha1);
       },
       status::BadUserAccessDenied},
      {"unknown user",
       [](const std::string& n) {
         return userNameToken("nobody", encryptSecret("r-secret", n, false), kOaepSha1);
       },
       status::BadUserAccessDenied},
      {"name that cannot be an account",
       [](const std::string& n) {
         // A colon separates fields in the accounts file (see the damaged line in the last test),
         // so this name is refused like an unknown one.
         return userNameToken("read:er", encryptSecret("r-secret", n, false), kOaepSha1);
       },
       status::BadUserAccessDenied},
      {"another session's nonce",
       [&](const std::string&) {
         return userNameToken("reader", encryptSecret("r-secret", other, false), kOaepSha1);
       },
       status::BadIdentityTokenInvalid},
      {"length past the end",
       [](const std::string& n) {
         // 500 is past the 40 bytes actually encrypted.
         return userNameToken("reader", encryptSecret("r-secret", n, false, 500), kOaepSha1);
       },
       status::BadIdentityTokenInvalid},
      {"length shorter than the nonce",
       [](const std::string& n) {
         // 8 is less than the 32-byte nonce, so the nonce cannot end the secret.
         return userNameToken("reader", encryptSecret("r-secret", n, false, 8), kOaepSha1);
       },
       status::BadIdentityTokenInvalid},
      {"password in clear",
       [](const std::string&) { return userNameToken("reader", "r-secret", ""); },
       status::BadIdentityTokenInvalid},
      {"another algorithm than offered",
       [](const std::string& n) {
         // SHA-256 OAEP, while the default settings take the SHA-1 form used by the right-password
         // case.
         return userNameToken("reader", encryptSecret("r-secret", n, true), kOaepSha256);
       },
       status::BadIdentityTokenInvalid},
      {"not decryptable",
       [](const std::string&) { return userNameToken("reader", std::string(256, 'z'), kOaepSha1); },
       status::BadIdentityTokenInvalid},
      {"policy not offered",
       [](const std::string& n) {
         return userNameToken("reader", encryptSecret("r-secret", n, false), kOaepSha1, "x509");
       },
       status::BadIdentityTokenInvalid},
      {"token type not offered",
       [](const std::string&) {
         // A token type that is none of those offered, with an 8-byte zero body.
         return ExtensionObject{NodeId::num(0, 327), 1, std::string(8, '\0')};
       },
       status::BadIdentityTokenInvalid},
  };
  // Every case gets its own channel and session, so one refusal leaves nothing behind for the
  // next.
  for (const auto& c : cases) {
    Peer p(*server, now);
    ASSERT_TRUE(p.open());
    std::string nonce = createSession(p);
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(activate(p, c.token(nonce)), c.expected) << c.what;
    // A refused activation must leave the session inactive.
    EXPECT_EQ(readService(p),
              c.expected == status::Good ? status::Good : status::BadSessionNotActivated)
        << c.what;
  }
}

TEST_F(IdentityTest, ReactivationNeedsTheNonceOfTheLastResponse) {
  startServer();
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  std::string first = createSession(p);
  std::string second;
  // The nonce from this response replaces the one from CreateSession for the next activation.
  ASSERT_EQ(activate(p, userNameToken("reader", encryptSecret("r-secret", first, false), kOaepSha1),
                     &second),
            status::Good);
  ASSERT_EQ(second.size(), 32u);
  EXPECT_NE(second, first);
  // A captured token cannot be replayed.
  EXPECT_EQ(
      activate(p, userNameToken("reader", encryptSecret("r-secret", first, false), kOaepSha1)),
      status::BadIdentityTokenInvalid);
  // Reactivating with the latest nonce as another user switches who the session acts for.
  EXPECT_EQ(
      activate(p, userNameToken("писатель", encryptSecret("пароль w", second, false), kOaepSha1)),
      status::Good);
  EXPECT_EQ(writeResult(p), status::Good);  // now acting as the writer
}

TEST_F(IdentityTest, TheRoleDecidesWritesNotReads) {
  settings.userAccess.passwordPolicyUri = std::string(kAes256RsaPss);  // OAEP with SHA-256
  startServer();
  struct Case {
    const char* user;
    const char* password;
    StatusCode write;
    std::uint64_t userAccess;
  };
  // userAccess is the expected UserAccessLevel: 1 for the reader and 3 for the writer, which
  // matches AccessLevel.
  const Case cases[] = {
      {"reader", "r-secret", status::BadUserAccessDenied, 1},
      {"писатель", "пароль w", status::Good, 3},
  };
  for (const auto& c : cases) {
    Peer p(*server, now);
    ASSERT_TRUE(p.open());
    std::string nonce = createSession(p);
    ASSERT_EQ(
        activate(p, userNameToken(c.user, encryptSecret(c.password, nonce, true), kOaepSha256)),
        status::Good)
        << c.user;
    EXPECT_EQ(readService(p), status::Good);
    EXPECT_EQ(writeResult(p), c.write) << c.user;
    std::vector<DataValue> levels;
    ASSERT_EQ(client::decodeRead(
                  p.call(client::read(
                      p.header(), {{NodeId::str(1, "Types/R8"), AttributeId::AccessLevel},
                                   {NodeId::str(1, "Types/R8"), AttributeId::UserAccessLevel}})),
                  levels),
              status::Good);
    ASSERT_EQ(levels.size(), 2u);
    // AccessLevel is 3 whoever asks; only UserAccessLevel follows the role.
    EXPECT_EQ(std::get<std::uint64_t>(levels[0].value.values[0]), 3u);
    EXPECT_EQ(std::get<std::uint64_t>(levels[1].value.values[0]), c.userAccess) << c.user;
  }
  // The toolkit's record of writes is read under its mutex.
  std::lock_guard lock(kit->mutex);
  EXPECT_EQ(kit->writes.size(), 1u);  // the reader's write never reached the items
}

TEST_F(IdentityTest, AnonymousSessionsGetTheirRoleFromTheSettings) {
  settings.userAccess.anonymousAllowed = true;
  for (auto role : {users::Role::Read, users::Role::Write}) {
    settings.userAccess.anonymousRole = role;
    // The server is dropped before the toolkit whose factory it was built on is replaced.
    server.reset();
    kit = testing::makeToolkit(30);  // the last session ended the previous one
    startServer();
    Peer p(*server, now);
    ASSERT_TRUE(p.open());
    ASSERT_EQ(p.session(), status::Good);
    EXPECT_EQ(writeResult(p),
              role == users::Role::Write ? status::Good : status::BadUserAccessDenied);
  }
}

TEST_F(IdentityTest, RefusalsAreReportedWithoutThePassword) {
  std::vector<std::string> reports;
  // Collects each line the server reports for a refused login.
  settings.userAccess.report = [&](const std::string& line) { reports.push_back(line); };
  startServer();
  {
    Peer p(*server, now);
    ASSERT_TRUE(p.open());
    EXPECT_EQ(login(p, "reader", "wrong-pass"), status::BadUserAccessDenied);
    Peer q(*server, now);
    ASSERT_TRUE(q.open());
    // A name with a space cannot be an account, and its report does not echo the name.
    EXPECT_EQ(login(q, "wrong pass", ""), status::BadUserAccessDenied);
  }
  // A damaged accounts file denies every user and says why.
  std::ofstream(usersFile) << "reader:read:not-a-hash\n";
  Peer p(*server, now);
  ASSERT_TRUE(p.open());
  EXPECT_EQ(login(p, "reader", "r-secret"), status::BadUserAccessDenied);
  // Four lines in this order. None contains a password, although every login sent one.
  const std::vector<std::string> expected = {
      "user reader refused: unknown name or wrong password",
      "a user name that cannot be an account refused: unknown name or wrong password",
      usersFile + " line 1: damaged password hash",
      "user reader refused: unknown name or wrong password",
  };
  EXPECT_EQ(reports, expected);
}

}  // namespace
}  // namespace kelm::opcua
