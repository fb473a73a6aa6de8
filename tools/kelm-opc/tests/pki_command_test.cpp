// kelm-opc pki: listing, trusting and rejecting a program's certificates and
// showing its own, as an administrator runs them, with certificates made by
// the openssl tool; and kelm-opc's own client certificate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "opcua/encoding/status.h"
#include "opcua/pki/pki_store.h"
#include "opcua/pki/tests/openssl_tool.h"
#include "tools/kelm-opc/client_certificate.h"
#include "tools/kelm-opc/command.h"

namespace kelm::opcua::cli {
namespace {

using pki::testing::OpensslLab;

// Exit code plus all the text the command wrote to its output and error streams during one run.
struct Result {
  int rc;
  std::string out;
  std::string err;
};

// Runs the command in-process, as if it were invoked with "kelm-opc" followed by args. Output and
// error go to anonymous temporary files that are read back afterwards, so a test sees only what
// this one invocation printed. args is a copy owned by this call, so the pointers pushed into argv
// stay valid until runKelmOpc returns.
Result kelmOpc(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("kelm-opc")};
  for (auto& a : args) argv.push_back(a.data());
  FILE* o = std::tmpfile();
  FILE* e = std::tmpfile();
  Result r{runKelmOpc(static_cast<int>(argv.size()), argv.data(), o, e), {}, {}};
  // Both files are drained the same way: rewind to the start, read 512-byte chunks until fread
  // returns 0, then close. Closing a tmpfile also deletes it.
  for (auto [file, text] : {std::pair{o, &r.out}, std::pair{e, &r.err}}) {
    std::rewind(file);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text->append(buf, n);
    std::fclose(file);
  }
  return r;
}

// True when part occurs anywhere in text; an empty part always matches.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A server's folder after its first start and one refused client.
class PkiCommand : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The openssl lab makes two self-signed client certificates,
  // scada and hmi, which every test shares. Their text is kept on the heap until TearDownTestSuite
  // frees it.
  static void SetUpTestSuite() {
    lab = new OpensslLab("pki-command");
    scada = new std::string(lab->selfSigned("scada", "urn:plant:scada"));
    hmi = new std::string(lab->selfSigned("hmi", "urn:plant:hmi"));
  }
  static void TearDownTestSuite() {
    delete scada;
    delete hmi;
    delete lab;
  }
  // Each test gets its own program name, srv- plus the test name, so each test has its own PKI
  // folder. The store opened here is separate from the command, so each check below sees only what
  // the command wrote to that folder.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    program = std::string("srv-") + info->name();
    store = std::make_unique<pki::PkiStore>(pki::pkiFolderOf(program));
    std::string error;
    // Gives the server its own certificate, as a first start would. If that fails, the ASSERT
    // aborts SetUp and prints error.
    ASSERT_TRUE(store->loadOrCreateOwn(pki::hostIdentity(program, "urn:kelm:" + program), error))
        << error;
    // A first contact from scada is refused, which files it as rejected. The tests then list,
    // trust and reject that rejected entry.
    ASSERT_EQ(store->check(*scada), status::BadCertificateUntrusted);
    // The thumbprint is how the trust and reject commands name scada.
    thumbprint = pki::Certificate::parse(*scada, error)->thumbprint();
  }

  // Suite-wide pointers, filled once in SetUpTestSuite and shared by every test in the fixture.
  static inline OpensslLab* lab = nullptr;
  static inline std::string* scada = nullptr;
  static inline std::string* hmi = nullptr;
  // Per-test state: the folder name, scada's thumbprint, and the fixture's own store on that
  // folder.
  std::string program;
  std::string thumbprint;
  std::unique_ptr<pki::PkiStore> store;
};

