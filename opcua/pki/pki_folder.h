#pragma once
// Where a program's certificates live: $XDG_CONFIG_HOME/kelm/pki/<program>/
// with the layout common OPC UA tools use, and small file helpers that
// write whole files or nothing.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kelm::opcua::pki {

struct PkiFolder {
  std::filesystem::path root;

  std::filesystem::path ownCerts() const { return root / "own" / "certs"; }
  std::filesystem::path ownPrivate() const { return root / "own" / "private"; }
  std::filesystem::path trustedCerts() const { return root / "trusted" / "certs"; }
  std::filesystem::path trustedCrl() const { return root / "trusted" / "crl"; }
  std::filesystem::path rejectedCerts() const { return root / "rejected" / "certs"; }
  std::filesystem::path issuersCerts() const { return root / "issuers" / "certs"; }
  std::filesystem::path issuersCrl() const { return root / "issuers" / "crl"; }
  std::filesystem::path ownCertificateFile() const { return ownCerts() / "certificate.der"; }
  std::filesystem::path ownKeyFile() const { return ownPrivate() / "private_key.pem"; }

  // Makes the missing folders; the private one readable by its owner only.
  bool prepare(std::string& error) const;
};

// Program names are folder names: 1 to 64 letters, digits, '.', '-' or '_',
// not starting with '.' or '-', so that no name can reach outside the PKI
// root.
bool isPlainProgramName(std::string_view program);

// The folder of `program` under $XDG_CONFIG_HOME (or ~/.config).
PkiFolder pkiFolderOf(std::string_view program);

// The whole file, or false with the reason.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string& error);
// Writes to a temporary file beside `file` with `mode` and renames it over
// `file`, so a reader sees the old or the new bytes, never a part.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                         std::string& error);

}  // namespace kelm::opcua::pki
