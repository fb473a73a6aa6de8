/*
 * Keeps the engineer-mode word and password digest in the program's settings and checks them
 * against the "System" key. password_digest hashes the salt followed by the password with SHA-256
 * into lowercase hex. read_engineer_settings falls back to the built-in defaults for missing or
 * malformed values. try_engineer_mode succeeds when the key's word matches and either the stored
 * or the typed password hashes to the settings' digest.
 */
#include "mbopc/app/engineer_mode.h"

#include <openssl/evp.h>

#include "mbopc/app/mbopc_profile.h"
#include "platform/registry/registry.h"

namespace kelm::mbopc {
namespace {

using registry::Access;
using registry::Hive;
using registry::RegKey;
using registry::Status;

constexpr const char* kWordValue = "EngineerModeWord";
constexpr const char* kDigestValue = "EngineerPasswordDigest";
constexpr const char* kDefaultWord = "tzrm-wyb-5839";
// The digest of the default password, so that the password itself is not
// in the program.
constexpr const char* kDefaultDigest =
    "0b50499bbcf7b926f53543f253c1a87ccb0c5a16d080e796c287e6a5dd9e1e6a";
constexpr std::string_view kSalt = "kelm-mbopc-engineer:";

// Compares without stopping at the first difference.
bool same_text(std::string_view a, std::string_view b) {
  // Differing lengths return at once; for equal lengths the loop always runs to the end, ORing
  // every byte difference into diff.
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |=
        static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

}  // namespace

std::string password_digest(std::string_view password) {
  const std::string input = std::string(kSalt) + std::string(password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // An empty result signals that hashing failed.
    return {};
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two hex digits, high nibble first: 0x0b gives "0b", so SHA-256's 32 bytes
    // give 64 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

engineer_settings read_engineer_settings() {
  engineer_settings s{kDefaultWord, kDefaultDigest};
  RegKey key;
  if (key.open(Hive::CurrentUser, kSettingsKey, Access::Read) != Status::Success) return s;
  if (auto word = key.readString(kWordValue); word && !word->empty()) s.word = *word;
  // Only a value of 64 characters is taken as a digest; anything else keeps the default.
  if (auto digest = key.readString(kDigestValue); digest && digest->size() == 64) {
    s.password_digest = *digest;
  }
  return s;
}

bool write_engineer_settings(std::string_view word, std::string_view password) {
  RegKey key;
  if (key.open(Hive::CurrentUser, kSettingsKey, Access::Full, registry::OpenMode::Create) !=
      Status::Success) {
    return false;
  }
  // The word is written first; if the digest write then fails, the new word stays stored and false
  // is returned.
  return key.writeString(kWordValue, word) == Status::Success &&
         key.writeString(kDigestValue, password_digest(password)) == Status::Success;
}

bool password_matches(const engineer_settings& settings, std::string_view password) {
  return same_text(password_digest(password), settings.password_digest);
}

bool try_engineer_mode(const engineer_settings& settings, const password_prompt& ask) {
  RegKey key;
  // A key that cannot be opened leaves engineer mode off without asking.
  if (key.open(Hive::CurrentUser, kEngineerKey, Access::Full) != Status::Success) return false;
  const auto word = key.readString("EngineerMode");
  if (!word || *word != settings.word) return false;
  const auto stored = key.readString("EngineerModePassword");
  if (!stored) return false;
  // The prompt is reached only when a stored password exists but does not match; without a stored
  // value the check fails at once.
  if (password_matches(settings, *stored)) return true;
  if (!ask) return false;
  const auto typed = ask();
  // A cancelled prompt (nullopt) counts as a failed check.
  return typed && password_matches(settings, *typed);
}

}  // namespace kelm::mbopc
