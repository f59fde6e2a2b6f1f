// The echo request of echo_probe: its 28 bytes, checksum included.
#include <gtest/gtest.h>

#include <array>

#include "clecho.h"

namespace {

TEST(EchoRequest, GoldenBytes) {
    // The identifier in the host's byte order (little-endian here).
    const std::array<uint8_t, 28> expected = {0x08, 0x00, 0xc3, 0xed, 0x34, 0x12, 0x00, 0x00};
    EXPECT_EQ(clecho::request(0x1234), expected);
    // Any identifier: the checksum over the whole request is 0 again.
    for (uint16_t ident : {0, 1, 0xffff, 31337}) {
        auto r = clecho::request(ident);
        EXPECT_EQ(cl_icmp::checksum(r.data(), static_cast<int>(r.size())), 0) << ident;
    }
}

}  // namespace