// Takes one certificate through the whole cycle. It is listed as rejected, trust makes check
// return Good, and reject makes check refuse it again.
TEST_F(PkiCommand, AnAdministratorTrustsARefusedClientAndRejectsItAgain) {
  Result listed = kelmOpc({"pki", "list", program});
  ASSERT_EQ(listed.rc, 0) << listed.err;
  // The expected text fixes the whole layout: section headers, a two-space indent, "(none)" for an
  // empty section, and two spaces between the fields of an entry.
  EXPECT_TRUE(contains(listed.out, "trusted:\n  (none)\nrejected:\n  " + thumbprint +
                                       "  until 2049-01-01 00:00:00 UTC  scada  urn:plant:scada\n"
                                       "issuers:\n  (none)\n"))
      << listed.out;

  Result trusted = kelmOpc({"pki", "trust", program, thumbprint});
  ASSERT_EQ(trusted.rc, 0) << trusted.err;
  // The fixture's separate store now returns Good, which shows that the command's change reached
  // the folder on disk.
  EXPECT_EQ(store->check(*scada), status::Good);
  listed = kelmOpc({"pki", "list", program});
  EXPECT_TRUE(contains(listed.out, "trusted:\n  " + thumbprint)) << listed.out;
  EXPECT_TRUE(contains(listed.out, "rejected:\n  (none)\n")) << listed.out;

  Result rejected = kelmOpc({"pki", "reject", program, thumbprint});
  ASSERT_EQ(rejected.rc, 0) << rejected.err;
  EXPECT_EQ(store->check(*scada), status::BadCertificateUntrusted);
}

// Trusts by file instead of by thumbprint. Both encodings of hmi are accepted, and each success
// names the certificate in its output.
TEST_F(PkiCommand, ACertificateFileIsTrustedAheadOfTheFirstConnection) {
  for (const char* file : {"hmi.pem", "hmi.der"}) {
    Result r = kelmOpc({"pki", "trust", program, (lab->dir() / file).string()});
    ASSERT_EQ(r.rc, 0) << file << ": " << r.err;
    EXPECT_TRUE(contains(r.out, "hmi")) << r.out;
  }
  EXPECT_EQ(store->check(*hmi), status::Good);
  EXPECT_EQ(store->list(pki::Store::Trusted).size(), 1u);  // the same certificate twice

  // A server that has not started yet can be prepared the same way.
  Result ahead = kelmOpc({"pki", "trust", "rs232opc", (lab->dir() / "hmi.der").string()});
  ASSERT_EQ(ahead.rc, 0) << ahead.err;
  // A fresh PkiStore opened on rs232opc's folder confirms that the trust was written there.
  EXPECT_EQ(pki::PkiStore(pki::pkiFolderOf("rs232opc")).check(*hmi), status::Good);
}

// Each field of pki show is matched as a whole labelled line, with values taken from the store's
// own certificate. The key line expects the RSA 2048-bit key that loadOrCreateOwn produced.
TEST_F(PkiCommand, ShowPrintsTheOwnCertificate) {
  Result shown = kelmOpc({"pki", "show", program});
  ASSERT_EQ(shown.rc, 0) << shown.err;
  const auto& own = store->ownCertificate();
  for (const std::string& line : {"Subject:         CN=" + own.commonName() + "\n",
                                  "Application URI: urn:kelm:" + program + "\n",
                                  "Thumbprint:      " + own.thumbprint() + "\n",
                                  "Valid until:     " + pki::formatUtc(own.notAfter()) + "\n",
                                  std::string("Key:             RSA 2048 bits\n")})
    EXPECT_TRUE(contains(shown.out, line)) << line << "\n" << shown.out;
}

