/*
 * Wraps OpenSSL to provide the channel's primitives: random bytes, HMAC and the P_SHA expansion
 * built on it, unpadded AES-CBC, block-wise RSA-OAEP, SHA-256 RSA signatures, key loading and
 * constant-time comparison. Each OpenSSL context is held in a unique_ptr with a small deleter, so
 * every early return frees it. Failures come back as false, an empty string or a null KeyPtr. Each
 * RSA call builds a fresh context, so no OpenSSL state is shared between calls.
 */
#include "opcua/crypto/primitives.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <climits>

namespace kelm::opcua::crypto {

namespace {

// These deleters let unique_ptr free OpenSSL contexts on every return path.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL takes unsigned char pointers; these helpers reinterpret the string's bytes in place
// without copying.
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// Returns an empty string on failure, which pHash uses as its error signal. The INT_MAX check is
// needed because HMAC takes the key length as an int.
std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (key.size() > INT_MAX ||
      !HMAC(md, key.data(), static_cast<int>(key.size()), bytes(data), data.size(), out, &length))
    return {};
  return std::string(reinterpret_cast<char*>(out), length);
}

// Each round sets A(i) = HMAC(secret, A(i-1)) and appends HMAC(secret, A(i) + seed). With SHA-256,
// a 48-byte request runs two rounds (64 bytes) and is cut to 48. A length of 0 skips the loop and
// yields an empty string.
std::string pHash(const EVP_MD* md, std::string_view secret, std::string_view seed,
                  std::size_t length) {
  std::string out;
  std::string a(seed);  // A(0)
  while (out.size() < length) {
    a = hmac(md, secret, a);  // A(i)
    if (a.empty()) return {};
    std::string block = a;
    block.append(seed);
    out.append(hmac(md, secret, block));
  }
  out.resize(length);
  return out;
}

// Chooses the cipher from the key length alone. Any length other than 16 or 32 gives null, which
// makes aesCbc fail.
const EVP_CIPHER* aesCipher(std::size_t keyLength) {
  if (keyLength == 16) return EVP_aes_128_cbc();
  if (keyLength == 32) return EVP_aes_256_cbc();
  return nullptr;
}

bool aesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in,
            std::string& out) {
  const EVP_CIPHER* cipher = aesCipher(key.size());
  if (!cipher || iv.size() != 16 || in.size() % 16 != 0 || in.size() > INT_MAX) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
    return false;
  // Padding is off, so the output is exactly as long as the input; callers must supply whole
  // 16-byte blocks.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  out.resize(in.size());
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), bytes(out), &written, bytes(in), static_cast<int>(in.size())) !=
      1)
    return false;
  int final = 0;
  if (EVP_CipherFinal_ex(ctx.get(), bytes(out) + written, &final) != 1) return false;
  // With whole blocks and no padding, the final call writes nothing, so the two counts must add up
  // to the input length.
  return static_cast<std::size_t>(written + final) == in.size();
}

const EVP_MD* oaepDigest(AsymmetricEncryption kind) {
  return kind == AsymmetricEncryption::RsaOaepSha256 ? EVP_sha256() : EVP_sha1();
}

std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> oaepContext(EVP_PKEY* key, AsymmetricEncryption kind,
                                                       bool encrypt) {
  if (!key || kind == AsymmetricEncryption::None) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) return nullptr;
  int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  // The OAEP hash and MGF1 use the same digest: SHA-256 for RsaOaepSha256 and SHA-1 for the other
  // kind.
  if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), oaepDigest(kind)) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), oaepDigest(kind)) != 1)
    return nullptr;
  return ctx;
}

bool setSignaturePadding(EVP_PKEY_CTX* ctx, AsymmetricSignature kind) {
  // PKCS#1 v1.5 is OpenSSL's default RSA padding, so only PSS needs setup: a salt as long as the
  // digest (32 bytes) and MGF1 over SHA-256.
  if (kind != AsymmetricSignature::RsaPssSha256) return true;
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

}  // namespace

bool randomBytes(std::size_t length, std::string& out) {
  // out is sized even for a length of 0, and it is cleared if the generator fails.
  out.resize(length);
  if (length == 0) return true;
  if (length > INT_MAX || RAND_bytes(bytes(out), static_cast<int>(length)) != 1) {
    out.clear();
    return false;
  }
  return true;
}

std::string pSha256(std::string_view secret, std::string_view seed, std::size_t length) {
  return pHash(EVP_sha256(), secret, seed, length);
}

std::string pSha1(std::string_view secret, std::string_view seed, std::size_t length) {
  return pHash(EVP_sha1(), secret, seed, length);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  return hmac(EVP_sha256(), key, data);
}

