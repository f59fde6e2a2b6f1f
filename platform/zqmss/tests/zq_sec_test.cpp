// The message-security library through its C calls: signatures, encryption,
// marshalling and key files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zq_sec.h"

namespace {

// Owns a key for the length of a test.
struct Key {
    sec_key_t k = nullptr;
    // Runs even when a failed ASSERT leaves the test early, and when no key was ever made, as
    // releasing a null key is accepted.
    ~Key() { sec_release_typed_key(&k); }
};

// Owns a library buffer.
struct Buf {
    sec_buffer_desc b{0, nullptr};
    ~Buf() { sec_release_buffer(&b); }
    // Returns a copy, so the bytes stay usable after the library buffer is released.
    std::vector<unsigned char> bytes() const {
        auto *p = static_cast<unsigned char *>(b.value);
        return {p, p + b.length};
    }
};

// Gives repeatable bytes: seed 7 starts 7, 38, 69. Two patterns with seeds 1 and 2 differ at every
// position, and a pattern repeats only after 256 bytes.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed = 1) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + seed);
    return v;
}

// Borrows the vector's storage, so the vector must outlive the descriptor and must not be resized
// while it is in use.
sec_buffer_desc view(std::vector<unsigned char> &v) { return {v.size(), v.data()}; }

// Takes msg by value because the descriptor needs a mutable pointer. A failed signing is recorded
// without stopping the test, and the result is then empty.
std::vector<unsigned char> sign(sec_key_t k, std::vector<unsigned char> msg) {
    sec_buffer_desc m = view(msg);
    Buf sig;
    EXPECT_EQ(sec_sign_message(k, &m, &sig.b), SEC_OK);
    return sig.bytes();
}

// By-value parameters let a caller pass a braced iterator range, such as a signature less its last
// byte, and keep its own vectors unchanged.
int verify(sec_key_t k, std::vector<unsigned char> msg, std::vector<unsigned char> sig) {
    sec_buffer_desc m = view(msg), s = view(sig);
    return sec_verify_message(k, &m, &s);
}

class TypedKey : public testing::TestWithParam<unsigned int> {
protected:
    // Each test gets a fresh random key. A fatal failure here keeps the test body from running
    // with a null key.
    void SetUp() override { ASSERT_EQ(sec_generate_sym_key(GetParam(), &key.k), SEC_OK); }
    // States the expected IV sizes independently of the library: 16 bytes for AES and 8 for both
    // DES types.
    std::size_t iv_size() const { return GetParam() == SEC_KEY_MD5_AES ? 16 : 8; }
    Key key;
};

TEST_P(TypedKey, SignatureIsSixteenBytesAndRefusesAnyChange) {
    auto msg = pattern(8212);
    auto sig = sign(key.k, msg);
    ASSERT_EQ(sig.size(), 16u);
    EXPECT_NE(sig, std::vector<unsigned char>(16, 0));
    EXPECT_EQ(verify(key.k, msg, sig), SEC_OK);

    // Changes one bit in the first byte, in an inner byte and in the last byte, so a MAC that left
    // out either end of the message would be noticed.
    for (std::size_t at : {std::size_t{0}, std::size_t{19}, msg.size() - 1}) {
        auto bad = msg;
        bad[at] ^= 0x01;
        EXPECT_EQ(verify(key.k, bad, sig), SEC_E_VERIFY) << "byte " << at;
    }
    auto badsig = sig;
    // The top bit of the last byte shows that the comparison covers all 16 bytes and all bits of
    // the last one.
    badsig[15] ^= 0x80;
    EXPECT_EQ(verify(key.k, msg, badsig), SEC_E_VERIFY);
    EXPECT_EQ(verify(key.k, {msg.begin(), msg.end() - 1}, sig), SEC_E_VERIFY);
    EXPECT_EQ(verify(key.k, msg, {sig.begin(), sig.end() - 1}), SEC_E_VERIFY);

    // A key of the same type but with other random material must refuse the signature, so the
    // result depends on the key and not just on its type.
    Key other;
    ASSERT_EQ(sec_generate_sym_key(GetParam(), &other.k), SEC_OK);
    EXPECT_EQ(verify(other.k, msg, sig), SEC_E_VERIFY);
}

