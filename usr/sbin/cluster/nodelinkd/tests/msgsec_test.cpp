// Signed and encrypted messages between two threads over a socket pair, with
// the keys read from their key files; key file faults; mode selection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "logging.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

// Checks message signing and encryption from key files on disk to verified payloads, both in
// memory and across a socket pair. The fixture writes a fresh key for each message mode and loads
// them into process-wide state, which building and checking use when no key is passed. On the way
// out the payload is placed first and build_header then finishes the message in place; on the way
// in check_message must run before check_sign, because it brings the header to host order. Tests
// that change a key file must call read_in_keys for the change to count.
const char *const kKeyFiles[] = {NLK_KEY_MD5_DES, NLK_KEY_MD5_3DES, NLK_KEY_MD5_AES};
// Paired by index with kKeyFiles: entry i is the key type that belongs in file i.
const unsigned kKeyTypes[] = {SEC_KEY_MD5_DES, SEC_KEY_MD5_3DES, SEC_KEY_MD5_AES};

// Each call generates a new key, so writing the same path twice also changes the key. A failed
// assertion leaves only this function, not the calling test.
void write_key(const char *path, unsigned type) {
    sec_key_t k = nullptr;
    ASSERT_EQ(sec_generate_sym_key(type, &k), SEC_OK);
    ASSERT_EQ(sec_write_typed_key(path, k), SEC_OK);
    sec_release_typed_key(&k);
}

struct Msg {
    // Large enough for the biggest message and aligned for the cast in hdr(); the payload begins
    // directly after the header.
    alignas(server) unsigned char buf[NLK_MAX_MESSAGE];
    server *hdr() { return reinterpret_cast<server *>(buf); }
    unsigned char *payload() { return buf + NLK_HEADER_SIZE; }
};

// The values wrap at 256 and differ by seed: seed 1 gives 1, 8, 15 and so on. A size of 0 gives an
// empty vector.
std::vector<unsigned char> pattern(int n, int seed) {
    std::vector<unsigned char> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + seed);
    return v;
}

// Builds a DATA message with `payload`; returns the bytes to send, or empty.
std::vector<unsigned char> build(const std::vector<unsigned char> &payload, unsigned nr, int mode) {
    Msg m;
    // The payload has to be in place before build_header, which signs and, if asked, encrypts what
    // lies behind the header.
    std::memcpy(m.payload(), payload.data(), payload.size());
    int len = build_header(m.hdr(), DATA, 2, 3, nr, static_cast<int>(payload.size()), mode);
    // Failure, such as a missing key, becomes an empty vector; a successful message is never empty
    // because it has at least a header.
    if (len < 0) return {};
    return {m.buf, m.buf + len};
}

// What a node thread does with bytes from the peer: header, limits, rest,
// signature.  Returns the plaintext payload, or -1 in `rc`.
std::vector<unsigned char> receive(const std::vector<unsigned char> &wire, int mode, int *rc) {
    Msg m;
    std::memcpy(m.buf, wire.data(), wire.size());
    *rc = -1;
    // The size in the header counts the signature too, so the limit is raised by the signature
    // length of the mode.
    unsigned max = static_cast<unsigned>(NLK_MAX_PAYLOAD + get_sign_size(mode));
    if (check_message(m.hdr(), 0, max) < 0) return {};
    if (wire.size() != NLK_HEADER_SIZE + m.hdr()->size) return {};
    if (check_sign(m.hdr(), mode) != 0) return {};
    *rc = 0;
    // After check_sign the size no longer includes encryption padding, only the plaintext and the
    // signature, so subtracting the signature length leaves the plaintext length.
    int plain = static_cast<int>(m.hdr()->size) - get_sign_size(mode);
    return {m.payload(), m.payload() + plain};
}

class MessageSecurity : public testing::Test {
protected:
    void SetUp() override {
        // Order matters in this set-up: the directories must exist before the log and the key
        // files are created, and the key files before read_in_keys loads them.
        ASSERT_EQ(system("mkdir -p " NLK_DEFAULT_LOG_DIR " " CL_ETC_DIR), 0);
        log_open(NODELINKD_LOG);
        for (int i = 0; i < 3; ++i) write_key(kKeyFiles[i], kKeyTypes[i]);
        init_security();
        read_in_keys();
    }
    void TearDown() override { log_close(NODELINKD_LOG); }
    static std::string main_log() {
        std::string cmd = "cat " NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE;
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        pclose(p);
        return out;
    }
};

