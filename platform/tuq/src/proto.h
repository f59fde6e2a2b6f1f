/*
 * Messages between libtuq and tuqmstr on the controller's request socket
 * (SOCK_SEQPACKET: one message a record, boundaries kept).
 *
 * A client sends one tuqmsg_req followed by `datalen` bytes and reads
 * tuqmsg_rep messages, each followed by `len` bytes, until one carries
 * cont == TUQ_END.  Then the connection is done.
 *
 *   tuqmsg_req (56):  0 magic  4 verb  6 parm  8 pid  12 name[32]
 *                     44 envlen  46 argslen  48 datalen  50 pad[6]
 *                     then env text, args text, data (no NULs counted)
 *   tuqmsg_rep (16):  0 magic  4 code  8 cont  10 pad  12 len, then len bytes
 */
#ifndef TUQ_PROTO_H
#define TUQ_PROTO_H

#include <cstddef>
#include <cstdint>

#include "tuq.h"

namespace tuqproto {

constexpr uint32_t kMagic = 0x54555131;  // "TUQ1"

enum Verb : uint16_t {
    kStart = 1,    // name, env, args; reply: code, data = int32 pid
    kRequest = 2,  // name or pid, data = subreq (+ data); reply: the packets
    kStatus = 3,   // name, or pid, or all (both empty); reply: statcode records
    kPing = 4,     // reply: code 0
};

struct Req {
    uint32_t magic;
    uint16_t verb;
    int16_t parm;
    int32_t pid;
    char name[32];
    uint16_t envlen;
    uint16_t argslen;
    uint16_t datalen;
    char pad[6];
};
static_assert(offsetof(Req, verb) == 4 && offsetof(Req, pid) == 8 &&
              offsetof(Req, name) == 12 && offsetof(Req, envlen) == 44 &&
              offsetof(Req, datalen) == 48 && sizeof(Req) == 56, "Req layout");

struct Rep {
    uint32_t magic;
    int32_t code;
    int16_t cont;
    int16_t pad;
    uint32_t len;
};
static_assert(offsetof(Rep, code) == 4 && offsetof(Rep, cont) == 8 &&
              offsetof(Rep, len) == 12 && sizeof(Rep) == 16, "Rep layout");

// Longest env and args texts, and longest message either way.
constexpr size_t kTextMax = 1024;
constexpr size_t kMsgMax = sizeof(Rep) + 64 * 1024;

}  // namespace tuqproto

#endif