std::string sha1(std::string_view data) {
  // SHA-1 output is always 20 bytes.
  std::string out(SHA_DIGEST_LENGTH, '\0');
  SHA1(bytes(data), data.size(), bytes(out));
  return out;
}

bool aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string& out) {
  return aesCbc(true, key, iv, in, out);
}

bool aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string& out) {
  return aesCbc(false, key, iv, in, out);
}

bool rsaEncrypt(EVP_PKEY* publicKey, AsymmetricEncryption kind, std::string_view plain,
                std::string& out) {
  auto ctx = oaepContext(publicKey, kind, true);
  const std::size_t keySize = keyBytes(publicKey);
  const std::size_t block = rsaPlainBlockSize(kind, keySize);
  if (!ctx || block == 0 || plain.size() % block != 0) return false;
  // Each block of `block` plaintext bytes becomes keySize ciphertext bytes, appended after what
  // out already holds. For example, 428 plain bytes with a 256-byte key and SHA-1 OAEP make two
  // blocks and 512 output bytes. Empty input appends nothing and succeeds.
  for (std::size_t at = 0; at < plain.size(); at += block) {
    std::size_t written = keySize;
    std::size_t start = out.size();
    out.resize(start + keySize);
    if (EVP_PKEY_encrypt(ctx.get(), bytes(out) + start, &written, bytes(plain) + at, block) != 1 ||
        written != keySize)
      return false;
  }
  return true;
}

bool rsaDecrypt(EVP_PKEY* privateKey, AsymmetricEncryption kind, std::string_view cipher,
                std::string& out) {
  auto ctx = oaepContext(privateKey, kind, false);
  const std::size_t keySize = keyBytes(privateKey);
  if (!ctx || keySize == 0 || cipher.size() % keySize != 0) return false;
  for (std::size_t at = 0; at < cipher.size(); at += keySize) {
    std::size_t written = keySize;
    std::size_t start = out.size();
    out.resize(start + keySize);
    if (EVP_PKEY_decrypt(ctx.get(), bytes(out) + start, &written, bytes(cipher) + at, keySize) !=
        1) {
      // On failure the partly grown tail is dropped, and blocks decrypted earlier stay in out.
      out.resize(start);
      return false;
    }
    // Each block decrypts to fewer than keySize bytes, so out is trimmed to what was actually
    // written.
    out.resize(start + written);
  }
  return true;
}

bool rsaSign(EVP_PKEY* privateKey, AsymmetricSignature kind, std::string_view data,
             std::string& signature) {
  if (!privateKey || kind == AsymmetricSignature::None) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // pctx belongs to the digest context and is released with it, so it is not freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, privateKey) != 1 ||
      !setSignaturePadding(pctx, kind))
    return false;
  std::size_t length = 0;
  // The first call, with a null buffer, only reports the maximum signature length; the second call
  // signs and may shorten that length.
  if (EVP_DigestSign(md.get(), nullptr, &length, bytes(data), data.size()) != 1) return false;
  signature.resize(length);
  if (EVP_DigestSign(md.get(), bytes(signature), &length, bytes(data), data.size()) != 1) {
    signature.clear();
    return false;
  }
  signature.resize(length);
  return true;
}

bool rsaVerify(EVP_PKEY* publicKey, AsymmetricSignature kind, std::string_view data,
               std::string_view signature) {
  if (!publicKey || kind == AsymmetricSignature::None) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, publicKey) != 1 ||
      !setSignaturePadding(pctx, kind))
    return false;
  // Only a result of 1 counts as valid; 0 (mismatch) and negative values (errors) both return
  // false.
  return EVP_DigestVerify(md.get(), bytes(signature), signature.size(), bytes(data), data.size()) ==
         1;
}

std::size_t keyBytes(const EVP_PKEY* key) {
  if (!key) return 0;
  // For RSA this is the modulus size in bytes, for example 256 for a 2048-bit key. Non-positive
  // results map to 0.
  int size = EVP_PKEY_get_size(key);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

KeyPtr publicKeyOfCertificate(std::string_view der) {
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const unsigned char* p = bytes(der);
  // d2i_X509 advances p past the parsed certificate; any bytes after it are not examined.
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return nullptr;
  // X509_get_pubkey returns its own reference, so the key stays valid after the certificate is
  // freed.
  KeyPtr key(X509_get_pubkey(cert));
  X509_free(cert);
  // A key that is not RSA is released by KeyPtr and reported as null.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

KeyPtr privateKeyFromPem(std::string_view pem) {
  if (pem.size() > INT_MAX) return nullptr;
  // The memory BIO reads the caller's buffer in place and is freed before returning, so pem only
  // needs to live for this call.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

bool equalBytes(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time; a length mismatch returns at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelm::opcua::crypto
