// The argument encoding: the encoder's cases byte for byte, the decoder's
// cases, a round trip of random byte strings through the codec, and the
// same through the real programs (param_pack -e | param_unpack).
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "param_codec.h"

namespace {

std::string pack(const std::string &in, bool quote = true) {
    velqo::Packer p(quote);
    std::string out = p.feed(in.data(), in.size());
    return out + p.finish();
}

TEST(ParamPack, EncodesAsTheScriptsExpect) {
    struct Case {
        const char *in;
        bool quote;
        const char *out;
    } cases[] = {
        {"A=b", true, "ebdnccgccc"},
        {"A=b", false, "ebdngc"},
        {"-x", true, "-x"},
        {"-a=b\n", true, "-a=b\n"},        // an option passes whole, newline included
        {"\nA=b\n", true, "ebdnccgccc"},   // newlines dropped
        {"'a=b'", true, "chgbdngcch"},     // '=' inside single quotes: no quotes added
        {"a=b=c", true, "gbdnccgcdngdcc"},  // only the first '=' opens a value
        {"x'y'=z", true, "hichhjchdncchkcc"},
        {"", true, ""},
        {"\xff\x01", true, "ppab"},
    };
    for (const Case &c : cases) EXPECT_EQ(pack(c.in, c.quote), c.out) << c.in;
}

TEST(ParamUnpack, DecodesPairsAndReportsAnOddEnd) {
    struct Case {
        std::string in;
        std::string out;
        bool whole;
    } cases[] = {
        {"ebdnccgccc", "A=\"b\"", true},
        {"\nebdngc\n", "A=b", true},
        {"ebd", "A", false},
        {"-x", std::string(1, static_cast<char>((('-' - 'a') * 16 + ('x' - 'a')) & 0xFF)), true},
        {"", "", true},
    };
    for (const Case &c : cases) {
        velqo::Unpacker u;
        EXPECT_EQ(u.feed(c.in.data(), c.in.size()), c.out) << c.in;
        EXPECT_EQ(u.finish(), c.whole) << c.in;
    }
}

// Random byte strings without a newline that do not start with '-'.
std::vector<std::string> random_texts(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    while (static_cast<int>(out.size()) < count) {
        std::string s(rng() % 64 + 1, '\0');
        for (char &c : s) c = static_cast<char>(rng() & 0xFF);
        if (s[0] == '-' || s.find('\n') != std::string::npos) continue;
        out.push_back(s);
    }
    return out;
}

TEST(ParamCodec, RandomBytesRoundTrip) {
    for (const std::string &s : random_texts(10000, 7)) {
        std::string letters = pack(s, false);
        velqo::Unpacker u;
        // Fed in two pieces: a pair may straddle them.
        const size_t cut = std::min<size_t>(3, letters.size());
        std::string back = u.feed(letters.data(), cut);
        back += u.feed(letters.data() + cut, letters.size() - cut);
        ASSERT_TRUE(u.finish());
        ASSERT_EQ(back, s);
    }
}

// Runs `cmd` through the shell with `in` on standard input; its output.
std::string filter(const std::string &cmd, const std::string &in, int &status) {
    char path[] = "/tmp/param_codec_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    close(fd);
    FILE *p = popen(("{ " + cmd + "; } < " + path).c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    status = WEXITSTATUS(pclose(p));
    unlink(path);
    return out;
}

TEST(ParamCodec, ProgramsRoundTripAndReportAnOddEnd) {
    const std::string both = std::string(PARAM_PACK_BIN) + " -e | " + PARAM_UNPACK_BIN;
    int status = -1;
    for (const std::string &s : random_texts(100, 11)) {
        ASSERT_EQ(filter(both, s, status), s);
        ASSERT_EQ(status, 0);
    }
    EXPECT_EQ(filter(PARAM_PACK_BIN, "A=b", status), "ebdnccgccc");
    EXPECT_EQ(filter(std::string(PARAM_UNPACK_BIN) + " 2>&1", "ebdnccgccc\n", status), "A=\"b\"");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(filter(std::string(PARAM_UNPACK_BIN) + " 2>&1", "ebd", status), "A\ninvalid string\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(filter("_DEBUG=9 " + std::string(PARAM_PACK_BIN) + " 2>&1", "-x", status), "param_pack[1]: 1.4\n-x");
}

}  // namespace
