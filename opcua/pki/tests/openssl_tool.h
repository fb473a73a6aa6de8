#pragma once
// Certificates for the tests, made by the openssl command line tool (an
// independent judge of our certificate code) in a folder of the sandbox.
#include <filesystem>
#include <string>

namespace kelm::opcua::pki::testing {

inline constexpr const char* kValidFrom = "20200101000000Z";
inline constexpr const char* kValidUntil = "20490101000000Z";
inline constexpr const char* kExpiredFrom = "20200101000000Z";
inline constexpr const char* kExpiredUntil = "20210101000000Z";

class OpensslLab {
 public:
  // A fresh folder under the sandbox's temporary folder.
  explicit OpensslLab(const std::string& name);

  const std::filesystem::path& dir() const { return dir_; }

  // "openssl <arguments>" run in dir(); the exit code, its standard output
  // and error in `output`.
  int run(const std::string& arguments, std::string* output = nullptr) const;

  // A self-signed certificate; `name`.pem, `name`.der and `name`.key.
  // Returns the DER bytes.
  std::string selfSigned(const std::string& name, const std::string& uri,
                         const char* from = kValidFrom, const char* until = kValidUntil);
  // A certification authority `name` (self-signed, CA:TRUE).
  std::string authority(const std::string& name);
  // A certificate `name` issued by the authority `ca`.
  std::string issued(const std::string& ca, const std::string& name, const std::string& uri,
                     const char* from = kValidFrom, const char* until = kValidUntil);
  // Revokes `name` (issued by `ca`); returns the authority's new CRL (PEM).
  std::string revokeAndListRevoked(const std::string& ca, const std::string& name);

  std::string file(const std::string& name) const;  // the bytes of dir()/name

 private:
  void request(const std::string& name, const std::string& uri);
  void sign(const std::string& name, const std::string& extensions, const std::string& issuer,
            const char* from, const char* until);

  std::filesystem::path dir_;
};

}  // namespace kelm::opcua::pki::testing