// The word holds the message mode in its second byte, with encryption as a flag on top: for
// md5_aes that is 0x0300, and 0x8300 when encrypted.
struct Mode {
    const char *name;
    int word;
};
const Mode kModes[] = {
    {"none", 0},
    {"md5_des", MD5DES << 8},
    {"md5_des encrypted", MD5DES << 8 | NLK_SEC_ENCRYPT},
    {"md5_3des", MD5DES3 << 8},
    {"md5_3des encrypted", MD5DES3 << 8 | NLK_SEC_ENCRYPT},
    {"md5_aes", MD5AES << 8},
    {"md5_aes encrypted", MD5AES << 8 | NLK_SEC_ENCRYPT},
};

TEST_F(MessageSecurity, TwoThreadsExchangeFramesInEveryMode) {
    const int sizes[] = {0, 1, 100, NLK_MAX_DATA};
    for (const Mode &mode : kModes) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // With both ends non-blocking, Write and Read have to cope with a full or empty socket
        // buffer themselves.
        for (int f : sv) fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
        std::thread sender([&] {
            unsigned nr = 0;
            for (int size : sizes) {
                auto wire = build(pattern(size, size), nr++, mode.word);
                ASSERT_FALSE(wire.empty()) << mode.name;
                if (mode.word & NLK_SEC_ENCRYPT && size > 0) {
                    // Header and signature take 20 + 16 bytes; an encrypted payload must come out
                    // longer than the plain one, so 100 bytes need more than 136 on the wire.
                    EXPECT_GT(wire.size(), static_cast<std::size_t>(20 + size + 16));
                }
                ASSERT_EQ(Write(sv[0], wire.data(), static_cast<int>(wire.size()), 1), 0);
            }
        });
        unsigned expected = 0;
        for (int size : sizes) {
            Msg m;
            // A stream socket keeps no message boundaries, so the fixed-size header is read first
            // and its size field tells how much follows.
            ASSERT_EQ(Read(sv[1], m.buf, NLK_HEADER_SIZE, 5), 0) << mode.name;
            unsigned max = static_cast<unsigned>(NLK_MAX_PAYLOAD + get_sign_size(mode.word));
            ASSERT_EQ(check_message(m.hdr(), 0, max), DATA) << mode.name << " size " << size;
            // An empty message in the mode without a signature has nothing behind its header.
            if (m.hdr()->size > 0) {
                ASSERT_EQ(Read(sv[1], m.payload(), static_cast<int>(m.hdr()->size), 5), 0);
            }
            ASSERT_EQ(check_sign(m.hdr(), mode.word), 0) << mode.name << " size " << size;
            // The sender numbers its messages from 0 in every mode, and a new socket pair starts
            // the count afresh on both sides.
            ASSERT_EQ(check_number(m.hdr(), expected), 0);
            ++expected;
            int plain = static_cast<int>(m.hdr()->size) - get_sign_size(mode.word);
            ASSERT_EQ(plain, size);
            EXPECT_EQ(std::vector<unsigned char>(m.payload(), m.payload() + plain), pattern(size, size))
                << mode.name << " size " << size;
        }
        // The sender uses sv by reference, so it has to finish before the sockets are closed.
        sender.join();
        close(sv[0]);
        close(sv[1]);
    }
}

