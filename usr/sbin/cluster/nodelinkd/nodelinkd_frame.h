// Building and checking message headers; the timed reads and writes through
// which the daemon does all I/O on its sockets and pipes.  Every log line of
// these calls goes to the diagnostic log.  None of them closes a descriptor:
// callers decide what a failure means for their connection.
#ifndef NODELINKD_FRAME_H
#define NODELINKD_FRAME_H

#include "nodelinkd_msg.h"

// Fills the header in front of `size` payload bytes that already follow it
// in the same buffer, signs (and with NLK_SEC_ENCRYPT encrypts) as `secmode`
// says, and converts the header to network byte order.  The buffer must have
// NLK_SEND_ROOM bytes of room behind the payload.  Returns the number of
// bytes to send, or -1 when the message must not be sent: the mode is
// unknown, or signing or encryption failed (logged; the buffer may then hold
// a partly built message).  `secmode` NLK_SEC_UNSIGNED builds an unsigned
// message.  Thread-safe on distinct buffers.
// `k`, when given and not empty, is the key that signs (a connection's
// key); otherwise the cluster key of the message mode.
class key;
int build_header(server *hdr, unsigned type, unsigned local, unsigned remote, unsigned nr,
                 int size, int secmode, key *k = nullptr);

// Converts a received header to host byte order and checks `size` against
// [min, max].  Returns the message type (type & 127), or -1.
int check_message(server *hdr, unsigned min, unsigned max);

// On an established connection every message but PING and FIN is numbered
// and must carry the number expected next; 0 when `hdr` (host byte order)
// passes, -1 (logged) for a number out of sequence, a replay among them.
int check_number(const server *hdr, unsigned expected);

// Reads exactly `len` bytes, waiting at most `timeout` seconds for each part
// (negative: no limit).  0 done, -1 error, -2 a wait expired, -3 the peer
// closed the connection.
int Read(int fd, void *buf, int len, int timeout);
// The same, and over by `until_us` (steady_now_us) however the parts come:
// then -2 as for a wait that expired.  0 for `until_us`: no such deadline.
int Read(int fd, void *buf, int len, int timeout, long until_us);

// Microseconds of a clock that never goes back (the deadlines of Read).
long steady_now_us(void);

// Writes `len` bytes, waiting at most `timeout` seconds for the descriptor to
// become writable (0: no wait).  The descriptor must be non-blocking.
// 0 done, -1 nothing written in time, -2 only part written in time, -3 a
// write error (a negative descriptor included), -4 a wait error or a wait that
// expired after part of the message had gone.  Time-out 3 marks raw data
// written to a local descriptor; the log line says so.
int Write(int fd, void *buf, int len, int timeout);

// Writes all bytes without waiting for writability (node pipes); 0 or -1.
int nodelinkdWriteW(int fd, void *buf, int len);

// Sends an unsigned INFO request without payload; 0 or -1.
int send_info_request(int sock);

// 0 when `fd` becomes writable within one second, else -1.
int sock_is_writable(int fd);

int Shutdown(int fd, int how);

// Log word of a message type.
const char *types_word(int type);

#endif
