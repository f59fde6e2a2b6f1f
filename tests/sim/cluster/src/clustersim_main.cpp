// clustersim: a simulated cluster of 2 to 8 nodes on this machine.
//
//   clustersim up -n N [--nets 1|2] --stage DIR [--state DIR] [--start-daemons] [--foreground]
//   clustersim run [--state DIR] [--timeout SEC] NODE -- COMMAND [ARG...]
//   clustersim cut|restore [--state DIR] NODE [--net K]
//   clustersim stop [--state DIR] NODE [--kill]
//   clustersim start [--state DIR] NODE
//   clustersim status [--state DIR]
//   clustersim down [--state DIR]
//
// The state directory (default: $CLUSTERSIM_STATE) names one cluster; it
// holds the control socket of the cluster's supervisor.  `up` returns once
// every node's controller runs; with --foreground it stays and serves the
// cluster itself, printing "ready" when it is up.  `run` exits with the
// command's status (125 if the simulator could not run it, 124 after the
// time-out); the command runs in a session of its own, with the caller's
// standard input, output and error and no other descriptor of its, and a
// new session keyring instead of the caller's.  `down`
// also cleans up after a supervisor that crashed.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clustersim.h"
#include "sim_util.h"
#include "private_mounts.h"
#include "session_keyring.h"
#include "supervisor.h"

using namespace clustersim;

namespace {

constexpr int kExitUsage = 2;
constexpr int kRunFailed = 125;
constexpr int kTimedOut = 124;
// Bring-up and shutdown of a whole cluster, and one node's stop or start.
constexpr int kUpMs = 120000;
constexpr int kVerbMs = 60000;

int usage() {
    std::fprintf(stderr,
                 "usage: clustersim up -n N [--nets 1|2] --stage DIR [--state DIR] "
                 "[--start-daemons] [--foreground]\n"
                 "       clustersim run [--state DIR] [--timeout SEC] NODE -- COMMAND [ARG...]\n"
                 "       clustersim cut|restore [--state DIR] NODE [--net K]\n"
                 "       clustersim stop [--state DIR] NODE [--kill]\n"
                 "       clustersim start [--state DIR] NODE\n"
                 "       clustersim status [--state DIR]\n"
                 "       clustersim down [--state DIR]\n");
    return kExitUsage;
}

int fail(const std::string &what, int code = 1) {
    std::fprintf(stderr, "clustersim: %s\n", what.c_str());
    return code;
}

std::string absolute(const std::string &path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    return buf;
}

struct Args {
    std::string verb, state, stage, node;
    int nodes = 0, nets = 1, net = -1;
    double timeout = 0;
    bool start_daemons = false, foreground = false, hard = false;
    std::vector<std::string> command;
};

bool parse_int(const char *text, int &out) {
    char *end;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < 0 || v > 1000) return false;
    out = static_cast<int>(v);
    return true;
}

bool parse(int argc, char **argv, Args &a) {
    if (argc < 2) return false;
    a.verb = argv[1];
    if (const char *env = std::getenv("CLUSTERSIM_STATE")) a.state = env;
    for (int i = 2; i < argc; ++i) {
        std::string w = argv[i];
        bool has_value = i + 1 < argc;
        if (w == "--") {
            for (++i; i < argc; ++i) a.command.push_back(argv[i]);
            break;
        } else if (w == "--state" && has_value) {
            a.state = argv[++i];
        } else if (w == "--stage" && has_value) {
            a.stage = argv[++i];
        } else if (w == "-n" && has_value) {
            if (!parse_int(argv[++i], a.nodes)) return false;
        } else if (w == "--nets" && has_value) {
            if (!parse_int(argv[++i], a.nets)) return false;
        } else if (w == "--net" && has_value) {
            if (!parse_int(argv[++i], a.net)) return false;
        } else if (w == "--timeout" && has_value) {
            char *end;
            a.timeout = std::strtod(argv[++i], &end);
            if (*end || a.timeout <= 0) return false;
        } else if (w == "--start-daemons") {
            a.start_daemons = true;
        } else if (w == "--foreground") {
            a.foreground = true;
        } else if (w == "--kill") {
            a.hard = true;
        } else if (!w.empty() && w[0] != '-' && a.node.empty()) {
            a.node = w;
        } else {
            return false;
        }
    }
    return true;
}