TEST_P(TypedKey, EncryptionRoundTripsWithFreshIvAndBoundedGrowth) {
    // The sizes cover empty input and both sides of a 16-byte boundary. With no padding the growth
    // is exactly the IV: 17 bytes become 33 under AES and 25 under the DES types.
    for (std::size_t n : {0, 1, 15, 16, 17, 8192}) {
        auto plain = pattern(n, 7);
        sec_buffer_desc in = view(plain);
        Buf c1, c2, back;
        ASSERT_EQ(sec_encrypt_message(key.k, &in, &c1.b), SEC_OK) << n;
        ASSERT_EQ(sec_encrypt_message(key.k, &in, &c2.b), SEC_OK) << n;
        EXPECT_EQ(c1.b.length, n + iv_size());
        EXPECT_LE(c1.b.length - n, std::size_t{SEC_MAX_GROWTH});
        // At size 0 the output is the IV alone, so this compares the two IVs directly.
        EXPECT_NE(c1.bytes(), c2.bytes()) << "the same IV twice, size " << n;
        // Shorter inputs have no 16-byte run to look for, and a shorter run could turn up in the
        // cipher text by chance.
        if (n >= 16) {
            auto c = c1.bytes();
            EXPECT_EQ(std::search(c.begin(), c.end(), plain.begin(), plain.begin() + 16), c.end())
                << "plaintext visible in the cipher text";
        }
        ASSERT_EQ(sec_decrypt_message(key.k, &c1.b, &back.b), SEC_OK);
        EXPECT_EQ(back.bytes(), plain);
    }
}

TEST_P(TypedKey, WrongKeyDoesNotDecryptAndShortInputIsRefused) {
    auto plain = pattern(64);
    sec_buffer_desc in = view(plain);
    Buf c, back;
    ASSERT_EQ(sec_encrypt_message(key.k, &in, &c.b), SEC_OK);
    Key other;
    ASSERT_EQ(sec_generate_sym_key(GetParam(), &other.k), SEC_OK);
    // Decrypting with the wrong key still succeeds, as nothing in the cipher text identifies the
    // key; only the resulting bytes differ.
    ASSERT_EQ(sec_decrypt_message(other.k, &c.b, &back.b), SEC_OK);
    EXPECT_NE(back.bytes(), plain);

    // One byte less than the IV (15 for AES, 7 for the DES types) is the longest input that must
    // be refused as malformed.
    auto shortin = pattern(iv_size() - 1);
    sec_buffer_desc s = view(shortin);
    Buf out;
    EXPECT_EQ(sec_decrypt_message(key.k, &s, &out.b), SEC_E_FORMAT);
}

// Signing with the original and verifying with the copy shows that the MAC key survived
// marshalling; encrypting with one and decrypting with the other shows the same for the cipher
// key.
TEST_P(TypedKey, MarshalledKeySignsAlike) {
    Buf m;
    ASSERT_EQ(sec_marshal_typed_key(key.k, &m.b), SEC_OK);
    EXPECT_LE(m.b.length, std::size_t{SEC_MAX_MARSHALLED});
    Key copy;
    ASSERT_EQ(sec_unmarshal_typed_key(&m.b, &copy.k), SEC_OK);
    EXPECT_EQ(sec_get_key_type(copy.k), GetParam());
    auto msg = pattern(100);
    EXPECT_EQ(verify(copy.k, msg, sign(key.k, msg)), SEC_OK);

    auto plain = pattern(33);
    sec_buffer_desc in = view(plain);
    Buf c, back;
    ASSERT_EQ(sec_encrypt_message(key.k, &in, &c.b), SEC_OK);
    ASSERT_EQ(sec_decrypt_message(copy.k, &c.b, &back.b), SEC_OK);
    EXPECT_EQ(back.bytes(), plain);
}

// A type added here also needs a look at iv_size(), which answers 8 for everything but AES.
INSTANTIATE_TEST_SUITE_P(AllTypes, TypedKey,
                         testing::Values(SEC_KEY_MD5_DES, SEC_KEY_MD5_3DES, SEC_KEY_MD5_AES));

TEST(TypedKeyErrors, EmptyKeyAndUnknownTypeAreRefused) {
    sec_key_t none = nullptr;
    auto msg = pattern(10);
    sec_buffer_desc m = view(msg);
    Buf sig, out;
    // The message and output descriptors are valid, so the missing key is what gets reported;
    // argument checks come before the key check.
    EXPECT_EQ(sec_sign_message(none, &m, &sig.b), SEC_E_NOKEY);
    EXPECT_EQ(sig.b.value, nullptr);
    EXPECT_EQ(sec_encrypt_message(none, &m, &out.b), SEC_E_NOKEY);
    EXPECT_EQ(out.b.value, nullptr);
    EXPECT_EQ(sec_generate_sym_key(0x40205, &none), SEC_E_TYPE);
    EXPECT_EQ(none, nullptr);
    // Releasing a null key must succeed, because Key's destructor does so whenever a test never
    // obtained one.
    EXPECT_EQ(sec_release_typed_key(&none), SEC_OK);
}

