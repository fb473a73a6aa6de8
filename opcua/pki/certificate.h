#pragma once
// An X.509 application instance certificate held as its DER bytes, with the
// fields OPC UA looks at: the SHA-1 thumbprint, the subject's common name,
// the application URI and DNS names of the subject alternative name, the
// validity and the public key.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/pki/openssl_handles.h"

namespace kelm::opcua::pki {

class Certificate {
 public:
  using Clock = std::chrono::system_clock;

  // DER bytes or a PEM "CERTIFICATE" block. Nothing, with the reason in
  // `error`, for bytes that are not one whole certificate.
  static std::optional<Certificate> parse(std::string_view bytes, std::string& error);

  const std::string& der() const { return der_; }
  // The 20 bytes of SHA-1 over the DER, as OPC UA names certificates on the wire.
  std::string thumbprintBytes() const;
  // The same as 40 upper-case hexadecimal digits.
  std::string thumbprint() const;
  std::string commonName() const;      // empty when the subject has none
  std::string applicationUri() const;  // the first URI of the subject alternative name
  std::vector<std::string> dnsNames() const;
  Clock::time_point notBefore() const;
  Clock::time_point notAfter() const;
  bool selfSigned() const;
  KeyHandle publicKey() const;
  int keyBits() const;

  X509* x509() const { return cert_.get(); }

 private:
  Certificate(std::string der, std::shared_ptr<X509> cert)
      : der_(std::move(der)), cert_(std::move(cert)) {}

  std::string der_;
  std::shared_ptr<X509> cert_;
};

// "AB12..." in upper case without separators, or empty when `text` is not
// 40 hexadecimal digits (colons and spaces between them are allowed).
std::string normalizeThumbprint(std::string_view text);

// A UTC time as "2026-12-15 03:00:41 UTC".
std::string formatUtc(Certificate::Clock::time_point t);

}  // namespace kelm::opcua::pki
