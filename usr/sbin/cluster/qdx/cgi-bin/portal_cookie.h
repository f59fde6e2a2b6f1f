// The web front end's login cookie as text: its parsing from the request's
// cookie header, the user lists, and the MAC that authenticates it written
// in the crypt output alphabet.  Pure functions over bytes: no files, no
// environment, so unit tests and the fuzz target drive them directly.
//
// The cookie: "WEBPANU=uid:%u&time:%u&auth:%s".  Its auth part is a keyed
// MAC (SEC_SIGNATURE_SIZE bytes) over the user id, the cookie time, the
// client address and the user's stored password hash, so that only the
// holder of the runner's key makes cookies and a password change ends them.
#ifndef PORTAL_COOKIE_H
#define PORTAL_COOKIE_H

#include <cstddef>
#include <string>

namespace portal {

inline constexpr const char *kCookieName = "WEBPANU=";
inline constexpr const char *kCookieFormat = "WEBPANU=uid:%u&time:%u&auth:%s";
// The MAC's length in bytes and in characters of the crypt alphabet
// (6 bits a character; the last one carries 2 bits, its other 4 are zero).
inline constexpr size_t kMacBytes = 16;
inline constexpr size_t kHashLength = (kMacBytes * 8 + 5) / 6;  // 22

// The crypt output alphabet, in the order of the values 0..63.
inline constexpr const char *kCryptAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct Cookie {
    unsigned uid = 0;
    unsigned time = 0;
    std::string hash;  // at most kHashLength crypt characters
};

// Finds the first "WEBPANU=" cookie in the text of a Cookie header and
// reads its values.  Cookies are separated by ';' and blanks; a cookie of
// another name is skipped.  False when `header` is null, has no WEBPANU
// cookie, or the first one lacks a value (each number a run of at most 10
// decimal digits within 32 bits; the hash a run of crypt characters, of
// which at most kHashLength are read).
bool parse_cookie_text(const char *header, Cookie *cookie);

// Whether `user` is one of the names of `list` (names separated by single
// blanks, compared whole).  A null list holds nobody.
bool user_in_list(const char *list, const char *user);

// The MAC in the crypt alphabet (kHashLength characters) and back; the
// reading is false for any text that is not exactly what the writing makes.
std::string mac_to_text(const unsigned char (&mac)[kMacBytes]);
bool text_to_mac(const std::string &text, unsigned char (&mac)[kMacBytes]);

// The bytes the MAC covers: a fixed tag, then each value ended by a NUL
// byte (no value holds one), so that no two value sets give the same bytes.
std::string mac_input(unsigned uid, unsigned time, const char *remote_addr, const char *stored_hash);

// The cookie text.
std::string cookie_text(unsigned uid, unsigned time, const std::string &hash);

}  // namespace portal

#endif
