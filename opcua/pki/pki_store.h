#pragma once
// A program's PKI folder in use: its own certificate and key (made on first
// start), and the check of a peer's certificate against trusted/, issuers/
// and their revocation lists. What a secure channel needs from it is
// `ownCertificate().der()`, `ownKey()` and `peerCheck()`.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/encoding/types.h"
#include "opcua/pki/certificate.h"
#include "opcua/pki/own_certificate.h"
#include "opcua/pki/pki_folder.h"

namespace kelm::opcua::pki {

enum class Store { Trusted, Rejected, Issuers };

struct StoredCertificate {
  std::filesystem::path file;
  std::optional<Certificate> certificate;  // nothing: the file is not a certificate
};

class PkiStore {
 public:
  explicit PkiStore(PkiFolder folder) : folder_(std::move(folder)) {}

  const PkiFolder& folder() const { return folder_; }

  // Makes the folders, then loads the own certificate and key, or makes
  // both when neither exists. A damaged file, one without the other, a
  // pair that does not belong together or a certificate for another
  // application URI is an error: nothing is overwritten.
  bool loadOrCreateOwn(const OwnIdentity& who, std::string& error);
  // Loads them without making anything.
  bool loadOwn(std::string& error);

  // Only after a successful load.
  const Certificate& ownCertificate() const { return own_->certificate; }
  KeyHandle ownKey() const { return shareKey(own_->key.get()); }

  // The verdict on a peer's certificate (DER): Good;
  // BadCertificateUntrusted, with a copy left in rejected/certs;
  // BadCertificateTimeInvalid / BadCertificateIssuerTimeInvalid;
  // BadCertificateRevoked / BadCertificateIssuerRevoked;
  // BadCertificateInvalid for bytes that are no certificate or a bad
  // signature; BadCertificateUriInvalid when `expectedUri` is given and the
  // certificate carries another. The folders are read at every call, so a
  // certificate moved to trusted/ counts at once.
  StatusCode check(std::string_view der, std::string_view expectedUri = {}) const;
  // `check` as a function that outlives this object (safe on any thread).
  std::function<StatusCode(std::string_view der)> peerCheck() const;

  std::vector<StoredCertificate> list(Store store) const;
  // Moves the certificate with `thumbprint` from rejected/ to trusted/.
  bool trust(std::string_view thumbprint, std::string& error);
  // Adds a certificate to trusted/ (from a file an administrator got).
  bool trust(const Certificate& certificate, std::string& error);
  // Moves the certificate with `thumbprint` from trusted/ to rejected/.
  bool reject(std::string_view thumbprint, std::string& error);

  // "<CN>_<THUMBPRINT>.der" with harmless characters only.
  static std::string fileNameOf(const Certificate& certificate);

 private:
  std::filesystem::path folderOf(Store store) const;
  bool move(Store from, Store to, std::string_view thumbprint, std::string& error);

  PkiFolder folder_;
  std::optional<OwnCredentials> own_;
};

// The store of `program` (its folder under $XDG_CONFIG_HOME/kelm/pki) with
// its own certificate for `applicationUri` loaded or, on first start, made;
// null with the reason in `error`. What a server's endpoint and kelm-opc
// call at start.
std::unique_ptr<PkiStore> openProgramPki(const std::string& program,
                                         const std::string& applicationUri, std::string& error);
// The same in a folder the program's settings name instead.
std::unique_ptr<PkiStore> openProgramPki(PkiFolder folder, const std::string& program,
                                         const std::string& applicationUri, std::string& error);

}  // namespace kelm::opcua::pki
