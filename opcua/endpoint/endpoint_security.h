#pragma once
// What an endpoint offers, from its security settings and the address it
// listens on: the policy and mode pairs GetEndpoints describes, anonymous
// access and its role, the PKI folder, and the lines the log must show at
// start (settings not understood; None offered on a network address).
// SecurityPolicy None is only offered on a loopback address unless
// "AllowNoneOffLoopback" says otherwise.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "opcframe/frame/endpoint_setting.h"
#include "opcua/crypto/policy.h"
#include "opcua/server/identity.h"
#include "opcua/transport/channel_security.h"

namespace kelm::opcua {

struct EndpointSecurity {
  std::vector<SecurityOffer> endpoints;  // in the order of the setting; empty: nothing to offer
  bool anonymousAllowed = true;
  users::Role anonymousRole = users::Role::Write;
  std::string pkiFolder;
  std::vector<std::string> logLines;
};

EndpointSecurity resolveEndpointSecurity(const opcframe::EndpointSecuritySetting& setting,
                                         const std::string& listenAddress,
                                         const std::string& programName);

// The server's UserAccess: anonymous access as resolved, the program's
// accounts, and the key that decrypts passwords (null: no user names).
UserAccess userAccessOf(const EndpointSecurity& security, const std::string& programName,
                        std::shared_ptr<EVP_PKEY> serverKey);

}  // namespace kelm::opcua
