// The check of a peer's application instance certificate: the chain is
// built and verified by OpenSSL against the certificates and revocation
// lists of trusted/ (trust anchors, a certificate there is trusted by
// itself) and issuers/ (chain links only), and its findings become the
// status codes OPC UA gives for them.
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <vector>

#include "opcua/encoding/status.h"
#include "opcua/pki/pki_store.h"

namespace kelm::opcua::pki {

namespace {

// Beyond this many files rejected/ takes no more copies, so a peer
// sending new certificates again and again cannot fill the disk.
constexpr std::size_t kMaxRejectedFiles = 1000;

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreContextFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct CrlFree {
  void operator()(X509_CRL* c) const { X509_CRL_free(c); }
};

struct Finding {
  int error;
  int depth;
};

// Keeps verifying after a failure so that every finding is known and the
// most telling one can be answered.
int collectFindings(int ok, X509_STORE_CTX* ctx) {
  if (ok == 1) return 1;
  auto* findings = static_cast<std::vector<Finding>*>(X509_STORE_CTX_get_app_data(ctx));
  int error = X509_STORE_CTX_get_error(ctx);
  // A CA without a revocation list is not a fault: lists are optional.
  if (error != X509_V_ERR_UNABLE_TO_GET_CRL)
    findings->push_back({error, X509_STORE_CTX_get_error_depth(ctx)});
  return 1;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) out.push_back(entry.path());
  return out;
}

// Revocation lists in DER or PEM; files that are none are left out.
int addRevocationLists(X509_STORE* store, const std::filesystem::path& folder) {
  int added = 0;
  for (const auto& file : filesIn(folder)) {
    std::string bytes;
    std::string error;
    if (!readWholeFile(file, bytes, error)) continue;
    BioHandle bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    std::unique_ptr<X509_CRL, CrlFree> crl(
        bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!crl) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
      crl.reset(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
    }
    if (crl && X509_STORE_add_crl(store, crl.get()) == 1) ++added;
  }
  return added;
}

bool isUntrusted(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
      return true;
    default:
      return false;
  }
}

bool isTimeFinding(int error) {
  return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID;
}

// In the order checks are made: trust, then validity, then revocation.
StatusCode verdictOf(const std::vector<Finding>& findings) {
  for (const auto& f : findings)
    if (f.error == X509_V_ERR_CERT_SIGNATURE_FAILURE && f.depth == 0)
      return status::BadCertificateInvalid;
  for (const auto& f : findings)
    if (isUntrusted(f.error)) return status::BadCertificateUntrusted;
  for (const auto& f : findings)
    if (isTimeFinding(f.error))
      return f.depth == 0 ? status::BadCertificateTimeInvalid
                          : status::BadCertificateIssuerTimeInvalid;
  for (const auto& f : findings)
    if (f.error == X509_V_ERR_CERT_REVOKED)
      return f.depth == 0 ? status::BadCertificateRevoked : status::BadCertificateIssuerRevoked;
  return findings.empty() ? status::Good : status::BadCertificateInvalid;
}

void keepRejectedCopy(const PkiFolder& folder, const Certificate& certificate) {
  std::string error;
  if (!folder.prepare(error)) return;
  const auto target = folder.rejectedCerts() / PkiStore::fileNameOf(certificate);
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return;
  if (filesIn(folder.rejectedCerts()).size() >= kMaxRejectedFiles) return;
  writeFileAtomically(target, certificate.der(), 0644, error);
}

StatusCode verify(const PkiFolder& folder, std::string_view der, std::string_view expectedUri) {
  std::string error;
  auto certificate = Certificate::parse(der, error);
  if (!certificate) return status::BadCertificateInvalid;

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  std::unique_ptr<STACK_OF(X509), StackFree> links(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> ctx(X509_STORE_CTX_new());
  if (!store || !links || !ctx) return status::BadOutOfMemory;
  PkiStore files(folder);
  for (const auto& stored : files.list(Store::Trusted))
    if (stored.certificate) X509_STORE_add_cert(store.get(), stored.certificate->x509());
  for (const auto& stored : files.list(Store::Issuers))
    if (stored.certificate && X509_up_ref(stored.certificate->x509()) == 1)
      sk_X509_push(links.get(), stored.certificate->x509());
  int lists = addRevocationLists(store.get(), folder.trustedCrl()) +
              addRevocationLists(store.get(), folder.issuersCrl());

  unsigned long flags = X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_CHECK_SS_SIGNATURE;
  if (lists > 0) flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  X509_STORE_set_flags(store.get(), flags);
  X509_STORE_set_verify_cb(store.get(), collectFindings);
  if (X509_STORE_CTX_init(ctx.get(), store.get(), certificate->x509(), links.get()) != 1)
    return status::BadInternalError;
  std::vector<Finding> findings;
  X509_STORE_CTX_set_app_data(ctx.get(), &findings);
  if (X509_verify_cert(ctx.get()) != 1 && findings.empty())
    findings.push_back({X509_STORE_CTX_get_error(ctx.get()), 0});

  StatusCode verdict = verdictOf(findings);
  if (verdict == status::BadCertificateUntrusted) keepRejectedCopy(folder, *certificate);
  if (verdict == status::Good && !expectedUri.empty() &&
      certificate->applicationUri() != expectedUri)
    return status::BadCertificateUriInvalid;
  return verdict;
}

}  // namespace

StatusCode PkiStore::check(std::string_view der, std::string_view expectedUri) const {
  return verify(folder_, der, expectedUri);
}

std::function<StatusCode(std::string_view der)> PkiStore::peerCheck() const {
  return [folder = folder_](std::string_view der) { return verify(folder, der, {}); };
}

}  // namespace kelm::opcua::pki
