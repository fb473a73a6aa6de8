#include "opcua/server/identity.h"

#include <openssl/crypto.h>

#include "opcua/crypto/policy.h"
#include "opcua/crypto/primitives.h"
#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"

namespace kelm::opcua {

namespace {

constexpr std::uint32_t kTokenAnonymous = 0;
constexpr std::uint32_t kTokenUserName = 1;

// What the encryptionAlgorithm of a UserNameIdentityToken names.
constexpr std::string_view kRsaOaepSha1Uri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr std::string_view kRsaOaepSha256Uri =
    "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";

// The policy that encrypts passwords on an endpoint of `endpointPolicyUri`.
const crypto::SecurityPolicy* passwordPolicy(const UserAccess& access,
                                             std::string_view endpointPolicyUri) {
  const crypto::SecurityPolicy* policy = crypto::findPolicy(endpointPolicyUri);
  if (policy == nullptr || policy->isNone()) policy = crypto::findPolicy(access.passwordPolicyUri);
  return policy == nullptr || policy->isNone() ? nullptr : policy;
}

std::string_view algorithmUri(crypto::AsymmetricEncryption kind) {
  return kind == crypto::AsymmetricEncryption::RsaOaepSha256 ? kRsaOaepSha256Uri : kRsaOaepSha1Uri;
}

constexpr const char* kRefused = " refused: unknown name or wrong password";
constexpr const char* kUnnamed = "a user name that cannot be an account";

// Wipes a decrypted secret when it goes out of scope.
struct Secret {
  std::string bytes;
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The password of the legacy secret layout: a little-endian length, the
// password, the server nonce (the length counts both).
bool unpackSecret(std::string_view plain, std::string_view serverNonce,
                  std::string_view& password) {
  if (plain.size() < 4 || serverNonce.empty()) return false;
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i)
    length = (length << 8) | static_cast<unsigned char>(plain[static_cast<std::size_t>(i)]);
  if (length > plain.size() - 4 || length < serverNonce.size()) return false;
  std::string_view data = plain.substr(4, length);
  if (!crypto::equalBytes(data.substr(length - serverNonce.size()), serverNonce)) return false;
  password = data.substr(0, length - serverNonce.size());
  return true;
}

IdentityCheck fail(StatusCode code) {
  IdentityCheck out;
  out.status = code;
  return out;
}

}  // namespace

void writeUserTokenPolicies(Writer& w, const UserAccess& access,
                            std::string_view endpointPolicyUri) {
  const crypto::SecurityPolicy* policy =
      access.userNamesOffered() ? passwordPolicy(access, endpointPolicyUri) : nullptr;
  w.arrayLength((access.anonymousAllowed ? 1u : 0u) + (policy != nullptr ? 1u : 0u));
  if (access.anonymousAllowed) {
    w.string(kAnonymousPolicyId);
    w.u32(kTokenAnonymous);
    w.nullString();  // issued token type
    w.nullString();  // issuer endpoint url
    w.nullString();  // security policy uri
  }
  if (policy != nullptr) {
    w.string(kUserNamePolicyId);
    w.u32(kTokenUserName);
    w.nullString();
    w.nullString();
    // Named even when it is the channel's own: a Sign-only channel would
    // otherwise carry the password readable.
    w.string(policy->uri);
  }
}

IdentityCheck checkIdentity(const UserAccess& access, const ExtensionObject& token,
                            std::string_view endpointPolicyUri, std::string_view serverNonce) {
  const bool anonymous =
      token.typeId.isNull() || token.typeId == NodeId::num(0, id::AnonymousIdentityToken);
  if (anonymous) {
    if (!access.anonymousAllowed) return fail(status::BadIdentityTokenInvalid);
    if (!token.typeId.isNull()) {
      Reader r(token.body);
      std::string policyId = r.string();
      if (!r.ok() || (!policyId.empty() && policyId != kAnonymousPolicyId))
        return fail(status::BadIdentityTokenInvalid);
    }
    IdentityCheck out;
    out.role = access.anonymousRole;
    return out;
  }
  if (token.typeId != NodeId::num(0, id::UserNameIdentityToken) || token.encoding != 1)
    return fail(status::BadIdentityTokenInvalid);
  const crypto::SecurityPolicy* policy =
      access.userNamesOffered() ? passwordPolicy(access, endpointPolicyUri) : nullptr;
  if (policy == nullptr) return fail(status::BadIdentityTokenInvalid);

  Reader r(token.body);
  std::string policyId = r.string();
  std::string userName = r.string();
  std::string cipher = r.string();
  std::string algorithm = r.string();
  if (!r.ok() || (!policyId.empty() && policyId != kUserNamePolicyId))
    return fail(status::BadIdentityTokenInvalid);
  // A clear password or one encrypted otherwise than offered is refused
  // before anything is decrypted.
  if (algorithm != algorithmUri(policy->asymmetricEncryption))
    return fail(status::BadIdentityTokenInvalid);
  Secret plain;
  if (!crypto::rsaDecrypt(access.serverKey.get(), policy->asymmetricEncryption, cipher,
                          plain.bytes))
    return fail(status::BadIdentityTokenInvalid);
  std::string_view password;
  if (!unpackSecret(plain.bytes, serverNonce, password))
    return fail(status::BadIdentityTokenInvalid);

  IdentityCheck out;
  std::optional<users::Role> role;
  std::string problem;
  if (users::validUserName(userName))
    role = users::authenticate(access.usersFile, userName, password, problem);
  if (!role) {
    if (access.report) {
      if (!problem.empty()) access.report(problem);
      // The name goes to the log only when it could be an account name:
      // clients sometimes put a password in the wrong field.
      access.report((users::validUserName(userName) ? "user " + userName : kUnnamed) + kRefused);
    }
    out.status = status::BadUserAccessDenied;
    return out;
  }
  out.role = *role;
  out.userName = std::move(userName);
  return out;
}

}  // namespace kelm::opcua
