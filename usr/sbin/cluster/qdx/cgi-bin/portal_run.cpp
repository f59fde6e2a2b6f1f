// portal_run: the privileged back end of the web front end, installed
// set-user-ID root and started by the web server for one request.
//
//   portal_run -v -u user -p password      log in, print a new cookie
//   portal_run -c                          renew the request's cookie
//   portal_run -r                          may the request's user only read?
//   portal_run -m|-M -n node -e query      cluster status query on a node
//   portal_run [-C] [-x] -f file -i id -t value [-s value]
//                                          show, build and run a menu command
//
// It works as the calling user wherever it does not need root.  The login
// cookie's auth part is a keyed MAC under the runner's own key (made on
// first use), over the user id, the cookie time, the client's address and
// the user's stored password hash: nobody without the key makes a cookie,
// and a password change ends the user's cookies.  A command file is named by
// an absolute path whose last component holds ".COMMAND."; it is reached
// from "/" one directory at a time without "..", without following a link,
// in a directory only root can change (or a sticky one), opened once, and
// shown, built (the builder writes that open file) and run from that open
// file.  The programs it starts get an environment it builds itself: the
// request's variables, a fixed PATH and the values below, nothing of the
// caller's; nor the caller's resource limits, scheduling (nice value,
// scheduling and I/O class, time slice and utilization clamps, CPU set,
// memory policy, timer slack, session and with it the autogroup),
// out-of-memory score adjustment, personality, process flags, signal
// settings, file-creation mask, working directory or open descriptors
// (root's own as a root login has them; mask 022, "/", none above
// standard error, a closed standard one on /dev/null), nor its
// session keyring, audit login id, interval timers or real id (root's on every id, so the
// caller cannot signal them).  A caller's setting that no process can take
// back, or a signal it left pending, refuses the request.
#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "log_text.h"
#include "mib_queries.h"
#include "portal_cookie.h"
#include "sched_attr.h"
#include "session_keyring.h"
#include "zq_sec.h"

// Memory-deny-write-execute: newer than some C library headers.
#ifndef PR_GET_MDWE
#define PR_GET_MDWE 66
#endif

namespace {

constexpr int kUsageStatus = 255;
constexpr int kNodeNameMax = 32;
constexpr size_t kShadowLineMax = 1023;
constexpr size_t kLogLineMax = 3087;
// In place of the computed value in the mismatch line: a valid token never
// goes into the web server's log.
constexpr const char *kHiddenMark = "(not shown)";

const char *progname = "portal_run";
uid_t real_uid;
gid_t real_gid;
bool linux_platform = true;

// ---- Log and identity ------------------------------------------------------

void log_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_msg(const char *format, ...) {
    char stamp[64] = "";
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) != nullptr) strftime(stamp, sizeof stamp, "%a %b %d %T %Y: ", &tm);
    const char *addr = getenv("REMOTE_ADDR");
    va_list ap;
    va_start(ap, format);
    // The values come from the request (user names, paths): escaped, so
    // that none of them writes a line of its own into the server's log.
    std::string text = logtext::format_escaped(format, ap);
    va_end(ap);
    if (text.size() > kLogLineMax) text.resize(kLogLineMax);
    // One write, so that concurrent requests do not mix their lines.
    std::string line = std::string(stamp) + progname + ": Remote Address " + (addr ? logtext::escaped(addr) : "(null)") +
                       ": " + text;
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

