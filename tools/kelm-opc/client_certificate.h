#pragma once
// kelm-opc's own application instance certificate, kept in its own PKI
// folder (.../kelm/pki/kelm-opc/) and made on first use. The store it gives
// also checks the servers' certificates against that folder's trusted/.
#include <memory>
#include <string>

#include "opcua/pki/pki_store.h"

namespace kelm::opcua::cli {

inline constexpr const char* kClientProgram = "kelm-opc";
// The application URI kelm-opc sends in CreateSession.
inline constexpr const char* kClientApplicationUri = "urn:kelm:kelm-opc";

// The loaded store, or null with the reason in `error` (a damaged pair is
// reported, never replaced).
std::unique_ptr<pki::PkiStore> openClientPki(std::string& error);

}  // namespace kelm::opcua::cli
