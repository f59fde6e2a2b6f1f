// Private parts shared by libzq_sec and libzq_mss.
#ifndef ZQ_INTERNAL_H
#define ZQ_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

#include "zq_sec.h"

namespace zq {

constexpr std::size_t kMacKeySize = 32;     // HMAC-SHA-256 key
constexpr std::size_t kMaxCipherKey = 32;   // AES-256

// What a key type stands for.
struct KeyTypeInfo {
    unsigned int type;
    std::size_t cipher_key_size;
    std::size_t iv_size;
};

// The entry of `type`, or null for an unknown type.
const KeyTypeInfo *key_type_info(unsigned int type);

// The cipher of a key type, fetched once from the library's own OpenSSL
// context; null when the provider that holds it is missing.
EVP_CIPHER *cipher_for(unsigned int type);

// A fresh HMAC-SHA-256 context keyed with `mac_key`, or null.
EVP_MAC_CTX *new_hmac(const unsigned char *mac_key);

// Random bytes from the library's context; false on failure.
bool random_bytes(unsigned char *out, std::size_t n);

}  // namespace zq

// Key material lives only here; released keys are wiped.
struct sec_typed_key {
    unsigned int type;
    std::size_t cipher_key_size;
    unsigned char cipher_key[zq::kMaxCipherKey];
    unsigned char mac_key[zq::kMacKeySize];
    // HMAC state after the key has been absorbed; each signature works on a
    // copy, so signing threads share nothing mutable.
    EVP_MAC_CTX *mac_template;
};

#endif
