// Daemon start-up: the profile calls and dae_init.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "cluster_paths.h"
#include "dae_internal.h"
#include "tuq.h"

// The profile calls fill this and dae_init consumes it; other units of the library read it too.
dae_profile dae_prof__INTERNAL__ = {};
// Three states: 0 until dae_init has run, the daemon's process id after success, -1 after a
// failure. Any value but 0 closes the profile and bars another dae_init.
pid_t dae_pid__INTERNAL__ = 0;
int dae_listen_fd__INTERNAL__ = -1;

namespace {

dae_profile &prof = dae_prof__INTERNAL__;

// The name, user and place of the controller process that starts daemons.
constexpr const char *kControllerName = "tuqmstr";

// Descriptors closed when the limit of open files cannot be read.
constexpr int kDefaultOpenMax = 2000;

// Once dae_init has run, the profile is fixed.
bool profile_open() { return dae_pid__INTERNAL__ == 0; }

template <typename F>
void for_each_entry(unsigned int mask, F f) {
    // Bit t of the mask selects entry t: mask 5 has bits 0 and 2 set, so f runs on entries 0 and
    // 2. Higher bits without an entry are ignored.
    for (int t = 0; t < DAE_T_COUNT; ++t)
        if (mask & (1u << t)) f(prof.entry[t]);
}

// The parent's process facts, read once per process.
bool parent_cached = false;
// Holds facts only while parent_cached is true.
dae_procinfo parent_info;

// ---- step 4: who started us ----------------------------------------------

enum class Probe { Yes, No, Error };

// inetd hands a daemon one accepted Internet socket as descriptors 0 to 2.
Probe inetd_parent() {
    // The local address of descriptor 0 is the pattern that 1 and 2 must match in length and
    // bytes.
    sockaddr_storage first{};
    socklen_t first_len = 0;
    for (int fd = 0; fd < 3; ++fd) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            // A closed descriptor or one that is no socket is an ordinary "no"; another errno
            // leaves the question open and fails the start.
            if (errno == EBADF || errno == ENOTSOCK) return Probe::No;
            DAE_DETAIL_ERRNO("getsockname", errno);
            return Probe::Error;
        }
        if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return Probe::No;
        if (fd == 0) {
            first = addr;
            first_len = len;
        } else if (len != first_len || std::memcmp(&addr, &first, len) != 0) {
            return Probe::No;
        }
    }
    return Probe::Yes;
}

Probe controller_parent() {
    pid_t ppid = getppid();
    if (!parent_cached) {
        if (dae_getprocs(ppid, &parent_info) != 1) return Probe::Error;
        parent_cached = true;
    }
    // Only stopped (3) and active (4) parents pass. A zombie (2) or unknown state (0) is an error
    // and not a "no", so the start fails instead of falling through to DAE_T_OTHER.
    if (parent_info.state < DAE_PS_STOPPED) {
        DAE_DETAIL_ERROR("DAE_EM_PPROCENTRYSTATE");
        return Probe::Error;
    }
    if (parent_info.pid != ppid) {
        DAE_DETAIL_ERROR("DAE_EM_PPROCENTRYPID");
        return Probe::Error;
    }
    // The name alone proves little, since any program may bear it. The parent must also run as
    // root, be a child of process 1, lead its own group and session and have no terminal.
    bool yes = std::strcmp(parent_info.name, kControllerName) == 0 && parent_info.uid == 0 &&
               parent_info.ppid == 1 && parent_info.pgrp == parent_info.pid &&
               parent_info.session == parent_info.pid && parent_info.tty == 0;
    return yes ? Probe::Yes : Probe::No;
}

// The parent type, or -1 with the code in *code.
int find_parent(int *code) {
    // The descriptors are tested first, and /proc is read only when they are not inetd's. *code is
    // set only together with the result -1.
    Probe p = inetd_parent();
    if (p == Probe::Error) {
        *code = DAE_E_PROC;
        return -1;
    }
    if (p == Probe::Yes) {
        if (!(prof.parents & DAE_P_INETD)) {
            DAE_DETAIL_ERROR("DAE_EM_PWRONG_INETD");
            *code = DAE_E_PWRONG;
            return -1;
        }
        return DAE_T_INETD;
    }
    p = controller_parent();
    if (p == Probe::Error) {
        *code = DAE_E_PROC;
        return -1;
    }
    if (p == Probe::Yes) {
        if (!(prof.parents & DAE_P_TUQ)) {
            DAE_DETAIL_ERROR("DAE_EM_PWRONG_TUQ");
            *code = DAE_E_PWRONG;
            return -1;
        }
        return DAE_T_TUQ;
    }
    // What is neither inetd nor the controller counts as another process, so this type has no
    // probe of its own.
    if (!(prof.parents & DAE_P_OTHER)) {
        DAE_DETAIL_ERROR("DAE_EM_PWRONG_OTHER");
        *code = DAE_E_PWRONG;
        return -1;
    }
    return DAE_T_OTHER;
}

