/*
 * The ICMP reachability probe.  Addresses are IPv4 addresses in network byte
 * order held in `unsigned long` entries, as inet_addr returns them (only the
 * low 32 bits carry the address).  Not thread-safe: the probe installs a
 * process-wide SIGUSR2 handler for the length of a call.
 */
#ifndef CL_ICMP_PROBE_H
#define CL_ICMP_PROBE_H

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Report of the child on the pipe, host byte order: int32_t count (-1 the
 * probe failed, 0 nothing answered, cnt all answered, else m), then only for
 * 0 < m < cnt, m uint32_t addresses (network byte order) in input order. */

/* Bytes of an echo request and of the reply buffer. */
#define CL_ICMP_REQUEST_SIZE 28
#define CL_ICMP_RECV_SIZE    156

/*
 * Which of the cnt addresses answer an ICMP echo, probed by a forked child.
 * Returns their number (0..cnt); when it is above 0 and below cnt the first
 * entries become the answering addresses in input order (an address given
 * twice stands twice).  Every failure gives 0.  Needs a raw socket (root).
 * The probe ends when all have answered, after a wait per select without any
 * datagram, 15 s after the start without an answer, or 5 s after the latest
 * new answer.
 */
int ping_icmpsafe(unsigned long *in_addrs, int cnt);

/* The child's work: probes and writes the report into pipefd.  The count;
 * -1 on a failure before the report, -2 when writing the addresses failed. */
int ping_icmpsafe_child(unsigned long *in_addrs, int cnt, int pipefd);

/* The probe in the calling process (no child, no signals); same result and
 * reordering. */
int ping(unsigned long *in_addrs, int cnt);

/* 1 when the cc bytes are an echo reply (IP header, then ICMP type 0) to
 * identifier ident; else 0.  `from` is not examined. */
int CheckProcessID(char *buf, int cc, struct sockaddr_in *from, int ident);

/* Exactly size bytes, retrying after EINTR: size, or -1 (ReadPipe also at
 * end of file and when SIGUSR2 arrived during the read). */
int ReadPipe(int pipefd, void *buf, int size);
int WritePipe(int pipefd, void *buf, int size);

void CatchAlarmSignal(int sig);
void CatchUSRSignal(int sig);

#ifdef __cplusplus
}  /* extern "C" */

/* Pieces of the probe that have a name clash elsewhere in the library
 * (`checksum`) or exist for tests. */
namespace cl_icmp {
/* RFC 1071 Internet checksum of len bytes (16-bit words in network byte
 * order, an odd last byte as a high byte), ready to store as it is. */
uint16_t checksum(const void *buf, int len);
/* The wait per select: ORVEX_PING_TOUT when 2..9, else 1. */
int ping_timeout();
/* The caller's half: reads a report from readfd and reorders in_addrs.
 * Same result as ping_icmpsafe. */
int read_report(int readfd, unsigned long *in_addrs, int cnt);
/* Fills the CL_ICMP_REQUEST_SIZE bytes at out with an echo request of
 * identifier ident (low 16 bits) and sequence number seq, checksum set. */
void build_echo_request(void *out, int ident, uint16_t seq);
/* 1 when the cc bytes received (IP header, then ICMP) are an echo reply to
 * identifier ident (low 16 bits) with sequence number seq; else 0. */
int is_echo_reply(const char *buf, int cc, int ident, uint16_t seq);
}  // namespace cl_icmp
#endif

#endif /* CL_ICMP_PROBE_H */
