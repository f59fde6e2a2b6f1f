// libzq_sec: the OpenSSL context, typed keys, key files and buffers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "zq_internal.h"
#include "zq_key_format.h"

namespace zq {
namespace {

// Makes, derives, stores and loads typed keys, and gives the message calls their ciphers, MAC
// contexts and random bytes. A key from the generator, from derivation or from marshalled bytes
// passes through new_key, which looks its type up in this table, copies both halves and prepares
// the HMAC context. A key file is marshalled bytes on disk, so reading and writing go through the
// unmarshal and marshal calls. All OpenSSL work shares the one context behind crypto(), built on
// first use. Output keys are assigned only on success, and temporary copies are wiped once new_key
// has taken its own.
constexpr KeyTypeInfo kKeyTypes[] = {
    {SEC_KEY_MD5_DES, 8, 8},
    {SEC_KEY_MD5_3DES, 24, 8},
    {SEC_KEY_MD5_AES, 32, 16},
};

// One OpenSSL library context for the whole process, made on first use and
// kept until exit, with the default provider and the MAC.  The ciphers are
// fetched when a key first needs one: a program that only signs (the web
// runner's cookie, say) never loads the legacy provider, which only single
// DES needs.
struct Crypto {
    OSSL_LIB_CTX *ctx = nullptr;
    bool providers = false;  // the default provider is loaded
    EVP_MAC *hmac = nullptr;

