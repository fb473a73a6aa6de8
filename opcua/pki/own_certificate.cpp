/*
 * Creates a program's RSA key and a self-signed certificate for it, and checks that a key belongs
 * to a certificate. createOwnCertificate validates the names, generates the key, fills in the
 * certificate through a chain of steps that stops at the first failure, signs with SHA-256, then
 * encodes the result and parses it again through Certificate::parse. hostIdentity builds the
 * identity from the host name, and opensslError turns the earliest queued OpenSSL error into text.
 */
#include "opcua/pki/own_certificate.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace kelm::opcua::pki {

namespace {

// Leap days are ignored: five years add 157680000 seconds.
constexpr long kSecondsPerYear = 365L * 24 * 3600;
// A peer whose clock runs a little behind still accepts a new certificate.
constexpr long kBackdateSeconds = 3600;
constexpr int kSerialBytes = 16;

struct ContextFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct BignumFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// Only the earliest queued error is reported and the queue is cleared, so stale errors do not show
// in a later message.
std::string opensslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += std::string(": ") + reason;
  }
  return text;
}

KeyHandle newRsaKey(int bits) {
  std::unique_ptr<EVP_PKEY_CTX, ContextFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0)
    return nullptr;
  return KeyHandle(key);
}

bool addExtension(X509* cert, X509V3_CTX& ctx, int nid, const std::string& value) {
  std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool setRandomSerial(X509* cert) {
  unsigned char bytes[kSerialBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // Clearing the top bit keeps the DER integer positive, and setting the next one keeps the
  // leading byte nonzero, so the serial always encodes as 16 bytes.
  bytes[0] &= 0x7F;  // a positive serial number
  bytes[0] |= 0x40;  // of full length
  std::unique_ptr<BIGNUM, BignumFree> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool setSubject(X509* cert, const OwnIdentity& who) {
  X509_NAME* name = X509_get_subject_name(cert);
  auto add = [&](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                      0) == 1;
  };
  // The CN and a fixed organization come first, then one DC entry for each DNS name.
  if (!add("CN", who.commonName) || !add("O", "KELM")) return false;
  for (const auto& dns : who.dnsNames)
    if (!add("DC", dns)) return false;
  // The issuer is set to the subject's own name, since the certificate signs itself.
  return X509_set_issuer_name(cert, name) == 1;
}

std::string alternativeName(const OwnIdentity& who) {
  // The URI "urn:kelm:x" and host "plc1" give "URI:urn:kelm:x,DNS:plc1".
  std::string san = "URI:" + who.applicationUri;
  for (const auto& dns : who.dnsNames) san += ",DNS:" + dns;
  return san;
}

}  // namespace

std::optional<OwnCredentials> createOwnCertificate(const OwnIdentity& who, std::string& error) {
  // The configuration syntax of the extensions would read a comma in a name
  // as a separator.
  for (const auto& dns : who.dnsNames)
    if (dns.find_first_of(", ") != std::string::npos) {
      error = "host name not usable in a certificate: " + dns;
      return std::nullopt;
    }
  // An empty URI is refused, since the alternative name must start with it.
  if (who.applicationUri.empty() || who.applicationUri.find_first_of(", ") != std::string::npos) {
    error = "application URI not usable in a certificate: " + who.applicationUri;
    return std::nullopt;
  }
  KeyHandle key = newRsaKey(who.keyBits);
  if (!key) {
    error = opensslError("cannot create an RSA key");
    return std::nullopt;
  }
  X509Handle cert(X509_new());
  X509V3_CTX ctx;
  // Version value 2 denotes an X.509 v3 certificate, which extensions require; the start is
  // backdated by an hour and the end lies validYears ahead.
  bool made = cert && X509_set_version(cert.get(), 2) == 1 && setRandomSerial(cert.get()) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), kSecondsPerYear * who.validYears) !=
                  nullptr &&
              setSubject(cert.get(), who) && X509_set_pubkey(cert.get(), key.get()) == 1;
  if (made) {
    // Issuer and subject are the same certificate, so the subject key identifier must be added
    // before the authority key identifier that copies it.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    made = addExtension(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE") &&
           addExtension(cert.get(), ctx, NID_key_usage,
                        "critical,digitalSignature,nonRepudiation,keyEncipherment,"
                        "dataEncipherment,keyCertSign") &&
           addExtension(cert.get(), ctx, NID_ext_key_usage, "serverAuth,clientAuth") &&
           addExtension(cert.get(), ctx, NID_subject_key_identifier, "hash") &&
           addExtension(cert.get(), ctx, NID_authority_key_identifier, "keyid:always") &&
           addExtension(cert.get(), ctx, NID_subject_alt_name, alternativeName(who)) &&
           X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  }
  if (!made) {
    error = opensslError("cannot create the certificate");
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  int size = i2d_X509(cert.get(), &der);
  if (size <= 0) {
    error = opensslError("cannot encode the certificate");
    return std::nullopt;
  }
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  // Parsing the encoded bytes yields the Certificate through its only public way of construction,
  // with the same checks as any peer certificate.
  auto parsed = Certificate::parse(bytes, error);
  if (!parsed) return std::nullopt;
  return OwnCredentials{std::move(*parsed), std::move(key)};
}

OwnIdentity hostIdentity(const std::string& program, const std::string& applicationUri) {
  // Passing one byte less than the buffer keeps a terminating zero even when the name is
  // truncated.
  char host[HOST_NAME_MAX + 1] = {};
  // A failure or an empty host name falls back to "localhost".
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, sizeof host, "localhost");
  OwnIdentity who;
  who.applicationUri = applicationUri;
  who.commonName = program + "@" + host;
  who.dnsNames.push_back(host);
  return who;
}

bool keyMatches(const Certificate& certificate, EVP_PKEY* key) {
  bool match = key != nullptr && X509_check_private_key(certificate.x509(), key) == 1;
  // A failed check leaves errors queued, which would otherwise appear in a later opensslError
  // message.
  ERR_clear_error();
  return match;
}

}  // namespace kelm::opcua::pki