// ---- the other steps -------------------------------------------------------

bool set_action(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (sigaction(sig, &sa, nullptr) != 0) {
        DAE_DETAIL_ERRNO("sigaction", errno);
        return false;
    }
    return true;
}

// Step 6: leave a parent that may wait for us.  The original process ends;
// the child goes on once the parent is gone and it has been handed to a new
// parent (init, or a subreaper that the system designates).
int migrate() {
    // Nothing is ever written to this pipe. It only signals the end of the original process, whose
    // exit closes the last write end and gives the child end of file.
    int fds[2];
    if (pipe(fds) != 0) {
        DAE_DETAIL_ERRNO("pipe", errno);
        return DAE_E_MIGRATE;
    }
    // Taken before the fork, so that the child can compare its parent with it without a race.
    pid_t original = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        DAE_DETAIL_ERRNO("fork", errno);
        close(fds[0]);
        close(fds[1]);
        return DAE_E_MIGRATE;
    }
    // _exit skips the atexit handlers and the flushing of stdio buffers, which the child has
    // inherited and would otherwise repeat.
    if (pid > 0) _exit(0);
    // The child must drop its own write end first, or its read would never see end of file.
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) != 0 && (errno == EINTR || errno == EAGAIN)) {
    }
    close(fds[0]);
    // The pipe closes before the kernel hands us to the new parent.
    while (getppid() == original) usleep(10 * 1000);
    return 0;
}

int step_session() {
    setsid();
    // setsid fails in a process that already leads its group, so its result is not used. Leading
    // either the session or the group is accepted; being neither is the failure.
    if (getsid(0) != getpid() && getpgrp() != getpid()) {
        DAE_DETAIL_ERROR("DAE_EM_SESSION");
        return DAE_E_SESSION;
    }
    char name[L_ctermid];
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ENXIO from this open means that there is no controlling terminal, which is the aim. The
        // first pass gives up a terminal it finds, the second confirms that it is gone; any other
        // outcome is DAE_E_SESSION.
        int fd = open(ctermid(name), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENXIO) return 0;
            break;
        }
        if (attempt == 0) ioctl(fd, TIOCNOTTY);
        close(fd);
    }
    DAE_DETAIL_ERROR("DAE_EM_SESSION");
    return DAE_E_SESSION;
}

int step_signals(int type, const dae_parent_entry &e) {
    // With SIGPIPE ignored, a write to a closed connection returns EPIPE instead of ending the
    // daemon.
    if (!set_action(SIGPIPE, SIG_IGN, 0)) return DAE_E_SIGNAL;
    if (type != DAE_T_TUQ && prof.cancel_handler &&
        !set_action(SIGTERM, prof.cancel_handler, prof.restart ? SA_RESTART : 0))
        return DAE_E_SIGNAL;
    if (e.flags & DAE_F_ZOMBIES) {
        // SA_NOCLDSTOP limits SIGCHLD to ended children; without it, stopped ones would also call
        // the handler.
        int flags = SA_NOCLDSTOP | ((e.flags & DAE_F_ZOMBIE_RESTART) ? SA_RESTART : 0);
        if (!set_action(SIGCHLD, e.zombie_handler ? e.zombie_handler : zombie_killer, flags))
            return DAE_E_SIGNAL;
    }
    return 0;
}

