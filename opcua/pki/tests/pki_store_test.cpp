// Moving certificates between trusted/ and rejected/ by thumbprint, adding
// one from a file, and where a program's folder is.
#include "opcua/pki/pki_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "opcua/encoding/status.h"
#include "opcua/pki/tests/openssl_tool.h"

namespace kelm::opcua::pki {
namespace {

using testing::OpensslLab;

TEST(PkiFolder, UnderTheConfigFolderOfTheUser) {
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  EXPECT_EQ(pkiFolderOf("rs232opc").root, std::filesystem::path(config) / "kelm/pki/rs232opc");
  EXPECT_EQ(pkiFolderOf("rs232opc").ownKeyFile(),
            std::filesystem::path(config) / "kelm/pki/rs232opc/own/private/private_key.pem");
}

TEST(PkiFolder, ProgramNamesAreNeverPaths) {
  for (const char* plain : {"rs485opc", "mbopc", "rs232opc", "kelm-opc", "my_server.2"})
    EXPECT_TRUE(isPlainProgramName(plain)) << plain;
  for (const char* bad :
       {"", ".", "..", "../rs485opc", "a/b", "/etc", "-rf", ".hidden", "имя", "a b", "x\n"})
    EXPECT_FALSE(isPlainProgramName(bad)) << bad;
  EXPECT_FALSE(isPlainProgramName(std::string(65, 'a')));
  std::string error;
  EXPECT_FALSE(openProgramPki("../escape", "urn:kelm:x", error));
  EXPECT_NE(error.find("not a program name"), std::string::npos) << error;
  EXPECT_FALSE(
      std::filesystem::exists(pkiFolderOf("x").root.parent_path().parent_path() / "escape"));
}

TEST(PkiFolder, AFolderFromTheSettingsIsUsedAsGiven) {
  const std::filesystem::path elsewhere =
      std::filesystem::path(std::getenv("KELM_TEST_TMP")) / "plant pki" / "elsewhere";
  std::string error;
  auto store = openProgramPki(PkiFolder{elsewhere}, "elsewhere", "urn:kelm:elsewhere", error);
  ASSERT_TRUE(store) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(elsewhere / "own/certs/certificate.der"));
  EXPECT_TRUE(std::filesystem::is_regular_file(elsewhere / "own/private/private_key.pem"));
  EXPECT_FALSE(std::filesystem::exists(pkiFolderOf("elsewhere").root));
}

TEST(PkiStore, TrustAndRejectMoveByThumbprint) {
  OpensslLab lab("moves");
  const std::string der = lab.selfSigned("hmi", "urn:peer:hmi");
  PkiStore store(pkiFolderOf("moves"));
  ASSERT_EQ(store.check(der), status::BadCertificateUntrusted);
  const std::string thumbprint = store.list(Store::Rejected).at(0).certificate->thumbprint();

  std::string error;
  // Lower case with colons, as other tools print it.
  std::string printed;
  for (std::size_t i = 0; i < thumbprint.size(); i += 2)
    printed += (i ? ":" : "") + thumbprint.substr(i, 2);
  for (auto& c : printed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(store.trust(printed, error)) << error;
  EXPECT_TRUE(store.list(Store::Rejected).empty());
  ASSERT_EQ(store.list(Store::Trusted).size(), 1u);
  EXPECT_EQ(store.check(der), status::Good);

  ASSERT_TRUE(store.reject(thumbprint, error)) << error;
  EXPECT_TRUE(store.list(Store::Trusted).empty());
  EXPECT_EQ(store.check(der), status::BadCertificateUntrusted);
  EXPECT_EQ(store.list(Store::Rejected).size(), 1u);

  const struct {
    const char* what;
    bool (PkiStore::*move)(std::string_view, std::string&);
    std::string thumbprint;
    const char* message;
  } refusals[] = {
      {"not a thumbprint", &PkiStore::trust, "../../etc/passwd", "not a thumbprint"},
      {"not in rejected/", &PkiStore::trust, std::string(40, '0'), "no certificate with"},
      {"not in trusted/", &PkiStore::reject, thumbprint, "no certificate with"},
  };
  for (const auto& r : refusals) {
    error.clear();
    EXPECT_FALSE((store.*r.move)(r.thumbprint, error)) << r.what;
    EXPECT_NE(error.find(r.message), std::string::npos) << r.what << ": " << error;
  }
  EXPECT_EQ(store.list(Store::Rejected).size(), 1u);
}

TEST(PkiStore, TrustingACertificateFileClearsItsRejectedCopy) {
  OpensslLab lab("from-file");
  const std::string der = lab.selfSigned("scada", "urn:peer:scada");
  PkiStore store(pkiFolderOf("from-file"));
  ASSERT_EQ(store.check(der), status::BadCertificateUntrusted);
  std::string error;
  auto cert = Certificate::parse(lab.file("scada.pem"), error);
  ASSERT_TRUE(cert) << error;
  ASSERT_TRUE(store.trust(*cert, error)) << error;
  EXPECT_TRUE(store.list(Store::Rejected).empty());
  EXPECT_EQ(store.check(der), status::Good);
}

}  // namespace
}  // namespace kelm::opcua::pki