TEST(TypedKeyErrors, MalformedMarshalledKeysAreRefused) {
    Key key;
    ASSERT_EQ(sec_generate_sym_key(SEC_KEY_MD5_AES, &key.k), SEC_OK);
    Buf m;
    ASSERT_EQ(sec_marshal_typed_key(key.k, &m.b), SEC_OK);
    const auto good = m.bytes();

    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        int rc;
    };
    // Copies the good record and changes one byte, so each such case has a single defect. Offset 7
    // is the low byte of the big-endian type, 9 that of the cipher key length and 11 that of the
    // MAC key length. Setting offset 9 to 24 turns the AES length 32 into one that is valid only
    // for 3DES.
    auto with = [&](std::size_t at, unsigned char v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    auto extra = good;
    extra.push_back(0);
    const Case cases[] = {
        {"empty", {}, SEC_E_FORMAT},
        {"header only", {good.begin(), good.begin() + 12}, SEC_E_FORMAT},
        {"one byte short", {good.begin(), good.end() - 1}, SEC_E_FORMAT},
        {"one byte more", extra, SEC_E_FORMAT},
        {"bad magic", with(0, 'X'), SEC_E_FORMAT},
        {"unknown type", with(7, 0x05), SEC_E_TYPE},
        {"cipher length of another type", with(9, 24), SEC_E_FORMAT},
        {"MAC key length", with(11, 16), SEC_E_FORMAT},
    };
    for (const auto &c : cases) {
        auto bytes = c.bytes;
        sec_buffer_desc in = view(bytes);
        sec_key_t k = nullptr;
        EXPECT_EQ(sec_unmarshal_typed_key(&in, &k), c.rc) << c.what;
        // A refused record must leave the caller's handle null, so there is nothing to release.
        EXPECT_EQ(k, nullptr) << c.what;
    }
}

// Key files need root: only root owns them.
class KeyFile : public testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, but TearDown still runs, with dir empty.
        if (geteuid() != 0) GTEST_SKIP() << "key files must be owned by root";
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/zq_sec_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/key_md5_aes";
        ASSERT_EQ(sec_generate_sym_key(SEC_KEY_MD5_AES, &key.k), SEC_OK);
        ASSERT_EQ(sec_write_typed_key(path.c_str(), key.k), SEC_OK);
    }
    void TearDown() override {
        // dir is set only once the directory exists, so nothing is removed after a skip or a
        // failed mkdtemp.
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }
    std::string dir, path;
    Key key;
};

TEST_F(KeyFile, WrittenFileIsRootOnlyAndReadsBack) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0400 with no
    // extra bit.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_uid, 0u);
    Key back;
    ASSERT_EQ(sec_read_typed_key(path.c_str(), SEC_KEY_ANY, &back.k), SEC_OK);
    auto msg = pattern(50);
    EXPECT_EQ(verify(back.k, msg, sign(key.k, msg)), SEC_OK);

    // Rewriting replaces the key.
    Key fresh;
    // The file already exists with mode 0400 here, so the write must be able to replace a
    // read-only key file. The second read also names the type, where the first accepted any.
    ASSERT_EQ(sec_generate_sym_key(SEC_KEY_MD5_AES, &fresh.k), SEC_OK);
    ASSERT_EQ(sec_write_typed_key(path.c_str(), fresh.k), SEC_OK);
    Key again;
    ASSERT_EQ(sec_read_typed_key(path.c_str(), SEC_KEY_MD5_AES, &again.k), SEC_OK);
    EXPECT_EQ(verify(again.k, msg, sign(fresh.k, msg)), SEC_OK);
}

