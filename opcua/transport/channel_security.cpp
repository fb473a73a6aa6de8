/*
 * Lists every policy/mode pair: each secured policy in allPolicies order gives SignAndEncrypt then
 * Sign, and the None pair appears only when allowNone is set.
 */
#include "opcua/transport/channel_security.h"

namespace kelm::opcua {

std::vector<SecurityOffer> allSecurityOffers(bool allowNone) {
  std::vector<SecurityOffer> offers;
  for (const auto& policy : crypto::allPolicies()) {
    if (policy.isNone()) {
      if (allowNone) offers.push_back({&policy, MessageSecurityMode::None});
      continue;
    }
    offers.push_back({&policy, MessageSecurityMode::SignAndEncrypt});
    offers.push_back({&policy, MessageSecurityMode::Sign});
  }
  return offers;
}

}  // namespace kelm::opcua
