// The cryptographic primitives judged by the openssl command line tool (an
// independent implementation) and by published test vectors.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "opcua/crypto/policy.h"
#include "opcua/crypto/primitives.h"
#include "opcua/encoding/types.h"
#include "opcua/tests/test_certificates.h"
#include "tests/support/child_process.h"

namespace {

using namespace kelm::opcua::crypto;
using kelm::opcua::toHex;

std::string fromHex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;  // separators such as ':' and white space
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string tmpPath(const std::string& name) {
  return kelm::testing::env("KELM_TEST_TMP") + "/" + name;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// Runs the openssl tool with `args` (quoted by the caller where needed);
// its standard output, and its exit code in `rc`.
std::string openssl(const std::string& args, int* rc = nullptr) {
  std::string command = "openssl " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) {
    if (rc) *rc = -1;
    return out;
  }
  std::array<char, 4096> buffer;
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  int status = pclose(pipe);
  if (rc) *rc = status;
  return out;
}

std::string pattern(std::size_t length, unsigned seed) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 3)) & 0xFF);
  return out;
}

TEST(CryptoPolicies, TableGivesTheLengthsOfEachPolicy) {
  const SecurityPolicy* basic =
      findPolicy("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
  const SecurityPolicy* aes128 =
      findPolicy("http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep");
  const SecurityPolicy* pss =
      findPolicy("http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss");
  ASSERT_TRUE(basic && aes128 && pss);
  EXPECT_EQ(basic->encryptingKeyLength, 32u);
  EXPECT_EQ(aes128->encryptingKeyLength, 16u);
  EXPECT_EQ(pss->asymmetricEncryption, AsymmetricEncryption::RsaOaepSha256);
  EXPECT_EQ(pss->asymmetricSignature, AsymmetricSignature::RsaPssSha256);
  EXPECT_EQ(basic->asymmetricEncryption, AsymmetricEncryption::RsaOaepSha1);
  EXPECT_TRUE(findPolicy(kelm::opcua::crypto::policyNone().uri)->isNone());
  EXPECT_EQ(findPolicy("http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15"), nullptr);
  EXPECT_EQ(findPolicyByName("Aes128_Sha256_RsaOaep"), aes128);
  EXPECT_EQ(rsaPlainBlockSize(AsymmetricEncryption::RsaOaepSha1, 256), 214u);
  EXPECT_EQ(rsaPlainBlockSize(AsymmetricEncryption::RsaOaepSha256, 256), 190u);
}

TEST(CryptoPolicies, SessionSignatureAlgorithmNames) {
  const std::string_view pss = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
  const std::string_view pssXmldsig = "http://www.w3.org/2001/04/xmldsig-more#rsa-pss-sha256";
  const std::string_view pkcs1 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  struct Case {
    std::string_view policy;
    std::string_view uri;
    bool named;
  };
  for (const Case& c :
       {Case{"Aes256_Sha256_RsaPss", pss, true}, Case{"Aes256_Sha256_RsaPss", pssXmldsig, true},
        Case{"Aes256_Sha256_RsaPss", pkcs1, false}, Case{"Basic256Sha256", pkcs1, true},
        Case{"Basic256Sha256", pssXmldsig, false}, Case{"Aes128_Sha256_RsaOaep", pss, false},
        Case{"Aes128_Sha256_RsaOaep", "", false}}) {
    const SecurityPolicy* policy = findPolicyByName(c.policy);
    ASSERT_NE(policy, nullptr) << c.policy;
    EXPECT_EQ(namesSignatureAlgorithm(*policy, c.uri), c.named) << c.policy << " " << c.uri;
  }
}

TEST(CryptoPrimitives, HmacSha256MatchesThePublishedVector) {
  // RFC 4231, test case 2.
  EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoPrimitives, PShaMatchesOpensslTlsPrf) {
  struct Case {
    const char* digest;
    std::size_t length;
  };
  // Lengths that end inside a hash block and span several blocks, as the
  // key derivation asks for (signing key + encrypting key + IV).
  for (Case c : {Case{"SHA256", 80}, Case{"SHA256", 64}, Case{"SHA256", 7}, Case{"SHA1", 64},
                 Case{"SHA1", 45}}) {
    const std::string secret = pattern(32, 1);
    const std::string seed = pattern(32, 2);
    int rc = 0;
    std::string expected = openssl(
        "kdf -keylen " + std::to_string(c.length) + " -kdfopt digest:" + c.digest +
            " -kdfopt hexsecret:" + toHex(secret) + " -kdfopt hexseed:" + toHex(seed) + " TLS1-PRF",
        &rc);
    ASSERT_EQ(rc, 0) << "openssl kdf failed";
    std::string ours = std::string(c.digest) == "SHA1" ? pSha1(secret, seed, c.length)
                                                       : pSha256(secret, seed, c.length);
    EXPECT_EQ(toHex(ours), toHex(fromHex(expected))) << c.digest << " " << c.length;
  }
}

TEST(CryptoPrimitives, AesCbcMatchesOpensslAndRefusesPartialBlocks) {
  for (std::size_t keyLength : {16u, 32u}) {
    const std::string key = pattern(keyLength, 3);
    const std::string iv = pattern(16, 4);
    const std::string plain = pattern(64, 5);
    std::string cipher;
    ASSERT_TRUE(aesCbcEncrypt(key, iv, plain, cipher));
    writeFile(tmpPath("plain.bin"), plain);
    int rc = 0;
    std::string expected =
        openssl("enc -aes-" + std::to_string(keyLength * 8) + "-cbc -nopad -K " + toHex(key) +
                    " -iv " + toHex(iv) + " -in " + tmpPath("plain.bin"),
                &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(toHex(cipher), toHex(expected)) << keyLength;
    std::string back;
    ASSERT_TRUE(aesCbcDecrypt(key, iv, cipher, back));
    EXPECT_EQ(back, plain);
  }
  std::string out;
  EXPECT_FALSE(aesCbcEncrypt(pattern(32, 1), pattern(16, 1), pattern(20, 1), out));
  EXPECT_FALSE(aesCbcDecrypt(pattern(24, 1), pattern(16, 1), pattern(32, 1), out));
}

// One RSA 2048 key and its self-signed certificate, made by the openssl tool.
class CryptoRsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kelm::opcua::testing::TestCertificate made;
    ASSERT_TRUE(kelm::opcua::testing::makeTestCertificate(kelm::testing::env("KELM_TEST_TMP"),
                                                          "rsa", "urn:kelm:crypto-test", made));
    int rc = 0;
    openssl("pkey -in " + made.keyPem + " -pubout -out " + tmpPath("pub.pem"), &rc);
    ASSERT_EQ(rc, 0);
  }

  void SetUp() override {
    key_ = privateKeyFromPem(kelm::opcua::testing::readTestFile(tmpPath("rsa.key.pem")));
    cert_ = publicKeyOfCertificate(kelm::opcua::testing::readTestFile(tmpPath("rsa.der")));
    ASSERT_TRUE(key_ && cert_);
  }

  KeyPtr key_;
  KeyPtr cert_;
};