// The real user is the web server's (looked up by name; a missing user
// admits no one).
bool web_server_caller() {
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwnam_r(QDX_WEB_USER, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    return getuid() == pw.pw_uid;
}

[[noreturn]] void identity_failed(const char *call, int id, int rc, int err) {
    if (id >= 0)
        fprintf(stderr, "%s: rc from %s(%d) was %d, errno was %d\n", progname, call, id, rc, err);
    else
        fprintf(stderr, "%s: rc from %s(0) was %d, errno was %d\n", progname, call, rc, err);
    exit(kUsageStatus);
}

void set_user_permissions() {
    int rc = setegid(real_gid);
    if (rc != 0) identity_failed("setgid", static_cast<int>(real_gid), rc, errno);
    rc = seteuid(real_uid);
    if (rc != 0) identity_failed("setuid", static_cast<int>(real_uid), rc, errno);
}

void set_root_permissions() {
    int rc = seteuid(0);
    if (rc != 0) identity_failed("seteuid", -1, rc, errno);
    rc = setegid(0);
    if (rc != 0) identity_failed("setegid", -1, rc, errno);
}

void set_pure_root_permissions() {
    int rc = setuid(0);
    if (rc != 0) identity_failed("setuid", -1, rc, errno);
    rc = setgid(0);
    if (rc != 0) identity_failed("setgid", -1, rc, errno);
}

// ---- Environment -----------------------------------------------------------

// The request's variables the runner reads: the only ones kept from the
// caller's environment.
constexpr const char *kRequestVariables[] = {"REQUIRE_AUTHENTICATION", "REMOTE_USER",    "SESSION_TIMEOUT",
                                             "HTTP_COOKIE",            "ACCEPTED_USERS", "READ_ONLY_USERS",
                                             "REMOTE_ADDR"};

// Replaces the caller's environment by the request's variables alone.  The
// programs started as root (the identity program, the builder, the shell,
// the preset-command client) inherit it: no FPATH, ENV, BASH_ENV, IFS,
// CDPATH, SHELLOPTS, PS4, TZ, locale or loader variable of the caller
// reaches them, nor this program's own time and locale calls.
void own_environment() {
    std::vector<std::string> kept;
    for (const char *name : kRequestVariables)
        if (const char *v = getenv(name); v != nullptr) kept.push_back(std::string(name) + "=" + v);
    clearenv();
    for (const std::string &entry : kept) {
        const size_t eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
}

// ---- Limits, signals, mask, directory and descriptors ----------------------

// Limits below which the builder or a command could stop partway: lifted to
// no limit, or raised to at least the system's usual value.
constexpr rlim_t kStackMin = 8UL << 20;
constexpr rlim_t kFilesMin = 1024;

// The other limits: each set as a root login has it, which is how the
// system's first process has it (for core files no soft limit but 0, as a
// login starts); the kernel's usual values when its list cannot be read.
// Where the first process's hard limit is above this process's and root
// may not raise a hard limit here (a container without the capability),
// the soft limit goes up to the hard one, and a hard limit below the floor
// (a caller's, as the system never sets one so low) refuses the request.
struct LoginLimit {
    int resource;
    const char *name;  // the line of the list
    struct rlimit usual;
    rlim_t floor;
    bool no_core;  // soft 0, whatever the first process has
};
const LoginLimit kLoginLimits[] = {
    {RLIMIT_NPROC, "Max processes", {RLIM_INFINITY, RLIM_INFINITY}, 1024, false},
    {RLIMIT_SIGPENDING, "Max pending signals", {RLIM_INFINITY, RLIM_INFINITY}, 1024, false},
    {RLIMIT_MEMLOCK, "Max locked memory", {8UL << 20, 8UL << 20}, 64UL << 10, false},
    {RLIMIT_MSGQUEUE, "Max msgqueue size", {819200, 819200}, 819200, false},
    {RLIMIT_NICE, "Max nice priority", {0, 0}, 0, false},
    {RLIMIT_RTPRIO, "Max realtime priority", {0, 0}, 0, false},
    {RLIMIT_CORE, "Max core file size", {0, RLIM_INFINITY}, 0, true},
    // Without effect on the root shell's work (the kernel enforces no limit
    // of file locks or resident pages, and the shell does not run in real
    // time), yet not the caller's to give: no floor.
    {RLIMIT_RTTIME, "Max realtime timeout", {RLIM_INFINITY, RLIM_INFINITY}, 0, false},
    {RLIMIT_LOCKS, "Max file locks", {RLIM_INFINITY, RLIM_INFINITY}, 0, false},
    {RLIMIT_RSS, "Max resident set", {RLIM_INFINITY, RLIM_INFINITY}, 0, false},
};

// One limit of the first process's list, or the usual value.
struct rlimit login_limit(const std::string &list, const LoginLimit &l) {
    struct rlimit rl = l.usual;
    const size_t at = list.find(std::string("\n") + l.name + " ");
    if (at != std::string::npos) {
        char soft[32] = "", hard[32] = "";
        if (std::sscanf(list.c_str() + at + 1 + std::strlen(l.name), " %31s %31s", soft, hard) == 2) {
            auto value = [](const char *t, rlim_t *v) {
                if (std::strcmp(t, "unlimited") == 0) {
                    *v = RLIM_INFINITY;
                    return true;
                }
                char *end = nullptr;
                errno = 0;
                const unsigned long long n = std::strtoull(t, &end, 10);
                if (errno != 0 || end == t || *end != '\0') return false;
                *v = static_cast<rlim_t>(n);
                return true;
            };
            struct rlimit read{};
            if (value(soft, &read.rlim_cur) && value(hard, &read.rlim_max)) rl = read;
        }
    }
    if (l.no_core) rl.rlim_cur = 0;
    if (rl.rlim_max != RLIM_INFINITY && (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > rl.rlim_max))
        rl.rlim_cur = rl.rlim_max;
    return rl;
}

// Sets the limits of kLoginLimits; false when one cannot be set.
bool set_login_limits() {
    std::string list;
    const int fd = open(CL_INIT_LIMITS_FILE, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) list.append(buf, static_cast<size_t>(n));
        close(fd);
    }
    list.insert(0, "\n");
    auto below = [](rlim_t v, rlim_t than) { return v != RLIM_INFINITY && (than == RLIM_INFINITY || v < than); };
    for (const LoginLimit &l : kLoginLimits) {
        struct rlimit rl = login_limit(list, l);
        if (setrlimit(l.resource, &rl) == 0) continue;
        struct rlimit now{};
        if (errno != EPERM || getrlimit(l.resource, &now) != 0 || below(now.rlim_max, l.floor)) return false;
        rl.rlim_max = now.rlim_max;
        if (below(rl.rlim_max, rl.rlim_cur)) rl.rlim_cur = rl.rlim_max;
        if (setrlimit(l.resource, &rl) != 0) return false;
    }
    return true;
}

constexpr std::uint32_t kUtilClampReset = ~std::uint32_t{0};  // back to the system's value
constexpr std::uint32_t kUtilClampNone = 1024;               // the highest: no ceiling
constexpr int kMpolDefault = 0;

// The kernel's own time slice and no utilization clamps, at nice 0 in the
// time-sharing class.  sched_setscheduler leaves both when the class is
// already the time-sharing one (the kernel sees nothing to change): a
// caller's slice and clamps set with sched_setattr stayed.  Where the
// kernel has no clamps the call goes again without them; a kernel without
// the call has neither.  When the call is refused the state counts as
// set only when it already holds: no clamps, and the slice the first
// process runs with.
bool set_login_time_slice() {
    schedattr::Attr attr;
    attr.policy = SCHED_OTHER;
    attr.flags = schedattr::kFlagUtilClamp;
    attr.util_min = attr.util_max = kUtilClampReset;
    if (schedattr::set(attr) == 0) return true;
    if (errno == EOPNOTSUPP || errno == EINVAL) {
        attr.flags = 0;
        attr.util_min = attr.util_max = 0;
        if (schedattr::set(attr) == 0) return true;
    }
    if (errno == ENOSYS) return true;
    schedattr::Attr now, first;
    return schedattr::get(0, now) == 0 && schedattr::get(1, first) == 0 && now.policy == SCHED_OTHER &&
           now.nice == 0 && now.util_min == 0 && (now.util_max == 0 || now.util_max == kUtilClampNone) &&
           first.policy == SCHED_OTHER && now.runtime == first.runtime;
}

// The scheduling a root login has: nice value 0, the normal time-sharing
// class, the I/O class that follows the nice value ("none", best effort),
// the CPUs the system's first process may use (all of them when its set
// cannot be read or shares none with this process's CPU group), the
// kernel's own time slice without utilization clamps, the system's default
// memory policy, no out-of-memory score adjustment and the plain Linux
// personality.  Each value is set whatever the caller left, and counts as
// set when it already holds; false when one cannot be set.  A caller at
// nice 19 in the idle classes made the root command wait behind every
// other process, one bound to a single CPU kept it there, one with a
// utilization ceiling held it at the slowest clock, one whose memory was
// bound to one node made the command's allocations fail or wait there
// while others had room, one at score adjustment 1000 made it the kernel's
// first victim when memory ran short, and one with the 2.6 personality
// changed what "uname -r" told the command.
bool set_login_scheduling() {
    bool ok = true;
    if (setpriority(PRIO_PROCESS, 0, 0) != 0) {
        errno = 0;
        ok = getpriority(PRIO_PROCESS, 0) == 0 && errno == 0 && ok;
    }
    struct sched_param param{};
    if (sched_setscheduler(0, SCHED_OTHER, &param) != 0) ok = sched_getscheduler(0) == SCHED_OTHER && ok;
    ok = set_login_time_slice() && ok;
    // The default memory policy; a kernel without NUMA has none to reset.
    if (syscall(SYS_set_mempolicy, kMpolDefault, nullptr, 0UL) != 0 && errno != ENOSYS) ok = false;
    // I/O class "none" at level 0: no wrapper in the C library.
    constexpr long kIoprioWhoProcess = 1;
    if (syscall(SYS_ioprio_set, kIoprioWhoProcess, 0L, 0L) != 0)
        ok = syscall(SYS_ioprio_get, kIoprioWhoProcess, 0L) == 0 && ok;
    {
        const long configured = sysconf(_SC_NPROCESSORS_CONF);
        const int cpus = configured > CPU_SETSIZE ? static_cast<int>(configured) : CPU_SETSIZE;
        cpu_set_t *set = CPU_ALLOC(cpus);
        const size_t size = CPU_ALLOC_SIZE(cpus);
        bool bound = false;
        if (set != nullptr) {
            if (sched_getaffinity(1, size, set) == 0) bound = sched_setaffinity(0, size, set) == 0;
            if (!bound) {
                CPU_ZERO_S(size, set);
                for (int cpu = 0; cpu < cpus; ++cpu) CPU_SET_S(cpu, size, set);
                bound = sched_setaffinity(0, size, set) == 0;
            }
            CPU_FREE(set);
        }
        ok = bound && ok;
    }
    {
        const int fd = open(CL_SELF_OOM_ADJ_FILE, O_RDWR | O_CLOEXEC);
        bool none = false;
        if (fd >= 0) {
            none = write(fd, "0", 1) == 1;
            char now[16] = "";
            if (!none && pread(fd, now, sizeof now - 1, 0) > 0) none = std::strtol(now, nullptr, 10) == 0;
            close(fd);
        }
        ok = none && ok;
    }
    if (personality(PER_LINUX) == -1) ok = personality(0xffffffff) == PER_LINUX && ok;
    return ok;
}

// The kernel's usual timer slack (50 us), which a root login has.  Set as
// a value: the slack a process falls back to when it asks for the default
// is its parent's at the fork, which the caller chose.
constexpr unsigned long kTimerSlackNs = 50000;

// The flags a process sets for itself with prctl that survive the
// set-user-ID start and pass to every program started after, each put
// back as a root login has it: the timer slack, transparent huge pages,
// the time-stamp counter, the machine-check policy and the child-reaper
// flag.  A caller's slack of 2 s made every short sleep of the root
// command last 2 s, and one that made reading the time-stamp counter fatal
// killed the root programs that read it.  A flag this kernel or machine does not know counts as set;
// false when one cannot be set.
bool set_login_process_flags() {
    const struct {
        int option;
        unsigned long value;
    } flags[] = {
        {PR_SET_TIMERSLACK, kTimerSlackNs},
        {PR_SET_THP_DISABLE, 0},
        {PR_SET_TSC, PR_TSC_ENABLE},
        {PR_MCE_KILL, PR_MCE_KILL_CLEAR},
        // Kept over the exec when the caller set it on the process that
        // became the runner: the root command's orphans would be the
        // runner's to reap, and it waits only for its own children.
        {PR_SET_CHILD_SUBREAPER, 0},
    };
    for (const auto &f : flags)
        if (prctl(f.option, f.value, 0UL, 0UL, 0UL) != 0 && errno != EINVAL) return false;
    return true;
}

// A setting of the caller's that no process can take back, and which
// would reach every root program: memory-deny-write-execute (a program
// that makes code at run time, such as a Java program, fails under it),
// and no-new-privileges (the runner would not even be root; a system-call
// filter or a sandbox of the caller's needs it set).  Its name, or nullptr.
const char *irrevocable_setting() {
    if (prctl(PR_GET_MDWE, 0UL, 0UL, 0UL, 0UL) > 0) return "memory-deny-write-execute";
    if (prctl(PR_GET_NO_NEW_PRIVS, 0UL, 0UL, 0UL, 0UL) > 0) return "no-new-privileges";
    return nullptr;
}

// The first signal the caller blocked and left pending whose default
// action ends or stops a process (0: none).  Unblocked, it would have
// ended the runner before it said anything.
int pending_at_start = 0;

// The kernel's first real-time signal; the C library keeps those below its
// SIGRTMIN for itself.
constexpr int kKernelRtMin = 32;

// Signals a process ignores unless it catches them.
bool ignored_by_default(int sig) { return sig == SIGCHLD || sig == SIGURG || sig == SIGWINCH || sig == SIGCONT; }

// Every signal to its default action, none blocked (SIGKILL and SIGSTOP
// cannot be changed; the C library's own signals refuse the change).  A
// signal the caller left pending is discarded first (ignoring a signal
// discards it), and pending_at_start names it.  False when the mask
// cannot be set.
bool own_signal_settings() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    struct sigaction ign, dfl;
    memset(&ign, 0, sizeof ign);
    memset(&dfl, 0, sizeof dfl);
    ign.sa_handler = SIG_IGN;
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&ign.sa_mask);
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, &ign, nullptr) != 0) continue;
        if (pending_at_start == 0 && sigismember(&pending, sig) == 1 && !ignored_by_default(sig))
            pending_at_start = sig;
        sigaction(sig, &dfl, nullptr);
    }
    // The C library's own signals (32 up to SIGRTMIN) refuse the change
    // above and every mask the library's calls make, yet the caller can
    // block one and leave it pending: unblocked with the rest, it ended the
    // runner at its start, unheard.  Taken here, through the kernel's own
    // mask, and named like any other.  The caller can also ignore one
    // through the kernel's own call, and an ignored signal stays ignored
    // over every exec: the root shell started with it ignored.  Put back
    // the same way; a handler the C library installed stays.
    struct KernelSigaction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        std::uint64_t mask;
    };
    const KernelSigaction dfl_own{SIG_DFL, 0, nullptr, 0};
    std::uint64_t own = 0;
    for (int sig = kKernelRtMin; sig < SIGRTMIN && sig <= 64; ++sig) {
        own |= std::uint64_t{1} << (sig - 1);
        KernelSigaction was{};
        if (syscall(SYS_rt_sigaction, sig, nullptr, &was, sizeof was.mask) == 0 && was.handler == SIG_IGN)
            syscall(SYS_rt_sigaction, sig, &dfl_own, nullptr, sizeof dfl_own.mask);
    }
    const struct timespec now{};
    for (long sig; (sig = syscall(SYS_rt_sigtimedwait, &own, nullptr, &now, sizeof own)) > 0;)
        if (pending_at_start == 0) pending_at_start = static_cast<int>(sig);
    sigset_t none;
    sigemptyset(&none);
    return sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// The interval timers the caller left armed (real, virtual and profiling
