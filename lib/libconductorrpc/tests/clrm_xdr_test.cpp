// The encodings of the resource-group information RPC against golden
// bytes, and the client's refusals that need no server.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clrm_rpc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v with its highest byte first, as XDR orders an int: 1170 is 0x492 and becomes 00 00 04
// 92.
void put32(Bytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// The procedure-8 arguments of `name` as xdr_pCLRM_GET_RGINFO_RPC writes them.
Bytes encode_request(const std::string &name, uint32_t *cksum = nullptr) {
    // The zeroed record pads a short name with NULs, and the checksum below runs over the full
    // field, padding included.
    CLRM_GET_RGINFO_RPC req{};
    // The copy stops at the field width, so a name that fills the field is stored without a
    // closing NUL.
    std::memcpy(req.resource_group, name.data(), std::min<size_t>(name.size(), CLRM_RG_NAME_LEN));
    req.cksum = clrm_cksum(req.resource_group, CLRM_RG_NAME_LEN);
    if (cksum) *cksum = req.cksum;
    Bytes buf(512);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), buf.size(), XDR_ENCODE);
    // The encoder takes a pointer to the record pointer; a non-null one is written as a leading
    // word 1 before the record.
    pCLRM_GET_RGINFO_RPC p = &req;
    EXPECT_TRUE(xdr_pCLRM_GET_RGINFO_RPC(&x, &p));
    // Trims the buffer to the bytes really written. The position has to be read before the stream
    // is destroyed.
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

TEST(ClrmXdr, RequestForAbcMatchesTheGoldenBytes) {
    uint32_t sum = 0;
    Bytes got = encode_request("abc", &sum);
    EXPECT_EQ(sum, 1170u);  // 97*8 + 98*2 + 99*2
    Bytes want;
    put32(want, 1);     // a request follows
    put32(want, 1170);  // cksum
    // Each name character takes a whole 4-byte word, so the request is 4 + 4 + 32 * 4 = 136 bytes.
    for (int i = 0; i < CLRM_RG_NAME_LEN; ++i) put32(want, i < 3 ? "abc"[i] : 0);
    ASSERT_EQ(got.size(), 136u);
    EXPECT_EQ(got, want);
}

TEST(ClrmXdr, ThirtyTwoCharacterNameTravelsWholeAndIsSummedWhole) {
    const std::string name(32, 'z');  // 'z' = 122; 11 bytes weigh 8, 21 weigh 2
    uint32_t sum = 0;
    Bytes got = encode_request(name, &sum);
    EXPECT_EQ(sum, 122u * 8 * 11 + 122u * 2 * 21);
    ASSERT_EQ(got.size(), 136u);
    // The character sits in the last byte of its big-endian word: byte 11 for i = 0, byte 135 for
    // i = 31.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(got[8 + 4 * i + 3], 'z') << i;
}

TEST(ClrmXdr, ChecksumOfNothingIsZero) {
    EXPECT_EQ(clrm_cksum("abc", 0), 0u);
    EXPECT_EQ(clrm_cksum("abc", -1), 0u);
}

// Decodes a procedure-8 result; true when it decodes.
bool decode_result(const Bytes &wire, CLRM_RGINFO_RES &res) {
    XDR x;
    xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(wire.data())), wire.size(),
                  XDR_DECODE);
    bool ok = xdr_CLRM_RGINFO_RES(&x, &res);
    xdr_destroy(&x);
    return ok;
}

// Builds a reply by hand, independent of the encoder. A non-zero code stands alone; otherwise a
// presence word, the length and the padded bytes follow. For 8191 bytes that is 12 + 8191 = 8203,
// padded to 8204.
Bytes result_wire(int32_t error_code, size_t value_len) {
    Bytes b;
    put32(b, static_cast<uint32_t>(error_code));
    if (error_code != 0) return b;
    put32(b, 1);
    put32(b, static_cast<uint32_t>(value_len));
    for (size_t i = 0; i < value_len; ++i) b.push_back(static_cast<uint8_t>(i));
    while (b.size() % 4) b.push_back(0);
    return b;
}

// The 8192-byte reply is well formed apart from its length, so only the bound can make it fail.
TEST(ClrmXdr, ResultValueIsBoundedBy8191Bytes) {
    struct Case {
        const char *what;
        int32_t error_code;
        size_t len;
        bool decodes;
    } cases[] = {
        {"a full state entry", 0, 5332, true},
        {"the longest value", 0, 8191, true},
        {"one byte too long", 0, 8192, false},
        {"an error code and nothing else", 2, 0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Starting from zero means xdr_free below meets no pointer that the decoder did not set,
        // even after a refused reply.
        CLRM_RGINFO_RES res{};
        bool ok = decode_result(result_wire(k.error_code, k.len), res);
        EXPECT_EQ(ok, k.decodes);
        if (ok) {
            EXPECT_EQ(res.error_code, k.error_code);
            if (k.error_code == 0) {
                ASSERT_NE(res.rginfo, nullptr);
                EXPECT_EQ(res.rginfo->VALUE_len, k.len);
            } else {
                EXPECT_EQ(res.rginfo, nullptr);
            }
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_CLRM_RGINFO_RES), reinterpret_cast<char *>(&res));
    }
}

TEST(ClrmClient, RefusesBadArgumentsBeforeAnyCall) {
    char record[CLRM_RGINFO_SIZE];
    struct Case {
        const char *what;
        const char *name;
        void *result;
        int err;
    } cases[] = {
        {"no name", nullptr, record, E_ARGS},
        {"empty name", "", record, E_ARGS},
        {"no record", "rg1", nullptr, E_STORAGE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Reset for each case, so an errno left by the previous one cannot satisfy the check.
        errno = 0;
        // An unresolvable host would fail with 113: these never get that far.
        EXPECT_EQ(clrm_host_get_rginfo("host.invalid", k.name, k.result), -1);
        EXPECT_EQ(errno, k.err);
    }
}

}  // namespace
