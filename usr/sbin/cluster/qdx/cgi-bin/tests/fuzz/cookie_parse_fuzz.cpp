// Fuzz target of the cookie parser (parse_cookie_text) and the MAC text.
//
// Invariants on every input (taken as a Cookie header up to its first NUL):
//  - a cookie is found only when the header holds "WEBPANU=uid:", and then
//    its hash is 1..kHashLength crypt characters;
//  - writing the found values again gives a text that parses to the same
//    values;
//  - the MAC text of the input's first 16 bytes reads back to those bytes,
//    and a text read as a MAC is exactly what writing those bytes gives.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portal_cookie.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "cookie_parse_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

void check(const uint8_t *data, size_t size) {
    const std::string header(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    portal::Cookie c;
    if (portal::parse_cookie_text(header.c_str(), &c)) {
        require(header.find("WEBPANU=uid:") != std::string::npos, "found without a WEBPANU cookie");
        require(!c.hash.empty() && c.hash.size() <= portal::kHashLength, "hash length");
        require(c.hash.find_first_not_of(portal::kCryptAlphabet) == std::string::npos, "hash alphabet");
        portal::Cookie again;
        const std::string text = portal::cookie_text(c.uid, c.time, c.hash);
        require(portal::parse_cookie_text(text.c_str(), &again), "written cookie not read");
        require(again.uid == c.uid && again.time == c.time && again.hash == c.hash, "values changed");
    }
    unsigned char mac[portal::kMacBytes] = {}, back[portal::kMacBytes];
    std::memcpy(mac, data, size < sizeof mac ? size : sizeof mac);
    require(portal::text_to_mac(portal::mac_to_text(mac), back) && std::memcmp(mac, back, sizeof mac) == 0,
            "MAC text round trip");
    if (portal::text_to_mac(header, back)) require(portal::mac_to_text(back) == header, "MAC text not canonical");
    (void)portal::user_in_list(header.c_str(), "alice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size);
    return 0;
}

#ifndef COOKIE_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
