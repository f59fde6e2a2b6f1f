// The marshalled key: the content of a key file and of a distributed key.
//
//   offset  size  field
//        0     4  magic "ZQK1"
//        4     4  key type (SEC_KEY_*), big-endian
//        8     2  cipher key length, big-endian (8, 24 or 32: fixed per type)
//       10     2  MAC key length, big-endian (always 32)
//       12     n  cipher key, then the MAC key
//
// Nothing follows the MAC key; a record of any other length is refused.
#ifndef ZQ_KEY_FORMAT_H
#define ZQ_KEY_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace zq {

struct KeyRecordHead {
    char magic[4];
    uint32_t type;
    uint16_t cipher_len;
    uint16_t mac_len;
};
static_assert(sizeof(KeyRecordHead) == 12);
static_assert(offsetof(KeyRecordHead, type) == 4);
static_assert(offsetof(KeyRecordHead, cipher_len) == 8);
static_assert(offsetof(KeyRecordHead, mac_len) == 10);

inline constexpr char kKeyMagic[4] = {'Z', 'Q', 'K', '1'};

}  // namespace zq

#endif
