/*
 * Turns an endpoint's security setting and listen address into the policy and mode pairs to offer,
 * the anonymous access rules, a PKI folder and warning lines for the log. resolveEndpointSecurity
 * walks the configured policy names in order, skipping unknown and repeated ones and holding back
 * None off loopback unless allowed. userAccessOf then builds the server's UserAccess from that
 * result, the program's users file and the server key.
 */
#include "opcua/endpoint/endpoint_security.h"

#include <algorithm>
#include <cstdlib>

#include "opcua/pki/pki_folder.h"

namespace kelm::opcua {

namespace {

constexpr const char* kUnknownPolicy =
    "\"SecurityPolicies\": \"%\" is not a known policy, left out";
constexpr const char* kNoneWithheld =
    "SecurityPolicy None is not offered on %: not a loopback address (see "
    "\"AllowNoneOffLoopback\")";
constexpr const char* kNoneExposed =
    "WARNING: SecurityPolicy None is offered on %, a network address: anyone who reaches it "
    "connects without signing or encryption (\"AllowNoneOffLoopback\" is 1)";
constexpr const char* kNothingOffered =
    "no endpoint is offered on %: \"SecurityPolicies\" and \"SecurityModes\" leave nothing";

// Only the first '%' is replaced; each message above has exactly one.
std::string fill(const char* text, const std::string& value) {
  std::string out = text;
  out.replace(out.find('%'), 1, value);
  return out;
}

}  // namespace

EndpointSecurity resolveEndpointSecurity(const opcframe::EndpointSecuritySetting& setting,
                                         const std::string& listenAddress,
                                         const std::string& programName) {
  EndpointSecurity out;
  // Problems found while reading the setting come first, ahead of the lines added here.
  out.logLines = setting.problems;
  const bool loopback = opcframe::isLoopbackAddress(listenAddress);
  std::vector<const crypto::SecurityPolicy*> seen;
  for (const auto& name : setting.policies) {
    const crypto::SecurityPolicy* policy = crypto::findPolicyByName(name);
    if (policy == nullptr) {
      out.logLines.push_back(fill(kUnknownPolicy, name));
      continue;
    }
    // Repeats are recognized by the policy pointer, so a policy already handled adds no second set
    // of offers.
    if (std::find(seen.begin(), seen.end(), policy) != seen.end()) continue;
    seen.push_back(policy);
    if (policy->isNone()) {
      if (!loopback && !setting.allowNoneOffLoopback) {
        out.logLines.push_back(fill(kNoneWithheld, listenAddress));
        continue;
      }
      if (!loopback) out.logLines.push_back(fill(kNoneExposed, listenAddress));
      out.endpoints.push_back({policy, MessageSecurityMode::None});
      continue;
    }
    // Every other policy adds SignAndEncrypt before Sign, each only when that mode is enabled;
    // with both off the policy adds nothing.
    if (setting.signAndEncryptOffered)
      out.endpoints.push_back({policy, MessageSecurityMode::SignAndEncrypt});
    if (setting.signOffered) out.endpoints.push_back({policy, MessageSecurityMode::Sign});
  }
  if (out.endpoints.empty()) out.logLines.push_back(fill(kNothingOffered, listenAddress));
  // Without an explicit anonymous setting, anonymous access follows the address: allowed on
  // loopback, refused elsewhere.
  out.anonymousAllowed = setting.anonymous.value_or(loopback);
  out.anonymousRole = setting.anonymousMayWrite ? users::Role::Write : users::Role::Read;
  // An empty folder setting falls back to the root of the program's default PKI folder.
  out.pkiFolder =
      setting.pkiFolder.empty() ? pki::pkiFolderOf(programName).root.string() : setting.pkiFolder;
  return out;
}

UserAccess userAccessOf(const EndpointSecurity& security, const std::string& programName,
                        std::shared_ptr<EVP_PKEY> serverKey) {
  UserAccess access;
  access.anonymousAllowed = security.anonymousAllowed;
  access.anonymousRole = security.anonymousRole;
  access.usersFile = users::usersFileOf(programName);
  access.serverKey = std::move(serverKey);
  return access;
}

}  // namespace kelm::opcua
