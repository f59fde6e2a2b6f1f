// Daemon-to-daemon message format.
//
// Every message is a 20-byte `server` header, a payload and, under a signing
// message mode, a 16-byte signature:
//
//   offset  size  field
//        0     4  type    type word (below)
//        4     4  nr      sequence number of a numbered message
//        8     4  local   sender's slot (a challenge word in LOGIN and LOGIN_OK)
//       12     4  remote  receiver's slot (a challenge word in LOGIN and LOGIN_OK)
//       16     4  size    bytes after the header: payload plus signature
//
// On the wire every word is big-endian; pipe messages between the daemon's
// own threads use the same header in host byte order.
//
// Type word: bits 0-6 message type, bit 7 no-history flag, bits 8-15
// protocol version, bits 16-31 the sender's security mode word (LOGIN,
// LOGIN_OK) or the service number (CONNECT).
//
// Security mode word: bits 0-7 connection-mode index, bits 8-14 message-mode
// index, bit 15 payload encryption.  The value -1 means "unsigned".
#ifndef NODELINKD_MSG_H
#define NODELINKD_MSG_H

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>

struct server {
    uint32_t type;
    uint32_t nr;
    uint32_t local;
    uint32_t remote;
    uint32_t size;
};
static_assert(sizeof(server) == 20);
static_assert(offsetof(server, type) == 0);
static_assert(offsetof(server, nr) == 4);
static_assert(offsetof(server, local) == 8);
static_assert(offsetof(server, remote) == 12);
static_assert(offsetof(server, size) == 16);

enum types_enum {
    __OK__ = 1,
    LOGIN = 2,
    LOGIN_OK = 3,
    CONNECT = 4,
    DATA = 5,
    PING = 6,
    INFO = 7,
    CLOSE = 8,
    FAIL = 9,
    REJECT = 10,
    FIN = 11,
    RECONFIG = 12,
    REJECTED_EMPTY = 13,
    LABEL_LIST = 14,
};
constexpr int FIRST_TYPE = __OK__;
constexpr int LAST_TYPE = LABEL_LIST;

// Type word.
constexpr unsigned NLK_TYPE_MASK = 0x7f;
constexpr unsigned NLK_NO_HISTORY = 0x80;
constexpr unsigned NLK_PROTOCOL_VERSION = 1;
constexpr unsigned NLK_VERSION_SHIFT = 8;
constexpr unsigned NLK_MODE_SHIFT = 16;  // mode word or service number

// Security mode word.
constexpr int NLK_SEC_CONN_MASK = 0x00ff;
constexpr int NLK_SEC_MSG_MASK = 0x7f00;
constexpr int NLK_SEC_MSG_SHIFT = 8;
constexpr int NLK_SEC_ENCRYPT = 0x8000;
constexpr int NLK_SEC_UNSIGNED = -1;

// Sizes.
constexpr int NLK_HEADER_SIZE = static_cast<int>(sizeof(server));
constexpr int NLK_SIGN_SIZE = 16;        // signature of every signing mode
constexpr int NLK_MAX_DATA = 8192;       // payload of one DATA message
constexpr int NLK_ENCRYPT_GROWTH = 16;   // an encrypted payload grows at most so
constexpr int NLK_MAX_PAYLOAD = NLK_MAX_DATA + NLK_ENCRYPT_GROWTH;  // 8208 on the wire
// Room that a sender leaves behind the payload for build_header: the
// encryption growth and the signature.
constexpr int NLK_SEND_ROOM = NLK_ENCRYPT_GROWTH + NLK_SIGN_SIZE;
// Largest buffer a whole message needs (header, payload, room).
constexpr int NLK_MAX_MESSAGE = NLK_HEADER_SIZE + NLK_MAX_DATA + NLK_SEND_ROOM;
static_assert(NLK_MAX_MESSAGE == 8244);

// A header between host and network byte order (every word; pipe messages
// stay in host order, the wire is big-endian).
inline void byteorder_hn(server *hdr) {
    hdr->type = htonl(hdr->type);
    hdr->nr = htonl(hdr->nr);
    hdr->local = htonl(hdr->local);
    hdr->remote = htonl(hdr->remote);
    hdr->size = htonl(hdr->size);
}

inline void byteorder_nh(server *hdr) {
    hdr->type = ntohl(hdr->type);
    hdr->nr = ntohl(hdr->nr);
    hdr->local = ntohl(hdr->local);
    hdr->remote = ntohl(hdr->remote);
    hdr->size = ntohl(hdr->size);
}

#endif
