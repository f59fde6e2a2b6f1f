/*
 * Message-security library: typed symmetric keys, 16-byte message
 * signatures and payload encryption (libzq_sec: keys and buffers;
 * libzq_mss: the message calls).
 *
 * Key types and what they mean here
 *   SEC_KEY_MD5_DES   single DES (56-bit) in 64-bit CFB mode      IV  8 bytes
 *   SEC_KEY_MD5_3DES  three-key triple DES in 64-bit CFB mode     IV  8 bytes
 *   SEC_KEY_MD5_AES   AES-256 in CTR mode                         IV 16 bytes
 * The type names are historical; every type signs with the same MAC
 * (below), and the type chooses only the cipher.  md5_aes is the one to use;
 * the DES types are kept for clusters configured with them, and single DES
 * is weak by any current measure.
 *
 * Signature: HMAC-SHA-256 truncated to its first 16 bytes, keyed with a
 * 32-byte MAC key of its own (never the cipher key).  Measured on this
 * project's machines over 8212-byte messages (OpenSSL 3.0, one core):
 *   HMAC-MD5            ~ 590 MB/s
 *   HMAC-SHA-256        ~1250 MB/s   (the processor's SHA instructions)
 *   AES-128-CMAC        ~ 810 MB/s
 * HMAC-SHA-256 is both the fastest and the strongest of the three; truncation
 * to 128 bits keeps the wire format's 16-byte signature.
 *
 * Encryption: a fresh random IV per message, sent in front of the cipher
 * text; the stream modes need no padding, so a message grows by exactly the
 * IV size (8 or 16 bytes, never more than SEC_MAX_GROWTH).  Encryption does
 * not authenticate: callers sign the plaintext and verify after decrypting.
 *
 * Single DES lives in OpenSSL's "legacy" provider.  The library loads the
 * "default" and "legacy" providers into a library context of its own, so the
 * rest of the process keeps OpenSSL's defaults.  Without the legacy module,
 * md5_des keys still sign, but encrypting with them fails (SEC_E_CRYPTO).
 *
 * Key files hold one marshalled key.  sec_write_typed_key creates them
 * owned by the caller, mode 0400; sec_read_typed_key refuses a file that is
 * not a regular file, not owned by root or whose mode is not exactly 0400.
 * No call ever logs or prints key material, and released keys are wiped.
 *
 * Every call returns 0 or one of the SEC_E_* codes; none throws.  All calls
 * may be used from several threads at once; a key must not be released while
 * another thread still uses it.
 */
#ifndef ZQ_SEC_H
#define ZQ_SEC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key type identifiers (as the key tools pass them). */
#define SEC_KEY_MD5_DES   0x10202u
#define SEC_KEY_MD5_3DES  0x20203u
#define SEC_KEY_MD5_AES   0x30204u
/* Passed as the expected type of sec_read_typed_key: any type. */
#define SEC_KEY_ANY       (-1)

#define SEC_SIGNATURE_SIZE 16  /* bytes of every signature */
#define SEC_MAX_GROWTH     16  /* encryption adds at most this many bytes */
#define SEC_MAX_MARSHALLED 128 /* a marshalled key is never longer */

/* Result codes. */
#define SEC_OK            0
#define SEC_E_ARG         1  /* a null or malformed argument */
#define SEC_E_NOMEM       2
#define SEC_E_IO          3  /* a key file could not be read or written */
#define SEC_E_PERM        4  /* a key file has the wrong owner, mode or kind */
#define SEC_E_FORMAT      5  /* not a marshalled key */
#define SEC_E_TYPE        6  /* unknown key type, or not the type expected */
#define SEC_E_CRYPTO      7  /* the crypto library failed (or lacks a cipher) */
#define SEC_E_VERIFY      8  /* the signature does not match */
#define SEC_E_NOKEY       9  /* the key object is empty */

/* A byte buffer.  Buffers filled by the library are released with
 * sec_release_buffer, which also wipes them. */
typedef struct sec_buffer_desc {
    size_t length;
    void *value;
} sec_buffer_desc, *sec_buffer_t;

/* A typed key; opaque.  A null sec_key_t is an empty key object. */
typedef struct sec_typed_key *sec_key_t;

/* ---- libzq_sec --------------------------------------------------------- */

/* Makes a new random key of type `keytype` into *key (released with
 * sec_release_typed_key). */
int sec_generate_sym_key(unsigned int keytype, sec_key_t *key);

/* The type of a key (SEC_KEY_*), 0 for an empty key. */
unsigned int sec_get_key_type(sec_key_t key);

/* Derives from `key` a new key of the same type for one use named by
 * `context` (any bytes, such as the fresh values both sides of a connection
 * chose): HKDF-SHA-256 over the key's material.  The same key and context
 * always give the same key; anything else gives an unrelated one.  *derived
 * is released with sec_release_typed_key. */
int sec_derive_typed_key(sec_key_t key, sec_buffer_t context, sec_key_t *derived);

/* Marshals a key into a library buffer `out` (at most SEC_MAX_MARSHALLED
 * bytes) and unmarshals one.  The marshalled form is the key file's content. */
int sec_marshal_typed_key(sec_key_t key, sec_buffer_t out);
int sec_unmarshal_typed_key(sec_buffer_t in, sec_key_t *key);

/* Reads the key file `path` into *key.  `keytype` is the type expected, or
 * SEC_KEY_ANY.  The file must be a regular file owned by root with mode 0400
 * (else SEC_E_PERM, and *key is left unchanged). */
int sec_read_typed_key(const char *path, int keytype, sec_key_t *key);

/* Writes `key` to `path`, replacing the file at once (a new file, mode
 * 0400, renamed into place). */
int sec_write_typed_key(const char *path, sec_key_t key);

/* Wipes and frees a key and sets *key to null; an empty key is fine. */
int sec_release_typed_key(sec_key_t *key);

/* Wipes and frees a library buffer and empties the descriptor. */
int sec_release_buffer(sec_buffer_t buf);

/* ---- libzq_mss --------------------------------------------------------- */

/* Signs `msg`; `sig` receives a library buffer of SEC_SIGNATURE_SIZE bytes. */
int sec_sign_message(sec_key_t key, sec_buffer_t msg, sec_buffer_t sig);

/* 0 when `sig` (SEC_SIGNATURE_SIZE bytes) is the signature of `msg` under
 * `key`; SEC_E_VERIFY when it is not.  Compared in constant time. */
int sec_verify_message(sec_key_t key, sec_buffer_t msg, sec_buffer_t sig);

/* Encrypts `in` with the key's cipher and a fresh IV; `out` receives a
 * library buffer of in->length plus the IV size (at most SEC_MAX_GROWTH). */
int sec_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

/* Decrypts what sec_encrypt_message made; `out` receives the plaintext in a
 * library buffer.  SEC_E_FORMAT when `in` is shorter than the IV. */
int sec_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_SEC_H */
