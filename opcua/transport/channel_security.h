#pragma once
// What a server endpoint secures its channels with: its application
// instance certificate and private key, the check of a client's certificate
// (the PKI store's trust list), and the policy/mode pairs it offers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/crypto/policy.h"
#include "opcua/crypto/primitives.h"
#include "opcua/encoding/types.h"
#include "opcua/transport/chunk_security.h"

namespace kelm::opcua {

struct SecurityOffer {
  const crypto::SecurityPolicy* policy = nullptr;
  MessageSecurityMode mode = MessageSecurityMode::None;
};

struct ChannelSecurity {
  std::string certificate;  // DER
  crypto::KeyPtr privateKey;
  // Judges a client's certificate (DER): Good, or the status the channel
  // is refused with (BadCertificateUntrusted, BadCertificateTimeInvalid...).
  std::function<StatusCode(std::string_view der)> checkCertificate;
  // The pairs offered; None/None among them only when plain channels are
  // allowed.
  std::vector<SecurityOffer> offers;

  bool offered(const crypto::SecurityPolicy& policy, MessageSecurityMode mode) const {
    for (const auto& o : offers)
      if (o.policy == &policy && o.mode == mode) return true;
    return false;
  }
  bool offersPolicy(const crypto::SecurityPolicy& policy) const {
    for (const auto& o : offers)
      if (o.policy == &policy) return true;
    return false;
  }
};

// Every secured policy with Sign and SignAndEncrypt, plus None when
// `allowNone`: the offers of an endpoint whose settings restrict nothing.
std::vector<SecurityOffer> allSecurityOffers(bool allowNone);

}  // namespace kelm::opcua
