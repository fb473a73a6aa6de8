/*
 * Handles "kelm-opc pki". runPkiCommand checks the argument count for each command and the program
 * name. For kelm-opc itself, openClientPki must first succeed. It then builds a PkiStore over
 * pkiFolderOf(program) and requires that folder to exist, except when trusting a certificate for a
 * known program. The list, show, trust and reject helpers work only through that store and print
 * one result line or section.
 */
#include "tools/kelm-opc/pki_command.h"

#include <filesystem>

#include "opcua/pki/pki_store.h"
#include "tools/kelm-opc/client_certificate.h"

namespace kelm::opcua::cli {

// Also printed by the main usage text.
const char* const kPkiUsage =
    "  pki list PROGRAM                 the certificates in PROGRAM's trusted/, rejected/\n"
    "                                   and issuers/ folders\n"
    "  pki trust PROGRAM THUMBPRINT|FILE\n"
    "                                   move a certificate from rejected/ to trusted/, or add\n"
    "                                   a certificate file (DER or PEM) to trusted/\n"
    "  pki reject PROGRAM THUMBPRINT    move a certificate from trusted/ to rejected/\n"
    "  pki show PROGRAM                 PROGRAM's own certificate\n"
    "PROGRAM: rs485opc, mbopc, rs232opc, kelm-opc (folders under $XDG_CONFIG_HOME/kelm/pki)\n";

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;

constexpr const char* kNotAProgram = "kelm-opc: not a program name: %s\n";
constexpr const char* kNoFolder = "kelm-opc: %s has no PKI folder yet (%s)\n";
constexpr const char* kFailed = "kelm-opc: %s\n";

// Their folders may be missing until their first start; an administrator can
// still trust a peer's certificate for them ahead of it.
constexpr const char* kKnownPrograms[] = {"rs485opc", "mbopc", "rs232opc", kClientProgram};

bool isKnownProgram(const std::string& program) {
  for (const char* known : kKnownPrograms)
    if (program == known) return true;
  return false;
}

// A stored file that did not parse is listed by its file name instead of its certificate fields.
void printEntry(std::FILE* out, const pki::StoredCertificate& stored) {
  if (!stored.certificate) {
    std::fprintf(out, "  %s: not a certificate\n", stored.file.filename().c_str());
    return;
  }
  const auto& c = *stored.certificate;
  std::fprintf(out, "  %s  until %s  %s  %s\n", c.thumbprint().c_str(),
               pki::formatUtc(c.notAfter()).c_str(), c.commonName().c_str(),
               c.applicationUri().c_str());
}

// Always prints the three sections in a fixed order, with "(none)" under an empty one, and returns
// 0.
int listCommand(pki::PkiStore& store, std::FILE* out) {
  const struct {
    const char* title;
    pki::Store store;
  } sections[] = {{"trusted", pki::Store::Trusted},
                  {"rejected", pki::Store::Rejected},
                  {"issuers", pki::Store::Issuers}};
  for (const auto& s : sections) {
    std::fprintf(out, "%s:\n", s.title);
    auto entries = store.list(s.store);
    if (entries.empty()) std::fputs("  (none)\n", out);
    for (const auto& e : entries) printEntry(out, e);
  }
  return kExitOk;
}

// The argument is a thumbprint only if it is not a regular file and normalizes to something
// non-empty. A file whose name looks like a thumbprint is read as a file. Otherwise the bytes are
// parsed as a certificate, and parse errors are prefixed with the path.
int trustCommand(pki::PkiStore& store, const std::string& what, std::FILE* out, std::FILE* err) {
  std::string error;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(what, ec) && !pki::normalizeThumbprint(what).empty()) {
    if (!store.trust(what, error)) {
      std::fprintf(err, kFailed, error.c_str());
      return kExitFailed;
    }
    std::fprintf(out, "trusted %s\n", pki::normalizeThumbprint(what).c_str());
    return kExitOk;
  }
  std::string bytes;
  if (!pki::readWholeFile(what, bytes, error)) {
    std::fprintf(err, kFailed, error.c_str());
    return kExitFailed;
  }
  auto certificate = pki::Certificate::parse(bytes, error);
  if (!certificate) {
    std::fprintf(err, "kelm-opc: %s: %s\n", what.c_str(), error.c_str());
    return kExitFailed;
  }
  if (!store.trust(*certificate, error)) {
    std::fprintf(err, kFailed, error.c_str());
    return kExitFailed;
  }
  std::fprintf(out, "trusted %s %s\n", certificate->thumbprint().c_str(),
               certificate->commonName().c_str());
  return kExitOk;
}

