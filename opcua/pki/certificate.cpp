/*
 * Parses X.509 certificates and reads the fields OPC UA uses. parse accepts DER or a PEM block,
 * always keeps the DER form, and refuses trailing bytes or a certificate lacking a key or
 * validity. The accessors read the shared X509 object and return empty values when a field is
 * absent. normalizeThumbprint and formatUtc turn thumbprint text into canonical form and times
 * into UTC text.
 */
#include "opcua/pki/certificate.h"

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>

namespace kelm::opcua::pki {

namespace {

constexpr std::string_view kPemMarker = "-----BEGIN CERTIFICATE-----";
constexpr const char* kNotCertificate = "not an X.509 certificate";
constexpr const char* kTrailingBytes = "bytes follow the certificate";

struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNamesHandle = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

// Each byte becomes two upper-case digits, high nibble first: the byte 0x3A gives "3A".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Certificate::Clock::time_point timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  // A null or unreadable time gives a default-constructed time_point, the clock's epoch.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  // timegm reads the broken-down time as UTC, which ASN.1 times are; mktime would apply the local
  // zone.
  return Certificate::Clock::from_time_t(timegm(&tm));
}

// The text of one ASN.1 string of a subject alternative name.
std::string ia5Text(const ASN1_IA5STRING* s) {
  if (s == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

GeneralNamesHandle alternativeNames(X509* cert) {
  // The decoded names are a new object owned by the handle; the handle is null when the
  // certificate has no such extension.
  return GeneralNamesHandle(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
}

}  // namespace

std::optional<Certificate> Certificate::parse(std::string_view bytes, std::string& error) {
  std::string der;
  // The PEM marker may sit anywhere in the bytes; input without it is taken as DER.
  if (bytes.find(kPemMarker) != std::string_view::npos) {
    BioHandle bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // The first PEM certificate block is re-encoded so both paths end with DER bytes in der.
    X509Handle fromPem(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    unsigned char* out = nullptr;
    int size = fromPem ? i2d_X509(fromPem.get(), &out) : -1;
    if (size <= 0) {
      error = kNotCertificate;
      return std::nullopt;
    }
    der.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    OPENSSL_free(out);
  } else {
    der.assign(bytes);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 advances p past the bytes it consumed, which the trailing-bytes check relies on.
  X509* raw = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) {
    error = kNotCertificate;
    return std::nullopt;
  }
  std::shared_ptr<X509> cert(raw, X509Free{});
  // A 900-byte buffer holding an 880-byte certificate leaves p 20 bytes short of the end and is
  // refused.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    error = kTrailingBytes;
    return std::nullopt;
  }
  // A certificate without a readable key or validity is of no use to a peer.
  if (X509_get0_pubkey(raw) == nullptr || X509_get0_notBefore(raw) == nullptr ||
      X509_get0_notAfter(raw) == nullptr) {
    error = kNotCertificate;
    return std::nullopt;
  }
  return Certificate(std::move(der), std::move(cert));
}

std::string Certificate::thumbprintBytes() const {
  // The hash covers der_ exactly as stored, so the same DER always gives the same thumbprint.
  return crypto::sha1(der_);
}

std::string Certificate::thumbprint() const {
  return hex(thumbprintBytes());
}

std::string Certificate::commonName() const {
  X509_NAME* subject = X509_get_subject_name(cert_.get());
  // Searching from -1 starts at the first entry, so only the first CN is returned.
  int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 converts any string type of the entry and allocates the buffer freed
  // below; a failed conversion gives an empty name.
  int size = ASN1_STRING_to_UTF8(&utf8, data);
  if (size < 0) return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
  OPENSSL_free(utf8);
  return text;
}

std::string Certificate::applicationUri() const {
  GeneralNamesHandle names = alternativeNames(cert_.get());
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
    // Only the first URI entry counts; later URIs are ignored.
    if (n->type == GEN_URI) return ia5Text(n->d.uniformResourceIdentifier);
  }
  return {};
}

std::vector<std::string> Certificate::dnsNames() const {
  std::vector<std::string> out;
  GeneralNamesHandle names = alternativeNames(cert_.get());
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
    if (n->type == GEN_DNS) out.push_back(ia5Text(n->d.dNSName));
  }
  return out;
}

Certificate::Clock::time_point Certificate::notBefore() const {
  return timeOf(X509_get0_notBefore(cert_.get()));
}

Certificate::Clock::time_point Certificate::notAfter() const {
  return timeOf(X509_get0_notAfter(cert_.get()));
}

bool Certificate::selfSigned() const {
  // With 0 as the second argument the signature itself is not verified, only whether the
  // certificate names and identifies itself as its issuer.
  return X509_self_signed(cert_.get(), 0) == 1;
}

KeyHandle Certificate::publicKey() const {
  // X509_get0_pubkey lends the key; shareKey adds a reference so the returned handle may outlive
  // this Certificate.
  return shareKey(X509_get0_pubkey(cert_.get()));
}

int Certificate::keyBits() const {
  return EVP_PKEY_get_bits(X509_get0_pubkey(cert_.get()));
}

std::string normalizeThumbprint(std::string_view text) {
  std::string out;
  for (char c : text) {
    // "ab:cd ..." becomes "ABCD..."; any other character empties the whole result.
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // SHA_DIGEST_LENGTH is 20, so exactly 40 digits are required.
  return out.size() == 2 * SHA_DIGEST_LENGTH ? out : std::string();
}

std::string formatUtc(Certificate::Clock::time_point t) {
  std::time_t seconds = Certificate::Clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r converts to UTC; the 23-character result for a four-digit year fits the 32-byte
  // buffer.
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

}  // namespace kelm::opcua::pki
