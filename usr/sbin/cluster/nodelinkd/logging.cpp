// The daemon's logs: opening, writing, rotation, audit and error lines.
#include "logging.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "cluster_paths.h"
#include "log_text.h"
#include "nlk_safefile.h"
#include "nodelinkd_common.h"

logfile_t logfiles[2] = {
    {NLK_LOG_FILE, nullptr, nullptr, 0, NODELINKD_LOG_LIMIT},
    {NLK_DIAG_LOG_FILE, nullptr, nullptr, 0, NODELINKDDIAG_LOG_LIMIT},
};

int nodelinkd_daemon = 0;

namespace {

std::mutex log_mutex;

int no_log_objects(const char *, char *, std::size_t) { return 0; }
log_dir_lookup_fn dir_lookup = no_log_objects;

bool valid(int log) { return log == NODELINKD_LOG || log == NODELINKDDIAG_LOG; }

// Local time as "YYYY-MM-DDThh:mm:ss.uuuuuu" (26 characters).
void time_stamp(char *buf, std::size_t len) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    snprintf(buf, len, "%s.%06ld", date, static_cast<long>(tv.tv_usec));
}

const char *service_word(int service) {
    return get_service_image(static_cast<service_enum>(service));
}

// The log's directory comes from the configuration and may be one others
// can write: a link or a file someone else made there is never written.
void open_stream(logfile_t &lf) {
    lf.stream = nullptr;
    int fd = nlk_open_own_file(lf.fullname, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    lf.stream = fdopen(fd, "a");
    if (lf.stream == nullptr) close(fd);
}

// Moves a log grown past its limit to "<name>.0" and starts a new file.
// Called with the log lock held.
void rotate_if_needed(logfile_t &lf) {
    struct stat st;
    if (fstat(fileno(lf.stream), &st) != 0) {
        int err = errno;
        FILE *main = logfiles[NODELINKD_LOG].stream;
        if (main != nullptr) {
            fprintf(main, "fstat error = %d, file=%s,line=%d\n", err, __FILE__, __LINE__);
            fflush(main);
        }
        return;
    }
    if (st.st_size <= lf.limit) return;
    fclose(lf.stream);
    lf.stream = nullptr;
    std::string old = std::string(lf.fullname) + ".0";
    unlink(old.c_str());
    rename(lf.fullname, old.c_str());
    open_stream(lf);
}


}  // namespace

void log_set_dir_lookup(log_dir_lookup_fn fn) { dir_lookup = fn != nullptr ? fn : no_log_objects; }

void Lock_Log(int lock) {
    if (!nodelinkd_daemon) return;
    if (lock)
        log_mutex.lock();
    else
        log_mutex.unlock();
}

int log_open(int log) {
    if (!valid(log)) return -1;
    logfile_t &lf = logfiles[log];
    if (lf.is_open == 1) return 0;
    Lock_Log(1);
    char dir[LOG_LINE_SIZE] = "";
    int found = dir_lookup(lf.name, dir, sizeof dir);
    std::free(lf.fullname);
    lf.fullname = static_cast<char *>(std::calloc(LOG_LINE_SIZE, 1));
    if (lf.fullname == nullptr) {
        Lock_Log(0);
        return -1;
    }
    if (found != 1 || dir[0] == '\0') {
        fputs("ORVEXlogs VYR is missing or corrupted.\n", stderr);
        snprintf(dir, sizeof dir, "%s", NLK_DEFAULT_LOG_DIR);
    }
    snprintf(lf.fullname, LOG_LINE_SIZE, "%s/%s", dir, lf.name);
    open_stream(lf);
    lf.is_open = 1;
    int rc = lf.stream != nullptr ? 1 : -1;
    Lock_Log(0);
    return rc;
}

void log_close(int log) {
    if (!valid(log)) return;
    logfile_t &lf = logfiles[log];
    Lock_Log(1);
    if (lf.is_open) {
        if (lf.stream != nullptr) fclose(lf.stream);
        lf.stream = nullptr;
        std::free(lf.fullname);
        lf.fullname = nullptr;
        lf.is_open = 0;
    }
    Lock_Log(0);
}

int log_is_open(int log) { return valid(log) ? logfiles[log].is_open : 0; }

char *log_get_full_name(int log) {
    return valid(log) && logfiles[log].is_open ? logfiles[log].fullname : nullptr;
}

void log_printf(int log, const char *format, ...) {
    if (!valid(log)) return;
    logfile_t &lf = logfiles[log];
    Lock_Log(1);
    if (lf.stream != nullptr) {
        char line[LOG_LINE_SIZE];
        char ts[40];
        time_stamp(ts, sizeof ts);
        int n = log == NODELINKDDIAG_LOG
                    ? snprintf(line, sizeof line, "%s(%d): ", ts, static_cast<int>(gettid()))
                    : snprintf(line, sizeof line, "%s: ", ts);
        if (n < 0) n = 0;
        va_list ap;
        va_start(ap, format);
        const std::string text = logtext::format_escaped(format, ap);
        va_end(ap);
        snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%s", text.c_str());
        // The line is written as built: arguments holding '%' stay as they are.
        // It goes out whole or not at all: when the file system is full, the
        // part that went out is cut off again and what stdio still holds is
        // dropped, so that the next line starts a line of its own.
        struct stat before {};
        const bool sized = fstat(fileno(lf.stream), &before) == 0;
        fwrite(line, 1, strlen(line), lf.stream);
        if (fflush(lf.stream) != 0 && sized) {
            __fpurge(lf.stream);
            clearerr(lf.stream);
            if (ftruncate(fileno(lf.stream), before.st_size) != 0) {
                // Nothing more to do: the next line tries again.
            }
        }
        if (nodelinkd_daemon) rotate_if_needed(lf);
    }
    Lock_Log(0);
}

