// Reading certificates the openssl tool made: the fields OPC UA uses agree
// with what the tool itself reports, and bytes that are not one whole
// certificate are refused.
#include "opcua/pki/certificate.h"

#include <gtest/gtest.h>

#include "opcua/pki/tests/openssl_tool.h"

namespace kelm::opcua::pki {
namespace {

using testing::OpensslLab;

class CertificateTest : public ::testing::Test {
 protected:
  // One lab and one certificate serve every test in the suite, so the openssl tool runs only once.
  // The subjectAltName text gives one URI and two DNS names.
  static void SetUpTestSuite() {
    lab = new OpensslLab("certificate");
    der = lab->selfSigned("Плант-сервер", "urn:plant:scada,DNS:scada.plant.example,DNS:scada");
  }
  static void TearDownTestSuite() { delete lab; }

  static inline OpensslLab* lab = nullptr;
  static inline std::string der;
};

TEST_F(CertificateTest, FieldsAgreeWithTheOpensslTool) {
  std::string error;
  auto cert = Certificate::parse(der, error);
  ASSERT_TRUE(cert) << error;
  std::string fingerprint;
  lab->run("x509 -in Плант-сервер.pem -noout -fingerprint -sha1", &fingerprint);
  std::string expected;
  // The tool prints the SHA-1 fingerprint as colon-separated hex after '='. Keeping only the hex
  // digits gives the form that thumbprint() returns: 40 digits for 20 bytes.
  for (char c : fingerprint.substr(fingerprint.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) expected += c;
  EXPECT_EQ(cert->thumbprint(), expected);
  EXPECT_EQ(cert->thumbprintBytes().size(), 20u);
  EXPECT_EQ(cert->commonName(), "Плант-сервер");
  EXPECT_EQ(cert->applicationUri(), "urn:plant:scada");
  EXPECT_EQ(cert->dnsNames(), (std::vector<std::string>{"scada.plant.example", "scada"}));
  // selfSigned was called without dates, so these times are the lab's default validity bounds.
  EXPECT_EQ(formatUtc(cert->notBefore()), "2020-01-01 00:00:00 UTC");
  EXPECT_EQ(formatUtc(cert->notAfter()), "2049-01-01 00:00:00 UTC");
  EXPECT_EQ(cert->keyBits(), 2048);
  EXPECT_TRUE(cert->selfSigned());
  EXPECT_NE(cert->publicKey(), nullptr);
}

TEST_F(CertificateTest, PemAndDerGiveTheSameCertificate) {
  std::string error;
  auto fromPem = Certificate::parse(lab->file("Плант-сервер.pem"), error);
  ASSERT_TRUE(fromPem) << error;
  EXPECT_EQ(fromPem->der(), der);
}

TEST_F(CertificateTest, BytesThatAreNotOneCertificateAreRefused) {
  const std::string pem = lab->file("Плант-сервер.pem");
  std::string brokenPem = pem;
  // The changed character is ten characters into the first base64 line, so the BEGIN line stays
  // intact and only the encoded body is broken.
  brokenPem[pem.find('\n') + 10] = '*';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"text", "hello, I am a certificate"},
      {"cut short", der.substr(0, der.size() - 1)},
      {"bytes after it", der + '\0'},
      {"a key", lab->file("Плант-сервер.key")},
      {"damaged PEM", brokenPem},
      {"a request", lab->file("Плант-сервер.csr")},
  };
  // Each case must fail and must also give a reason. The case with a trailing zero byte shows that
  // parse wants exactly one certificate, not a prefix followed by other bytes.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Certificate::parse(c.bytes, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(Thumbprint, NormalizedOnlyWhenItIsFortyHexDigits) {
  // Lower case becomes upper case and colons are dropped; 39 or 41 digits, or any other character,
  // give an empty result.
  const std::string upper(40, 'A');
  EXPECT_EQ(normalizeThumbprint(std::string(40, 'a')), upper);
  EXPECT_EQ(normalizeThumbprint("ab:cd:" + std::string(36, '0')), "ABCD" + std::string(36, '0'));
  EXPECT_EQ(normalizeThumbprint(std::string(39, 'a')), "");
  EXPECT_EQ(normalizeThumbprint(std::string(41, 'a')), "");
  EXPECT_EQ(normalizeThumbprint("../" + std::string(40, 'a')), "");
}

}  // namespace
}  // namespace kelm::opcua::pki
