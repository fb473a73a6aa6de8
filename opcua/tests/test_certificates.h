#pragma once
// Application instance certificates for tests, made by the openssl command
// line tool (independent of our code): an RSA key in PEM and a self-signed
// certificate with the application URI in its subject alternative name, in
// PEM and DER.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace kelm::opcua::testing {

struct TestCertificate {
  std::string keyPem;          // path of the private key (PEM)
  std::string certificatePem;  // path of the certificate (PEM)
  std::string certificateDer;  // path of the certificate (DER)
};

// Makes `<folder>/<name>.key.pem`, `<name>.pem` and `<name>.der`; false when
// the openssl tool fails.
inline bool makeTestCertificate(const std::string& folder, const std::string& name,
                                const std::string& applicationUri, TestCertificate& out,
                                int bits = 2048) {
  out.keyPem = folder + "/" + name + ".key.pem";
  out.certificatePem = folder + "/" + name + ".pem";
  out.certificateDer = folder + "/" + name + ".der";
  const std::string command =
      "openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout '" + out.keyPem +
      "' -out '" + out.certificatePem + "' -days 30 -subj '/CN=" + name +
      "/O=KELM' -addext 'subjectAltName=URI:" + applicationUri +
      ",DNS:localhost' -addext 'keyUsage=critical,digitalSignature,nonRepudiation,"
      "keyEncipherment,dataEncipherment' -addext 'extendedKeyUsage=serverAuth,clientAuth'"
      " -addext 'basicConstraints=critical,CA:FALSE' 2>/dev/null && openssl x509 -in '" +
      out.certificatePem + "' -outform DER -out '" + out.certificateDer + "'";
  return std::system(command.c_str()) == 0;
}

inline std::string readTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kelm::opcua::testing
