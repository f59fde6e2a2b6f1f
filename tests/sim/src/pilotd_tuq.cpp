// The cluster manager's controller subsystem: pilotd_double started by the
// subsystem controller (as "pilotdKW") answers every request the controller
// passes it and records each one.
#include "pilotd_tuq.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "dae.h"
#include "tuq_records.h"

namespace {

volatile sig_atomic_t g_finish = 0;
int g_record = -1;

void stop_normal() { g_finish = 1; }
void stop_forced() { _exit(0); }
void stop_cancel(int) { _exit(0); }
void trace_begin(int) {}
void trace_end() {}
void refresh() {}
void long_status() { dae_status_short(); }
// Every request of the subsystem's own (the trace requests among them) is
// accepted.
int other(int, int, int, char *, int) { return 0; }

// Records the request waiting on the controller channel, as it came: the
// library hands the callbacks neither the object nor the object name.
void record_next(int fd) {
    char buf[TUQ_REQ_LEN];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(TUQ_REQ_LEN) || g_record < 0) return;
    subreq sr;
    std::memcpy(&sr, buf + TUQ_HDR_LEN, sizeof sr);
    char line[128];
    int len = std::snprintf(line, sizeof line, "%d %d %d %d %.*s\n", sr.object, sr.action, sr.parm1,
                            sr.parm2, static_cast<int>(strnlen(sr.objname, TUQ_OBJNAME_LEN)),
                            sr.objname);
    if (len > 0 && write(g_record, line, static_cast<size_t>(len)) < 0) return;
}

}  // namespace

int pilotd_tuq_serve(const char *record_dir) {
    int fd = -1;
    dae_req_sock cb{stop_normal, stop_forced, stop_cancel, trace_begin, trace_end,
                    refresh,     long_status, other};
    dae_init_TUQ_sock(&fd, &cb, 1);
    dae_error_detail detail;
    int parents = DAE_P_TUQ;
    int rc = dae_init(&parents, &detail);
    if (rc != 0) {
        std::fprintf(stderr, "pilotd_double: dae_init: %d %s\n", rc, detail.dae_error_string);
        return 2;
    }
    std::string path = std::string(record_dir) + "/" + PILOTD_TUQ_RECORD;
    g_record = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_record < 0) {
        std::fprintf(stderr, "pilotd_double: %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    while (!g_finish) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        record_next(fd);
        dae_TUQ_req();
    }
    return 0;
}
