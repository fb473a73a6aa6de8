/*
 * Drives the openssl command-line tool in a scratch folder to make the keys, certificates and
 * revocation lists that the PKI tests check against. The constructor sets up a minimal ca
 * database. Each certificate is made by request followed by sign, and every step goes through run,
 * which leaves the tool's output in out.txt. file reads any result back as raw bytes.
 */
#include "opcua/pki/tests/openssl_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kelm::opcua::pki::testing {

namespace {

// selfsigned carries keyCertSign so the certificate can check its own signature; leaf lacks it;
// authority is a CA that may sign revocation lists. copy_extensions brings the request's
// subjectAltName into the certificate, and unique_subject = no lets a subject be signed again.
constexpr const char* kConfig = R"([ ca ]
default_ca = lab
[ lab ]
dir = .
database = index.txt
new_certs_dir = issued
serial = serial
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
policy = any
copy_extensions = copy
unique_subject = no
[ any ]
commonName = supplied
[ selfsigned ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign
extendedKeyUsage = serverAuth,clientAuth
[ leaf ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
authorityKeyIdentifier = keyid
[ authority ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
)";

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

OpensslLab::OpensslLab(const std::string& name) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("openssl-" + name);
  // Clears what an earlier run left behind; otherwise the ca database would still hold that run's
  // serials and subjects.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_ / "issued");
  writeText(dir_ / "lab.cnf", kConfig);
  writeText(dir_ / "index.txt", "");
  // Serial numbers and list numbers start at hex 1000, and the ca command needs both files to
  // exist.
  writeText(dir_ / "serial", "1000\n");
  writeText(dir_ / "crlnumber", "1000\n");
}

int OpensslLab::run(const std::string& arguments, std::string* output) const {
  const std::string command =
      "cd '" + dir_.string() + "' && openssl " + arguments + " > out.txt 2>&1";
  // Output and errors both go to out.txt. A nonzero status records a test failure without stopping
  // the test, and a process killed by a signal returns -1.
  int rc = std::system(command.c_str());
  std::string text = file("out.txt");
  if (output != nullptr) *output = text;
  if (rc != 0) ADD_FAILURE() << "openssl " << arguments << "\n" << text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string OpensslLab::file(const std::string& name) const {
  // A missing file reads as an empty string.
  std::ifstream in(dir_ / name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void OpensslLab::request(const std::string& name, const std::string& uri) {
  std::string extension = uri.empty() ? "" : " -addext subjectAltName=" + uri;
  // -nodes leaves the key unencrypted. With no URI, no subjectAltName is added, as for authority.
  run("req -utf8 -new -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
      ".csr -subj /CN=" + name + extension);
}

void OpensslLab::sign(const std::string& name, const std::string& extensions,
                      const std::string& issuer, const char* from, const char* until) {
  // An empty issuer means the request is signed with its own key.
  std::string signer = issuer.empty() ? "-selfsign -keyfile " + name + ".key"
                                      : "-cert " + issuer + ".pem -keyfile " + issuer + ".key";
  run("ca -utf8 -batch -notext -config lab.cnf " + signer + " -in " + name + ".csr -extensions " +
      extensions + " -startdate " + from + " -enddate " + until + " -out " + name + ".pem");
  // Makes a DER copy beside the PEM, because Certificate::parse and the tests compare DER bytes.
  run("x509 -in " + name + ".pem -outform DER -out " + name + ".der");
}

std::string OpensslLab::selfSigned(const std::string& name, const std::string& uri,
                                   const char* from, const char* until) {
  request(name, "URI:" + uri);
  sign(name, "selfsigned", "", from, until);
  return file(name + ".der");
}

std::string OpensslLab::authority(const std::string& name) {
  request(name, "");
  sign(name, "authority", "", kValidFrom, kValidUntil);
  return file(name + ".der");
}

std::string OpensslLab::issued(const std::string& ca, const std::string& name,
                               const std::string& uri, const char* from, const char* until) {
  request(name, "URI:" + uri);
  sign(name, "leaf", ca, from, until);
  return file(name + ".der");
}

std::string OpensslLab::revokeAndListRevoked(const std::string& ca, const std::string& name) {
  // Revoking marks the entry in index.txt. gencrl then signs a list of every certificate that
  // index.txt holds as revoked.
  run("ca -config lab.cnf -cert " + ca + ".pem -keyfile " + ca + ".key -revoke " + name + ".pem");
  run("ca -config lab.cnf -cert " + ca + ".pem -keyfile " + ca + ".key -gencrl -out " + ca +
      ".crl");
  return file(ca + ".crl");
}

}  // namespace kelm::opcua::pki::testing
