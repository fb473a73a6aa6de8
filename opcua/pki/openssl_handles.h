#pragma once
// Owning handles for the OpenSSL objects the certificate code passes around.
// A private or public key crosses to the secure channel as a `KeyHandle`.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace kelm::opcua::pki {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

using KeyHandle = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Handle = std::unique_ptr<X509, X509Free>;
using BioHandle = std::unique_ptr<BIO, BioFree>;

// A second owner of `key` (OpenSSL counts the references).
inline KeyHandle shareKey(EVP_PKEY* key) {
  if (key != nullptr) EVP_PKEY_up_ref(key);
  return KeyHandle(key);
}

}  // namespace kelm::opcua::pki
