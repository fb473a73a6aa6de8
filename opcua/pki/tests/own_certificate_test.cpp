// The program's own certificate: made once on first start, judged by the
// openssl tool, its key readable by the owner only, and never replaced
// behind the user's back when the pair on disk is damaged.
#include "opcua/pki/own_certificate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "opcua/pki/pki_store.h"
#include "opcua/pki/tests/openssl_tool.h"

namespace kelm::opcua::pki {
namespace {

using testing::OpensslLab;

constexpr const char* kUri = "urn:kelm:rs485opc";

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string bytesOf(const std::filesystem::path& p) {
  std::string bytes;
  std::string error;
  readWholeFile(p, bytes, error);
  return bytes;
}

TEST(OwnCertificate, MadeOnFirstStartAndAcceptedByTheOpensslTool) {
  PkiStore store(pkiFolderOf("rs485opc"));
  std::string error;
  ASSERT_TRUE(store.loadOrCreateOwn(hostIdentity("rs485opc", kUri), error)) << error;
  const auto& folder = store.folder();
  EXPECT_EQ(modeOf(folder.ownKeyFile()), 0600u);
  EXPECT_EQ(modeOf(folder.ownPrivate()), 0700u);
  for (const auto& sub : {folder.trustedCerts(), folder.trustedCrl(), folder.rejectedCerts(),
                          folder.issuersCerts(), folder.issuersCrl()})
    EXPECT_TRUE(std::filesystem::is_directory(sub)) << sub;

  OpensslLab lab("own");
  std::filesystem::copy_file(folder.ownCertificateFile(), lab.dir() / "own.der");
  std::filesystem::copy_file(folder.ownKeyFile(), lab.dir() / "own.key");
  std::string text;
  ASSERT_EQ(lab.run("x509 -inform DER -in own.der -text -noout", &text), 0);
  for (const char* expected :
       {"Signature Algorithm: sha256WithRSAEncryption", "Public-Key: (2048 bit)",
        "URI:urn:kelm:rs485opc", "CA:FALSE",
        "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment, Certificate Sign",
        "TLS Web Server Authentication, TLS Web Client Authentication",
        "X509v3 Subject Key Identifier", "X509v3 Authority Key Identifier", "CN = rs485opc@"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_NE(text.find("DNS:"), std::string::npos) << text;

  lab.run("x509 -inform DER -in own.der -out own.pem");
  std::string verdict;
  EXPECT_EQ(lab.run("verify -CAfile own.pem own.pem", &verdict), 0);
  EXPECT_NE(verdict.find("own.pem: OK"), std::string::npos) << verdict;
  // The key file is the private half of the certificate's key.
  std::string fromKey;
  std::string fromCert;
  lab.run("pkey -in own.key -pubout", &fromKey);
  lab.run("x509 -in own.pem -noout -pubkey", &fromCert);
  EXPECT_EQ(fromKey, fromCert);

  const auto validFor = store.ownCertificate().notAfter() - store.ownCertificate().notBefore();
  EXPECT_GT(validFor, std::chrono::hours(24 * 365 * 5 - 24));
  EXPECT_LT(validFor, std::chrono::hours(24 * 365 * 5 + 24));
}

TEST(OwnCertificate, LaterStartsLoadTheSamePair) {
  std::string error;
  PkiStore first(pkiFolderOf("mbopc"));
  ASSERT_TRUE(first.loadOrCreateOwn(hostIdentity("mbopc", "urn:kelm:mbopc"), error)) << error;
  PkiStore second(pkiFolderOf("mbopc"));
  ASSERT_TRUE(second.loadOrCreateOwn(hostIdentity("mbopc", "urn:kelm:mbopc"), error)) << error;
  EXPECT_EQ(second.ownCertificate().der(), first.ownCertificate().der());
  EXPECT_EQ(EVP_PKEY_eq(second.ownKey().get(), first.ownKey().get()), 1);
}

// Each way the pair on disk can be wrong: a clear error naming the file,
// and both files left exactly as they were.
TEST(OwnCertificate, ADamagedPairIsReportedAndNeverOverwritten) {
  OpensslLab lab("other-key");
  lab.run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key");
  const std::string otherKey = lab.file("other.key");
  const struct {
    const char* what;
    const char* program;
    const char* uri;  // the identity of the later start
    void (*damage)(const PkiFolder&, const std::string& otherKey);
    const char* message;
  } cases[] = {
      {"certificate cut short", "cut", "urn:kelm:cut",
       [](const PkiFolder& f, const std::string&) {
         std::filesystem::resize_file(f.ownCertificateFile(), 100);
       },
       "is damaged"},
      {"key is garbage", "garbage", "urn:kelm:garbage",
       [](const PkiFolder& f, const std::string&) {
         std::ofstream(f.ownKeyFile(), std::ios::trunc) << "-----BEGIN PRIVATE KEY-----\nxx\n";
       },
       "private key"},
      {"key missing", "nokey", "urn:kelm:nokey",
       [](const PkiFolder& f, const std::string&) { std::filesystem::remove(f.ownKeyFile()); },
       "has no private key"},
      {"certificate missing", "nocert", "urn:kelm:nocert",
       [](const PkiFolder& f, const std::string&) {
         std::filesystem::remove(f.ownCertificateFile());
       },
       "has no certificate"},
      {"another key", "swapped", "urn:kelm:swapped",
       [](const PkiFolder& f, const std::string& key) {
         std::ofstream(f.ownKeyFile(), std::ios::trunc) << key;
       },
       "do not belong together"},
      {"another application", "renamed", "urn:kelm:something-else",
       [](const PkiFolder&, const std::string&) {}, "application URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string program = c.program;
    std::string error;
    {
      PkiStore first(pkiFolderOf(program));
      ASSERT_TRUE(first.loadOrCreateOwn(hostIdentity(program, "urn:kelm:" + program), error))
          << error;
    }
    const PkiFolder folder = pkiFolderOf(program);
    c.damage(folder, otherKey);
    const std::string certBefore = bytesOf(folder.ownCertificateFile());
    const std::string keyBefore = bytesOf(folder.ownKeyFile());
    PkiStore later(folder);
    error.clear();
    EXPECT_FALSE(later.loadOrCreateOwn(hostIdentity(program, c.uri), error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(bytesOf(folder.ownCertificateFile()), certBefore);
    EXPECT_EQ(bytesOf(folder.ownKeyFile()), keyBefore);
  }
}

TEST(OwnCertificate, NamesThatWouldBreakTheCertificateAreRefused) {
  std::string error;
  OwnIdentity who = hostIdentity("x", "urn:kelm:x,URI:urn:evil");
  EXPECT_FALSE(createOwnCertificate(who, error));
  EXPECT_NE(error.find("application URI"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelm::opcua::pki
