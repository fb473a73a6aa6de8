// Password hashes: the right password passes, others do not, every hash has
// its own salt, the work factor travels with the hash, and the derived key
// is the one OpenSSL's own command line computes from the same parameters.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "opcua/users/password_hash.h"

namespace kelm::opcua::users {
namespace {

constexpr unsigned kFast = kMinIterations;  // the tests' work factor

std::vector<std::string> fields(const std::string& hash) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = hash.find('$', start)) != std::string::npos; start = end + 1)
    out.push_back(hash.substr(start, end - start));
  out.push_back(hash.substr(start));
  return out;
}

TEST(PasswordHash, OnlyTheRightPasswordPasses) {
  const std::string hash = hashPassword("Пароль-1", kFast);
  ASSERT_TRUE(wellFormedHash(hash));
  EXPECT_EQ(hash.find("Пароль"), std::string::npos);
  EXPECT_TRUE(verifyPassword("Пароль-1", hash));
  for (const char* wrong : {"", "Пароль-2", "Пароль-1 ", "пароль-1", "Пароль"})
    EXPECT_FALSE(verifyPassword(wrong, hash)) << wrong;
}

TEST(PasswordHash, EveryHashHasItsOwnSaltAndKeepsItsWorkFactor) {
  const std::string a = hashPassword("same", kFast);
  const std::string b = hashPassword("same", kFast * 2);
  auto fa = fields(a), fb = fields(b);
  ASSERT_EQ(fa.size(), 4u);
  ASSERT_EQ(fb.size(), 4u);
  EXPECT_EQ(fa[0], "pbkdf2-sha256");
  EXPECT_EQ(fa[1], std::to_string(kFast));
  EXPECT_EQ(fb[1], std::to_string(kFast * 2));
  EXPECT_EQ(fa[2].size(), 32u);  // 16 bytes
  EXPECT_NE(fa[2], fb[2]);
  EXPECT_NE(fa[3], fb[3]);
  // A stored hash keeps its own factor, whatever the default is now.
  EXPECT_TRUE(verifyPassword("same", b));
  EXPECT_TRUE(wellFormedHash(hashPassword("x")));
  EXPECT_NE(fields(hashPassword("x"))[1], std::to_string(kFast));
}

TEST(PasswordHash, TheKeyIsPbkdf2HmacSha256AsOpenSslComputesIt) {
  const std::string hash = hashPassword("correct horse", kFast);
  auto f = fields(hash);
  ASSERT_EQ(f.size(), 4u);
  const std::string command =
      "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:correct horse' "
      "-kdfopt hexsalt:" +
      f[2] + " -kdfopt iter:" + f[1] + " PBKDF2";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 256> line{};
  std::string output;
  while (std::fgets(line.data(), line.size(), pipe)) output += line.data();
  ASSERT_EQ(::pclose(pipe), 0) << output;
  std::string hex;
  for (char c : output)
    if (c != ':' && c != '\n') hex.push_back(static_cast<char>(std::tolower(c)));
  EXPECT_EQ(hex, f[3]);
}

TEST(PasswordHash, DamagedHashesAreRefused) {
  const std::string good = hashPassword("pw", kFast);
  auto f = fields(good);
  const std::string salt = f[2], key = f[3];
  const std::vector<std::string> damaged = {
      "",
      "pw",
      "sha1$1000$" + salt + "$" + key,
      "pbkdf2-sha256$1000$" + salt,
      "pbkdf2-sha256$1000$" + salt + "$" + key + "$",
      "pbkdf2-sha256$999$" + salt + "$" + key,       // below the least factor
      "pbkdf2-sha256$10000001$" + salt + "$" + key,  // a check that would never end
      "pbkdf2-sha256$-1000$" + salt + "$" + key,
      "pbkdf2-sha256$1000x$" + salt + "$" + key,
      "pbkdf2-sha256$1000$" + salt.substr(2) + "$" + key,  // short salt
      "pbkdf2-sha256$1000$" + salt + "$" + key.substr(1),  // odd hex
      "pbkdf2-sha256$1000$" + salt + "$" + key.substr(0, 62) + "zz",
  };
  for (const auto& d : damaged) {
    EXPECT_FALSE(wellFormedHash(d)) << d;
    EXPECT_FALSE(verifyPassword("pw", d)) << d;
  }
  EXPECT_TRUE(hashPassword("pw", kMinIterations - 1).empty());
}

}  // namespace
}  // namespace kelm::opcua::users