// Sends one request and returns the answer's code and text.
int request(const std::string &state, const std::string &text, std::string &reply,
            std::vector<Fd> *fds, int timeout_ms) {
    std::string err;
    Fd conn = connect_control(state, err);
    if (!conn) {
        reply = err;
        return -1;
    }
    if (!send_message(conn.get(), text, {}) ||
        !receive_message(conn.get(), reply, fds, timeout_ms)) {
        reply = "no answer from the simulator in " + state;
        return -1;
    }
    int code = std::atoi(reply.c_str());
    size_t blank = reply.find(' ');
    reply = blank == std::string::npos ? "" : reply.substr(blank + 1);
    return code;
}

// The supervisor recorded in the state directory, if that process still runs.
pid_t recorded_supervisor(const std::string &state) {
    std::vector<std::string> w = words(read_file(state + "/" + kPidName));
    if (w.size() != 2) return -1;
    pid_t pid = std::atoi(w[0].c_str());
    if (pid <= 0 || start_time(pid) != std::strtoull(w[1].c_str(), nullptr, 10)) return -1;
    return pid;
}

bool wait_gone(pid_t pid, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        // A zombie has freed everything; its reaper may be slow.
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            return true;
        usleep(10000);
    }
    return false;
}

int cmd_up(const Args &a) {
    // In the foreground the caller reads the outcome from standard output.
    auto fail = [&a](const std::string &what, int code = 1) {
        if (a.foreground) std::printf("error %s\n", what.c_str());
        std::fflush(stdout);
        return ::fail(what, code);
    };
    if (a.nodes < kMinNodes || a.nodes > kMaxNodes) return fail("-n: 2 to 8 nodes", kExitUsage);
    if (a.nets < 1 || a.nets > kMaxNets) return fail("--nets: 1 or 2", kExitUsage);
    if (a.stage.empty() || a.state.empty()) return fail("--stage and --state needed", kExitUsage);
    if (geteuid() != 0) return fail("needs root");
    SupervisorOptions o;
    o.nodes = a.nodes;
    o.nets = a.nets;
    o.start_daemons = a.start_daemons;
    o.stage = absolute(a.stage);
    if (o.stage.empty()) return fail("no stage: " + a.stage);
    if (auto err = make_dirs(a.state, 0700); !err.empty()) return fail(err);
    o.state = absolute(a.state);
    std::string err;
    if (connect_control(o.state, err)) return fail("a cluster is already up in " + o.state);
    if (recorded_supervisor(o.state) > 0)
        return fail("the supervisor of " + o.state + " still runs; run `clustersim down` first");
    if (a.foreground) return run_supervisor(o, STDOUT_FILENO);

    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return fail(errno_text("pipe"));
    Fd r(p[0]), w(p[1]);
    pid_t child = fork();
    if (child < 0) return fail(errno_text("fork"));
    if (child == 0) {
        // Detach from the caller's session; the supervisor is the grandchild.
        setsid();
        if (fork() != 0) _exit(0);
        r.reset();
        int null = open("/dev/null", O_RDONLY);
        int log = open((o.state + "/" + kLogName).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (null < 0 || log < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
            _exit(1);
        close(null);
        close(log);
        _exit(run_supervisor(o, w.release()));
    }
    w.reset();
    int status;
    waitpid(child, &status, 0);
    // Read one line, not to the end: the nodes' keepers hold the pipe too.
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd pf{r.get(), POLLIN, 0};
        if (poll(&pf, 1, kUpMs) <= 0) break;
        char buf[512];
        ssize_t n = read(r.get(), buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    if (line != "ready\n") {
        if (line.rfind("error ", 0) == 0) line = line.substr(6);
        return fail("bring-up failed: " + (line.empty() ? "no answer\n" : line));
    }
    std::string reply;
    if (request(o.state, "status", reply, nullptr, kVerbMs) != 0) return fail(reply);
    std::fputs(reply.c_str(), stdout);
    return 0;
}

int cmd_run(const Args &a) {
    if (a.node.empty() || a.command.empty()) return usage();
    std::vector<Fd> ns;
    std::string reply;
    int code = request(a.state, "ns " + a.node, reply, &ns, kVerbMs);
    if (code != 0) return fail(reply, kRunFailed);
    if (ns.size() != 5) return fail("bad answer from the simulator", kRunFailed);
    const int types[3] = {CLONE_NEWNET, CLONE_NEWUTS, CLONE_NEWPID};
    for (int i = 0; i < 3; ++i)
        if (setns(ns[i].get(), types[i]) != 0) return fail(errno_text("setns"), kRunFailed);
    if (auto err = sandbox::enter_mount_namespace(ns[3].get(), ns[4].get()); !err.empty())
        return fail(err, kRunFailed);
    ns.clear();

    sigset_t mask, old;
    sigemptyset(&mask);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, &old);
    pid_t child = fork();
    if (child < 0) return fail(errno_text("fork"), kRunFailed);
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        // The command is the node's, not a job of the caller's terminal: a
        // session of its own with no controlling terminal, of the caller's
        // descriptors only its standard input, output and error, and a new
        // session keyring instead of the caller's (a server it starts keeps
        // that keyring when it changes user).  Signals reach it through
        // this program.
        if (setsid() < 0 || close_range(3, ~0U, 0) != 0 || !keyring::join_new_session())
            _exit(kRunFailed);
        std::string path = std::string("PATH=") + kNodePath;
        std::vector<std::string> env_s = {path, "HOME=/", "LANG=C"};
        if (const char *term = std::getenv("TERM")) env_s.push_back(std::string("TERM=") + term);
        std::vector<char *> env, args;
        for (auto &e : env_s) env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> argv = a.command;
        for (auto &s : argv) args.push_back(s.data());
        args.push_back(nullptr);
        environ = env.data();
        execvp(args[0], args.data());
        std::fprintf(stderr, "clustersim: %s: %s\n", args[0], std::strerror(errno));
        _exit(errno == ENOENT ? 127 : 126);
    }
    // The command runs until it ends, the time-out, or a signal to us, which
    // it receives as well.
    timespec tick{0, 100 * 1000 * 1000};
    long left_ms = a.timeout > 0 ? static_cast<long>(a.timeout * 1000) : -1;
    for (;;) {
        siginfo_t si;
        int sig = sigtimedwait(&mask, &si, &tick);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) kill(child, sig);
        int status;
        if (waitpid(child, &status, WNOHANG) == child) return exit_code(status);
        if (sig < 0 && left_ms >= 0 && (left_ms -= 100) <= 0) {
            end_child(child, 0, true);
            return fail("time-out: " + a.command[0], kTimedOut);
        }
    }
}