// Takes a thumbprint only; files are not accepted here.
int rejectCommand(pki::PkiStore& store, const std::string& thumbprint, std::FILE* out,
                  std::FILE* err) {
  std::string error;
  if (!store.reject(thumbprint, error)) {
    std::fprintf(err, kFailed, error.c_str());
    return kExitFailed;
  }
  std::fprintf(out, "rejected %s\n", pki::normalizeThumbprint(thumbprint).c_str());
  return kExitOk;
}

// loadOwn must succeed before ownCertificate is read. DNS names are joined with ", ", so {"a",
// "b"} prints as "a, b", and an empty list prints as nothing.
int showCommand(pki::PkiStore& store, std::FILE* out, std::FILE* err) {
  std::string error;
  if (!store.loadOwn(error)) {
    std::fprintf(err, kFailed, error.c_str());
    return kExitFailed;
  }
  const auto& c = store.ownCertificate();
  std::string dns;
  for (const auto& name : c.dnsNames()) dns += (dns.empty() ? "" : ", ") + name;
  std::fprintf(out,
               "Subject:         CN=%s\n"
               "Application URI: %s\n"
               "DNS names:       %s\n"
               "Thumbprint:      %s\n"
               "Valid from:      %s\n"
               "Valid until:     %s\n"
               "Key:             RSA %d bits\n"
               "Certificate:     %s\n",
               c.commonName().c_str(), c.applicationUri().c_str(), dns.c_str(),
               c.thumbprint().c_str(), pki::formatUtc(c.notBefore()).c_str(),
               pki::formatUtc(c.notAfter()).c_str(), c.keyBits(),
               store.folder().ownCertificateFile().c_str());
  return kExitOk;
}

}  // namespace

int runPkiCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--help") {
    std::fputs(kPkiUsage, out);
    return kExitOk;
  }
  // The counts include the command word: "trust mbopc AB12" is three arguments, "list mbopc" is
  // two. Any other command gets 0 and is a usage error.
  const std::size_t wanted = command == "trust" || command == "reject" ? 3
                             : command == "list" || command == "show"  ? 2
                                                                       : 0;
  if (wanted == 0 || args.size() != wanted) {
    std::fputs(kPkiUsage, err);
    return kExitUsage;
  }
  const std::string& program = args[1];
  // Rejected before any path is built from the name.
  if (!pki::isPlainProgramName(program)) {
    std::fprintf(err, kNotAProgram, program.c_str());
    return kExitUsage;
  }
  std::string error;
  // Only whether the client store opens matters here; the returned store is dropped, and a
  // separate store is built below.
  if (program == kClientProgram && !openClientPki(error)) {
    std::fprintf(err, kFailed, error.c_str());
    return kExitFailed;
  }
  pki::PkiStore store(pki::pkiFolderOf(program));
  std::error_code ec;
  const bool exists = std::filesystem::is_directory(store.folder().root, ec);
  // Only trust is allowed without an existing folder, and only for a listed program.
  if (!exists && !(command == "trust" && isKnownProgram(program))) {
    std::fprintf(err, kNoFolder, program.c_str(), store.folder().root.c_str());
    return kExitFailed;
  }
  if (command == "list") return listCommand(store, out);
  if (command == "show") return showCommand(store, out, err);
  if (command == "trust") return trustCommand(store, args[2], out, err);
  // Reject is the only command left after the checks above.
  return rejectCommand(store, args[2], out, err);
}

}  // namespace kelm::opcua::cli