struct SignatureCase {
  AsymmetricSignature kind;
  const char* opensslOptions;
};

TEST_F(CryptoRsa, SignaturesAreCheckedBothWaysWithOpenssl) {
  EXPECT_EQ(keyBytes(key_.get()), 256u);
  EXPECT_EQ(keyBytes(cert_.get()), 256u);
  const std::string data = pattern(1000, 6);
  writeFile(tmpPath("data.bin"), data);
  for (SignatureCase c :
       {SignatureCase{AsymmetricSignature::RsaPkcs1Sha256, ""},
        SignatureCase{AsymmetricSignature::RsaPssSha256,
                      " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"}}) {
    std::string signature;
    ASSERT_TRUE(rsaSign(key_.get(), c.kind, data, signature));
    EXPECT_EQ(signature.size(), 256u);
    writeFile(tmpPath("sig.bin"), signature);
    int rc = 0;
    openssl("dgst -sha256 -verify " + tmpPath("pub.pem") + c.opensslOptions + " -signature " +
                tmpPath("sig.bin") + " " + tmpPath("data.bin"),
            &rc);
    EXPECT_EQ(rc, 0) << "openssl refused our signature " << c.opensslOptions;

    openssl("dgst -sha256 -sign " + tmpPath("rsa.key.pem") + c.opensslOptions + " -out " +
                tmpPath("theirs.bin") + " " + tmpPath("data.bin"),
            &rc);
    ASSERT_EQ(rc, 0);
    std::string theirs = kelm::opcua::testing::readTestFile(tmpPath("theirs.bin"));
    EXPECT_TRUE(rsaVerify(cert_.get(), c.kind, data, theirs));
    std::string tampered = data;
    tampered[500] ^= 1;
    EXPECT_FALSE(rsaVerify(cert_.get(), c.kind, tampered, theirs));
    theirs[10] ^= 1;
    EXPECT_FALSE(rsaVerify(cert_.get(), c.kind, data, theirs));
  }
  // A PKCS#1 v1.5 signature is no PSS signature.
  std::string signature;
  ASSERT_TRUE(rsaSign(key_.get(), AsymmetricSignature::RsaPkcs1Sha256, data, signature));
  EXPECT_FALSE(rsaVerify(cert_.get(), AsymmetricSignature::RsaPssSha256, data, signature));
}

