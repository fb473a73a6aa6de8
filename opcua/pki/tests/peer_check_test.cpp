// The check of a peer's certificate against a PKI folder, with
// certificates made by the openssl tool: trusted by themselves, through a
// trusted authority, untrusted (and then kept in rejected/), expired,
// revoked, tampered with, and no certificate at all.
#include <gtest/gtest.h>

#include <fstream>

#include "opcua/encoding/status.h"
#include "opcua/pki/pki_store.h"
#include "opcua/pki/tests/openssl_tool.h"

namespace kelm::opcua::pki {
namespace {

using testing::kExpiredFrom;
using testing::kExpiredUntil;
using testing::OpensslLab;

void put(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::size_t filesIn(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

class PeerCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lab = new OpensslLab("peers");
    auto& c = *new Certs;
    certs = &c;
    c.trusted = lab->selfSigned("trusted", "urn:peer:trusted");
    c.stranger = lab->selfSigned("stranger", "urn:peer:stranger");
    c.expired = lab->selfSigned("expired", "urn:peer:expired", kExpiredFrom, kExpiredUntil);
    c.plantCa = lab->authority("PlantCA");
    c.byPlantCa = lab->issued("PlantCA", "scada", "urn:peer:scada");
    c.expiredByPlantCa =
        lab->issued("PlantCA", "old-hmi", "urn:peer:old-hmi", kExpiredFrom, kExpiredUntil);
    c.revokedByPlantCa = lab->issued("PlantCA", "stolen", "urn:peer:stolen");
    c.plantCrl = lab->revokeAndListRevoked("PlantCA", "stolen");
    c.otherCa = lab->authority("OtherCA");
    c.byOtherCa = lab->issued("OtherCA", "visitor", "urn:peer:visitor");
  }
  static void TearDownTestSuite() {
    delete certs;
    delete lab;
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    store = std::make_unique<PkiStore>(pkiFolderOf(std::string("peer-") + info->name()));
    std::string error;
    ASSERT_TRUE(store->folder().prepare(error)) << error;
    const auto& f = store->folder();
    put(f.trustedCerts(), "trusted.der", certs->trusted);
    put(f.trustedCerts(), "expired.der", certs->expired);
    put(f.trustedCerts(), "PlantCA.pem", lab->file("PlantCA.pem"));
    put(f.issuersCerts(), "PlantCA.der", certs->plantCa);
    put(f.issuersCerts(), "OtherCA.der", certs->otherCa);
    put(f.trustedCerts(), "notes.txt", "not a certificate");
  }

  struct Certs {
    std::string trusted, stranger, expired, plantCa, byPlantCa, expiredByPlantCa, revokedByPlantCa,
        plantCrl, otherCa, byOtherCa;
  };
  static inline OpensslLab* lab = nullptr;
  static inline Certs* certs = nullptr;
  std::unique_ptr<PkiStore> store;
};

TEST_F(PeerCheckTest, VerdictsForEachKindOfCertificate) {
  std::string tampered = certs->trusted;
  tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
  const struct {
    const char* what;
    std::string der;
    StatusCode expected;
    bool keptInRejected;
  } cases[] = {
      {"self-signed, in trusted/", certs->trusted, status::Good, false},
      {"issued by an authority in trusted/", certs->byPlantCa, status::Good, false},
      {"self-signed, unknown", certs->stranger, status::BadCertificateUntrusted, true},
      {"issued by an authority only in issuers/", certs->byOtherCa, status::BadCertificateUntrusted,
       true},
      {"in trusted/ but expired", certs->expired, status::BadCertificateTimeInvalid, false},
      {"issued by a trusted authority, expired", certs->expiredByPlantCa,
       status::BadCertificateTimeInvalid, false},
      {"a trusted certificate with a flipped signature bit", tampered,
       status::BadCertificateInvalid, false},
      {"garbage", "\x30\x82\x01\x00garbage", status::BadCertificateInvalid, false},
      {"empty", "", status::BadCertificateInvalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t rejectedBefore = filesIn(store->folder().rejectedCerts());
    EXPECT_EQ(status::name(store->check(c.der)), status::name(c.expected));
    EXPECT_EQ(filesIn(store->folder().rejectedCerts()),
              rejectedBefore + (c.keptInRejected ? 1 : 0));
  }
}

TEST_F(PeerCheckTest, ARevocationListInTrustedIsHonoured) {
  EXPECT_EQ(store->check(certs->revokedByPlantCa), status::Good);
  put(store->folder().trustedCrl(), "PlantCA.crl", certs->plantCrl);
  EXPECT_EQ(status::name(store->check(certs->revokedByPlantCa)),
            status::name(status::BadCertificateRevoked));
  // The other certificates of that authority stay good.
  EXPECT_EQ(store->check(certs->byPlantCa), status::Good);
  EXPECT_EQ(store->check(certs->trusted), status::Good);
}

TEST_F(PeerCheckTest, ARejectedCertificateIsAcceptedOnceMovedToTrusted) {
  auto check = store->peerCheck();
  ASSERT_EQ(check(certs->stranger), status::BadCertificateUntrusted);
  ASSERT_EQ(check(certs->stranger), status::BadCertificateUntrusted);  // one copy only
  auto rejected = store->list(Store::Rejected);
  ASSERT_EQ(rejected.size(), 1u);
  ASSERT_TRUE(rejected[0].certificate);
  EXPECT_EQ(rejected[0].certificate->der(), certs->stranger);
  // The file name comes from the certificate, in harmless characters.
  EXPECT_EQ(rejected[0].file.filename().string(),
            "stranger_" + rejected[0].certificate->thumbprint() + ".der");

  std::filesystem::rename(rejected[0].file,
                          store->folder().trustedCerts() / rejected[0].file.filename());
  EXPECT_EQ(check(certs->stranger), status::Good);
}

TEST_F(PeerCheckTest, AFullRejectedFolderTakesNoMoreCopies) {
  for (int i = 0; i < 1000; ++i)
    put(store->folder().rejectedCerts(), "earlier-" + std::to_string(i) + ".der", "x");
  EXPECT_EQ(store->check(certs->stranger), status::BadCertificateUntrusted);
  EXPECT_EQ(filesIn(store->folder().rejectedCerts()), 1000u);
}

TEST_F(PeerCheckTest, TheApplicationUriIsCheckedWhenGiven) {
  EXPECT_EQ(store->check(certs->trusted, "urn:peer:trusted"), status::Good);
  EXPECT_EQ(status::name(store->check(certs->trusted, "urn:peer:someone-else")),
            status::name(status::BadCertificateUriInvalid));
  // An untrusted certificate stays untrusted whatever its URI.
  EXPECT_EQ(store->check(certs->stranger, "urn:peer:stranger"), status::BadCertificateUntrusted);
}

TEST_F(PeerCheckTest, ACommonNameFromThePeerNeverBecomesAPath) {
  OpensslLab evil("evil");
  // A subject of "../../x" with a slash can only be written with an escape.
  evil.run(
      "req -new -x509 -newkey rsa:2048 -nodes -keyout e.key -out e.pem -days 30 "
      "-subj '/CN=..\\/..\\/..\\/escape' -addext subjectAltName=URI:urn:evil");
  evil.run("x509 -in e.pem -outform DER -out e.der");
  ASSERT_EQ(store->check(evil.file("e.der")), status::BadCertificateUntrusted);
  auto rejected = store->list(Store::Rejected);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].file.parent_path(), store->folder().rejectedCerts());
  EXPECT_EQ(rejected[0].file.filename().string().find('/'), std::string::npos);
  EXPECT_EQ(rejected[0].certificate->commonName(), "../../../escape");
}

}  // namespace
}  // namespace kelm::opcua::pki
