#pragma once
// Owning handles for the OpenSSL objects the certificate code passes around.
// Keys are the crypto layer's `KeyPtr`, as the secure channel takes them.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "opcua/crypto/primitives.h"

namespace kelm::opcua::pki {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

using KeyHandle = crypto::KeyPtr;
using X509Handle = std::unique_ptr<X509, X509Free>;
using BioHandle = std::unique_ptr<BIO, BioFree>;

// A second owner of `key` (OpenSSL counts the references).
inline KeyHandle shareKey(EVP_PKEY* key) {
  if (key != nullptr) EVP_PKEY_up_ref(key);
  return KeyHandle(key);
}

}  // namespace kelm::opcua::pki