// time): they outlive the set-user-ID start, and their signal ended the
// runner when the caller chose, with no line, or the root command's output
// cut.  Disarmed before the signals go back to their default actions, so
// that one the caller ignored cannot end the runner either.
void disarm_interval_timers() {
    const struct itimerval off{};
    for (int which : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) setitimer(which, &off, nullptr);
}

// Closes every descriptor above standard error.
void close_inherited_descriptors() {
    if (close_range(3, ~0U, 0) == 0) return;
    // Without close_range: the descriptors the process holds, as listed (a
    // loop up to the open-files limit would miss those above a limit the
    // caller lowered).
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return;
    std::vector<int> open_fds;
    while (const struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && fd > 2 && fd != dirfd(d)) open_fds.push_back(static_cast<int>(fd));
    }
    closedir(d);
    for (int fd : open_fds) close(fd);
}

// No audit login id, as a program the system starts has: a caller whose
// id was unset may set it once, unprivileged, and the audit log then put
// the root commands down to whatever login the caller chose.  Counts as
// set where the kernel keeps no such id, or it is unset already.
bool unset_audit_login() {
    static const char kUnset[] = "4294967295";
    const int fd = open(CL_SELF_LOGINUID_FILE, O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool unset = write(fd, kUnset, sizeof kUnset - 1) == static_cast<ssize_t>(sizeof kUnset - 1);
    char now[16] = "";
    if (!unset && pread(fd, now, sizeof now - 1, 0) > 0) unset = std::strtoul(now, nullptr, 10) == 4294967295UL;
    close(fd);
    return unset;
}

// The standard descriptors blocking: they are the caller's open files, and
// one the caller made non-blocking cut a root program's output at the
// first full pipe ("Resource temporarily unavailable") while the command
// went on.  A copy the caller keeps elsewhere can set the flag again: then
// only its own request's output is cut.
void block_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        const int fl = fcntl(fd, F_GETFL);
        if (fl >= 0 && (fl & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
}

// Nothing of the caller's process settings carries over to the runner and
// the programs it starts as root: not its resource limits, scheduling,
// out-of-memory score adjustment, personality, process flags, signal
// settings, session keyring, file-creation mask, working directory or
// open descriptors (nor its session: each program started gets its own).
// With a small file-size limit and SIGXFSZ ignored the builder stopped
// after the first bytes of the command, reported success, and the shell
// ran those bytes as root (a command nobody built); a CPU-time limit
// killed a root command halfway; ignored or blocked signals reached the
// root shell, and a blocked one left pending killed the runner when it
// unblocked it; a key the root command added to the caller's session
// keyring was the caller's to read; with the caller's mask 000 the root
// command's new files and directories were writable by everyone, and the
// caller's descriptors and directory were open to the root shell and all
// it started.  Runs first, while the
// effective user is root (raising a hard limit or the priority, or lowering
// the score adjustment, needs it).  False when a limit, the scheduling, a
// process flag, the keyring, the directory or the audit login id cannot be set.  The signals
// come first: a refusal then ends as the runner says.
bool own_process_settings() {
    // A new, empty session keyring for the runner and all it starts, made
    // while the effective user is root (so root's): the caller's is the web
    // server user's, and a key the root command added to it was that user's
    // to read.
    if (!own_signal_settings() || !keyring::join_new_session()) return false;
    umask(022);
    // A standard descriptor the caller closed would be taken by the next
    // file opened (the command file, which the builder's and the shell's
    // diagnostics would then write into): it becomes /dev/null first.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open(CL_DEV_NULL, O_RDWR);
        if (null != fd) {
            if (null >= 0) close(null);
            return false;
        }
    }
    block_standard_descriptors();
    close_inherited_descriptors();
    if (chdir(CL_ROOT_DIR) != 0) return false;
    struct Floor {
        int resource;
        rlim_t least;  // RLIM_INFINITY: no limit at all
    } const floors[] = {{RLIMIT_FSIZE, RLIM_INFINITY}, {RLIMIT_CPU, RLIM_INFINITY}, {RLIMIT_DATA, RLIM_INFINITY},
                        {RLIMIT_AS, RLIM_INFINITY},    {RLIMIT_STACK, kStackMin},   {RLIMIT_NOFILE, kFilesMin}};
    for (const Floor &f : floors) {
        struct rlimit rl;
        if (getrlimit(f.resource, &rl) != 0) return false;
        auto below = [&](rlim_t v) { return v != RLIM_INFINITY && (f.least == RLIM_INFINITY || v < f.least); };
        if (!below(rl.rlim_cur) && !below(rl.rlim_max)) continue;
        if (below(rl.rlim_cur)) rl.rlim_cur = f.least;
        if (below(rl.rlim_max)) rl.rlim_max = f.least;
        if (setrlimit(f.resource, &rl) != 0) return false;
    }
    // After the descriptor limit is lifted: the id is a file to open.
    return unset_audit_login() && set_login_limits() && set_login_scheduling() && set_login_process_flags();
}

// ---- Programs --------------------------------------------------------------

// Runs `path` with `args` (args[0] first) and waits for it: its exit code,
// or 128 + the signal that ended it.  `stdin_fd`, when not -1, becomes the
// child's standard input; `pass_fd`, when not -1, stays open in the child
// under its number.
int exec_file(const char *path, const std::vector<std::string> &args, int stdin_fd = -1, int pass_fd = -1) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "ERROR creating child process! (%d)", errno);
        exit(kUsageStatus);
    }
    if (pid == 0) {
        // A session of its own, and with it an autogroup of its own: the
        // caller's session may share the CPU at nice 19 among all it runs.
        // (Never a process-group leader, a forked child always gets one.)
        if (setsid() < 0) _exit(kUsageStatus);
        // Root on every id, the real one too: with the caller's real id
        // the web server's user could stop the identity program, the
        // builder or cat halfway, and the runner would wait for them.
        if (geteuid() == 0 && (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)) _exit(kUsageStatus);
        if (stdin_fd >= 0 && dup2(stdin_fd, 0) < 0) _exit(kUsageStatus);
        if (pass_fd >= 0) {
            int flags = fcntl(pass_fd, F_GETFD);
            if (flags < 0 || fcntl(pass_fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) _exit(kUsageStatus);
        }
        execv(path, argv.data());
        fprintf(stderr, "Could not exec '%s'! (%d)", logtext::escaped(path).c_str(), errno);
        _exit(kUsageStatus);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kUsageStatus;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// ---- Passwords -------------------------------------------------------------

bool crypt_matches(const char *password, const char *hash) {
    if (hash == nullptr || hash[0] == '\0') return false;
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char *out = crypt_r(password, hash, &data);
    bool same = out != nullptr && out[0] != '*' && strcmp(out, hash) == 0;
    explicit_bzero(&data, sizeof data);
    return same;
}

// The shadow file's hash of `user` into *hash.  False (after its message)
// when the file cannot be read; true with an empty hash when no line names
// the user.
bool shadow_hash(const char *user, std::string *hash) {
    hash->clear();
    struct stat st;
    if (stat(QDX_SHADOW_FILE, &st) != 0) {
        fprintf(stderr, "Could not open " QDX_SHADOW_FILE " for passwd verification\n");
        return false;
    }
    FILE *f = fopen(QDX_SHADOW_FILE, "re");
    if (f == nullptr) {
        if (errno == ENOENT)
            fprintf(stderr, "ERROR: file %s does not exist.\n", QDX_SHADOW_FILE);
        else
            fprintf(stderr, "ERROR: Unknown error while attempting to open %s (errno = %d)\n", QDX_SHADOW_FILE,
                    errno);
        return false;
    }
    char line[kShadowLineMax + 1];
    const size_t n = strlen(user);
    while (fgets(line, sizeof line, f) != nullptr) {
        char *colon = strchr(line, ':');
        if (colon == nullptr || static_cast<size_t>(colon - line) != n || strncmp(line, user, n) != 0) continue;
        char *end = strchr(colon + 1, ':');
        if (end == nullptr) end = colon + 1 + strcspn(colon + 1, "\n");
        hash->assign(colon + 1, end);
        break;
    }
    explicit_bzero(line, sizeof line);
    fclose(f);
    return true;
}

bool check_shadow_passwd(const char *user, const char *password) {
    std::string hash;
    bool ok = shadow_hash(user, &hash) && crypt_matches(password, hash.c_str());
    explicit_bzero(hash.data(), hash.size());
    return ok;
}

// The stored hash the cookie MAC covers: the password database's field, or
// the shadow file's when the database holds "x".
bool stored_hash(const struct passwd *pw, std::string *hash) {
    if (strcmp(pw->pw_passwd, "x") != 0) {
        *hash = pw->pw_passwd;
        return true;
    }
    return shadow_hash(pw->pw_name, hash) && !hash->empty();
}

// ---- Cookie MAC ------------------------------------------------------------

struct Key {
    sec_key_t key = nullptr;
    ~Key() { sec_release_typed_key(&key); }
};

// The runner's key, made from the system's random source the first time it
// is needed.  A new key is linked into place, never renamed over one: of
// two first requests at once, both end up with the same key.
bool cookie_key(Key *k) {
    if (sec_read_typed_key(QDX_COOKIE_KEY_FILE, SEC_KEY_MD5_AES, &k->key) == SEC_OK) return true;
    struct stat st;
    if (lstat(QDX_COOKIE_KEY_FILE, &st) == 0 || errno != ENOENT) return false;
    Key fresh;
    if (sec_generate_sym_key(SEC_KEY_MD5_AES, &fresh.key) != SEC_OK) return false;
    const std::string tmp = std::string(QDX_COOKIE_KEY_FILE) + ".new." + std::to_string(getpid());
    if (sec_write_typed_key(tmp.c_str(), fresh.key) != SEC_OK) return false;
    int rc = link(tmp.c_str(), QDX_COOKIE_KEY_FILE);
    unlink(tmp.c_str());
    if (rc != 0 && errno != EEXIST) return false;
    return sec_read_typed_key(QDX_COOKIE_KEY_FILE, SEC_KEY_MD5_AES, &k->key) == SEC_OK;
}

bool cookie_mac(unsigned uid, unsigned when, const char *addr, const struct passwd *pw,
                unsigned char (&mac)[portal::kMacBytes]) {
    std::string hash;
    Key k;
    if (!stored_hash(pw, &hash) || !cookie_key(&k)) {
        explicit_bzero(hash.data(), hash.size());
        return false;
    }
    std::string input = portal::mac_input(uid, when, addr, hash.c_str());
    explicit_bzero(hash.data(), hash.size());
    sec_buffer_desc msg{input.size(), input.data()}, sig{0, nullptr};
    bool ok = sec_sign_message(k.key, &msg, &sig) == SEC_OK && sig.length == portal::kMacBytes;
    if (ok) memcpy(mac, sig.value, portal::kMacBytes);
    sec_release_buffer(&sig);
    explicit_bzero(input.data(), input.size());
    return ok;
}

bool verify_mac(const portal::Cookie &c, const char *addr, const struct passwd *pw) {
    unsigned char given[portal::kMacBytes];
    if (!portal::text_to_mac(c.hash, given)) return false;
    std::string hash;
    Key k;
    if (!stored_hash(pw, &hash) || !cookie_key(&k)) return false;
    std::string input = portal::mac_input(c.uid, c.time, addr, hash.c_str());
    explicit_bzero(hash.data(), hash.size());
    sec_buffer_desc msg{input.size(), input.data()}, sig{sizeof given, given};
    return sec_verify_message(k.key, &msg, &sig) == SEC_OK;
}

bool is_accepted_user(const char *user) { return portal::user_in_list(getenv("ACCEPTED_USERS"), user); }
bool is_readonly_user(const char *user) { return portal::user_in_list(getenv("READ_ONLY_USERS"), user); }

// The cookie text for `uid`, or an empty text.
std::string make_cookie(unsigned uid) {
    const char *addr = getenv("REMOTE_ADDR");
    if (addr == nullptr) return {};
    struct passwd *pw = getpwuid(uid);
    if (pw == nullptr) {
        log_msg("User ID %d doesn't exist on the local system.\n", static_cast<int>(uid));
        return {};
    }
    unsigned now = static_cast<unsigned>(time(nullptr));
    unsigned char mac[portal::kMacBytes];
    if (!cookie_mac(uid, now, addr, pw, mac)) {
        log_msg("Failed to compute authentication hash.\n");
        return {};
    }
    std::string cookie = portal::cookie_text(uid, now, portal::mac_to_text(mac));
    explicit_bzero(mac, sizeof mac);
    return cookie;
}

bool parse_cookie(portal::Cookie *cookie) { return portal::parse_cookie_text(getenv("HTTP_COOKIE"), cookie); }

enum CookieResult { kNotValid = 0, kValid = 1, kExpired = 2, kReadOnly = 3 };

int validate_cookie() {
    const char *required = getenv("REQUIRE_AUTHENTICATION");
    if (required == nullptr || strcmp(required, "1") != 0) return kValid;
    const char *remote_user = getenv("REMOTE_USER");
    if (remote_user != nullptr && remote_user[0] != '\0') return kValid;
    const char *timeout_text = getenv("SESSION_TIMEOUT");
    long timeout = timeout_text != nullptr ? strtol(timeout_text, nullptr, 10) : 0;
    if (timeout <= 0) {
        log_msg("SESSION_TIMEOUT is set to 0 or is not set at all.\nSESSION_TIMEOUT must be greater than 0.\n");
        return kNotValid;
    }
    portal::Cookie c;
    if (!parse_cookie(&c)) return kExpired;
    unsigned now = static_cast<unsigned>(time(nullptr));
    // Unsigned: a cookie time in the future counts as expired.
    if (static_cast<unsigned long>(now - c.time) > static_cast<unsigned long>(timeout) * 60) return kExpired;
    struct passwd *pw = getpwuid(c.uid);
    if (pw == nullptr) {
        log_msg("User ID %d doesn't exist on the local system.\n", static_cast<int>(c.uid));
        return kNotValid;
    }
    std::string name = pw->pw_name;
    if (!is_accepted_user(name.c_str())) {
        log_msg("User %s is not in the ACCEPTED_USERS list.\n", name.c_str());
        return kNotValid;
    }
    const char *addr = getenv("REMOTE_ADDR");
    if (addr == nullptr) return kNotValid;
    if (!verify_mac(c, addr, pw)) {
        // Only the cookie's first characters: even a stolen, valid cookie
        // presented from another address stays out of the log.
        log_msg("Session hash %.4s... for uid %d does not match generated hash %s\n", c.hash.c_str(),
                static_cast<int>(c.uid), kHiddenMark);
        return kNotValid;
    }
    return is_readonly_user(name.c_str()) ? kReadOnly : kValid;
}

// ---- Login -----------------------------------------------------------------

int validate_user(const char *user, const char *password) {
    struct passwd *pw = getpwnam(user);
    if (pw == nullptr) {
        log_msg("User %s doesn't exist on the local system.\n", user);
        return 0;
    }
    if (!is_accepted_user(user)) {
        log_msg("User %s is not in the ACCEPTED_USERS list.\n", user);
        return 0;
    }
    unsigned uid = pw->pw_uid;
    if (!crypt_matches(password, pw->pw_passwd)) {
        log_msg("Supplied password for user %s failed standard checking.\n", user);
        if (!check_shadow_passwd(user, password)) {
            log_msg("Supplied password for user %s is invalid.\n", user);
            return 0;
        }
    }
    std::string cookie = make_cookie(uid);
    if (cookie.empty()) {
        log_msg("Couldn't build WEBPANU session cookie.\n");
        return 0;
    }
    fputs(cookie.c_str(), stdout);
    fflush(stdout);
    explicit_bzero(cookie.data(), cookie.size());
    log_msg("Login success\n");
    return 1;
}

// ---- Command files ---------------------------------------------------------

constexpr const char *kCommandMark = QDX_COMMAND_MARK;

// The last component of `path` (after its last '/').
std::string last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// A command file's name: its last component holds ".COMMAND.".
bool command_name(const char *path) {
    return last_component(path).find(kCommandMark) != std::string::npos;
}

// Root's, writable by nobody else; or a sticky directory, where no one but
// root removes or replaces root's files.
bool root_directory(const struct stat &st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// A file only root can change: regular, root's, one link, writable by no
// group or other.
bool root_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The directory of command file `path`, and in *name its last component:
// `path` is absolute, holds no "..", and its last component is a command
// file's name.  Each directory is opened relative to the one before,
// from "/", without following a link; the last must be one that only root
// can change, or a sticky one.  The descriptor, or -1.
int open_command_dir(const char *path, std::string *name) {
    if (path[0] != '/' || !command_name(path)) return -1;
    std::vector<std::string> parts;
    for (const char *p = path; *p != '\0';) {
        while (*p == '/') ++p;
        const char *end = strchrnul(p, '/');
        if (end != p) parts.emplace_back(p, end);
        p = end;
    }
    if (parts.empty()) return -1;
    *name = parts.back();
    parts.pop_back();
    if (*name == "." || *name == "..") return -1;
    for (const std::string &part : parts)
        if (part == "..") return -1;
    int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string &part : parts) {
        if (dir < 0) return -1;
        if (part == ".") continue;
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    struct stat st;
    if (dir >= 0 && (fstat(dir, &st) != 0 || !root_directory(st))) {
        close(dir);
        dir = -1;
    }
    return dir;
}

// Opens command file `path` for showing, building and running, once: in
// the directory open_command_dir gives, without following a link, created
// (empty, root's, 0600) when `create` and missing; accepted only as a file
// only root can change.  The descriptor (read and write), or -1.
int open_command_file(const char *path, bool create) {
    std::string name;
    int dir = open_command_dir(path, &name);
    if (dir < 0) return -1;
    int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    int fd = openat(dir, name.c_str(), flags, 0600);
    close(dir);
    if (fd < 0) return -1;
    if (!root_file(fd)) {
        close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

struct Options {
    bool x = false, C = false, m = false, M = false, v = false, c = false, r = false;
    const char *f = nullptr, *i = nullptr, *s = nullptr, *t = nullptr, *n = nullptr, *e = nullptr, *u = nullptr;
    const char *p = nullptr;
};

// The builder writes the command file through the runner's own descriptor
// of it ("-f /proc/self/fd/N"): it never reaches another file, whatever
// the name points to by now.
int build_script(const Options &o, int fd) {
    const std::string file = "/proc/self/fd/" + std::to_string(fd);
    std::vector<std::string> args{QDX_PORTAL_COMPOSE_PROG};
    // The argument list ends at the first absent value.
    const char *pairs[][2] = {{"-f", file.c_str()}, {"-i", o.i}, {"-t", o.t}, {"-s", o.s}};
    for (auto &pair : pairs) {
        if (pair[1] == nullptr) break;
        args.emplace_back(pair[0]);
        args.emplace_back(pair[1]);
    }
    return exec_file(QDX_PORTAL_COMPOSE_PROG, args, -1, fd);
}

void refuse_command_file(const char *path) {
    log_msg("Refusing command file '%s': not a root-owned %s file reached without links or \"..\" in a "
            "directory only root can change\n",
            path, kCommandMark);
}

int command_modes(const Options &o) {
    set_user_permissions();
    putenv(const_cast<char *>(linux_platform ? QDX_PATH_LINUX : QDX_PATH_OTHER));
    putenv(const_cast<char *>(linux_platform ? QDX_LIBPATH_LINUX : QDX_LIBPATH_OTHER));
    putenv(const_cast<char *>(QDX_VYRDIR_ENV));
    putenv(const_cast<char *>(QDX_TERM_ENV));
    set_root_permissions();
    if (o.C && !command_name(o.f)) {
        log_msg("Cannot cat non-COMMAND file '%s'\n", o.f);
        return kUsageStatus;
    }
    // One descriptor for the whole request: shown, written by the builder
    // and run, never looked up by name again.
    int fd = open_command_file(o.f, !o.C);
    if (fd < 0) {
        refuse_command_file(o.f);
        return kUsageStatus;
    }
    if (o.C) {
        int rc = exec_file(QDX_CAT_PROG, {QDX_CAT_PROG}, fd);
        if (rc != 0) {
            close(fd);
            log_msg("Could not cat file '%s' (%d)\n", o.f, rc);
            return rc;
        }
    }
    int status = build_script(o, fd);
    if (status == 0 && !o.x) {
        set_pure_root_permissions();
        // The builder may have left the file open to others: not run then.
        if (!root_file(fd)) {
            refuse_command_file(o.f);
            status = kUsageStatus;
        } else {
            const std::string via = "/proc/self/fd/" + std::to_string(fd);
            status = exec_file(QDX_KSH_PROG, {QDX_KSH_PROG, via}, -1, fd);
        }
    }
    close(fd);
    set_user_permissions();
    return status;
}

// ---- Status query ----------------------------------------------------------

// An object name: a letter first, then letters, digits and '_'.
bool is_node_name(const char *s) {
    size_t n = strlen(s);
    if (n == 0 || n > kNodeNameMax) return false;
    if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
    for (size_t k = 0; k < n; ++k) {
        char c = s[k];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

[[noreturn]] void status_query(const Options &o) {
    mibdump::Query q;
    const char *node = o.n, *query = o.e;
    if (!is_node_name(node) || !mibdump::find_query(query, q)) {
        log_msg("Status query refused: the node must be an object name and the query one of the report's.\n");
        exit(kUsageStatus);
    }
    std::vector<const char *> argv{NLK_HOSTPRESET_RUN_PROG, node, QDX_PRESET_MIBQUERY};
    if (o.M) argv.push_back("-v");
    argv.push_back(query);
    argv.push_back(nullptr);
    fflush(stdout);
    // The client replaces the runner: a session of its own when the runner
    // can have one (not when the caller made it lead a process group), and
    // root on every id, as the runner's other root programs: with the
    // caller's real id the web server's user could stop it halfway.
    setsid();
    if (geteuid() == 0 && (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)) {
        fprintf(stderr, "%s: %s: %s\n", progname, NLK_HOSTPRESET_RUN_PROG, strerror(errno));
        exit(kUsageStatus);
    }
    execv(NLK_HOSTPRESET_RUN_PROG, const_cast<char *const *>(argv.data()));
    fprintf(stderr, "%s: %s: %s\n", progname, NLK_HOSTPRESET_RUN_PROG, strerror(errno));
    exit(kUsageStatus);
}

// ---- Start-up --------------------------------------------------------------

// Overwrites every byte of each password argument ("-p value", "-pvalue" or
// within a group such as "-vp value"), walking the arguments as the option
// parser does.  Runs first, so the password is never readable in /proc.
void wipe_password_arguments(int argc, char **argv, const char *optstring) {
    for (int k = 1; k < argc; ++k) {
        char *a = argv[k];
        if (strcmp(a, "--") == 0) return;
        if (a[0] != '-' || a[1] == '\0') continue;
        for (char *p = a + 1; *p != '\0'; ++p) {
            const char *spec = strchr(optstring, *p);
            if (spec == nullptr || spec[1] != ':') continue;
            char *value = p[1] != '\0' ? p + 1 : (k + 1 < argc ? argv[++k] : nullptr);
            if (*p == 'p' && value != nullptr) explicit_bzero(value, strlen(value));
            break;
        }
    }
}

// Writes "<program>: <text>" as one line on standard error, and gives the
// refusal's status.  It runs before the caller's limits may be lifted: no
// standard I/O (printing to the unbuffered standard error takes a buffer
// of kilobytes on the stack, more than a caller's 16 KiB stack leaves),
// the file-size limit raised as far as the runner may and SIGXFSZ
// ignored, and one write of the whole line, or none where a limit it
// cannot raise leaves no room for it in a file: a cut line would run into
// the web server's next one.
int refuse(const std::string &text) {
    const std::string line = std::string(progname) + ": " + text + "\n";
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit fs{};
    if (getrlimit(RLIMIT_FSIZE, &fs) == 0 && fs.rlim_cur != fs.rlim_max) {
        fs.rlim_cur = fs.rlim_max;
        setrlimit(RLIMIT_FSIZE, &fs);
    }
    struct stat st;
    if (fstat(2, &st) == 0 && S_ISREG(st.st_mode) && getrlimit(RLIMIT_FSIZE, &fs) == 0 &&
        fs.rlim_cur != RLIM_INFINITY) {
        const int flags = fcntl(2, F_GETFL);
        const off_t at = flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size : lseek(2, 0, SEEK_CUR);
        if (at < 0 || static_cast<rlim_t>(at) + line.size() > fs.rlim_cur) return kUsageStatus;
    }
    while (write(2, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    return kUsageStatus;
}

// A signal's name ("SIGUSR2"), or its number.
std::string signal_name(int sig) {
    const char *abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

int usage_error(int number) {
    fprintf(stderr, "%s: USAGE ERROR%d: bad command flag combination.\n", progname, number);
    return kUsageStatus;
}

}  // namespace

int main(int argc, char **argv) {
    disarm_interval_timers();
    static const char kOptions[] = "xCf:i:s:t:mMn:e:vu:p:cr";
    // The options are read from a copy; the arguments themselves lose the
    // password before anything else happens.
    std::vector<char *> args;
    for (int k = 0; k < argc; ++k) {
        char *copy = strdup(argv[k]);
        if (copy == nullptr) {
            wipe_password_arguments(argc, argv, kOptions);
            fputs("FATAL ERROR: malloc error in main\n", stderr);
            return kUsageStatus;
        }
        args.push_back(copy);
    }
    args.push_back(nullptr);
    wipe_password_arguments(argc, argv, kOptions);
    own_environment();
    const bool settings_owned = own_process_settings();

    // The program's name as the caller gave it, fit for the log.
    static std::string name;
    if (argc > 0) {
        name = logtext::escaped(args[0]);
        progname = name.c_str();
    }
    // What the caller left that the runner cannot take over refuses the
    // request before anything of it (CGI variables, options) is read, and
    // before the user database is: with limits the runner could not lift
    // the lookup may not get through.
    if (const char *kept = irrevocable_setting(); kept != nullptr)
        return refuse(std::string("refused: the caller set ") + kept + ", which no program can take back");
    if (pending_at_start != 0)
        return refuse("refused: the caller left " + signal_name(pending_at_start) + " pending");
    if (!settings_owned)
        return refuse("cannot set its own resource limits, scheduling, session keyring, descriptors or directory");
    // Only the web server runs the runner.
    if (!web_server_caller())
        return refuse("refused: only the web server's user " QDX_WEB_USER " may run this program");
    struct utsname un;
    linux_platform = uname(&un) == 0 && strcmp(un.sysname, "Linux") == 0;
    putenv(const_cast<char *>(linux_platform ? "PLATFORM=__LINUX__" : "PLATFORM=__QEN__"));
    putenv(const_cast<char *>(linux_platform ? QDX_PATH_LINUX : QDX_PATH_OTHER));

    real_uid = getuid();
    real_gid = getgid();
    if (exec_file(QDX_PORTAL_IDENTITY_PROG, {QDX_PORTAL_IDENTITY_PROG, "-u", std::to_string(real_uid), "-g",
                                             std::to_string(real_gid)}) != 0)
        return kUsageStatus;
    set_user_permissions();

    Options o;
    opterr = 0;
    int ch;
    while ((ch = getopt(argc, args.data(), kOptions)) != -1) {
        switch (ch) {
        case 'x': o.x = true; break;
        case 'C': o.C = true; break;
        case 'f': o.f = optarg; break;
        case 'i': o.i = optarg; break;
        case 's': o.s = optarg; break;
        case 't': o.t = optarg; break;
        case 'm': o.m = true; break;
        case 'M': o.M = true; break;
        case 'n': o.n = optarg; break;
        case 'e': o.e = optarg; break;
        case 'v': o.v = true; break;
        case 'u': o.u = optarg; break;
        case 'p': o.p = optarg; break;
        case 'c': o.c = true; break;
        case 'r': o.r = true; break;
        default:
            fprintf(stderr, "%s: USAGE ERROR: unrecognized flag\n", progname);
            return kUsageStatus;
        }
    }
    const bool any_command = o.x || o.f || o.i || o.t || o.s;
    if (o.m || o.M) {
        if (!o.n || !o.e || any_command || o.v || o.c || o.u || o.p) return usage_error(1);
    } else if (o.v) {
        if (!o.u || !o.p || any_command || o.n || o.c || o.e) return usage_error(2);
    } else if (o.c) {
        if (any_command || o.n || o.e || o.u || o.p || o.r) return usage_error(3);
    } else if (o.r) {
        if (any_command || o.n || o.e || o.u || o.p) return usage_error(4);
    } else if (o.C) {
        if (!o.f) {
            fputs("USAGE ERROR cat cmd requires -f option\n", stderr);
            return kUsageStatus;
        }
    } else if (!o.f || !o.i || !o.t || o.n || o.e) {
        return usage_error(4);
    }
    set_root_permissions();

    if (o.v) {
        std::string password = o.p;
        explicit_bzero(const_cast<char *>(o.p), strlen(o.p));
        int rc = validate_user(o.u, password.c_str());
        explicit_bzero(password.data(), password.size());
        return rc;
    }
    int result = validate_cookie();
    if (o.r) return result == kReadOnly ? 0 : 1;
    if (o.c) {
        if (result == kNotValid || result == kExpired) return result;
        set_user_permissions();
        portal::Cookie c;
        if (!parse_cookie(&c)) {
            log_msg("Couldn't find valid WEBPANU cookie.\n");
            return 0;
        }
        set_root_permissions();
        std::string cookie = make_cookie(c.uid);
        if (cookie.empty()) return 0;
        fputs(cookie.c_str(), stdout);
        return 1;
    }
    if (result == kNotValid || result == kExpired) return kUsageStatus;
    if (o.m || o.M) status_query(o);
    return command_modes(o);
}
