// Fuzz target of the bytes a node takes from outside under its keys: a
// marshalled key (a key file's content, a key another node distributed) and
// a peer's encrypted, signed payload.
//
// Invariants checked on every input:
//  - a marshalled key is accepted only as its exact form: marshalling the
//    key read gives back the input bytes, of a known type;
//  - under each type's key, the input read as cipher text either is refused
//    or decrypts into exactly its length less the IV, and that plaintext
//    encrypted afresh decrypts back to itself;
//  - the input signed verifies, and with one signature bit changed does not;
//    the input's own last 16 bytes taken as the signature of the rest never
//    make the call fail other than by SEC_E_VERIFY (or verify).
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "seed_files.h"
#include "zq_sec.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "key_record_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

struct TypedKey {
    unsigned int type;
    size_t iv;
    sec_key_t key;
};

// The fixed keys, released at exit (the leak check runs after that).  Not
// copied: each key is released once.
struct FixedKeys : std::vector<TypedKey> {
    FixedKeys() = default;
    FixedKeys(const FixedKeys &) = delete;
    FixedKeys &operator=(const FixedKeys &) = delete;
    ~FixedKeys() {
        for (TypedKey &k : *this) sec_release_typed_key(&k.key);
    }
};

// One fixed key of each type, made once: the material is not what is
// fuzzed, and a fixed key keeps every input's run the same.
void make_keys(FixedKeys &made) {
    const struct {
        unsigned int type;
        uint16_t cipher_len;
        size_t iv;
    } kinds[] = {{SEC_KEY_MD5_DES, 8, 8}, {SEC_KEY_MD5_3DES, 24, 8}, {SEC_KEY_MD5_AES, 32, 16}};
    for (const auto &k : kinds) {
        std::string rec = "ZQK1";
        for (int shift = 24; shift >= 0; shift -= 8) rec += static_cast<char>((k.type >> shift) & 0xff);
        rec += static_cast<char>(k.cipher_len >> 8);
        rec += static_cast<char>(k.cipher_len & 0xff);
        rec += '\0';
        rec += static_cast<char>(32);
        for (int i = 0; i < k.cipher_len + 32; ++i) rec += static_cast<char>(0x5a ^ (i * 7));
        sec_buffer_desc in{rec.size(), rec.data()};
        sec_key_t key = nullptr;
        require(sec_unmarshal_typed_key(&in, &key) == SEC_OK, "a fixed key");
        made.push_back({k.type, k.iv, key});
    }
}

const FixedKeys &keys() {
    static FixedKeys all;
    if (all.empty()) make_keys(all);
    return all;
}

void marshalled_key(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    sec_buffer_desc in{size, copy.data()};
    sec_key_t key = nullptr;
    if (sec_unmarshal_typed_key(&in, &key) != SEC_OK) {
        require(key == nullptr, "a refused key left a key");
        return;
    }
    const unsigned int type = sec_get_key_type(key);
    require(type == SEC_KEY_MD5_DES || type == SEC_KEY_MD5_3DES || type == SEC_KEY_MD5_AES, "an unknown type read");
    sec_buffer_desc out{0, nullptr};
    require(sec_marshal_typed_key(key, &out) == SEC_OK, "a key read does not marshal");
    require(out.length == size && std::memcmp(out.value, data, size) == 0, "a key read marshals into other bytes");
    sec_release_buffer(&out);
    sec_release_typed_key(&key);
}

void payload(const TypedKey &k, const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    sec_buffer_desc in{size, copy.data()};
    sec_buffer_desc plain{0, nullptr};
    const int rc = sec_decrypt_message(k.key, &in, &plain);
    if (rc == SEC_OK) {
        require(plain.length + k.iv == size, "plaintext length");
        sec_buffer_desc again{0, nullptr}, back{0, nullptr};
        require(sec_encrypt_message(k.key, &plain, &again) == SEC_OK, "plaintext does not encrypt");
        require(again.length == size, "cipher text length");
        require(sec_decrypt_message(k.key, &again, &back) == SEC_OK, "own cipher text does not decrypt");
        require(back.length == plain.length && (plain.length == 0 || std::memcmp(back.value, plain.value, plain.length) == 0),
                "own cipher text decrypts into other bytes");
        sec_release_buffer(&again);
        sec_release_buffer(&back);
        sec_release_buffer(&plain);
    } else {
        // Single DES needs the legacy provider, which may be missing.
        require(rc == SEC_E_FORMAT ? size < k.iv : rc == SEC_E_CRYPTO && k.type == SEC_KEY_MD5_DES,
                "a cipher text refused for another reason");
    }

    sec_buffer_desc msg{size, copy.data()}, sig{0, nullptr};
    require(sec_sign_message(k.key, &msg, &sig) == SEC_OK && sig.length == SEC_SIGNATURE_SIZE, "signing");
    require(sec_verify_message(k.key, &msg, &sig) == SEC_OK, "own signature refused");
    static_cast<uint8_t *>(sig.value)[size % SEC_SIGNATURE_SIZE] ^= static_cast<uint8_t>(1u << (size % 8));
    require(sec_verify_message(k.key, &msg, &sig) == SEC_E_VERIFY, "a changed signature verifies");
    sec_release_buffer(&sig);
    if (size >= SEC_SIGNATURE_SIZE) {
        sec_buffer_desc body{size - SEC_SIGNATURE_SIZE, copy.data()};
        sec_buffer_desc theirs{SEC_SIGNATURE_SIZE, copy.data() + size - SEC_SIGNATURE_SIZE};
        const int v = sec_verify_message(k.key, &body, &theirs);
        require(v == SEC_OK || v == SEC_E_VERIFY, "verifying a peer's signature");
    }
}

void one_input(const uint8_t *data, size_t size) {
    marshalled_key(data, size);
    for (const TypedKey &k : keys()) payload(k, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    one_input(data, size);
    return 0;
}

#ifndef KEY_RECORD_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
