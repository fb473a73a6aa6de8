/*
 * Produces and checks PBKDF2-HMAC-SHA256 password hashes kept as four '$'-separated fields.
 * hashPassword draws a fresh salt, derives a 32-byte key and writes the scheme, iteration count,
 * hex salt and hex key. verifyPassword parses the stored text and recomputes the key with that
 * stored salt and count, so every hash is checked with its own work factor. Derived keys are wiped
 * with OPENSSL_cleanse once used.
 */
#include "opcua/users/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include "opcua/crypto/primitives.h"
#include "opcua/encoding/types.h"

namespace kelm::opcua::users {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;

bool derive(std::string_view password, const std::string& salt, unsigned iterations,
            std::string& key) {
  key.assign(kKeySize, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(key.size()),
                           reinterpret_cast<unsigned char*>(key.data())) == 1;
}

struct ParsedHash {
  unsigned iterations = 0;
  std::string salt;
  std::string key;
};

// The split keeps empty fields, so "pbkdf2-sha256$1000$S$K$" yields five parts and fails the count
// check below.
bool parse(std::string_view stored, ParsedHash& out) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = stored.find('$', start);
    parts.push_back(stored.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  // from_chars into an unsigned value refuses a leading '-' and an out-of-range number. The end
  // comparison refuses trailing characters such as "1000x".
  auto [end, ec] =
      std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), out.iterations);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size()) return false;
  // The bounds stop a stored hash from demanding either an endless check or a trivially cheap one.
  if (out.iterations < kMinIterations || out.iterations > kMaxIterations) return false;
  // The decoded sizes pin the salt to 32 hex characters and the key to 64.
  return fromHex(parts[2], out.salt) && out.salt.size() == kSaltSize &&
         fromHex(parts[3], out.key) && out.key.size() == kKeySize;
}

}  // namespace

std::string hashPassword(std::string_view password, unsigned iterations) {
  // An out-of-range count returns the same empty string as a failed random source.
  if (iterations < kMinIterations || iterations > kMaxIterations) return {};
  std::string salt;
  if (!crypto::randomBytes(kSaltSize, salt)) return {};
  std::string key;
  if (!derive(password, salt, iterations, key)) return {};
  std::string text = std::string(kScheme) + "$" + std::to_string(iterations) + "$" + toHex(salt) +
                     "$" + toHex(key);
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

bool wellFormedHash(std::string_view stored) {
  ParsedHash parsed;
  return parse(stored, parsed);
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  ParsedHash parsed;
  if (!parse(stored, parsed)) return false;
  std::string key;
  if (!derive(password, parsed.salt, parsed.iterations, key)) return false;
  // The derived key is cleansed whatever the comparison gives.
  bool same = crypto::equalBytes(key, parsed.key);
  OPENSSL_cleanse(key.data(), key.size());
  return same;
}

void spendVerificationWork(std::string_view password) {
  std::string key;
  // The same derivation runs at kDefaultIterations and its result is discarded. A stored hash with
  // a different count still takes a different time to check.
  derive(password, std::string(kSaltSize, '\0'), kDefaultIterations, key);
  OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace kelm::opcua::users