// Closes the descriptors from `from` up to, not including, `to`.
void close_between(long from, long to) {
    // An empty range must return here: with to = 0, to - 1 would turn into the largest unsigned
    // number and close everything from `from` up.
    if (from >= to) return;
    // close_range includes its upper bound, hence to - 1: from 3 to 7 closes 3 to 6. If the call
    // fails, the loop closes them one by one and ignores those not open.
    if (close_range(static_cast<unsigned>(from), static_cast<unsigned>(to - 1), 0) == 0) return;
    for (long fd = from; fd < to; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor from `from` up but `keep` (-1: none).
void close_files(int from, int keep) {
    long max = sysconf(_SC_OPEN_MAX);
    if (max <= 0) max = kDefaultOpenMax;
    // The range is split around the kept descriptor: from 3, keep 5 and max 1024 closes 3 to 4 and
    // 6 to 1023. A keep of -1 fails the first test.
    if (keep >= from && keep < max) {
        close_between(from, keep);
        close_between(keep + 1, max);
    } else {
        close_between(from, max);
    }
}

// Step 10 under the controller: the listening socket it hands over, when
// its variable names the descriptor the controller puts it on and that is
// a listening TCP socket.  The variable goes in any case: the daemon's
// children are not handed the socket.  -1 when there is none.
int take_listen_socket() {
    const char *var = getenv(CL_TUQ_ENV_LISTEN_FD);
    // Compared before unsetenv, because var points into the environment. The whole text must
    // match, so a number with a leading zero or trailing characters is refused.
    const bool named = var != nullptr && std::strcmp(var, std::to_string(CL_TUQ_LISTEN_FD).c_str()) == 0;
    unsetenv(CL_TUQ_ENV_LISTEN_FD);
    if (!named) return -1;
    int fd = CL_TUQ_LISTEN_FD, on = 0, type = 0, domain = 0;
    socklen_t len = sizeof on;
    // The three options together establish a listening TCP socket: it accepts connections, is a
    // stream and belongs to IPv4 or IPv6.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) != 0 || on != 1) return -1;
    len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return -1;
    len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || (domain != AF_INET && domain != AF_INET6))
        return -1;
    // The controller channel may want this number for itself.
    if (prof.channel == DAE_CH_SOCK && prof.wanted_fd == fd) {
        // The duplicate gets the lowest free number above fd, and closing fd then frees the wanted
        // number for the channel. A failed duplication gives -1, the same as no socket.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
        close(fd);
        return moved;
    }
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 ? fd : -1;
}

// Steps 11 and 14: descriptors 0 to 2 exist; a closed one becomes /dev/null.
int standard_fds() {
    // open returns the lowest free number, so going upwards guarantees that it is fd: all lower
    // ones are already open. Another number means that this assumption broke, and the start fails.
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0) continue;
        if (errno != EBADF) {
            DAE_DETAIL_ERRNO("fstat", errno);
            return DAE_E_STDFD;
        }
        int got = open(CL_DEV_NULL, O_RDWR);
        if (got < 0) {
            DAE_DETAIL_ERRNO("open", errno);
            return DAE_E_STDFD;
        }
        if (got != fd) {
            close(got);
            DAE_DETAIL_ERROR("DAE_EM_DEVNULLFD");
            return DAE_E_STDFD;
        }
    }
    return 0;
}

int run(int *parents) {
    // Step 3.
    if (parents) prof.parents = static_cast<uint32_t>(*parents);
    // Cleared after the mask was read, so a caller sees 0 if no parent type could be settled.
    if (parents) *parents = 0;
    // Step 4.
    if (prof.parents < 1 || prof.parents > DAE_P_ALL) {
        DAE_DETAIL_ERROR("DAE_EM_PINVALID");
        return DAE_E_PARENT;
    }
    int code = 0;
    // Must come before the later steps, which change what it looks at: migrate replaces the parent
    // and close_files may close descriptors 0 to 2.
    int type = find_parent(&code);
    if (type < 0) return code;
    if (parents) *parents = 1 << type;
    const dae_parent_entry &e = prof.entry[type];

    // Step 5.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
        if (!set_action(sig, SIG_IGN, 0)) return DAE_E_SIGNAL;
    // Step 6.
    if (type == DAE_T_OTHER && getppid() != 1)
        if (int rc = migrate(); rc != 0) return rc;
    // Step 7.
    if (int rc = dae_psalloc__INTERNAL__(e); rc != 0) return rc;
    // Steps 8 to 10.
    if (int rc = step_session(); rc != 0) return rc;
    if (int rc = step_signals(type, e); rc != 0) return rc;
    // Taken before close_files, which needs the number to spare it.
    if (type == DAE_T_TUQ) dae_listen_fd__INTERNAL__ = take_listen_socket();
    // Descriptors 0 to 2 survive under the controller and inetd, whose sockets or files they are;
    // otherwise they are closed too and standard_fds reopens them on CL_DEV_NULL.
    if (!(e.flags & DAE_F_KEEP_FILES)) close_files(type == DAE_T_OTHER ? 0 : 3, dae_listen_fd__INTERNAL__);
    // Steps 11 and 12.
    if (int rc = standard_fds(); rc != 0) return rc;
    // From here on relative paths start at CL_ROOT_DIR, including a relative path given to
    // dae_init_exclusive, since ftok runs later.
    if (chdir(CL_ROOT_DIR) != 0) {
        DAE_DETAIL_ERRNO("chdir", errno);
        return DAE_E_CHDIR;
    }
    // Files the daemon creates get exactly the mode it asks for.
    umask(0);
    // Steps 13 and 14.
    if (type == DAE_T_TUQ) {
        // The caller's variable is written only on success; after a failed channel set-up it keeps
        // the -1 that dae_init stored.
        int fd = -1;
        if (dae_TUQ_init__INTERNAL__(&fd) != 0) return DAE_E_TUQ;
        if (prof.fd_var) *prof.fd_var = fd;
    }
    if (int rc = standard_fds(); rc != 0) return rc;
    // Step 15.
    if (e.flags & DAE_F_EXCLUSIVE)
        if (int rc = dae_excl__INTERNAL__(e); rc != 0) return rc;
    // The lock is taken last, in the process that stays. Semaphore undo is not inherited over
    // fork, so a lock taken before migrate would be released when the original process ends.
    return 0;
}

