/*
 * Records of the daemon's local socket and the remote-command frames.
 * Both ends (the client library and the daemon) include this header.
 *
 * `client`: one request or answer on the local socket, 40 bytes in host
 * byte order (both ends are on one node):
 *
 *   offset  size  field
 *        0     4  type      request: service number (CONNECT 4 in the
 *                           second request); answer: 1 = accepted,
 *                           or why naming a node was refused (below)
 *        4    33  nodename  CONNECT: the node (<= 32 chars, NUL-terminated);
 *                           answer to CONNECTION/GETPING: chosen address
 *                           in dotted-decimal form, else empty
 *       37     3  pad       zero
 *
 * Frame word of the remote-command exchange: 4 bytes, network byte order,
 * followed by exactly `msgsize` data bytes.
 *
 *   bit  31     pseudo    first frame: the command wants a terminal
 *   bit  30     input     client -> server: end of standard input, no data
 *   bits 24-29  output    server -> client: descriptor of the data (1, 2)
 *   bits 16-23  response  last frame: the command's exit status
 *   bit  15     respcode  last frame: `response` is valid
 *   bits 0-14   msgsize   data bytes that follow (0..32767)
 *
 * The word is built and taken apart with shifts and masks only: the order
 * of bit-fields is the compiler's choice and must never decide a wire
 * format.
 *
 * Timer requests carry a whole `ORVEXtimersvc` object (472 bytes, host
 * byte order, layout in orvex_classes.h); the daemon answers with a 4-byte
 * int in host byte order.
 */
#ifndef NODELINKD_WIRE_H
#define NODELINKD_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include "orvex_classes.h"

#define CL_NODENAME_SIZE 33 /* node name field, NUL included */

typedef struct client {
    uint32_t type;
    char nodename[CL_NODENAME_SIZE];
    char pad[3];
} client;

#define CL_CLIENT_ACCEPTED 1u /* `type` of an accepting answer */

/* `type` of the answer that refuses a named node and says why; a refusal
 * without a reason closes the socket instead.  Any type but 1 refuses. */
#define CL_CLIENT_SINGLE_SYSTEM 2u /* the daemon works as a single system: it
                                      started without the cluster manager's
                                      program file and serves no other node */
#define CL_CLIENT_LOGIN_REFUSED 3u /* a connection to the node's daemon was
                                      opened but the login did not end well:
                                      that daemon's log says why */
#define CL_CLIENT_NOT_REACHED   4u /* no connection to the node's daemon
                                      could be opened */
#define CL_CLIENT_NO_DEFINITION 5u /* the definition the daemon read holds
                                      no node: this node is in none yet */
#define CL_CLIENT_NOT_DEFINED   6u /* the node is no node of the definition
                                      the daemon read */

/* Frame word: field positions and widths. */
#define HCR_PSEUDO_SHIFT    31
#define HCR_INPUT_SHIFT     30
#define HCR_OUTPUT_SHIFT    24
#define HCR_OUTPUT_MASK     0x3fu
#define HCR_RESPONSE_SHIFT  16
#define HCR_RESPONSE_MASK   0xffu
#define HCR_RESPCODE_SHIFT  15
#define HCR_MSGSIZE_MASK    0x7fffu
#define HCR_MAX_MSGSIZE     32767 /* largest data part of one frame */
#define HCR_WORD_SIZE       4

/* The fields of one frame word. */
typedef struct hostcmd_run_header {
    unsigned pseudo;   /* 0 or 1 */
    unsigned input;    /* 0 or 1 */
    unsigned output;   /* 0..63 */
    unsigned response; /* 0..255 */
    unsigned respcode; /* 0 or 1 */
    unsigned msgsize;  /* 0..32767 */
} hostcmd_run_header;

/* A frame word: `head` holds the fields, `convert` the 32-bit word in host
 * order.  Keep them in step with hcr_encode/hcr_decode. */
typedef struct u_hostcmd_run_header {
    hostcmd_run_header head;
    uint32_t convert;
} u_hostcmd_run_header;

/* The word of the given fields; every field is cut to its width. */
static inline uint32_t hcr_encode(const hostcmd_run_header *h) {
    return ((uint32_t)(h->pseudo & 1u) << HCR_PSEUDO_SHIFT) |
           ((uint32_t)(h->input & 1u) << HCR_INPUT_SHIFT) |
           ((uint32_t)(h->output & HCR_OUTPUT_MASK) << HCR_OUTPUT_SHIFT) |
           ((uint32_t)(h->response & HCR_RESPONSE_MASK) << HCR_RESPONSE_SHIFT) |
           ((uint32_t)(h->respcode & 1u) << HCR_RESPCODE_SHIFT) |
           ((uint32_t)h->msgsize & HCR_MSGSIZE_MASK);
}

static inline hostcmd_run_header hcr_decode(uint32_t word) {
    hostcmd_run_header h;
    h.pseudo = (word >> HCR_PSEUDO_SHIFT) & 1u;
    h.input = (word >> HCR_INPUT_SHIFT) & 1u;
    h.output = (word >> HCR_OUTPUT_SHIFT) & HCR_OUTPUT_MASK;
    h.response = (word >> HCR_RESPONSE_SHIFT) & HCR_RESPONSE_MASK;
    h.respcode = (word >> HCR_RESPCODE_SHIFT) & 1u;
    h.msgsize = word & HCR_MSGSIZE_MASK;
    return h;
}

/* Wire form (big-endian) of a word, and back. */
static inline void hcr_to_wire(uint32_t word, unsigned char out[HCR_WORD_SIZE]) {
    out[0] = (unsigned char)(word >> 24);
    out[1] = (unsigned char)(word >> 16);
    out[2] = (unsigned char)(word >> 8);
    out[3] = (unsigned char)word;
}

static inline uint32_t hcr_from_wire(const unsigned char in[HCR_WORD_SIZE]) {
    return ((uint32_t)in[0] << 24) | ((uint32_t)in[1] << 16) | ((uint32_t)in[2] << 8) |
           (uint32_t)in[3];
}

#ifdef __cplusplus
static_assert(sizeof(client) == 40, "client record size");
static_assert(offsetof(client, type) == 0, "client.type offset");
static_assert(offsetof(client, nodename) == 4, "client.nodename offset");
static_assert(offsetof(client, pad) == 37, "client padding offset");

static_assert(sizeof(struct ORVEXtimersvc) == 472, "timer record size");
static_assert(offsetof(struct ORVEXtimersvc, name) == 12, "timer name offset");
static_assert(offsetof(struct ORVEXtimersvc, period) == 48, "timer period offset");
static_assert(offsetof(struct ORVEXtimersvc, start_timeofday) == 52, "timer start offset");
static_assert(offsetof(struct ORVEXtimersvc, stop_timeofday) == 61, "timer stop offset");
static_assert(offsetof(struct ORVEXtimersvc, command) == 70, "timer command offset");
static_assert(offsetof(struct ORVEXtimersvc, args) == 270, "timer args offset");

static_assert(HCR_MAX_MSGSIZE == HCR_MSGSIZE_MASK, "msgsize fills bits 0-14");
#endif

#endif /* NODELINKD_WIRE_H */