TEST_F(MessageSecurity, TamperedWrongKeyShortAndReplayedMessagesAreRefused) {
    for (const Mode &mode : kModes) {
        if (mode.word == 0) continue;
        const auto wire = build(pattern(300, 1), 4, mode.word);
        ASSERT_FALSE(wire.empty());
        int rc;
        EXPECT_EQ(receive(wire, mode.word, &rc), pattern(300, 1));
        EXPECT_EQ(rc, 0);

        // Positions 4 and 12 lie in the 20-byte header, 25 is payload byte 5, and the last byte
        // belongs to the signature. One flipped bit in any of them must be enough for refusal.
        for (std::size_t at : {std::size_t{4}, std::size_t{12}, std::size_t{25}, wire.size() - 1}) {
            auto bad = wire;
            bad[at] ^= 0x01;
            receive(bad, mode.word, &rc);
            EXPECT_EQ(rc, -1) << mode.name << ": flipped byte " << at;
        }
        // A message too short for a signature.
        Msg m;
        // A size of 15 is one byte short of the 16-byte signature. The header is written in host
        // order because check_sign is called without check_message.
        server h{DATA | 0x100u, 4, 2, 3, 15};
        std::memcpy(m.buf, &h, sizeof h);
        EXPECT_EQ(check_sign(m.hdr(), mode.word), -1) << mode.name;

        // The same message again carries a number already received.
        Msg first;
        std::memcpy(first.buf, wire.data(), wire.size());
        ASSERT_GE(check_message(first.hdr(), 0, 9000), 0);
        // The message carries number 4 while 5 is expected, so it is refused as a repeat although
        // its signature is still good.
        EXPECT_EQ(check_number(first.hdr(), 5), -1) << mode.name << ": replay";
    }
    // Another key in the key file: what the old key signed no longer passes.
    const auto wire = build(pattern(64, 2), 0, MD5AES << 8);
    // The message above was built before the key changed, so it still carries the old key's
    // signature.
    write_key(NLK_KEY_MD5_AES, SEC_KEY_MD5_AES);
    read_in_keys();
    int rc;
    receive(wire, MD5AES << 8, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(main_log().find("Cannot verify signature"), std::string::npos);
}

TEST_F(MessageSecurity, LargestDataGrowsTo8208AndIsAccepted) {
    const int mode = MD5AES << 8 | NLK_SEC_ENCRYPT;
    auto wire = build(pattern(NLK_MAX_DATA, 3), 0, mode);
    // The payload grows to 8208 bytes by encryption; with 20 of header and 16 of signature the
    // message is 8244 bytes long.
    ASSERT_EQ(wire.size(), static_cast<std::size_t>(20 + 8208 + 16));
    int rc;
    EXPECT_EQ(receive(wire, mode, &rc), pattern(NLK_MAX_DATA, 3));
    EXPECT_EQ(rc, 0);
}

TEST_F(MessageSecurity, NoKeyMeansNoMessageNeverAnEmptySignature) {
    struct Case {
        const char *what;
        const char *shell;  // run on the md5_aes key file before the re-read
    };
    const Case cases[] = {
        {"missing", "rm -f $F"},
        {"mode 0644", "chmod 0644 $F"},
        {"owner not root", "chown 1 $F"},
        {"another key type", "rm -f $F"},  // replaced below by a md5_des key
    };
    for (const Case &c : cases) {
        // Each case starts from a valid key file, so that only its own fault is at work.
        write_key(NLK_KEY_MD5_AES, SEC_KEY_MD5_AES);
        std::string cmd = std::string("F=") + NLK_KEY_MD5_AES + "; " + c.shell;
        ASSERT_EQ(system(cmd.c_str()), 0);
        // The file exists under the md5_aes name but holds a key of another type, which must not
        // be used for that mode.
        if (std::string(c.what) == "another key type") write_key(NLK_KEY_MD5_AES, SEC_KEY_MD5_DES);
        read_in_keys();
        if (std::string(c.what) != "another key type") {
            EXPECT_GT(check_keys(MD5AES), 0) << c.what;
        }
        // Both the signed and the encrypted form must fail to build; sending without a signature
        // is not a fallback.
        for (int mode : {MD5AES << 8, MD5AES << 8 | NLK_SEC_ENCRYPT})
            EXPECT_TRUE(build(pattern(50, 5), 0, mode).empty()) << c.what;
        // Other modes keep their keys.
        EXPECT_FALSE(build(pattern(50, 5), 0, MD5DES3 << 8).empty()) << c.what;
    }
    EXPECT_NE(main_log().find("Cannot sign a message"), std::string::npos);
    write_key(NLK_KEY_MD5_AES, SEC_KEY_MD5_AES);
    read_in_keys();
    EXPECT_EQ(check_keys(MD5AES), 0);
}

TEST_F(MessageSecurity, ConfiguredModeWords) {
    struct Case {
        const char *level, *msg, *enc;
        int expected;
    };
    const Case cases[] = {
        {"Standard", "", "Disabled", 0},
        {"Standard", "md5_aes", "Enabled", 0x8300},
        {"Standard", "md5_des", "Disabled", 0x0100},
        {"Kerberos", "md5_3des", "Disabled", 0x0201},
        // A message mode without a known connection mode is still signed.
        {"", "md5_aes", "Disabled", 0x0300},
        {"Other", "none", "Enabled", -1},
    };
    for (const Case &c : cases) {
        // Resetting to -1 keeps one case's result out of the next and shows in the last case that
        // an unsuitable configuration leaves no mode set.
        global_secmode = -1;
        set_secmode(c.level, c.msg, c.enc, "Disabled");
        EXPECT_EQ(global_secmode, c.expected) << c.level << "/" << c.msg << "/" << c.enc;
    }
}

TEST_F(MessageSecurity, PeerModeNeverWeakerThanOwn) {
    struct Case {
        int own, peer, rc;
    };
    // An own mode of -1 accepts any valid peer mode. Otherwise the peer needs at least the same
    // message mode, and encryption if the own mode has it: 0x8100 accepts 0x8300, but 0x8300
    // refuses 0x0300.
    const Case cases[] = {
        {-1, 0, 0},
        {-1, 0x8300, 0},
        {0x0300, 0x0300, 0},
        {0x0300, 0x8300, 0},
        {0x0300, 0x0100, -1},
        {0x0300, 0x0000, -1},
        {0x8300, 0x0300, -1},
        {0x8100, 0x8300, 0},
        {0x0100, 0x0002, -1},   // unknown connection mode
        {-1, 0x0400, -1},       // unknown message mode
        {-1, 0x8000, -1},       // encryption without signing
        {0, -1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(secmode_acceptable(c.own, c.peer), c.rc) << std::hex << c.own << " " << c.peer;
}

}  // namespace

namespace {

// A connection's key comes from the cluster key and its login: the same
// login gives both sides the same key, another login (other challenges)
// another one, under which nothing of the first passes.  A stored message
// signed anew for the next connection keeps its length and its payload.
TEST_F(MessageSecurity, ConnectionKeysBindMessagesToTheirLogin) {
    for (const Mode &mode : kModes) {
        if (mode.word == 0) continue;
        SCOPED_TRACE(mode.name);
        // The texts take the place of the exchanged login messages; for the derivation only their
        // bytes matter.
        const std::string login1 = "LOGIN and LOGIN_OK of one login", login2 = "LOGIN and LOGIN_OK of another";
        key a, b, other;
        // Keys a and b are derived separately from the same input, as the two ends of a connection
        // would do it.
        ASSERT_EQ(derive_connection_key(mode.word, login1.data(), login1.size(), &a), 0);
        ASSERT_EQ(derive_connection_key(mode.word, login1.data(), login1.size(), &b), 0);
        ASSERT_EQ(derive_connection_key(mode.word, login2.data(), login2.size(), &other), 0);
        Msg m;
        const auto data = pattern(500, 9);
        std::memcpy(m.payload(), data.data(), data.size());
        const int len = build_header(m.hdr(), DATA, 2, 3, 7, static_cast<int>(data.size()), mode.word, &a);
        ASSERT_GT(len, 0);
        const std::vector<unsigned char> wire(m.buf, m.buf + len);
        auto check = [&](const std::vector<unsigned char> &bytes, key *k) {
            // Works on a copy, because checking changes the header and may decrypt the payload in
            // place. The -2 keeps a bad header from passing as the -1 of a refused signature.
            Msg r;
            std::memcpy(r.buf, bytes.data(), bytes.size());
            if (check_message(r.hdr(), 0, 9000) != DATA) return -2;
            return check_sign(r.hdr(), mode.word, k);
        };
        EXPECT_EQ(check(wire, &b), 0);
        EXPECT_EQ(check(wire, &other), -1);
        EXPECT_EQ(check(wire, nullptr), -1) << "the cluster key itself";

        // Signed anew for the other connection (header in host order).
        Msg s;
        std::memcpy(s.buf, wire.data(), wire.size());
        // resign_message takes a host-order header, while the wire bytes are in network order; the
        // header is turned back afterwards so that the result can be checked like a received
        // message.
        byteorder_nh(s.hdr());
        ASSERT_EQ(resign_message(s.hdr(), len, mode.word, &a, &other), 0);
        byteorder_hn(s.hdr());
        const std::vector<unsigned char> again(s.buf, s.buf + len);
        EXPECT_EQ(check(again, &other), 0);
        EXPECT_EQ(check(again, &a), -1);
        Msg p;
        std::memcpy(p.buf, again.data(), again.size());
        check_message(p.hdr(), 0, 9000);
        // Checked once more on a visible copy, since the payload can be compared only after
        // decryption.
        ASSERT_EQ(check_sign(p.hdr(), mode.word, &other), 0);
        EXPECT_EQ(std::vector<unsigned char>(p.payload(), p.payload() + data.size()), data);
        // A message that its supposed key did not sign is not re-signed.
        std::memcpy(s.buf, wire.data(), wire.size());
        byteorder_nh(s.hdr());
        // The key named as the old signer is the wrong one here, so the message must not gain a
        // valid signature under the new key.
        EXPECT_EQ(resign_message(s.hdr(), len, mode.word, &other, &a), -1);
    }
    uint32_t c1[NLK_CHALLENGE_WORDS], c2[NLK_CHALLENGE_WORDS];
    ASSERT_TRUE(fresh_challenge(c1, NLK_CHALLENGE_WORDS));
    ASSERT_TRUE(fresh_challenge(c2, NLK_CHALLENGE_WORDS));
    EXPECT_NE(std::memcmp(c1, c2, sizeof c1), 0);
}

}  // namespace
