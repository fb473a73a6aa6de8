#pragma once
// Making a program's own application instance certificate: an RSA key and a
// self-signed certificate carrying the application URI, fit for signing,
// encryption and both ends of a secure channel.
#include <optional>
#include <string>
#include <vector>

#include "opcua/pki/certificate.h"
#include "opcua/pki/openssl_handles.h"

namespace kelm::opcua::pki {

struct OwnIdentity {
  std::string applicationUri;         // "urn:kelm:rs485opc"
  std::string commonName;             // the subject's CN
  std::vector<std::string> dnsNames;  // the host's names
  int keyBits = 2048;
  int validYears = 5;
};

struct OwnCredentials {
  Certificate certificate;
  KeyHandle key;
};

// Nothing, with the reason in `error`, when OpenSSL cannot make them.
std::optional<OwnCredentials> createOwnCertificate(const OwnIdentity& who, std::string& error);

// The identity a program on this host gets: `applicationUri`, the CN
// "<program>@<host>" and the host name as DNS name.
OwnIdentity hostIdentity(const std::string& program, const std::string& applicationUri);

// Whether `key` is the private half of the certificate's public key.
bool keyMatches(const Certificate& certificate, EVP_PKEY* key);

}  // namespace kelm::opcua::pki