    Crypto() {
        // Each step that fails returns early and leaves the later members null or false, so users
        // test the member they need: ctx for random bytes and key derivation, providers for
        // ciphers, hmac for signing.
        ctx = OSSL_LIB_CTX_new();
        if (ctx == nullptr) return;
        if (OSSL_PROVIDER_load(ctx, "default") == nullptr) return;
        providers = true;
        hmac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
    }
};

const Crypto &crypto() {
    // The constructor reports no error to the static, so a failed setup is kept as well and is not
    // tried again in this process.
    static const Crypto c;
    return c;
}

uint16_t get_be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 would not fit a signed int. The bytes 00 03 02 04 give 0x30204, SEC_KEY_MD5_AES.
uint32_t get_be32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Copies the key bytes, so the caller still owns its buffers and has to wipe them. cipher_key must
// hold as many bytes as the table gives for the type, and mac_key kMacKeySize bytes. *rc is set on
// every path, and a null return means it holds the error.
sec_typed_key *new_key(unsigned int type, const unsigned char *cipher_key,
                       const unsigned char *mac_key, int *rc) {
    const KeyTypeInfo *info = key_type_info(type);
    if (info == nullptr) {
        *rc = SEC_E_TYPE;
        return nullptr;
    }
    auto *k = new (std::nothrow) sec_typed_key{};
    if (k == nullptr) {
        *rc = SEC_E_NOMEM;
        return nullptr;
    }
    k->type = type;
    k->cipher_key_size = info->cipher_key_size;
    std::memcpy(k->cipher_key, cipher_key, info->cipher_key_size);
    std::memcpy(k->mac_key, mac_key, kMacKeySize);
    k->mac_template = new_hmac(k->mac_key);
    if (k->mac_template == nullptr) {
        // The record already holds both secrets here, so it is wiped before its memory goes back
        // to the heap. There is no MAC context to free, since making it is what failed.
        OPENSSL_cleanse(k, sizeof *k);
        delete k;
        *rc = SEC_E_CRYPTO;
        return nullptr;
    }
    *rc = SEC_OK;
    return k;
}

// A descriptor that closes itself.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same number twice, and by then another thread might have been given
    // that number for a file of its own.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A write may take only part of the data: if 60 of 76 bytes go out, the loop continues at byte 60
// with 16 left. An interrupted call is repeated, and other errors give false, possibly with part
// of the data written.
bool write_all(int fd, const unsigned char *p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

const KeyTypeInfo *key_type_info(unsigned int type) {
    for (const auto &t : kKeyTypes)
        if (t.type == type) return &t;
    return nullptr;
}

// Null means an unknown type or a cipher that could not be fetched. The result of the first fetch
// is kept even when it is null, so a provider module installed later is noticed only after a
// restart. The ciphers are shared, and callers must not free them.
EVP_CIPHER *cipher_for(unsigned int type) {
    // Each fetched once, on first use (thread-safe: function-local statics).
    auto fetch = [](const char *name, bool legacy) -> EVP_CIPHER * {
        const Crypto &c = crypto();
        if (!c.providers) return nullptr;
        if (legacy) OSSL_PROVIDER_load(c.ctx, "legacy");  // optional: single DES lives there
        return EVP_CIPHER_fetch(c.ctx, name, nullptr);
    };
    switch (type) {
    case SEC_KEY_MD5_DES: {
        static EVP_CIPHER *const des = fetch("DES-CFB", true);
        return des;
    }
    case SEC_KEY_MD5_3DES: {
        static EVP_CIPHER *const des3 = fetch("DES-EDE3-CFB", false);
        return des3;
    }
    case SEC_KEY_MD5_AES: {
        static EVP_CIPHER *const aes = fetch("AES-256-CTR", false);
        return aes;
    }
    default: return nullptr;
    }
}

// Returns a context already keyed for HMAC-SHA-256, which the caller owns, or null on failure.
EVP_MAC_CTX *new_hmac(const unsigned char *mac_key) {
    const Crypto &c = crypto();
    if (c.hmac == nullptr) return nullptr;
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(c.hmac);
    if (ctx == nullptr) return nullptr;
    // The parameter constructor takes a non-const pointer, hence a local array. The length 0
    // passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx, mac_key, kMacKeySize, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Draws from OpenSSL's public generator, whereas sec_generate_sym_key takes key material from the
// private one. After false the contents of out must not be used.
bool random_bytes(unsigned char *out, std::size_t n) {
    const Crypto &c = crypto();
    return c.ctx != nullptr && RAND_bytes_ex(c.ctx, out, n, 0) == 1;
}

}  // namespace zq

using zq::KeyRecordHead;

extern "C" {

int sec_generate_sym_key(unsigned int keytype, sec_key_t *key) {
    if (key == nullptr) return SEC_E_ARG;
    const zq::KeyTypeInfo *info = zq::key_type_info(keytype);
    if (info == nullptr) return SEC_E_TYPE;
    // Sized for the longest cipher key. Shorter types use only the front: triple DES takes 24
    // bytes for the cipher, and its MAC key follows at offset 24.
    unsigned char material[zq::kMaxCipherKey + zq::kMacKeySize];
    const zq::Crypto &c = zq::crypto();
    if (c.ctx == nullptr ||
        RAND_priv_bytes_ex(c.ctx, material, info->cipher_key_size + zq::kMacKeySize, 0) != 1)
        return SEC_E_CRYPTO;
    int rc;
    sec_typed_key *k = zq::new_key(keytype, material, material + info->cipher_key_size, &rc);
    OPENSSL_cleanse(material, sizeof material);
    if (k == nullptr) return rc;
    *key = k;
    return SEC_OK;
}

unsigned int sec_get_key_type(sec_key_t key) { return key == nullptr ? 0 : key->type; }

int sec_derive_typed_key(sec_key_t key, sec_buffer_t context, sec_key_t *derived) {
    if (context == nullptr || derived == nullptr || (context->length > 0 && context->value == nullptr))
        return SEC_E_ARG;
    if (key == nullptr) return SEC_E_NOKEY;
    const zq::KeyTypeInfo *info = zq::key_type_info(key->type);
    if (info == nullptr) return SEC_E_TYPE;
    const zq::Crypto &c = zq::crypto();
    if (c.ctx == nullptr) return SEC_E_CRYPTO;
    // HKDF-SHA-256 over both parts of the key, one output for each part.
    unsigned char ikm[zq::kMaxCipherKey + zq::kMacKeySize];
    // The whole array goes in, not just cipher_key_size bytes. new_key starts from a
    // value-initialised record, so the unused tail is the same in a generated key and in one read
    // from a file, and both derive alike.
    std::memcpy(ikm, key->cipher_key, zq::kMaxCipherKey);
    std::memcpy(ikm + zq::kMaxCipherKey, key->mac_key, zq::kMacKeySize);
    unsigned char out[zq::kMaxCipherKey + zq::kMacKeySize];
    // Part of the derivation: two programs with different salts would get different keys from the
    // same key and context. The size passed below leaves out the terminating null.
    static const char kSalt[] = "zqmss derived key";
    EVP_KDF *kdf = EVP_KDF_fetch(c.ctx, "HKDF", nullptr);
    EVP_KDF_CTX *kctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm, sizeof ikm),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(kSalt), sizeof kSalt - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, context->value, context->length),
        OSSL_PARAM_construct_end(),
    };
    // A failed fetch leaves kctx null and ends up here as well. Both free calls accept null, so
    // one cleanup path serves every outcome.
    const bool ok = kctx != nullptr && EVP_KDF_derive(kctx, out, sizeof out, params) == 1;
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
    OPENSSL_cleanse(ikm, sizeof ikm);
    if (!ok) {
        OPENSSL_cleanse(out, sizeof out);
        return SEC_E_CRYPTO;
    }
    int rc = SEC_OK;
    // The MAC half starts at kMaxCipherKey whatever the type. For single DES new_key uses the
    // first 8 bytes of out, and the rest of the cipher half is dropped.
    sec_typed_key *k = zq::new_key(key->type, out, out + zq::kMaxCipherKey, &rc);
    OPENSSL_cleanse(out, sizeof out);
    if (k == nullptr) return rc;
    *derived = k;
    return SEC_OK;
}

// Lays out the head, the cipher key and the MAC key without gaps, the head's numbers in network
// byte order so that the form is the same on every machine. The buffer holds the bare secrets, so
// it should go back through sec_release_buffer.
int sec_marshal_typed_key(sec_key_t key, sec_buffer_t out) {
    if (out == nullptr) return SEC_E_ARG;
    if (key == nullptr) return SEC_E_NOKEY;
    const std::size_t len = sizeof(KeyRecordHead) + key->cipher_key_size + zq::kMacKeySize;
    auto *p = static_cast<unsigned char *>(std::malloc(len));
    if (p == nullptr) return SEC_E_NOMEM;
    KeyRecordHead head;
    std::memcpy(head.magic, zq::kKeyMagic, sizeof head.magic);
    head.type = htonl(key->type);
    head.cipher_len = htons(static_cast<uint16_t>(key->cipher_key_size));
    head.mac_len = htons(static_cast<uint16_t>(zq::kMacKeySize));
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + sizeof head, key->cipher_key, key->cipher_key_size);
    std::memcpy(p + sizeof head + key->cipher_key_size, key->mac_key, zq::kMacKeySize);
    out->length = len;
    out->value = p;
    return SEC_OK;
}

