// libzq_mss: message signatures and payload encryption.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "zq_internal.h"

namespace {

struct MacCtxFree {
    void operator()(EVP_MAC_CTX *c) const { EVP_MAC_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// An empty buffer may have a null value, so an empty message can be signed or encrypted; a null
// value with a non-zero length is refused before anything reads through it.
bool valid_buffer(const sec_buffer_desc *b) {
    return b != nullptr && (b->value != nullptr || b->length == 0);
}

// The full HMAC-SHA-256 of `msg` into `out` (32 bytes).
int mac(sec_key_t key, const sec_buffer_desc *msg, unsigned char *out) {
    // Finalising uses up only this duplicate, so the key's template stays ready for the next
    // message. A failed duplication gives null and ends as SEC_E_CRYPTO.
    MacCtx ctx(EVP_MAC_CTX_dup(key->mac_template));
    std::size_t outl = 0;
    if (!ctx || EVP_MAC_update(ctx.get(), static_cast<const unsigned char *>(msg->value),
                               msg->length) != 1 ||
        EVP_MAC_final(ctx.get(), out, &outl, 32) != 1 || outl != 32)
        return SEC_E_CRYPTO;
    return SEC_OK;
}

// Runs the key's cipher over `in` into `out` (room for in_len bytes).
bool crypt(sec_key_t key, const unsigned char *iv, bool enc, const unsigned char *in,
           std::size_t in_len, unsigned char *out) {
    EVP_CIPHER *cipher = zq::cipher_for(key->type);
    // EVP_CipherUpdate takes its length as an int, so a longer input is refused here instead of
    // being narrowed by the cast below.
    if (cipher == nullptr || in_len > static_cast<std::size_t>(INT32_MAX)) return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0, fin = 0;
    // Stream modes: no padding, output length equals input length.
    return ctx && EVP_CipherInit_ex2(ctx.get(), cipher, key->cipher_key, iv, enc ? 1 : 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(in_len)) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), out + n, &fin) == 1 &&
           static_cast<std::size_t>(n + fin) == in_len;
}

}  // namespace

extern "C" {

// The signature is the first SEC_SIGNATURE_SIZE bytes of the 32-byte HMAC, in a malloc'd buffer
// that passes to the caller. sig is written only on success.
int sec_sign_message(sec_key_t key, sec_buffer_t msg, sec_buffer_t sig) {
    if (!valid_buffer(msg) || sig == nullptr) return SEC_E_ARG;
    if (key == nullptr) return SEC_E_NOKEY;
    unsigned char full[32];
    int rc = mac(key, msg, full);
    if (rc != SEC_OK) return rc;
    auto *p = static_cast<unsigned char *>(std::malloc(SEC_SIGNATURE_SIZE));
    if (p == nullptr) return SEC_E_NOMEM;
    std::memcpy(p, full, SEC_SIGNATURE_SIZE);
    sig->length = SEC_SIGNATURE_SIZE;
    sig->value = p;
    return SEC_OK;
}

int sec_verify_message(sec_key_t key, sec_buffer_t msg, sec_buffer_t sig) {
    if (!valid_buffer(msg) || !valid_buffer(sig)) return SEC_E_ARG;
    if (key == nullptr) return SEC_E_NOKEY;
    // The comparison below reads exactly SEC_SIGNATURE_SIZE bytes of sig, so the length must be
    // settled first. A wrong length counts as a failed verification, not as a bad argument.
    if (sig->length != SEC_SIGNATURE_SIZE) return SEC_E_VERIFY;
    unsigned char full[32];
    int rc = mac(key, msg, full);
    if (rc != SEC_OK) return rc;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a signature matched.
    return CRYPTO_memcmp(full, sig->value, SEC_SIGNATURE_SIZE) == 0 ? SEC_OK : SEC_E_VERIFY;
}

// The output is the IV followed by the cipher text: 33 bytes under a type with a 16-byte IV become
// 49.
int sec_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
    if (!valid_buffer(in) || out == nullptr) return SEC_E_ARG;
    if (key == nullptr) return SEC_E_NOKEY;
    const zq::KeyTypeInfo *info = zq::key_type_info(key->type);
    if (info == nullptr) return SEC_E_TYPE;
    const std::size_t len = info->iv_size + in->length;
    // malloc(0) may return null, which would be mistaken for lack of memory, so at least one byte
    // is requested.
    auto *p = static_cast<unsigned char *>(std::malloc(len == 0 ? 1 : len));
    if (p == nullptr) return SEC_E_NOMEM;
    // The IV must be filled in before crypt reads it from p. It is fresh for each message because
    // a stream mode repeats its key stream when key and IV repeat.
    if (!zq::random_bytes(p, info->iv_size) ||
        !crypt(key, p, true, static_cast<const unsigned char *>(in->value), in->length,
               p + info->iv_size)) {
        OPENSSL_cleanse(p, len);
        std::free(p);
        return SEC_E_CRYPTO;
    }
    out->length = len;
    out->value = p;
    return SEC_OK;
}

// SEC_OK does not show that the key was right or the data unchanged, since there is no padding or
// tag to check; that takes sec_verify_message.
int sec_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
    if (!valid_buffer(in) || out == nullptr) return SEC_E_ARG;
    if (key == nullptr) return SEC_E_NOKEY;
    const zq::KeyTypeInfo *info = zq::key_type_info(key->type);
    if (info == nullptr) return SEC_E_TYPE;
    // This must precede the subtraction below: with a 16-byte IV, 15 bytes of input would wrap len
    // to a huge value.
    if (in->length < info->iv_size) return SEC_E_FORMAT;
    const auto *src = static_cast<const unsigned char *>(in->value);
    const std::size_t len = in->length - info->iv_size;
    auto *p = static_cast<unsigned char *>(std::malloc(len == 0 ? 1 : len));
    if (p == nullptr) return SEC_E_NOMEM;
    if (!crypt(key, src, false, src + info->iv_size, len, p)) {
        // The buffer may already hold part of the plaintext, so it is wiped before it is freed.
        OPENSSL_cleanse(p, len);
        std::free(p);
        return SEC_E_CRYPTO;
    }
    out->length = len;
    out->value = p;
    return SEC_OK;
}

}  // extern "C"
