/*
 * Opens kelm-opc's own PKI store under its program name and application URI.
 */
#include "tools/kelm-opc/client_certificate.h"

namespace kelm::opcua::cli {

std::unique_ptr<pki::PkiStore> openClientPki(std::string& error) {
  return pki::openProgramPki(kClientProgram, kClientApplicationUri, error);
}

}  // namespace kelm::opcua::cli