// pause returns only after a handler has run, so SIGCONT needs a real function; SIG_IGN would not
// wake it.
void empty_handler(int) {}

}  // namespace

// ---- profile calls ---------------------------------------------------------

extern "C" void dae_init_psalloc(unsigned int mask, dae_psalloc mode, int arg1, int arg2) {
    if (!profile_open()) return;
    for_each_entry(mask, [&](dae_parent_entry &e) {
        e.psalloc_mode = mode;
        e.psalloc_arg1 = arg1;
        e.psalloc_arg2 = arg2;
        e.flags |= DAE_F_PSALLOC;
    });
}

extern "C" void dae_init_lowps(unsigned int mask, dae_sighandler handler, int arg) {
    if (!profile_open()) return;
    for_each_entry(mask, [&](dae_parent_entry &e) {
        e.lowps_handler = handler;
        e.flags |= DAE_F_LOWPS;
        // The flag is cleared as well as set, so a repeated call replaces the earlier choice.
        if (arg)
            e.flags |= DAE_F_LOWPS_ARG;
        else
            e.flags &= ~DAE_F_LOWPS_ARG;
    });
}

extern "C" void dae_init_prevent_zombies(unsigned int mask, int restart) {
    if (!profile_open()) return;
    for_each_entry(mask, [&](dae_parent_entry &e) {
        e.zombie_handler = zombie_killer;
        e.flags |= DAE_F_ZOMBIES;
        if (restart)
            e.flags |= DAE_F_ZOMBIE_RESTART;
        else
            e.flags &= ~DAE_F_ZOMBIE_RESTART;
    });
}

extern "C" void dae_init_exclusive(unsigned int mask, const char *path, int project_id) {
    if (!profile_open()) return;
    for_each_entry(mask, [&](dae_parent_entry &e) {
        // Only the pointer is kept: the text must stay valid and unchanged until dae_init has used
        // it.
        e.excl_path = path;
        // The mask drops the project id of an earlier call before the new one goes in. Only the
        // low 8 bits count: 0x141 is stored as 0x41, and 0x100 as 0, which dae_excl__INTERNAL__
        // refuses with DAE_E_EXCLINVAL.
        e.flags = (e.flags & 0x00ffffffu) | (static_cast<uint32_t>(project_id & 0xff) << DAE_F_PROJ_SHIFT) |
                  DAE_F_EXCLUSIVE;
    });
}

extern "C" void dae_init_keep_files_open(unsigned int mask) {
    if (!profile_open()) return;
    for_each_entry(mask, [&](dae_parent_entry &e) { e.flags |= DAE_F_KEEP_FILES; });
}

extern "C" void dae_init_term_sig(dae_sighandler handler, int restart) {
    if (!profile_open()) return;
    dae_req_sig cb{handler, handler, handler};
    dae_init_TUQ_sig(SIGTERM, SIGTERM, &cb, restart);
}

