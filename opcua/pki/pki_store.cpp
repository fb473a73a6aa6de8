/*
 * Keeps a program's own certificate and key and the folders of trusted and rejected certificates.
 * loadOrCreateOwn first prepares the folders. It then either loads an existing pair through
 * loadOwn, which checks that both files parse and belong together and that the certificate carries
 * the wanted application URI, or it makes a new pair and writes the key before the certificate.
 * own_ is set only after a pair passes every check, and ownCertificate and ownKey rely on that.
 * list reads a folder into entries sorted by file name; move, trust and reject find certificates
 * among those entries by thumbprint and write them under fileNameOf names.
 */
#include "opcua/pki/pki_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

#include "platform/sysobj/file_name.h"

namespace kelm::opcua::pki {

namespace {

constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kCertificateFileMode = 0644;
constexpr std::size_t kMaxNameInFileName = 48;
constexpr const char* kRemoveBoth =
    "; move both files away to have a new pair made, or put the matching one back";

// Never asks on a terminal for the pass phrase of an encrypted key.
int noPassPhrase(char*, int, int, void*) {
  return -1;
}

KeyHandle parsePrivateKey(const std::string& pem) {
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyHandle key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
  // A failed parse leaves entries on OpenSSL's error queue; clearing them stops later OpenSSL
  // calls on this thread from reporting them.
  ERR_clear_error();
  return key;
}

bool privateKeyPem(EVP_PKEY* key, std::string& pem) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  // The key is written with no cipher, so parsePrivateKey can read it back without a pass phrase.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return false;
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // BIO_get_mem_data points into the BIO's own buffer, which is freed together with bio, so the
  // bytes are copied out here.
  pem.assign(data, static_cast<std::size_t>(size));
  return true;
}

}  // namespace

bool PkiStore::loadOwn(std::string& error) {
  const auto certFile = folder_.ownCertificateFile();
  const auto keyFile = folder_.ownKeyFile();
  std::string der;
  std::string pem;
  // When a file is missing or unreadable, error keeps readWholeFile's message as it is.
  if (!readWholeFile(certFile, der, error) || !readWholeFile(keyFile, pem, error)) return false;
  std::string reason;
  auto certificate = Certificate::parse(der, reason);
  if (!certificate) {
    error = "own certificate " + certFile.string() + " is damaged (" + reason + ")" + kRemoveBoth;
    return false;
  }
  KeyHandle key = parsePrivateKey(pem);
  // Zero the copy of the key's text before it goes back to the heap.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!key) {
    error = "own private key " + keyFile.string() + " is damaged" + kRemoveBoth;
    return false;
  }
  // A certificate and a key that both parse may still come from different pairs; this check keeps
  // such a pair out of own_.
  if (!keyMatches(*certificate, key.get())) {
    error = "own certificate " + certFile.string() + " and private key " + keyFile.string() +
            " do not belong together" + kRemoveBoth;
    return false;
  }
  own_ = OwnCredentials{std::move(*certificate), std::move(key)};
  return true;
}

bool PkiStore::loadOrCreateOwn(const OwnIdentity& who, std::string& error) {
  if (!folder_.prepare(error)) return false;
  std::error_code ec;
  // An error from exists counts as the file being absent.
  const bool haveCert = std::filesystem::exists(folder_.ownCertificateFile(), ec);
  const bool haveKey = std::filesystem::exists(folder_.ownKeyFile(), ec);
  // When only one of the two files exists, it is refused rather than repaired, because making a
  // new pair would overwrite the file that exists.
  if (haveCert != haveKey) {
    error = haveCert ? "own certificate " + folder_.ownCertificateFile().string() +
                           " has no private key " + folder_.ownKeyFile().string() + kRemoveBoth
                     : "own private key " + folder_.ownKeyFile().string() + " has no certificate " +
                           folder_.ownCertificateFile().string() + kRemoveBoth;
    return false;
  }
  if (haveCert) {
    if (!loadOwn(error)) return false;
    if (own_->certificate.applicationUri() != who.applicationUri) {
      error = "own certificate " + folder_.ownCertificateFile().string() +
              " is made out to application URI \"" + own_->certificate.applicationUri() +
              "\", not \"" + who.applicationUri + "\"" + kRemoveBoth;
      // Drops the pair that loadOwn just stored, so ownCertificate is never used with a
      // certificate made out to another URI.
      own_.reset();
      return false;
    }
    return true;
  }
  auto made = createOwnCertificate(who, error);
  if (!made) return false;
  std::string pem;
  if (!privateKeyPem(made->key.get(), pem)) {
    error = "cannot encode the new private key";
    return false;
  }
  // The key first: a certificate is never left without its key.
  bool saved = writeFileAtomically(folder_.ownKeyFile(), pem, kKeyFileMode, error) &&
               writeFileAtomically(folder_.ownCertificateFile(), made->certificate.der(),
                                   kCertificateFileMode, error);
  // The PEM text is cleansed whether or not the writes succeeded.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!saved) return false;
  own_ = std::move(made);
  return true;
}

