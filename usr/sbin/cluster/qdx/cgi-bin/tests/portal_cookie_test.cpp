// The cookie text of the web command runner: the header parser, the user
// lists and the MAC's text form.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "portal_cookie.h"

namespace {

using portal::Cookie;

// The length follows from the MAC's 16 bytes at six bits a character: 21 characters hold 126 of
// the 128 bits and the last holds the other two.
const std::string kHash = "AbCdEfGhIjKlMnOpQrStU.";  // 22 crypt characters

TEST(ParseCookie, HeaderTable) {
    struct Row {
        const char *name;
        const char *header;
        bool found;
        // The uid must fit 32 bits: 4294967295 is read, while 4294967296 has to be refused and not
        // wrap to 0.
        unsigned uid, time;
        std::string hash;
    } rows[] = {
        {"no header", nullptr, false, 0, 0, ""},
        {"empty", "", false, 0, 0, ""},
        {"alone", "WEBPANU=uid:1001&time:1700000000&auth:AbCdEfGhIjKlMnOpQrStU.", true, 1001, 1700000000, kHash},
        {"after another cookie", "lang=en;  WEBPANU=uid:7&time:9&auth:ab/", true, 7, 9, "ab/"},
        {"first of two", "WEBPANU=uid:1&time:2&auth:aa; WEBPANU=uid:3&time:4&auth:bb", true, 1, 2, "aa"},
        {"first broken, second ignored", "WEBPANU=uid:x; WEBPANU=uid:3&time:4&auth:bb", false, 0, 0, ""},
        {"name inside another value", "x=WEBPANU=uid:1&time:2&auth:aa", false, 0, 0, ""},
        {"truncated", "WEBPANU=uid:1001&time:17000", false, 0, 0, ""},
        {"no hash", "WEBPANU=uid:1&time:2&auth:", false, 0, 0, ""},
        {"hash ends at a non-crypt character", "WEBPANU=uid:1&time:2&auth:ab+cd", true, 1, 2, "ab"},
        {"over-long hash: a hash's length read", ("WEBPANU=uid:1&time:2&auth:" + kHash + "ZZZZ").c_str(), true, 1, 2,
         kHash},
        {"uid beyond 32 bits", "WEBPANU=uid:4294967296&time:2&auth:aa", false, 0, 0, ""},
        {"largest uid", "WEBPANU=uid:4294967295&time:2&auth:aa", true, 4294967295u, 2, "aa"},
        {"sign", "WEBPANU=uid:-1&time:2&auth:aa", false, 0, 0, ""},
        {"no separator after other cookie", "lang=en WEBPANU=uid:1&time:2&auth:aa", false, 0, 0, ""},
    };
    // The over-long row's text must outlive the table.
    std::string overlong = "WEBPANU=uid:1&time:2&auth:" + kHash + "ZZZZ";
    // Index 10 is the over-long row counted from zero, so a row added or removed above it must
    // change this number. The pointer in the initializer refers to a temporary string that ends
    // with the declaration, and has to be replaced before the loop reads it.
    rows[10].header = overlong.c_str();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Cookie c;
        ASSERT_EQ(portal::parse_cookie_text(r.header, &c), r.found);
        // A refused row's zeros and empty hash only fill the table: what the parser leaves in the
        // cookie then is not checked.
        if (!r.found) continue;
        EXPECT_EQ(c.uid, r.uid);
        EXPECT_EQ(c.time, r.time);
        EXPECT_EQ(c.hash, r.hash);
    }
}

// Only a blank separates names, so "bob\talice" is one name and alice is not in it. Two blanks in
// a row must not make an empty name that an empty user would match.
TEST(UserLists, WholeNamesAtSingleBlanks) {
    struct Row {
        const char *list, *user;
        bool in;
    } rows[] = {
        {"bob alice", "alice", true}, {"bob alice", "bob", true},   {"bob alice", "bo", false},
        {"bob alice", "bobby", false}, {nullptr, "bob", false},     {"", "", false},
        {"bob  alice", "alice", true}, {"bob  alice", "", false},   {"alice ", "alice", true},
        {"bob\talice", "alice", false},
    };
    for (const Row &r : rows) {
        // A std::string cannot be built from a null pointer, so the unset list gets a printable
        // name here.
        SCOPED_TRACE(std::string(r.list ? r.list : "(unset)") + " / " + r.user);
        EXPECT_EQ(portal::user_in_list(r.list, r.user), r.in);
    }
}

TEST(MacText, CryptAlphabetAndExactRoundTrip) {
    unsigned char mac[portal::kMacBytes], back[portal::kMacBytes];
    for (int fill : {0x00, 0xff, 0x5a}) {
        std::memset(mac, fill, sizeof mac);
        // With one byte unlike the fill, a decoder that puts bytes in the wrong place cannot pass
        // the comparison.
        mac[3] = 0x81;
        std::string text = portal::mac_to_text(mac);
        EXPECT_EQ(text.size(), portal::kHashLength);
        EXPECT_EQ(text.find_first_not_of(portal::kCryptAlphabet), std::string::npos) << text;
        ASSERT_TRUE(portal::text_to_mac(text, back));
        EXPECT_EQ(std::memcmp(mac, back, sizeof mac), 0);
        // The last character carries two bits: another reading of it would
        // be a second text for the same MAC.
        std::string odd = text;
        // This takes the last character's neighbour in the alphabet. 22 characters hold 132 bits,
        // four more than the MAC, and a decoder that ignored the spare ones could accept both.
        odd.back() = portal::kCryptAlphabet[std::strchr(portal::kCryptAlphabet, odd.back()) - portal::kCryptAlphabet + 1];
        EXPECT_FALSE(portal::text_to_mac(odd, back)) << odd;
        EXPECT_FALSE(portal::text_to_mac(text.substr(1), back));
        EXPECT_FALSE(portal::text_to_mac(text + ".", back));
    }
    // The length is right here, so only the check of the characters can refuse the text.
    EXPECT_FALSE(portal::text_to_mac(std::string(portal::kHashLength, '+'), back));
}

TEST(MacInput, EveryValueCountsAndNoneRunsIntoAnother) {
    const std::string base = portal::mac_input(1001, 17, "192.0.2.12", "$y$j9T$abc");
    EXPECT_NE(base, portal::mac_input(1002, 17, "192.0.2.12", "$y$j9T$abc"));
    EXPECT_NE(base, portal::mac_input(1001, 18, "192.0.2.12", "$y$j9T$abc"));
    EXPECT_NE(base, portal::mac_input(1001, 17, "192.0.2.13", "$y$j9T$abc"));
    EXPECT_NE(base, portal::mac_input(1001, 17, "192.0.2.12", "$y$j9T$abd"));
    // Written without a separator, both would start with "111"; the uid and the time must stay
    // apart.
    EXPECT_NE(portal::mac_input(11, 1, "a", "b"), portal::mac_input(1, 11, "a", "b"));
    EXPECT_EQ(portal::cookie_text(5, 6, "ab"), "WEBPANU=uid:5&time:6&auth:ab");
}

}  // namespace