extern "C" void dae_init_TUQ_sig(int normal_sig, int forced_sig, const dae_req_sig *callbacks,
                                 int restart) {
    if (!profile_open()) return;
    // The profile holds one channel, so the last channel call wins.
    prof.channel = DAE_CH_SIG;
    prof.stop_normal_sig = normal_sig;
    prof.stop_forced_sig = forced_sig;
    prof.stop_normal_handler = callbacks ? callbacks->dae_stop_normal : nullptr;
    prof.stop_forced_handler = callbacks ? callbacks->dae_stop_forced : nullptr;
    prof.cancel_handler = callbacks ? callbacks->dae_stop_cancel : nullptr;
    prof.restart = restart;
    // This channel has no request callbacks; those of an earlier message-queue or socket call must
    // not remain.
    prof.stop_normal = prof.stop_forced = prof.trace_end = prof.refresh = prof.long_status = nullptr;
    prof.trace_begin = nullptr;
    prof.other_req = nullptr;
}

namespace {
// Serves both the message-queue and the socket call, whose callback structures are one type. A
// NULL structure clears every callback.
void set_request_callbacks(const dae_req_sock *cb, int restart) {
    prof.restart = restart;
    prof.stop_normal = cb ? cb->dae_stop_normal : nullptr;
    prof.stop_forced = cb ? cb->dae_stop_forced : nullptr;
    prof.cancel_handler = cb ? cb->dae_stop_cancel : nullptr;
    prof.trace_begin = cb ? cb->dae_trace_begin : nullptr;
    prof.trace_end = cb ? cb->dae_trace_end : nullptr;
    prof.refresh = cb ? cb->dae_refresh : nullptr;
    prof.long_status = cb ? cb->dae_long_status : nullptr;
    prof.other_req = cb ? cb->dae_other_req : nullptr;
}
}  // namespace

extern "C" void dae_init_TUQ_msq(int *descriptor, int queue_key, int msg_type,
                                 const dae_req_msq *callbacks, int restart) {
    if (!profile_open()) return;
    prof.channel = DAE_CH_MSQ;
    // The pointer is kept and written by dae_init, so the variable must live at least until then.
    prof.fd_var = descriptor;
    prof.queue_key = queue_key;
    prof.msg_type = msg_type;
    set_request_callbacks(callbacks, restart);
}

extern "C" void dae_init_TUQ_sock(int *descriptor, const dae_req_sock *callbacks, int restart) {
    if (!profile_open()) return;
    prof.channel = DAE_CH_SOCK;
    prof.fd_var = descriptor;
    // The wanted number is read now, because dae_init overwrites the variable with -1 before it
    // does anything else. A NULL descriptor means any number.
    prof.wanted_fd = descriptor ? *descriptor : -1;
    set_request_callbacks(callbacks, restart);
}

extern "C" void dae_init_TUQ_sock_block(void) {
    if (!profile_open()) return;
    prof.keep_blocking = 1;
}

// ---- start-up and process calls ------------------------------------------

extern "C" int dae_init(int *parents, dae_error_detail *detail) {
    dae_errno_guard guard;
    if (prof.fd_var) *prof.fd_var = -1;
    // Must come before anything that can fail, since errors are recorded in the detail set here.
    dae_detail_init__INTERNAL__(detail, "dae_init");
    if (dae_pid__INTERNAL__ != 0) {
        DAE_DETAIL_ERROR("DAE_EM_NOTAGAIN");
        return DAE_E_NOTAGAIN;
    }
    int rc = run(parents);
    // getpid is asked after run, because migrate may have continued in a child with another id.
    // Storing -1 on failure makes dae_init a single attempt per process.
    dae_pid__INTERNAL__ = rc == 0 ? getpid() : -1;
    return rc;
}

extern "C" int dae_listen_socket(void) { return dae_pid__INTERNAL__ > 0 ? dae_listen_fd__INTERNAL__ : -1; }

extern "C" int dae_process_is_the_daemon(void) {
    // A forked child inherits the stored id but has another getpid, so it gets 0. dae_release
    // depends on this: a child's exit must not remove the daemon's semaphore.
    return dae_pid__INTERNAL__ > 0 && dae_pid__INTERNAL__ == getpid();
}

extern "C" void dae_pause_for_debugger(void) {
    dae_errno_guard guard;
    struct sigaction sa {}, old{};
    sa.sa_handler = empty_handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGCONT, &sa, &old) != 0) return;
    pause();
    // The earlier SIGCONT action is put back, so the wait leaves no trace in the signal set-up.
    sigaction(SIGCONT, &old, nullptr);
}

// Several children ending close together may raise one SIGCHLD, hence the loop until waitpid
// reports none ready or none left. It takes any child, so code elsewhere that waits for a
// particular one may find it already reaped.
extern "C" void zombie_killer(int) {
    int saved = errno;
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        if (pid < 0 && errno == EINTR) continue;
        break;
    }
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // restored.
    errno = saved;
}