struct OaepCase {
  AsymmetricEncryption kind;
  const char* opensslOptions;
};

TEST_F(CryptoRsa, OaepEncryptionRoundTripsWithOpenssl) {
  for (OaepCase c : {OaepCase{AsymmetricEncryption::RsaOaepSha1, " -pkeyopt rsa_padding_mode:oaep"},
                     OaepCase{AsymmetricEncryption::RsaOaepSha256,
                              " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"
                              " -pkeyopt rsa_mgf1_md:sha256"}}) {
    const std::size_t block = rsaPlainBlockSize(c.kind, 256);
    const std::string one = pattern(block, 7);
    writeFile(tmpPath("one.bin"), one);
    int rc = 0;
    std::string theirs = openssl("pkeyutl -encrypt -pubin -inkey " + tmpPath("pub.pem") +
                                     c.opensslOptions + " -in " + tmpPath("one.bin"),
                                 &rc);
    ASSERT_EQ(rc, 0);
    std::string plain;
    ASSERT_TRUE(rsaDecrypt(key_.get(), c.kind, theirs, plain));
    EXPECT_EQ(plain, one);

    std::string ours;
    ASSERT_TRUE(rsaEncrypt(cert_.get(), c.kind, one, ours));
    writeFile(tmpPath("ours.bin"), ours);
    std::string decrypted = openssl("pkeyutl -decrypt -inkey " + tmpPath("rsa.key.pem") +
                                        c.opensslOptions + " -in " + tmpPath("ours.bin"),
                                    &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(decrypted, one);

    // Several blocks, and a tampered block refused.
    const std::string three = pattern(3 * block, 8);
    std::string cipher;
    ASSERT_TRUE(rsaEncrypt(cert_.get(), c.kind, three, cipher));
    EXPECT_EQ(cipher.size(), 3 * 256u);
    std::string back;
    ASSERT_TRUE(rsaDecrypt(key_.get(), c.kind, cipher, back));
    EXPECT_EQ(back, three);
    cipher[300] ^= 1;
    back.clear();
    EXPECT_FALSE(rsaDecrypt(key_.get(), c.kind, cipher, back));
    std::string partial;
    EXPECT_FALSE(rsaEncrypt(cert_.get(), c.kind, pattern(block + 1, 1), partial));
  }
}

TEST(CryptoPrimitives, RandomNoncesAndBadInputs) {
  std::string a, b;
  ASSERT_TRUE(randomBytes(32, a));
  ASSERT_TRUE(randomBytes(32, b));
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(publicKeyOfCertificate("not a certificate"), nullptr);
  EXPECT_EQ(privateKeyFromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
            nullptr);
  EXPECT_TRUE(equalBytes("abc", "abc"));
  EXPECT_FALSE(equalBytes("abc", "abd"));
  EXPECT_FALSE(equalBytes("abc", "ab"));
  EXPECT_EQ(toHex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