int sec_unmarshal_typed_key(sec_buffer_t in, sec_key_t *key) {
    if (in == nullptr || key == nullptr || (in->value == nullptr && in->length != 0))
        return SEC_E_ARG;
    const auto *p = static_cast<const unsigned char *>(in->value);
    // The length is tested first, so an empty buffer with a null value never reaches memcmp.
    if (in->length < sizeof(KeyRecordHead) || std::memcmp(p, zq::kKeyMagic, 4) != 0)
        return SEC_E_FORMAT;
    // The numbers are put together from single bytes because the input may start at any address,
    // aligned or not.
    const unsigned int type = zq::get_be32(p + offsetof(KeyRecordHead, type));
    const zq::KeyTypeInfo *info = zq::key_type_info(type);
    if (info == nullptr) return SEC_E_TYPE;
    const std::size_t clen = zq::get_be16(p + offsetof(KeyRecordHead, cipher_len));
    const std::size_t mlen = zq::get_be16(p + offsetof(KeyRecordHead, mac_len));
    // new_key copies as many bytes as the table says, so the stated lengths must equal the table's
    // and add up to exactly the input. An AES record needs 32 and 32 after the head, and one
    // trailing byte makes it SEC_E_FORMAT.
    if (clen != info->cipher_key_size || mlen != zq::kMacKeySize ||
        in->length != sizeof(KeyRecordHead) + clen + mlen)
        return SEC_E_FORMAT;
    int rc;
    sec_typed_key *k = zq::new_key(type, p + sizeof(KeyRecordHead),
                                   p + sizeof(KeyRecordHead) + clen, &rc);
    if (k == nullptr) return rc;
    *key = k;
    return SEC_OK;
}

