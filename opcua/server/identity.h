#pragma once
// Who a session acts for: the identity token of ActivateSession checked
// against what the endpoint allows (anonymous access, the user accounts of
// the program), the role the session gets, and the user token policies the
// endpoint descriptions offer.
//
// A user name's password always travels encrypted with the server's key:
// the policies are only offered when the endpoint has one, and a token with
// a clear password is refused.
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "opcua/encoding/binary.h"
#include "opcua/users/user_store.h"

namespace kelm::opcua {

struct UserAccess {
  bool anonymousAllowed = true;
  users::Role anonymousRole = users::Role::Write;
  // The accounts file (users::usersFileOf(program)); empty: no user names.
  std::string usersFile;
  // The server's private key, which decrypts the passwords; null: no user
  // names.
  std::shared_ptr<EVP_PKEY> serverKey;
  // The policy that encrypts passwords on an endpoint whose channel has
  // none.
  std::string passwordPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
  // Told of refused user names and of an accounts file that cannot be
  // used (never of a password).
  std::function<void(const std::string&)> report;

  bool userNamesOffered() const { return !usersFile.empty() && serverKey != nullptr; }
};

inline constexpr std::string_view kAnonymousPolicyId = "anonymous";
inline constexpr std::string_view kUserNamePolicyId = "username";

// The UserTokenPolicy array of an endpoint whose channel uses
// `endpointPolicyUri` (with its length).
void writeUserTokenPolicies(Writer& w, const UserAccess& access,
                            std::string_view endpointPolicyUri);

struct IdentityCheck {
  StatusCode status = 0;
  users::Role role = users::Role::Read;
  std::string userName;  // empty for anonymous
};

// Checks ActivateSession's identity token. `serverNonce` is the last nonce
// the server gave this session, which an encrypted secret must end with.
// BadIdentityTokenInvalid for a token type or form the endpoint does not
// take, BadUserAccessDenied for a wrong user name or password.
IdentityCheck checkIdentity(const UserAccess& access, const ExtensionObject& token,
                            std::string_view endpointPolicyUri, std::string_view serverNonce);

}  // namespace kelm::opcua