namespace {

// One kind of counted refusal line.
struct RefusalKind {
    std::string line;  // the last refusal's text, escaped, without its line end
    std::string from;  // its source address, escaped
    LogCount n;
};

// Kinds by format: the formats are the daemon's own, so the map stays small.
std::mutex refusal_mutex;
std::map<std::string, RefusalKind> refusal_kinds;

log_node_address_fn node_address = nullptr;

bool is_node_address(const char *addr) { return node_address != nullptr && addr != nullptr && node_address(addr); }

// The scope's peer: empty, write peer refusals at once.
thread_local std::string refusal_from;
thread_local bool refusal_from_node = false;

// Caller holds refusal_mutex; the log lock is taken inside it.
void write_if_due(RefusalKind &k, long now) {
    if (!k.n.due(now)) return;
    log_printf(NODELINKD_LOG, "%s\n", log_counted_text(k.line, k.from, k.n).c_str());
    k.n.wrote(now);
}

void count_line(const std::string &kind, const char *from, bool node, std::string line) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::string addr = logtext::escaped(from);
    std::lock_guard<std::mutex> g(refusal_mutex);
    RefusalKind &k = refusal_kinds[kind];
    k.line = std::move(line);
    k.from = addr;
    k.n.add(addr, node);
    write_if_due(k, log_monotonic_seconds());
}

void count_refusal(const char *from, bool node, const char *format, va_list ap) {
    count_line(format, from, node, logtext::format_escaped(format, ap));
}

std::string escaped_format(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = logtext::format_escaped(format, ap);
    va_end(ap);
    return text;
}

}  // namespace

void LogCount::add(const std::string &addr, bool node) {
    ++count;
    for (Source &s : sources)
        if (s.addr == addr) {
            ++s.n;
            return;
        }
    if (sources.size() < LOG_REFUSAL_ADDRESSES) {
        sources.push_back({addr, 1, node});
        return;
    }
    // The list is full: a node's address takes the place of the other
    // address with the fewest connections, so that a member's refusals are
    // never hidden among a host's many addresses.
    if (node) {
        Source *least = nullptr;
        for (Source &s : sources)
            if (!s.node && (least == nullptr || s.n < least->n)) least = &s;
        if (least != nullptr) {
            others += least->n;
            *least = {addr, 1, node};
            return;
        }
    }
    ++others;
}

std::string LogCount::by_address() const {
    if (sources.size() < 2 && others == 0) return {};
    std::vector<const Source *> order;
    for (const Source &s : sources) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(), [](const Source *a, const Source *b) { return a->n > b->n; });
    std::string text = "; by address:";
    for (const Source *s : order) text += " " + s->addr + " (" + std::to_string(s->n) + "),";
    if (others != 0) text += " other addresses (" + std::to_string(others) + "),";
    text.pop_back();
    return text;
}

std::string log_counted_text(const std::string &line, const std::string &from, const LogCount &n) {
    return line + (n.count > 1 ? " (last from " : " (from ") + from + "): " + std::to_string(n.count) +
           " connection(s) closed" + n.by_address();
}

void log_set_node_address_check(log_node_address_fn fn) { node_address = fn; }

long log_monotonic_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

void log_refusal(const char *from, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    count_refusal(from != nullptr ? from : "?", is_node_address(from), format, ap);
    va_end(ap);
}

void log_refusals_due(void) {
    std::lock_guard<std::mutex> g(refusal_mutex);
    const long now = log_monotonic_seconds();
    for (auto &e : refusal_kinds) write_if_due(e.second, now);
}

void log_refusal_scope(const char *from) {
    if (from != nullptr) {
        refusal_from = from[0] != '\0' ? from : "?";
        refusal_from_node = is_node_address(from);
    } else {
        refusal_from.clear();
        refusal_from_node = false;
    }
}

void log_peer_refusal(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    if (!refusal_from.empty()) {
        count_refusal(refusal_from.c_str(), refusal_from_node, format, ap);
    } else {
        // Written as log_printf would: the format's line end is its own.
        std::string text = logtext::format_escaped(format, ap);
        const bool line_end = !text.empty() && text.back() == '\n';
        if (line_end) text.pop_back();
        log_printf(NODELINKD_LOG, line_end ? "%s\n" : "%s", text.c_str());
    }
    va_end(ap);
}

void log_message(int service, const char *status, const char *node, const char *from,
                 const char *to, const char *reason) {
    if (!logfiles[NODELINKD_LOG].is_open) return;
    if (!refusal_from.empty() && std::strcmp(status, "REJECTED") == 0) {
        // Counted by reason: each reason is a kind of its own.
        const char *why = reason != nullptr ? reason : "";
        count_line(std::string("REJECTED(") + why + ")", refusal_from.c_str(), refusal_from_node,
                   escaped_format("%s: %s(%s): %s: %s->%s", service_word(service), status, why, node, from, to));
        return;
    }
    if (reason != nullptr)
        log_printf(NODELINKD_LOG, "%s: %s(%s): %s: %s->%s\n", service_word(service), status,
                   reason, node, from, to);
    else
        log_printf(NODELINKD_LOG, "%s: %s: %s: %s->%s\n", service_word(service), status, node,
                   from, to);
}

void log_perror(int log, const char *call, const char *file, int line) {
    int err = errno;
    const char *text = err >= 1 ? strerrordesc_np(err) : nullptr;
    if (text != nullptr)
        log_printf(log, "%s (%s:%d): %s\n", call, file, line, text);
    else
        log_printf(log, "%s (%s:%d): An unknown error occurred with an errno of %d\n", call,
                   file, line, err);
    errno = err;
}
