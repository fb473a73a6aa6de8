#pragma once
// The security of a test server: its certificate and key from files the
// test made (with the openssl tool), and the client certificates it trusts.
#include <memory>
#include <string>
#include <vector>

#include "opcua/transport/channel_security.h"

namespace kelm::opcua::testing {

struct TestSecurityFiles {
  std::string certificate;           // DER
  std::string privateKey;            // PEM
  std::vector<std::string> trusted;  // DER client certificates
  bool allowNone = true;
};

// Null, with `error` saying why, when a file does not load.
std::shared_ptr<ChannelSecurity> loadTestSecurity(const TestSecurityFiles& files,
                                                  std::string& error);

// The same from bytes already in memory.
std::shared_ptr<ChannelSecurity> makeTestSecurity(std::string certificateDer,
                                                  std::string_view privateKeyPem,
                                                  std::vector<std::string> trustedDer,
                                                  bool allowNone);

}  // namespace kelm::opcua::testing
