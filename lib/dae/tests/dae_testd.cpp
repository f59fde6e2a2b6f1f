// A small daemon on the daemon-environment library, for the tests.
//
//   dae_testd [-m Mask] [-r EventFile] [-x LockPath] [-w Fd] [-p PsallocMode]
//             [-z] [-k sock|msq|sig] [-q Key] [-t Type] [-b ReleaseFile] [-o]
//
// It writes one line per event to EventFile: "init <code> <parents> <detail>"
// after dae_init, "outside <status> <inform> <error>" (the output calls before
// any request), then one line per callback.  A failing dae_init also goes to
// standard error, and the daemon ends with its code.  -o ends right after
// dae_init.  -b makes the normal-stop callback wait until ReleaseFile exists.
//
// After start-up it writes "subsysname <name>" (socket channel), then
// "listen <fd> <port> <cloexec> <variable>": the listening socket the
// controller handed over (fd -1 and port 0 without one), whether it is
// close-on-exec, and whether the controller's variable is still set.
//
// Requests of its own (action 256), by parm1:
//   0 succeed   1 error text = data   2 inform text = data   3 refuse
//   4 check that an ended child is reaped   5 choose status script parm2
// Status scripts: 0 short status and a counter, 1 81 numbered lines,
// 2 margins, '%' and a long line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster_paths.h"
#include "dae.h"

namespace {

int g_events = -1;
volatile sig_atomic_t g_finish = 0;
int g_script = 0;
int g_requests = 0;
const char *g_release = nullptr;

// Signal-safe: one write of a whole line.
void event(const char *line) {
    if (g_events < 0) return;
    char buf[512];
    size_t n = strnlen(line, sizeof buf - 2);
    std::memcpy(buf, line, n);
    buf[n++] = '\n';
    ssize_t ignored = write(g_events, buf, n);
    (void)ignored;
}

void eventf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void eventf(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    event(buf);
}

bool exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

void stop_normal() {
    event("stop_normal");
    if (g_release)
        for (int i = 0; i < 1000 && !exists(g_release); ++i) usleep(10 * 1000);
    g_finish = 1;
}

void stop_forced() {
    event("stop_forced");
    _exit(0);
}

void stop_cancel(int) {
    event("stop_cancel");
    _exit(0);
}

void sig_normal(int) {
    event("sig_normal");
    g_finish = 1;
}

void trace_begin(int long_trace) { eventf("trace_begin %d", long_trace); }
void trace_end() { event("trace_end"); }
void refresh() { event("refresh"); }

void long_status() {
    event("status");
    switch (g_script) {
        case 1:
            for (int i = 1; i <= 81; ++i) dae_status_printf("line %d\n", i);
            break;
        case 2: {
            int refused = dae_margin_puts(10, "50% off");
            dae_margin_puts(10, "Margin:");
            dae_status_printf("refused=%d 100%% sure\n", refused);
            std::string long_line(100, 'x');
            dae_status_printf("%s\n", long_line.c_str());
            dae_margin_puts(0, "\n");
            break;
        }
        default:
            dae_status_short();
            dae_margin_puts(20, "Requests served:");
            dae_status_printf("%d\n", g_requests);
    }
}

int other(int action, int parm1, int parm2, char *data, int datalen) {
    eventf("other %d %d %d %d %s", action, parm1, parm2, datalen, data ? data : "(null)");
    ++g_requests;
    switch (parm1) {
        case 0: return 0;
        case 1: dae_error_puts(data ? data : ""); return 0;
        case 2: dae_inform_puts(data ? data : ""); return 0;
        case 3: dae_error_puts("not wanted"); return 1;
        case 4: {
            pid_t child = fork();
            if (child == 0) _exit(0);
            // zombie_killer reaps it; a zombie left over shows in waitpid.
            for (int i = 0; i < 200; ++i) {
                usleep(10 * 1000);
                if (waitpid(child, nullptr, WNOHANG) < 0 && errno == ECHILD) return 0;
            }
            dae_error_puts("child not reaped");
            return 0;
        }
        case 5: g_script = parm2; return 0;
        default: return 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    int mask = 1, wanted = -1, psalloc = -1, opt;
    const char *events = nullptr, *lock = nullptr, *kind = "sock";
    int key = 0, type = 1;
    bool zombies = false, once = false;
    while ((opt = getopt(argc, argv, "m:r:x:w:p:zk:q:t:b:o")) != -1) {
        switch (opt) {
            case 'm': mask = std::atoi(optarg); break;
            case 'r': events = optarg; break;
            case 'x': lock = optarg; break;
            case 'w': wanted = std::atoi(optarg); break;
            case 'p': psalloc = std::atoi(optarg); break;
            case 'z': zombies = true; break;
            case 'k': kind = optarg; break;
            case 'q': key = std::atoi(optarg); break;
            case 't': type = std::atoi(optarg); break;
            case 'b': g_release = optarg; break;
            case 'o': once = true; break;
            default: return 64;
        }
    }

    int fd = wanted;
    dae_req_sock cb{stop_normal, stop_forced, stop_cancel, trace_begin, trace_end,
                    refresh,     long_status, other};
    if (std::strcmp(kind, "msq") == 0) {
        dae_init_TUQ_msq(&fd, key, type, &cb, 1);
    } else if (std::strcmp(kind, "sig") == 0) {
        dae_req_sig scb{sig_normal, nullptr, stop_cancel};
        dae_init_TUQ_sig(SIGUSR1, SIGUSR2, &scb, 1);
    } else {
        dae_init_TUQ_sock(&fd, &cb, 1);
    }
    if (zombies) dae_init_prevent_zombies(DAE_P_ALL, 1);
    if (lock) dae_init_exclusive(DAE_P_ALL, lock, 1);
    if (psalloc >= 0) dae_init_psalloc(DAE_P_ALL, static_cast<dae_psalloc>(psalloc), 0, 0);

    dae_error_detail detail;
    int parents = mask;
    int rc = dae_init(&parents, &detail);
    if (events) g_events = open(events, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    eventf("init %d %d %s", rc, parents, rc ? detail.dae_error_string : "-");
    if (rc != 0) {
        std::fprintf(stderr, "dae_testd: dae_init: %d %s\n", rc, detail.dae_error_string);
        return rc;
    }
    eventf("outside %d %d %d", dae_status_puts("x\n"), dae_inform_puts("x\n"),
           dae_error_puts("x\n"));
    if (once) return 0;
    if (std::strcmp(kind, "sock") == 0) {
        char *name = dae_subsysname();
        eventf("subsysname %s", name ? name : "(none)");
        std::free(name);
        const int lfd = dae_listen_socket();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const int port = lfd >= 0 && getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
        eventf("listen %d %d %d %s", lfd, port, lfd >= 0 ? (fcntl(lfd, F_GETFD) & FD_CLOEXEC) != 0 : 0,
               std::getenv(CL_TUQ_ENV_LISTEN_FD) ? "set" : "unset");
    }

    while (!g_finish) {
        if (std::strcmp(kind, "sock") == 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) dae_TUQ_req();
        } else if (std::strcmp(kind, "msq") == 0) {
            dae_TUQ_req();
            usleep(10 * 1000);
        } else {
            usleep(10 * 1000);
        }
    }
    event("finished");
    return 0;
}
