// Sign-and-verify throughput of 8192-byte DATA payloads in every message
// mode, through the daemon's own calls (build_header, check_sign), beside
// OpenSSL doing the same work directly on the same buffers: one HMAC-SHA-256
// to sign, one to verify and, when encrypting, one encryption and one
// decryption with the mode's cipher.  Prints MB/s of payload and the ratio.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

constexpr int kPayload = NLK_MAX_DATA;

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Holds the reference side's own keys and contexts in a private library context, apart from the
// default one. It owns raw pointers that the destructor frees, so a copy would free them twice;
// main builds one in place per mode.
struct Raw {
    OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
    EVP_MAC *hmac = nullptr;
    EVP_MAC_CTX *mac = nullptr;
    EVP_CIPHER *cipher = nullptr;
    EVP_CIPHER_CTX *cctx = EVP_CIPHER_CTX_new();
    unsigned char key[32], mackey[32], iv[16];

    explicit Raw(const char *cipher_name) {
        // Once a provider is loaded explicitly, the default one no longer loads by itself, so both
        // are named. Single DES in CFB mode comes from the legacy provider, the rest from the
        // default one.
        OSSL_PROVIDER_load(ctx, "default");
        OSSL_PROVIDER_load(ctx, "legacy");
        hmac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
        mac = EVP_MAC_CTX_new(hmac);
        if (cipher_name != nullptr) cipher = EVP_CIPHER_fetch(ctx, cipher_name, nullptr);
        RAND_bytes(key, sizeof key);
        RAND_bytes(mackey, sizeof mackey);
        RAND_bytes(iv, sizeof iv);
    }
    // The library context goes last because the fetched algorithms belong to it. A null cipher, as
    // in the sign-only modes, is accepted by its free call.
    ~Raw() {
        EVP_CIPHER_CTX_free(cctx);
        EVP_CIPHER_free(cipher);
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(hmac);
        OSSL_LIB_CTX_free(ctx);
    }
    // Sets the key and digest anew on each call, so key set-up is part of the measured cost. The
    // caller's out must hold 32 bytes.
    void hmac_once(const unsigned char *p, std::size_t n, unsigned char *out) {
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        std::size_t outl;
        EVP_MAC_init(mac, mackey, sizeof mackey, params);
        EVP_MAC_update(mac, p, n);
        EVP_MAC_final(mac, out, &outl, 32);
    }
    // CFB and CTR need no padding, so n bytes in give n bytes out. Each call restarts from the
    // same key and IV, which lets a decryption undo the encryption before it. Shorter DES keys and
    // IVs use just the leading bytes of the arrays.
    void crypt_once(bool enc, const unsigned char *in, int n, unsigned char *out) {
        int l, f;
        EVP_CipherInit_ex2(cctx, cipher, key, iv, enc ? 1 : 0, nullptr);
        EVP_CipherUpdate(cctx, out, &l, in, n);
        EVP_CipherFinal_ex(cctx, out + l, &f);
    }
};

struct Mode {
    const char *name;
    // Mode number shifted left by eight bits, with NLK_SEC_ENCRYPT or-ed in for the encrypting
    // modes; signing and checking must get the same word.
    int word;
    unsigned keytype;
    const char *cipher;  // raw reference cipher, null when not encrypting
    key *slot;
};

}  // namespace

int main() {
    init_security();
    const Mode modes[] = {
        {"md5_des", MD5DES << 8, SEC_KEY_MD5_DES, nullptr, &md5_des_key},
        {"md5_des+enc", MD5DES << 8 | NLK_SEC_ENCRYPT, SEC_KEY_MD5_DES, "DES-CFB", &md5_des_key},
        {"md5_3des", MD5DES3 << 8, SEC_KEY_MD5_3DES, nullptr, &md5_3des_key},
        {"md5_3des+enc", MD5DES3 << 8 | NLK_SEC_ENCRYPT, SEC_KEY_MD5_3DES, "DES-EDE3-CFB", &md5_3des_key},
        {"md5_aes", MD5AES << 8, SEC_KEY_MD5_AES, nullptr, &md5_aes_key},
        {"md5_aes+enc", MD5AES << 8 | NLK_SEC_ENCRYPT, SEC_KEY_MD5_AES, "AES-256-CTR", &md5_aes_key},
    };
    std::printf("%-14s %12s %12s %8s\n", "mode", "ours MB/s", "raw MB/s", "ratio");
    int failures = 0;
    for (const Mode &m : modes) {
        sec_key_t k = nullptr;
        if (sec_generate_sym_key(m.keytype, &k) != SEC_OK) return 1;
        m.slot->set(k);
        // The prefix matches both DES-CFB and DES-EDE3-CFB, which are far slower than AES in
        // software and so get fewer rounds.
        const bool slow = m.cipher != nullptr && std::strncmp(m.cipher, "DES", 3) == 0;
        const int rounds = slow ? 200 : 20000;

        alignas(server) static unsigned char buf[NLK_MAX_MESSAGE];
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            // Refilled every round with a changing byte; the reference loop does the same, so both
            // timings carry this cost.
            std::memset(buf + NLK_HEADER_SIZE, i & 0xff, kPayload);
            auto *hdr = reinterpret_cast<server *>(buf);
            if (build_header(hdr, DATA, 2, 3, static_cast<unsigned>(i), kPayload, m.word) < 0) ++failures;
            check_message(hdr, 0, NLK_MAX_PAYLOAD + NLK_SIGN_SIZE);
            if (check_sign(hdr, m.word) != 0) ++failures;
        }
        const double ours = seconds_since(t0);

        // Built between the two timed stretches, so loading providers and making keys counts
        // towards neither.
        Raw raw(m.cipher);
        static unsigned char work[NLK_MAX_MESSAGE], out[NLK_MAX_MESSAGE];
        unsigned char tag[32];
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            std::memset(work + NLK_HEADER_SIZE, i & 0xff, kPayload);
            raw.hmac_once(work, NLK_HEADER_SIZE + kPayload, tag);
            if (raw.cipher != nullptr) {
                raw.crypt_once(true, work + NLK_HEADER_SIZE, kPayload, out);
                // Decrypts back into work, so the second HMAC reads the same plain text as the
                // first.
                raw.crypt_once(false, out, kPayload, work + NLK_HEADER_SIZE);
            }
            raw.hmac_once(work, NLK_HEADER_SIZE + kPayload, tag);
        }
        const double reference = seconds_since(t0);
        const double mb = static_cast<double>(rounds) * kPayload / 1e6;
        // The ratio divides times, not speeds: 2 s against 1 s prints 2.00, meaning the daemon's
        // calls take twice as long.
        std::printf("%-14s %12.0f %12.0f %8.2f\n", m.name, mb / ours, mb / reference, ours / reference);
    }
    if (failures != 0) std::printf("%d messages failed\n", failures);
    return failures == 0 ? 0 : 1;
}
