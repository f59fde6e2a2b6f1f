/*
 * Converts the login cookie between its text and its values, and the MAC between bytes and crypt
 * characters. The parser moves one pointer through the header, and its helpers advance that
 * pointer past what they accept. Nothing here computes or compares a MAC, so parsed values are
 * unproven until the caller has checked the hash against the bytes from mac_input.
 */
#include "portal_cookie.h"

#include <cstdint>
#include <cstring>

namespace portal {

namespace {

int crypt_value(char c) {
    // strchr also finds the closing NUL, which would give '\0' the value 64, so it is excluded
    // first.
    const char *at = c != '\0' ? std::strchr(kCryptAlphabet, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - kCryptAlphabet) : -1;
}

// Reads a run of decimal digits at *p into *value; false when there is
// none, it is longer than 10 digits or its value leaves 32 bits.
bool read_number(const char *&p, unsigned *value) {
    uint64_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        // Ten digits make at most 9999999999, which fits 64 bits, so v cannot overflow before the
        // range check below rejects values such as 4294967296.
        if (++digits > 10) return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (digits == 0 || v > UINT32_MAX) return false;
    *value = static_cast<unsigned>(v);
    return true;
}

bool read_word(const char *&p, const char *word) {
    size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) return false;
    p += n;
    return true;
}

}  // namespace

bool parse_cookie_text(const char *header, Cookie *cookie) {
    if (header == nullptr) return false;
    const char *p = header;
    for (;;) {
        // The name is tested only where a cookie starts, so "a=WEBPANU=1" is skipped as a cookie
        // named a.
        if (std::strncmp(p, kCookieName, std::strlen(kCookieName)) == 0) {
            // Only the first WEBPANU cookie counts, whatever it holds.
            Cookie c;
            if (!read_word(p, "WEBPANU=uid:") || !read_number(p, &c.uid) || !read_word(p, "&time:") ||
                !read_number(p, &c.time) || !read_word(p, "&auth:"))
                return false;
            while (c.hash.size() < kHashLength && crypt_value(*p) >= 0) c.hash += *p++;
            // A hash shorter than 22 characters still passes here; text_to_mac refuses it by its
            // length.
            if (c.hash.empty()) return false;
            *cookie = c;
            return true;
        }
        p = std::strchr(p, ';');
        if (p == nullptr) return false;
        ++p;
        while (*p == ' ') ++p;
    }
}

bool user_in_list(const char *list, const char *user) {
    if (list == nullptr || user == nullptr) return false;
    const size_t n = std::strlen(user);
    for (const char *p = list;;) {
        const char *end = std::strchr(p, ' ');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // Without n > 0 an empty user would match an empty list or the gap between two blanks.
        if (len == n && n > 0 && std::strncmp(p, user, n) == 0) return true;
        if (end == nullptr) return false;
        p = end + 1;
    }
}

std::string mac_to_text(const unsigned char (&mac)[kMacBytes]) {
    std::string out;
    unsigned bits = 0, have = 0;
    for (unsigned char byte : mac) {
        bits = (bits << 8) | byte;
        have += 8;
        while (have >= 6) {
            have -= 6;
            out += kCryptAlphabet[(bits >> have) & 63];
        }
    }
    // 128 bits fill 21 characters with 126; the last 2 bits are moved up by 4 to make the 22nd.
    if (have > 0) out += kCryptAlphabet[(bits << (6 - have)) & 63];
    return out;
}

// On false, mac may already be partly overwritten.
bool text_to_mac(const std::string &text, unsigned char (&mac)[kMacBytes]) {
    if (text.size() != kHashLength) return false;
    unsigned bits = 0, have = 0;
    size_t n = 0;
    for (char c : text) {
        int v = crypt_value(c);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<unsigned>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            if (n < kMacBytes) mac[n++] = static_cast<unsigned char>(bits >> have);
        }
        // Dropping the bits already used leaves, after 22 characters (132 bits), just the 4
        // padding bits for the final test.
        bits &= (1u << have) - 1;
    }
    // What is left over must be the writing's zero padding.
    return n == kMacBytes && bits == 0;
}

// Without the NUL bytes, uid 1 with time 23 and uid 12 with time 3 would both read "123". A null
// address or hash counts as empty.
std::string mac_input(unsigned uid, unsigned time, const char *remote_addr, const char *stored_hash) {
    std::string s = "WEBPANU cookie 1";
    s += '\0';
    for (const std::string &v : {std::to_string(uid), std::to_string(time), std::string(remote_addr ? remote_addr : ""),
                                 std::string(stored_hash ? stored_hash : "")}) {
        s += v;
        s += '\0';
    }
    return s;
}

// The labels and their order must match what parse_cookie_text reads.
std::string cookie_text(unsigned uid, unsigned time, const std::string &hash) {
    return "WEBPANU=uid:" + std::to_string(uid) + "&time:" + std::to_string(time) + "&auth:" + hash;
}

}  // namespace portal
