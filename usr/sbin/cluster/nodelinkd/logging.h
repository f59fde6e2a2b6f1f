// The daemon's two logs: the main log (always open) and the diagnostic log
// (open only while tracing).  Every line goes through log_printf; a line for
// a closed log costs the lock and a test.
//
// Lock order: the log lock is the innermost lock of the daemon; nothing else
// is taken while it is held.  It is taken only in the daemon process
// (`nodelinkd_daemon` set); a forked service child writes its lines into the
// inherited streams without locking or rotating.
#ifndef NODELINKD_LOGGING_H
#define NODELINKD_LOGGING_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

enum { NODELINKD_LOG = 0, NODELINKDDIAG_LOG = 1 };

constexpr long NODELINKD_LOG_LIMIT = 1000000;       // main log rotates above this
constexpr long NODELINKDDIAG_LOG_LIMIT = 10000000;  // diagnostic log rotates above this
constexpr int LOG_LINE_SIZE = 1024;                 // one line, its NUL included

struct logfile_t {
    const char *name;   // file name, fixed
    FILE *stream;       // the open file, or null
    char *fullname;     // directory "/" name, LOG_LINE_SIZE bytes; null when closed
    int is_open;        // 1 from an open (even a failed one) until the close
    long limit;         // rotation size
};
extern logfile_t logfiles[2];

// Set in the daemon process; cleared by a service child after fork.
extern int nodelinkd_daemon;

// 0 when already open, 1 when it opened, -1 when the file could not be opened
// (the log then stays silent until closed and opened again).
int log_open(int log);
void log_close(int log);
int log_is_open(int log);
// Full path of an open log; null when closed.  Owned by the log.
char *log_get_full_name(int log);

void log_printf(int log, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One audit line of a connection in the main log.  `reason` may be null.
void log_message(int service, const char *status, const char *node, const char *from,
                 const char *to, const char *reason);
// One line about the failed system call `call` with the current errno.
void log_perror(int log, const char *call, const char *file, int line);
void Lock_Log(int lock);

// Lines about connections refused before their login, of the kinds that a
// host may cause as fast as it can connect.  Each kind (the line's format)
// is written at most once every LOG_REFUSAL_INTERVAL seconds: the first of
// a burst at once, each later line counting the connections since the one
// before, as "<line> (from ADDR): 1 connection(s) closed" or "<line> (last
// from ADDR): N connection(s) closed".  When they came from more than one
// address, the line goes on with each address and its count: "; by
// address: A (n), B (m)", at most LOG_REFUSAL_ADDRESSES of them, the rest
// summed as ", other addresses (k)"; the addresses of the cluster's nodes
// (log_set_node_address_check) keep their place before others.  Only the
// daemon process counts.
constexpr int LOG_REFUSAL_INTERVAL = 10;
constexpr std::size_t LOG_REFUSAL_ADDRESSES = 16;
// The seconds of the monotonic clock, which the counted lines go by.
long log_monotonic_seconds(void);
// The count behind one counted line, by source address, and when it was
// last written: due when something was counted and no line of its kind
// went out in the last LOG_REFUSAL_INTERVAL seconds.  The caller
// serialises its use.
struct LogCount {
    struct Source {
        std::string addr;  // as written (escaped)
        unsigned long n;
        bool node;  // an address of one of the cluster's nodes
    };
    unsigned long count = 0;
    long last = 0;      // when the last line was written
    bool written = false;
    std::vector<Source> sources;  // at most LOG_REFUSAL_ADDRESSES
    unsigned long others = 0;     // connections from the addresses beyond them
    bool due(long now) const { return count != 0 && !(written && now - last < LOG_REFUSAL_INTERVAL); }
    // One more connection, from `addr`.
    void add(const std::string &addr, bool node);
    // "; by address: ..." when more than one address was counted, else "".
    std::string by_address() const;
    void wrote(long now) {
        count = 0;
        last = now;
        written = true;
        sources.clear();
        others = 0;
    }
};
// The text of one counted line as the daemon writes it, without its time
// stamp and line end: the last refusal's text `line` and its source `from`
// (both escaped), then the count behind it.
std::string log_counted_text(const std::string &line, const std::string &from, const LogCount &n);
// Tells the addresses of the cluster's nodes (dotted) from others, for the
// counted lines; none set: no address is a node's.
using log_node_address_fn = bool (*)(const char *addr);
void log_set_node_address_check(log_node_address_fn fn);
// A refusal of a connection from `from` (dotted), counted by its format.
void log_refusal(const char *from, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes the counted lines that are due; the main loop calls it on every
// pass, so that the last line of a burst comes once the burst is over.
void log_refusals_due(void);
// While a thread checks a peer that has not shown the cluster's key, the
// peer checks' refusal lines (log_peer_refusal, and the audit lines of
// log_message) are counted as above under the peer's address; otherwise
// they are written at once.  `from` null ends it.
void log_refusal_scope(const char *from);
void log_peer_refusal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Where the log directory comes from: the configuration's ORVEXlogs objects
// named `file`.  Returns how many objects there are (dir is set when exactly
// one) or -1 when they cannot be read.  Until the configuration is wired in,
// the lookup finds none and the logs use the default directory.
using log_dir_lookup_fn = int (*)(const char *file, char *dir, std::size_t dirlen);
void log_set_dir_lookup(log_dir_lookup_fn fn);

#endif
