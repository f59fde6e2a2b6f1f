// The ICMP echo request of echo_probe: 28 bytes, type 8, code 0, the RFC
// 1071 checksum, the identifier, sequence 0 and 20 data bytes of zeros.
// The identifier is stored as the access library's probe stores it and its
// reply filter (CheckProcessID) compares it: in the host's byte order.
#ifndef CL_CLECHO_H
#define CL_CLECHO_H

#include <array>
#include <cstdint>
#include <cstring>

#include "cl_icmp_probe.h"

namespace clecho {

inline constexpr int kDataLength = 20;
inline constexpr int kRequestLength = 8 + kDataLength;

inline std::array<uint8_t, kRequestLength> request(uint16_t ident) {
    std::array<uint8_t, kRequestLength> r{};
    r[0] = 8;  // echo request
    std::memcpy(&r[4], &ident, sizeof ident);
    const uint16_t sum = cl_icmp::checksum(r.data(), kRequestLength);  // stored as it is
    std::memcpy(&r[2], &sum, sizeof sum);
    return r;
}

}  // namespace clecho

#endif