TEST_F(KeyFile, BadlyProtectedOrWrongFilesAreRefused) {
    struct Case {
        const char *what;
        std::string setup;  // shell commands run on $F before the read
        int type;
        int rc;
    };
    // Each setup breaks one thing and keeps the rest valid. The link leads to a proper key file
    // and the directory has mode 0400, so they are refused for what they are, and the text file
    // has the right owner and mode, so its content is what fails.
    const Case cases[] = {
        {"mode 0600", "chmod 0600 $F", SEC_KEY_ANY, SEC_E_PERM},
        {"mode 0440", "chmod 0440 $F", SEC_KEY_ANY, SEC_E_PERM},
        {"mode 0404", "chmod 0404 $F", SEC_KEY_ANY, SEC_E_PERM},
        {"owner not root", "chown 1 $F", SEC_KEY_ANY, SEC_E_PERM},
        {"group not root is fine", "chgrp 1 $F", SEC_KEY_ANY, SEC_OK},
        {"symbolic link", "mv $F $F.real && ln -s $F.real $F", SEC_KEY_ANY, SEC_E_PERM},
        {"directory", "rm -f $F && mkdir -m 0400 $F", SEC_KEY_ANY, SEC_E_PERM},
        {"missing", "rm -f $F", SEC_KEY_ANY, SEC_E_IO},
        {"other type expected", "true", static_cast<int>(SEC_KEY_MD5_DES), SEC_E_TYPE},
        {"not a key", "rm -f $F && echo hello > $F && chmod 0400 $F", SEC_KEY_ANY, SEC_E_FORMAT},
    };
    Buf good;
    ASSERT_EQ(sec_marshal_typed_key(key.k, &good.b), SEC_OK);
    for (const auto &c : cases) {
        // Every case starts from a newly written valid file, so one case's damage cannot affect
        // the next.
        ASSERT_EQ(sec_write_typed_key(path.c_str(), key.k), SEC_OK);
        // F is set in the same shell that runs the setup, which is how $F gets its value there.
        std::string cmd = "F=" + path + "; rm -rf $F.real; " + c.setup;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.what;
        sec_key_t k = nullptr;
        EXPECT_EQ(sec_read_typed_key(path.c_str(), c.type, &k), c.rc) << c.what;
        // A key must be handed out exactly when the read succeeds, so a refused file leaves the
        // handle null.
        EXPECT_EQ(k != nullptr, c.rc == SEC_OK) << c.what;
        sec_release_typed_key(&k);
        // The path may now be a file, a link or a directory, hence the recursive removal; the
        // link's target goes as well.
        std::system(("rm -rf " + path + " " + path + ".real").c_str());
    }
}

}  // namespace

namespace {

// A derived key signs and encrypts like any key of its type; the same key
// and context give the same key, another context or key an unrelated one.
TEST(DerivedKeys, SameContextSameKeyOtherContextUnrelated) {
    for (unsigned type : {SEC_KEY_MD5_DES, SEC_KEY_MD5_3DES, SEC_KEY_MD5_AES}) {
        SCOPED_TRACE(type);
        Key base, other;
        ASSERT_EQ(sec_generate_sym_key(type, &base.k), SEC_OK);
        ASSERT_EQ(sec_generate_sym_key(type, &other.k), SEC_OK);
        std::vector<unsigned char> c1 = pattern(36, 1), c2 = pattern(36, 2);
        sec_buffer_desc ctx1{c1.size(), c1.data()}, ctx2{c2.size(), c2.data()};
        Key a, b, x, y;
        ASSERT_EQ(sec_derive_typed_key(base.k, &ctx1, &a.k), SEC_OK);
        // Deriving twice from the same base and context gives two separate handles, so b verifying
        // a's signature shows that the derivation is repeatable.
        ASSERT_EQ(sec_derive_typed_key(base.k, &ctx1, &b.k), SEC_OK);
        ASSERT_EQ(sec_derive_typed_key(base.k, &ctx2, &x.k), SEC_OK);
        ASSERT_EQ(sec_derive_typed_key(other.k, &ctx1, &y.k), SEC_OK);
        EXPECT_EQ(sec_get_key_type(a.k), type);
        std::vector<unsigned char> msg = pattern(100);
        sec_buffer_desc m{msg.size(), msg.data()};
        Buf sig;
        ASSERT_EQ(sec_sign_message(a.k, &m, &sig.b), SEC_OK);
        EXPECT_EQ(sec_verify_message(b.k, &m, &sig.b), SEC_OK);
        // The signature must fail under a key from another context, under one from another base
        // and under the base key itself, so a derived key does not share its parent's MAC key.
        for (sec_key_t k : {x.k, y.k, base.k}) EXPECT_EQ(sec_verify_message(k, &m, &sig.b), SEC_E_VERIFY);
    }
    Key none;
    std::vector<unsigned char> c = pattern(4);
    sec_buffer_desc ctx{c.size(), c.data()};
    EXPECT_EQ(sec_derive_typed_key(nullptr, &ctx, &none.k), SEC_E_NOKEY);
}

}  // namespace
