/*
 * Small process utilities: host-name lookup, detaching from the terminal,
 * service ports, printable byte renderings, error messages with exit, and
 * the trace hook.
 */
#ifndef CL_PROCUTIL_H
#define CL_PROCUTIL_H

#include <netdb.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for every name. */
int isinet_addr(const char *name);

/*
 * A dotted IPv4 address (other than 255.255.255.255, which counts as a name)
 * is looked up in reverse, anything else forward.  The resolver's static
 * record, overwritten by the next lookup; NULL when the lookup fails.
 * Not thread-safe.
 */
struct hostent *cl_gethostbyname(const char *name);

/*
 * When standard input is a terminal: forks, the parent exits 0 (a failed fork
 * ends the process with status 1 after a message), the child gives up its
 * controlling terminal.  In every case the process then leads a new process
 * group.
 */
void detach(void);

/* Port of the service (any protocol) in network byte order, or -1. */
int getport(const char *service);

/*
 * Printable rendering of len bytes: 32..126 stand for themselves, any other
 * byte becomes "<%X>".  The result lives in one static 8192-byte buffer that
 * the next call overwrites; rendering stops before an item that would not
 * fit.  Not thread-safe.
 */
char *printbin(const void *bytes, int len);

/* Writes msg through dbprintf at level 1 ("%s\n"), keeping errno; with a
 * subject, then dbperror(1, subject). */
void errmsg(const char *msg, const char *subject);

/* errmsg, then exit(1). */
__attribute__((noreturn)) void errxit(const char *msg, const char *subject);

/* Trace hook: records nothing. */
void cltrc(uint32_t level, uint32_t hook, uint32_t minor, uint32_t d1,
           uint32_t d2, uint32_t d3, uint32_t d4, uint32_t d5);

#ifdef __cplusplus
}
#endif

#endif /* CL_PROCUTIL_H */
