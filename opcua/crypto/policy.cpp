/*
 * Holds the fixed table of security policies and the lookups over it: by full URI, by short name,
 * or the None entry. Callers get pointers into a static table, so those pointers stay valid for
 * the life of the program. It also checks a session signature's algorithm URI against a policy and
 * sizes RSA-OAEP plaintext blocks.
 */
#include "opcua/crypto/policy.h"

#include <array>

namespace kelm::opcua::crypto {

namespace {

constexpr std::string_view kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr std::string_view kRsaPssSha256 = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
// The name some clients give RSA-PSS with SHA-256 in their session
// signatures instead.
constexpr std::string_view kRsaPssSha256Xmldsig =
    "http://www.w3.org/2001/04/xmldsig-more#rsa-pss-sha256";

// Each entry's fields follow SecurityPolicy's order: signature size, signing key, encrypting key,
// block, nonce, then minimum and maximum RSA key bits. None must stay at index 0 because
// policyNone() reads it by position.
constexpr std::array<SecurityPolicy, 4> kPolicies = {{
    {"None", "http://opcfoundation.org/UA/SecurityPolicy#None", AsymmetricEncryption::None,
     AsymmetricSignature::None, "", 0, 0, 0, 0, 0, 0, 0},
    {"Aes256_Sha256_RsaPss", "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
     AsymmetricEncryption::RsaOaepSha256, AsymmetricSignature::RsaPssSha256, kRsaPssSha256, 32, 32,
     32, 16, 32, 2048, 4096},
    {"Basic256Sha256", "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
     AsymmetricEncryption::RsaOaepSha1, AsymmetricSignature::RsaPkcs1Sha256, kRsaSha256, 32, 32, 32,
     16, 32, 2048, 4096},
    {"Aes128_Sha256_RsaOaep", "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
     AsymmetricEncryption::RsaOaepSha1, AsymmetricSignature::RsaPkcs1Sha256, kRsaSha256, 32, 32, 16,
     16, 32, 2048, 4096},
}};

}  // namespace

std::span<const SecurityPolicy> allPolicies() {
  return kPolicies;
}

// Linear search with exact, case-sensitive comparison; an unknown URI gives nullptr.
const SecurityPolicy* findPolicy(std::string_view uri) {
  for (const auto& p : kPolicies)
    if (p.uri == uri) return &p;
  return nullptr;
}

const SecurityPolicy* findPolicyByName(std::string_view name) {
  for (const auto& p : kPolicies)
    if (p.name == name) return &p;
  return nullptr;
}

const SecurityPolicy& policyNone() {
  return kPolicies[0];
}

// The xmldsig alias is accepted only for policies whose signature is RSA-PSS; every other policy
// needs an exact match.
bool namesSignatureAlgorithm(const SecurityPolicy& policy, std::string_view uri) {
  if (uri == policy.signatureAlgorithmUri) return true;
  return policy.asymmetricSignature == AsymmetricSignature::RsaPssSha256 &&
         uri == kRsaPssSha256Xmldsig;
}

// Example: a 2048-bit key is 256 bytes, so SHA-256 OAEP leaves 190 plaintext bytes per block and
// SHA-1 leaves 214. A key no longer than the overhead gives 0, which rsaEncrypt treats as failure.
std::size_t rsaPlainBlockSize(AsymmetricEncryption kind, std::size_t keyBytes) {
  // OAEP takes 2 * hash length + 2 bytes of every block.
  std::size_t overhead = kind == AsymmetricEncryption::RsaOaepSha256 ? 66 : 42;
  return keyBytes > overhead ? keyBytes - overhead : 0;
}

}  // namespace kelm::opcua::crypto
