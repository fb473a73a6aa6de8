#pragma once
// Security of single chunks under a secured policy: the symmetric keys a
// token derives from the two nonces, signing (HMAC) and encryption (AES-CBC)
// of MSG/CLO chunks with their padding, and the asymmetric OPN chunk
// (security header with the sender's certificate, RSA signature, RSA-OAEP
// encryption). Pure functions over bytes; either side of a channel can use
// them by passing its own and its peer's keys.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "opcua/crypto/policy.h"
#include "opcua/encoding/types.h"

namespace kelm::opcua {

enum class MessageSecurityMode : std::uint32_t {
  Invalid = 0,
  None = 1,
  Sign = 2,
  SignAndEncrypt = 3
};

// The keys one side secures its chunks with.
struct SymmetricKeys {
  std::string signingKey;
  std::string encryptingKey;
  std::string iv;
};

// The key sets of one security token: what the client secures its chunks
// with, and what the server secures its chunks with.
struct TokenKeys {
  SymmetricKeys client;
  SymmetricKeys server;
};

// Derives both key sets from the nonces exchanged in OpenSecureChannel.
bool deriveTokenKeys(const crypto::SecurityPolicy& policy, std::string_view clientNonce,
                     std::string_view serverNonce, TokenKeys& out);

// How a symmetric chunk is secured: by whom (`keys` are the sender's).
struct SymmetricSecurity {
  const crypto::SecurityPolicy* policy = nullptr;
  MessageSecurityMode mode = MessageSecurityMode::None;
  const SymmetricKeys* keys = nullptr;

  bool secured() const { return mode == MessageSecurityMode::Sign || encrypted(); }
  bool encrypted() const { return mode == MessageSecurityMode::SignAndEncrypt; }
};

// Bytes of message body one symmetric chunk of `sendBufferSize` carries.
std::size_t symmetricChunkRoom(const SymmetricSecurity& security, std::uint32_t sendBufferSize);

// Appends `body` as symmetric chunks ("MSG" or "CLO") secured as `security`
// says; `sequence` is the last sequence number used and advances per chunk.
// False when the cryptography fails.
bool appendSecuredChunks(std::string& out, std::string_view type, std::uint32_t channelId,
                         std::uint32_t tokenId, std::uint32_t& sequence, std::uint32_t requestId,
                         std::string_view body, std::uint32_t sendBufferSize,
                         const SymmetricSecurity& security);

// Checks a received symmetric chunk (the whole frame) secured with the
// sender's `security`: decrypts it, checks its signature and padding.
// `clear` receives the chunk in the clear and `sequenced` views its sequence
// header and body within `clear`. BadSecurityChecksFailed when anything is
// wrong.
StatusCode openSymmetricChunk(std::string_view frame, const SymmetricSecurity& security,
                              std::string& clear, std::string_view& sequenced);

// The security header of an asymmetric (OPN) chunk.
struct AsymmetricHeader {
  std::uint32_t channelId = 0;
  std::string policyUri;
  std::string senderCertificate;
  std::string receiverThumbprint;
  std::size_t end = 0;  // offset in the frame where the sequence header starts
};

// Reads the secure channel id and security header of an OPN frame.
bool parseAsymmetricHeader(std::string_view frame, AsymmetricHeader& out);

// Checks a received OPN chunk under a secured policy: decrypts with our
// private key, verifies the signature with the sender's public key, checks
// and strips the padding. `clear` receives the chunk in the clear and
// `sequenced` views its sequence header and body.
StatusCode openAsymmetricChunk(std::string_view frame, const AsymmetricHeader& header,
                               const crypto::SecurityPolicy& policy, EVP_PKEY* ownKey,
                               EVP_PKEY* senderKey, std::string& clear,
                               std::string_view& sequenced);

// Appends an OPN chunk secured under `policy`: signed with our key and
// encrypted with the receiver's public key.
struct AsymmetricSender {
  const crypto::SecurityPolicy* policy = nullptr;
  std::string_view ownCertificate;
  EVP_PKEY* ownKey = nullptr;
  std::string_view receiverCertificate;
  EVP_PKEY* receiverKey = nullptr;
};
bool appendAsymmetricChunk(std::string& out, const AsymmetricSender& sender,
                           std::uint32_t channelId, std::uint32_t& sequence,
                           std::uint32_t requestId, std::string_view body);

}  // namespace kelm::opcua