int cmd_down(const Args &a) {
    pid_t sup = recorded_supervisor(a.state);
    std::string reply;
    int code = request(a.state, "down", reply, nullptr, kVerbMs);
    if (sup > 0 && !wait_gone(sup, code == 0 ? 10000 : 0)) {
        // A supervisor that does not answer is ended; its nodes die with it.
        kill(sup, SIGKILL);
        wait_gone(sup, 10000);
    }
    // What a crashed supervisor left in the state directory.
    unlink((a.state + "/" + kControlName).c_str());
    unlink((a.state + "/" + kPidName).c_str());
    rmdir((a.state + "/" + kScratchName).c_str());
    return 0;
}

int cmd_verb(const Args &a) {
    std::string text = a.verb;
    if (a.verb != "status") {
        if (a.node.empty()) return usage();
        text += " " + a.node;
        if ((a.verb == "cut" || a.verb == "restore") && a.net >= 0)
            text += " " + std::to_string(a.net);
        if (a.verb == "stop" && a.hard) text += " kill";
    }
    std::string reply;
    int code = request(a.state, text, reply, nullptr, kVerbMs);
    if (code != 0) return fail(reply, code < 0 ? 1 : code);
    std::fputs(reply.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Args a;
    if (!parse(argc, argv, a)) return usage();
    if (a.verb != "up" && a.state.empty()) return fail("--state missing", kExitUsage);
    if (a.verb == "up") return cmd_up(a);
    if (a.verb == "run") return cmd_run(a);
    if (a.verb == "down") return cmd_down(a);
    if (a.verb == "cut" || a.verb == "restore" || a.verb == "stop" || a.verb == "start" ||
        a.verb == "status")
        return cmd_verb(a);
    return usage();
}
