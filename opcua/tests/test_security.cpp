/*
 * Builds the channel security of a test server from a DER certificate, a PEM private key and
 * trusted DER client certificates. loadTestSecurity reads the files and passes their bytes to
 * makeTestSecurity, which parses the key, checks the certificate and installs the trust check.
 */
#include "opcua/tests/test_security.h"

#include <fstream>
#include <iterator>

#include "opcua/encoding/status.h"

namespace kelm::opcua::testing {

namespace {

constexpr StatusCode kBadCertificateUntrusted = 0x801A0000;

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  // An empty file counts as unreadable, so an empty path is reported by name instead of going on
  // as empty bytes.
  return !out.empty();
}

}  // namespace

std::shared_ptr<ChannelSecurity> makeTestSecurity(std::string certificateDer,
                                                  std::string_view privateKeyPem,
                                                  std::vector<std::string> trustedDer,
                                                  bool allowNone) {
  auto security = std::make_shared<ChannelSecurity>();
  security->certificate = std::move(certificateDer);
  security->privateKey = crypto::privateKeyFromPem(privateKeyPem);
  // Null when the key does not parse or no public key comes out of the certificate;
  // loadTestSecurity reports this as a parse error.
  if (!security->privateKey || !crypto::publicKeyOfCertificate(security->certificate))
    return nullptr;
  // The lambda owns the moved list and accepts only a byte-for-byte equal DER, so an empty list
  // rejects every client certificate.
  security->checkCertificate = [trusted = std::move(trustedDer)](std::string_view der) {
    for (const auto& t : trusted)
      if (t == der) return status::Good;
    return kBadCertificateUntrusted;
  };
  security->offers = allSecurityOffers(allowNone);
  return security;
}

std::shared_ptr<ChannelSecurity> loadTestSecurity(const TestSecurityFiles& files,
                                                  std::string& error) {
  std::string certificate, key;
  if (!readFile(files.certificate, certificate) || !readFile(files.privateKey, key)) {
    error = "cannot read the certificate or key";
    return nullptr;
  }
  std::vector<std::string> trusted;
  for (const auto& path : files.trusted) {
    std::string der;
    if (!readFile(path, der)) {
      error = "cannot read " + path;
      return nullptr;
    }
    trusted.push_back(std::move(der));
  }
  auto security =
      makeTestSecurity(std::move(certificate), key, std::move(trusted), files.allowNone);
  if (!security) error = "the certificate or key does not parse";
  return security;
}

}  // namespace kelm::opcua::testing