std::string PkiStore::fileNameOf(const Certificate& certificate) {
  // The common name is cut to 48 bytes and the thumbprint is appended, so two certificates with
  // the same name still get different files. Example: CN Pump gives Pump_ followed by the 40
  // thumbprint digits and .der, after safeFileName.
  std::string name = certificate.commonName().substr(0, kMaxNameInFileName);
  if (name.empty()) name = "certificate";
  return sysobj::safeFileName(name + "_" + certificate.thumbprint(), ".der");
}

std::filesystem::path PkiStore::folderOf(Store store) const {
  switch (store) {
    case Store::Trusted:
      return folder_.trustedCerts();
    case Store::Rejected:
      return folder_.rejectedCerts();
    case Store::Issuers:
      // Issuers falls through to the return below, which also answers any value outside the enum.
      break;
  }
  return folder_.issuersCerts();
}

std::vector<StoredCertificate> PkiStore::list(Store store) const {
  std::vector<StoredCertificate> out;
  std::error_code ec;
  // A missing folder sets ec and gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(store), ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string bytes;
    std::string error;
    // Files that cannot be read or parsed are still listed, with an empty certificate, so callers
    // can show them.
    StoredCertificate stored{entry.path(), std::nullopt};
    if (readWholeFile(entry.path(), bytes, error))
      stored.certificate = Certificate::parse(bytes, error);
    out.push_back(std::move(stored));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.file.filename() < b.file.filename(); });
  return out;
}

bool PkiStore::move(Store from, Store to, std::string_view thumbprint, std::string& error) {
  // normalizeThumbprint returns upper-case hex without colons, or an empty string for anything
  // else, so text such as ../ never reaches a file name.
  const std::string wanted = normalizeThumbprint(thumbprint);
  if (wanted.empty()) {
    error = "not a thumbprint (40 hexadecimal digits): " + std::string(thumbprint);
    return false;
  }
  for (const auto& stored : list(from)) {
    if (!stored.certificate || stored.certificate->thumbprint() != wanted) continue;
    const auto target = folderOf(to) / fileNameOf(*stored.certificate);
    // The target is written first and the source removed after, so a failure in between leaves the
    // certificate in both folders rather than in neither.
    if (!writeFileAtomically(target, stored.certificate->der(), kCertificateFileMode, error))
      return false;
    std::error_code ec;
    std::filesystem::remove(stored.file, ec);
    if (ec) {
      error = "copied to " + target.string() + " but cannot remove " + stored.file.string() + ": " +
              ec.message();
      return false;
    }
    // Only the first matching file is moved.
    return true;
  }
  error = "no certificate with thumbprint " + wanted + " in " + folderOf(from).string();
  return false;
}

bool PkiStore::trust(std::string_view thumbprint, std::string& error) {
  return folder_.prepare(error) && move(Store::Rejected, Store::Trusted, thumbprint, error);
}

bool PkiStore::trust(const Certificate& certificate, std::string& error) {
  if (!folder_.prepare(error) ||
      !writeFileAtomically(folder_.trustedCerts() / fileNameOf(certificate), certificate.der(),
                           kCertificateFileMode, error))
    return false;
  // A copy the peer check left in rejected/ has done its job.
  for (const auto& stored : list(Store::Rejected)) {
    std::error_code ec;
    // Every copy with the same thumbprint is removed; a removal that fails does not change the
    // true result.
    if (stored.certificate && stored.certificate->thumbprint() == certificate.thumbprint())
      std::filesystem::remove(stored.file, ec);
  }
  return true;
}

bool PkiStore::reject(std::string_view thumbprint, std::string& error) {
  return folder_.prepare(error) && move(Store::Trusted, Store::Rejected, thumbprint, error);
}

std::unique_ptr<PkiStore> openProgramPki(const std::string& program,
                                         const std::string& applicationUri, std::string& error) {
  // The name is checked before it becomes a path component under the PKI root.
  if (!isPlainProgramName(program)) {
    error = "not a program name: " + program;
    return nullptr;
  }
  return openProgramPki(pkiFolderOf(program), program, applicationUri, error);
}

std::unique_ptr<PkiStore> openProgramPki(PkiFolder folder, const std::string& program,
                                         const std::string& applicationUri, std::string& error) {
  auto store = std::make_unique<PkiStore>(std::move(folder));
  if (!store->loadOrCreateOwn(hostIdentity(program, applicationUri), error)) return nullptr;
  return store;
}

}  // namespace kelm::opcua::pki