int sec_read_typed_key(const char *path, int keytype, sec_key_t *key) {
    if (path == nullptr || key == nullptr) return SEC_E_ARG;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and the file kind is
    // checked afterwards. O_NOFOLLOW fails with ELOOP when the last part of the path is a link,
    // reported as SEC_E_PERM.
    zq::Fd f(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (f.fd < 0) return errno == ELOOP ? SEC_E_PERM : SEC_E_IO;
    // The checks look at the opened file itself, so a file swapped in after
    // them is never the one read.
    struct stat st;
    if (fstat(f.fd, &st) != 0) return SEC_E_IO;
    // The mask takes in the set-id and sticky bits too, so 04400 is refused just as 0600 is.
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0400)
        return SEC_E_PERM;
    // The spare byte shows up a file that is too long: 129 bytes read means more than
    // SEC_MAX_MARSHALLED, and the content is rejected without being parsed.
    unsigned char data[SEC_MAX_MARSHALLED + 1];
    std::size_t n = 0;
    while (n < sizeof data) {
        ssize_t r = read(f.fd, data + n, sizeof data - n);
        if (r < 0) {
            if (errno == EINTR) continue;
            OPENSSL_cleanse(data, sizeof data);
            return SEC_E_IO;
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    sec_buffer_desc in{n, data};
    sec_key_t k = nullptr;
    int rc = n > SEC_MAX_MARSHALLED ? SEC_E_FORMAT : sec_unmarshal_typed_key(&in, &k);
    OPENSSL_cleanse(data, sizeof data);
    if (rc != SEC_OK) return rc;
    if (keytype != SEC_KEY_ANY && k->type != static_cast<unsigned int>(keytype)) {
        sec_release_typed_key(&k);
        return SEC_E_TYPE;
    }
    *key = k;
    return SEC_OK;
}

int sec_write_typed_key(const char *path, sec_key_t key) {
    if (path == nullptr) return SEC_E_ARG;
    if (key == nullptr) return SEC_E_NOKEY;
    sec_buffer_desc m{0, nullptr};
    int rc = sec_marshal_typed_key(key, &m);
    if (rc != SEC_OK) return rc;
    // The temporary file is in the target's directory because rename works only within one file
    // system.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        sec_release_buffer(&m);
        return SEC_E_IO;
    }
    bool ok;
    {
        zq::Fd f(fd);
        // The mode is set before any key byte is written; the descriptor stays writable because
        // permissions are checked at open. The fsync comes before the rename, so the final name
        // does not point to data that has not been flushed.
        ok = fchmod(f.fd, 0400) == 0 &&
             zq::write_all(f.fd, static_cast<unsigned char *>(m.value), m.length) &&
             fsync(f.fd) == 0;
    }
    sec_release_buffer(&m);
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return SEC_E_IO;
    }
    return SEC_OK;
}

int sec_release_typed_key(sec_key_t *key) {
    if (key == nullptr) return SEC_E_ARG;
    if (*key != nullptr) {
        // The context goes first, because wiping the record also erases the only pointer to it.
        EVP_MAC_CTX_free((*key)->mac_template);
        OPENSSL_cleanse(*key, sizeof **key);
        delete *key;
        *key = nullptr;
    }
    return SEC_OK;
}

// The value must come from malloc, as in sec_marshal_typed_key, and length must still be its size,
// since that many bytes are wiped. Emptying the descriptor makes a second call harmless.
int sec_release_buffer(sec_buffer_t buf) {
    if (buf == nullptr) return SEC_E_ARG;
    if (buf->value != nullptr) {
        OPENSSL_cleanse(buf->value, buf->length);
        std::free(buf->value);
    }
    buf->value = nullptr;
    buf->length = 0;
    return SEC_OK;
}

}  // extern "C"
