// The endpoint's security settings: defaults by listening address, values
// that are not understood ignored with a log line, and None withheld from
// network addresses unless the switch allows it (then said at every start).
#include <gtest/gtest.h>

#include "opcua/endpoint/endpoint_security.h"
#include "platform/registry/registry.h"

namespace kelm::opcua {
namespace {

// Test root under the current user's hive. readWith deletes and recreates it on every call, so
// each case starts with only its own values.
constexpr const char* kRoot = "Software\\Kelm\\securitytest";

// One registry value to write before reading. A number is written as a DWORD and a string as a
// string value, so a case can also supply a value of the wrong type.
struct Value {
  const char* name;
  std::variant<std::uint32_t, std::string> data;
};

// Reads the security setting from a key that holds exactly the given values. EXPECT_EQ is used
// rather than ASSERT_EQ because gtest's fatal assertions need a void function; a failed open is
// recorded and reading goes on.
opcframe::EndpointSecuritySetting readWith(const std::vector<Value>& values) {
  registry::RegKey kelm;
  if (kelm.open(registry::Hive::CurrentUser, "Software\\Kelm", registry::Access::Full) ==
      registry::Status::Success)
    kelm.deleteTree("securitytest");
  registry::RegKey key;
  EXPECT_EQ(key.open(registry::Hive::CurrentUser, std::string(kRoot) + "\\OpcUa",
                     registry::Access::Full, registry::OpenMode::Create),
            registry::Status::Success);
  for (const auto& v : values) {
    if (const auto* dword = std::get_if<std::uint32_t>(&v.data))
      key.writeDword(v.name, *dword);
    else
      key.writeString(v.name, std::get<std::string>(v.data));
  }
  // The profile carries only the settings key; the values written above sit under its OpcUa
  // subkey.
  opcframe::ServerProfile profile;
  profile.settingsKey = kRoot;
  return opcframe::readEndpointSecuritySetting(profile);
}

// "Basic256Sha256/SignAndEncrypt", "None/None", ...
std::vector<std::string> offered(const EndpointSecurity& s) {
  std::vector<std::string> out;
  // Any mode that is neither None nor Sign is printed as SignAndEncrypt.
  for (const auto& e : s.endpoints)
    out.push_back(std::string(e.policy->name) + "/" +
                  (e.mode == MessageSecurityMode::None   ? "None"
                   : e.mode == MessageSecurityMode::Sign ? "Sign"
                                                         : "SignAndEncrypt"));
  return out;
}

TEST(EndpointSecurity, SettingsAndAddressDecideWhatIsOffered) {
  using Values = std::vector<Value>;
  using Names = std::vector<std::string>;
  // Default order expected: each of three policies with SignAndEncrypt before Sign. None/None,
  // when offered, comes last.
  const Names allSecured = {"Basic256Sha256/SignAndEncrypt",        "Basic256Sha256/Sign",
                            "Aes128_Sha256_RsaOaep/SignAndEncrypt", "Aes128_Sha256_RsaOaep/Sign",
                            "Aes256_Sha256_RsaPss/SignAndEncrypt",  "Aes256_Sha256_RsaPss/Sign"};
  Names withNone = allSecured;
  withNone.push_back("None/None");
  // log must equal logLines exactly and in order; an empty list means no line at all.
  struct Case {
    const char* what;
    Values values;
    std::string address;
    Names endpoints;
    bool anonymous;
    users::Role anonymousRole;
    std::vector<std::string> log;
  };
  const std::string noneWithheld =
      "SecurityPolicy None is not offered on 192.168.1.5: not a loopback address (see "
      "\"AllowNoneOffLoopback\")";
  // On loopback the defaults offer None and allow anonymous. On a network address None is withheld
  // with a log line, and anonymous is off unless set. The policy list is trimmed, with empty items
  // and repeats dropped and its order kept. A setting not understood is dropped with a line, but
  // the string "AllowNoneOffLoopback" is dropped without one; the log order is modes, anonymous,
  // role, PkiFolder, then policies.
  const Case cases[] = {
      {"defaults on loopback", {}, "127.0.0.1", withNone, true, users::Role::Write, {}},
      {"defaults on a network address",
       {},
       "192.168.1.5",
       allSecured,
       false,
       users::Role::Write,
       {noneWithheld}},
      {"None allowed off loopback",
       {{"AllowNoneOffLoopback", 1u}, {"SecurityPolicies", std::string("None")}},
       "0.0.0.0",
       {"None/None"},
       false,
       users::Role::Write,
       {"WARNING: SecurityPolicy None is offered on 0.0.0.0, a network address: anyone who "
        "reaches it connects without signing or encryption (\"AllowNoneOffLoopback\" is 1)"}},
      {"chosen policies and modes, anonymous read-only",
       {{"SecurityPolicies",
         std::string(" Aes256_Sha256_RsaPss , Basic256Sha256,,Aes256_Sha256_RsaPss")},
        {"SecurityModes", std::string("SignAndEncrypt")},
        {"Anonymous", 1u},
        {"AnonymousRole", std::string("read")}},
       "10.0.0.1",
       {"Aes256_Sha256_RsaPss/SignAndEncrypt", "Basic256Sha256/SignAndEncrypt"},
       true,
       users::Role::Read,
       {}},
      {"anonymous switched off on loopback",
       {{"Anonymous", 0u}, {"SecurityPolicies", std::string("None")}},
       "localhost",
       {"None/None"},
       false,
       users::Role::Write,
       {}},
      {"values not understood",
       {{"SecurityPolicies", std::string("Basic128Rsa15,Basic256Sha256")},
        {"SecurityModes", std::string("Sign,Encrypt")},
        {"Anonymous", 2u},
        {"AnonymousRole", std::string("admin")},
        {"AllowNoneOffLoopback", std::string("1")},  // wrong type: default
        {"PkiFolder", std::string("pki")}},
       "127.0.0.1",
       {"Basic256Sha256/SignAndEncrypt", "Basic256Sha256/Sign"},
       true,
       users::Role::Write,
       {"\"SecurityModes\" ignored: \"Sign,Encrypt\" is not a list of Sign and SignAndEncrypt",
        "\"Anonymous\" ignored: it is 0 or 1, not 2",
        "\"AnonymousRole\" ignored: it is read or write, not \"admin\"",
        "\"PkiFolder\" ignored: not an absolute path",
        "\"SecurityPolicies\": \"Basic128Rsa15\" is not a known policy, left out"}},
      {"nothing left",
       {{"SecurityPolicies", std::string("None")}},
       "192.168.1.5",
       {},
       false,
       users::Role::Write,
       {noneWithheld,
        "no endpoint is offered on 192.168.1.5: \"SecurityPolicies\" and \"SecurityModes\" "
        "leave nothing"}},
      {"an empty list keeps the default",
       {{"SecurityPolicies", std::string(" , ")}},
       "::1",
       withNone,
       true,
       users::Role::Write,
       {"\"SecurityPolicies\" ignored: no policy named"}},
  };
  // Every case rewrites the registry key, so cases do not depend on one another.
  for (const auto& c : cases) {
    EndpointSecurity s = resolveEndpointSecurity(readWith(c.values), c.address, "mbopc");
    EXPECT_EQ(offered(s), c.endpoints) << c.what;
    EXPECT_EQ(s.anonymousAllowed, c.anonymous) << c.what;
    EXPECT_EQ(s.anonymousRole, c.anonymousRole) << c.what;
    EXPECT_EQ(s.logLines, c.log) << c.what;
  }
}

TEST(EndpointSecurity, PkiFolderAndUserAccess) {
  // With no PkiFolder set, the folder is XDG_CONFIG_HOME/kelm/pki/ followed by the program name
  // passed in.
  EndpointSecurity s = resolveEndpointSecurity(readWith({}), "127.0.0.1", "rs485opc");
  EXPECT_EQ(s.pkiFolder, std::string(std::getenv("XDG_CONFIG_HOME")) + "/kelm/pki/rs485opc");
  // An absolute PkiFolder is used as it is.
  s = resolveEndpointSecurity(readWith({{"PkiFolder", std::string("/srv/pki")}}), "127.0.0.1",
                              "rs485opc");
  EXPECT_EQ(s.pkiFolder, "/srv/pki");
  // Set by hand to values the defaults do not give, so the checks below show that userAccessOf
  // takes them from s.
  s.anonymousAllowed = false;
  s.anonymousRole = users::Role::Read;
  UserAccess access = userAccessOf(s, "rs485opc", nullptr);
  EXPECT_FALSE(access.anonymousAllowed);
  EXPECT_EQ(access.anonymousRole, users::Role::Read);
  // The users file is named from the program name, as users::usersFileOf names it.
  EXPECT_EQ(access.usersFile, users::usersFileOf("rs485opc"));
  EXPECT_FALSE(access.userNamesOffered());  // no key yet
}

TEST(EndpointSecurity, LoopbackAddresses) {
  // Every 127.x.y.z address counts, as does ::1 with or without brackets and the exact name
  // localhost.
  for (const char* a : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost"})
    EXPECT_TRUE(opcframe::isLoopbackAddress(a)) << a;
  for (const char* a :
       {"0.0.0.0", "::", "192.168.0.1", "10.127.0.1", "localhost.example", "1127.0.0.1"})
    EXPECT_FALSE(opcframe::isLoopbackAddress(a)) << a;
}

}  // namespace
}  // namespace kelm::opcua
