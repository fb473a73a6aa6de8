#pragma once
// The cryptographic operations the secured channel and the sessions need,
// done by OpenSSL: random nonces, the P_SHA key derivation, HMAC, AES-CBC
// without padding, RSA-OAEP encryption and RSA signatures. Bytes are held in
// std::string; every operation reports failure instead of throwing.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "opcua/crypto/policy.h"

namespace kelm::opcua::crypto {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// A private or public key as the parts of the endpoint pass it around.
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// `length` random bytes from OpenSSL's generator; false when it fails.
bool randomBytes(std::size_t length, std::string& out);

// P_SHA256 / P_SHA1 (HMAC-based expansion of `secret` over `seed`) to
// `length` bytes.
std::string pSha256(std::string_view secret, std::string_view seed, std::size_t length);
std::string pSha1(std::string_view secret, std::string_view seed, std::size_t length);

std::string hmacSha256(std::string_view key, std::string_view data);
std::string sha1(std::string_view data);

// AES-CBC with a 16- or 32-byte key and no padding: `in` must be a whole
// number of 16-byte blocks.
bool aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string& out);
bool aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string& out);

// RSA-OAEP with the policy's hash, block by block: `plain` must be a whole
// number of rsaPlainBlockSize() blocks, `cipher` of keyBytes() blocks.
// The output is appended.
bool rsaEncrypt(EVP_PKEY* publicKey, AsymmetricEncryption kind, std::string_view plain,
                std::string& out);
bool rsaDecrypt(EVP_PKEY* privateKey, AsymmetricEncryption kind, std::string_view cipher,
                std::string& out);

// RSA PKCS#1 v1.5 or PSS signatures over SHA-256; the signature is
// keyBytes() long.
bool rsaSign(EVP_PKEY* privateKey, AsymmetricSignature kind, std::string_view data,
             std::string& signature);
bool rsaVerify(EVP_PKEY* publicKey, AsymmetricSignature kind, std::string_view data,
               std::string_view signature);

// The size of the key's modulus in bytes (0 for no key).
std::size_t keyBytes(const EVP_PKEY* key);
// The public key in a DER X.509 certificate; null when it does not parse.
KeyPtr publicKeyOfCertificate(std::string_view der);
// A private key from PEM text (as the key files are stored); null on error.
KeyPtr privateKeyFromPem(std::string_view pem);

// Compares two byte strings in time independent of where they differ.
bool equalBytes(std::string_view a, std::string_view b);

}  // namespace kelm::opcua::crypto
