#pragma once
// The security policies the endpoint can offer and what each one fixes:
// algorithms, key and nonce lengths, block and signature sizes.
#include <cstddef>
#include <span>
#include <string_view>

namespace kelm::opcua::crypto {

enum class AsymmetricEncryption { None, RsaOaepSha1, RsaOaepSha256 };
enum class AsymmetricSignature { None, RsaPkcs1Sha256, RsaPssSha256 };

struct SecurityPolicy {
  std::string_view name;  // the part after '#', for settings and logs
  std::string_view uri;
  AsymmetricEncryption asymmetricEncryption = AsymmetricEncryption::None;
  AsymmetricSignature asymmetricSignature = AsymmetricSignature::None;
  // The algorithm URI carried with session signatures.
  std::string_view signatureAlgorithmUri;
  std::size_t symmetricSignatureSize = 0;  // HMAC-SHA256 output
  std::size_t signingKeyLength = 0;
  std::size_t encryptingKeyLength = 0;  // AES key: 16 or 32 bytes
  std::size_t blockSize = 0;            // AES block, also the IV length
  std::size_t nonceLength = 0;
  std::size_t minKeyBits = 0;  // accepted RSA key sizes
  std::size_t maxKeyBits = 0;

  bool isNone() const { return asymmetricEncryption == AsymmetricEncryption::None; }
};

inline constexpr std::string_view kPolicyUriPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// None first, then the secured policies from the strongest.
std::span<const SecurityPolicy> allPolicies();
// The policy with this URI, or nullptr when we do not know it.
const SecurityPolicy* findPolicy(std::string_view uri);
// The policy with this short name ("Basic256Sha256"), or nullptr.
const SecurityPolicy* findPolicyByName(std::string_view name);
const SecurityPolicy& policyNone();

// Whether a signature's algorithm URI names the policy's asymmetric
// signature: its own URI or, for RSA-PSS, the other name in use.
bool namesSignatureAlgorithm(const SecurityPolicy& policy, std::string_view uri);

// Bytes an RSA key of `keyBytes` encrypts per block with this OAEP padding
// (each block becomes `keyBytes` bytes).
std::size_t rsaPlainBlockSize(AsymmetricEncryption kind, std::size_t keyBytes);

}  // namespace kelm::opcua::crypto