// Table of bad invocations. Exit 2 is for usage errors and unacceptable program names; exit 3 is
// for well-formed requests that cannot be carried out. Each message must appear on standard error.
TEST_F(PkiCommand, MistakesAreRefusedWithAClearMessage) {
  // Forty characters are accepted as a thumbprint, unlike "12345" below, yet match no stored
  // certificate.
  const std::string stranger(40, 'A');
  const struct {
    std::vector<std::string> args;
    int rc;
    std::string message;
  } cases[] = {
      {{"pki"}, 2, "pki list PROGRAM"},
      {{"pki", "list"}, 2, "pki list PROGRAM"},
      {{"pki", "remove", program}, 2, "pki list PROGRAM"},
      {{"pki", "list", "../../.ssh"}, 2, "not a program name: ../../.ssh"},
      {{"pki", "trust", "/etc", thumbprint}, 2, "not a program name"},
      {{"pki", "list", "rs458opc"}, 3, "rs458opc has no PKI folder yet"},
      {{"pki", "trust", "no-such-server", lab->dir().string() + "/hmi.der"},
       3,
       "no-such-server has no PKI folder yet"},
      {{"pki", "trust", program, stranger}, 3, "no certificate with thumbprint " + stranger},
      {{"pki", "trust", program, "/nonexistent/peer.der"}, 3, "cannot open /nonexistent/peer.der"},
      {{"pki", "trust", program, (lab->dir() / "hmi.key").string()}, 3, "not an X.509 certificate"},
      {{"pki", "reject", program, thumbprint}, 3, "no certificate with thumbprint"},
      {{"pki", "reject", program, "12345"}, 3, "not a thumbprint"},
  };
  // The reject case shows that reject does not find a certificate that is already in the rejected
  // list.
  for (const auto& c : cases) {
    Result r = kelmOpc(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << c.message << "\n" << r.err;
  }
  // Nothing moved, and no folder appeared for the bad names.
  EXPECT_EQ(store->list(pki::Store::Rejected).size(), 1u);
  EXPECT_TRUE(store->list(pki::Store::Trusted).empty());
  EXPECT_FALSE(std::filesystem::exists(pki::pkiFolderOf("rs458opc").root));
  EXPECT_FALSE(std::filesystem::exists(pki::pkiFolderOf("no-such-server").root));
}

// Both the top-level --help and pki --help exit 0 and print the usage lines on standard output.
TEST(KelmOpcHelp, ListsThePkiCommands) {
  Result help = kelmOpc({"--help"});
  EXPECT_EQ(help.rc, 0);
  for (const char* line : {"pki list PROGRAM", "pki trust PROGRAM THUMBPRINT|FILE",
                           "pki reject PROGRAM THUMBPRINT", "pki show PROGRAM"})
    EXPECT_TRUE(contains(help.out, line)) << line;
  Result pkiHelp = kelmOpc({"pki", "--help"});
  EXPECT_EQ(pkiHelp.rc, 0);
  EXPECT_TRUE(contains(pkiHelp.out, "pki show PROGRAM")) << pkiHelp.out;
}

// openClientPki creates the client's certificate and key on first use and loads the same ones
// later. Because pki show kelm-opc prints that certificate, the client and the command use one
// folder.
TEST(ClientCertificate, MadeOnFirstUseInItsOwnFolderAndKept) {
  std::string error;
  auto first = openClientPki(error);
  ASSERT_TRUE(first) << error;
  const auto folder = pki::pkiFolderOf("kelm-opc");
  EXPECT_EQ(first->folder().root, folder.root);
  EXPECT_EQ(first->ownCertificate().applicationUri(), kClientApplicationUri);
  struct stat st {};
  ASSERT_EQ(::stat(folder.ownKeyFile().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permissions are compared: owner read
  // and write, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_NE(first->ownKey(), nullptr);

  auto second = openClientPki(error);
  ASSERT_TRUE(second) << error;
  // Equal DER bytes show that the second call loaded the first certificate rather than making a
  // new one.
  EXPECT_EQ(second->ownCertificate().der(), first->ownCertificate().der());
  Result shown = kelmOpc({"pki", "show", "kelm-opc"});
  EXPECT_EQ(shown.rc, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, first->ownCertificate().thumbprint())) << shown.out;
}

}  // namespace
}  // namespace kelm::opcua::cli
