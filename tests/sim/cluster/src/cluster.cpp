/*
 * Drives the simulator program from a test process. The constructor forks one long-lived child
 * that runs it in the foreground, and each later operation forks a short run of the same program,
 * which gets the cluster's state directory as an argument. Answers come back as an exit status and
 * text read from pipes, under a deadline. A positive supervisor_ marks a usable cluster: it is set
 * only after the child has reported ready, checked before each operation on a node, and cleared by
 * down().
 */
#include "clustersim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "scratch_dir.h"
#include "sim_util.h"

namespace clustersim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUpMs = 120000;
constexpr int kDownMs = 60000;
// Beyond a command's own time-out, for the simulator's part.
constexpr int kSlackMs = 10000;

// The pointers lead into the strings of `args`, which must therefore stay alive and unchanged
// until execv. The null at the end is the terminator execv needs.
std::vector<char *> c_args(std::vector<std::string> &args) {
    std::vector<char *> out;
    for (auto &a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

const char *program() { return CLUSTERSIM_PROGRAM; }

// Each early return leaves supervisor_ at -1 with the reason in error_, so ok() is false and
// down() has nothing to do.
Cluster::Cluster(const Options &options) : options_(options) {
    // The state directory (control socket, pid file, the mount point of
    // the nodes' layers) lies in the test scratch, in memory and private to
    // this process's mount namespace when run as root: it goes with the
    // process, killed or not, and nothing of it reaches the machine.
    state_ = scratch::make_dir("clustersim");
    if (state_.empty()) {
        error_ = errno_text("mkdtemp in " + scratch::base());
        return;
    }
    std::vector<std::string> args = {program(), "up", "--foreground",
                                     "-n", std::to_string(options.nodes),
                                     "--nets", std::to_string(options.nets),
                                     "--stage", options.stage, "--state", state_};
    if (options.start_daemons) args.push_back("--start-daemons");
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        error_ = errno_text("pipe");
        return;
    }
    Fd r(p[0]), w(p[1]);
    // Taken before the fork, so that the child can compare it with its parent's id.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error_ = errno_text("fork");
        return;
    }
    if (pid == 0) {
        // The cluster must not outlive its owner, however the owner ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended before prctl took effect sends no signal any more; the changed
        // parent id reveals that case.
        if (getppid() != parent) _exit(1);
        int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(w.get(), 1) < 0) _exit(1);
        auto argv = c_args(args);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that ends without an answer gives end of file at
    // once, not a wait of the full kUpMs.
    w.reset();
    std::string line;
    // One deadline for the whole answer: a line arriving in pieces does not extend it.
    auto until = Clock::now() + std::chrono::milliseconds(kUpMs);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd pf{r.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&pf, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        ssize_t n = read(r.get(), buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    // The whole text must match; any other answer becomes the error message.
    if (line == "ready\n") {
        supervisor_ = pid;
        return;
    }
    // The destructor does nothing for a cluster that never came up, so the child and the state
    // directory are dealt with here.
    error_ = line.empty() ? "the simulator gave no answer" : line;
    end_child(pid, 5000);
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
}

Cluster::~Cluster() { down(); }

// Status stays -1 when a pipe or the fork fails, is 125 when the child cannot start the program,
// and 124 when the deadline passes; output read until then is kept.
Result Cluster::invoke(const std::vector<std::string> &args, int timeout_ms) {
    Result res;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return res;
    Fd out_r(out[0]), out_w(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) return res;
    Fd err_r(err[0]), err_w(err[1]);
    std::vector<std::string> full = {program()};
    full.insert(full.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid < 0) return res;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out_w.get(), 1) < 0 || dup2(err_w.get(), 2) < 0)
            _exit(125);
        auto argv = c_args(full);
        execv(argv[0], argv.data());
        _exit(125);
    }
    out_w.reset();
    err_w.reset();
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Both streams are polled together: reading one to its end first could leave the child blocked
    // on a full pipe for the other.
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    // Closed output does not mean the process has ended, so its exit is awaited with what is left
    // of the same deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    int status;
    if (open_count == 0 && wait_child(pid, left.count() > 0 ? static_cast<int>(left.count()) : 0,
                                      status)) {
        res.status = exit_code(status);
    } else {
        end_child(pid, 0, true);
        res.status = 124;
        res.err += "clustersim: no answer in time\n";
    }
    return res;
}

Result Cluster::run(int node, const std::vector<std::string> &argv, int timeout_ms) {
    if (!ok()) return Result{125, "", "no cluster\n"};
    // The time-out is passed in seconds: 1500 ms becomes "1.500000". invoke() waits kSlackMs
    // longer, 11500 ms here, so that the simulator's own time-out can be reported first.
    std::vector<std::string> args = {"run", "--state", state_, "--timeout",
                                     std::to_string(timeout_ms / 1000.0), node_name(node), "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    return invoke(args, timeout_ms + kSlackMs);
}

Result Cluster::sh(int node, const std::string &script, int timeout_ms) {
    return run(node, {"/bin/sh", "-c", script}, timeout_ms);
}

bool Cluster::verb(const std::vector<std::string> &args, int timeout_ms) {
    if (!ok()) {
        error_ = "no cluster";
        return false;
    }
    std::vector<std::string> full = args;
    // Needs a non-empty `args`, as the state option goes right after the verb: {"cut", "node2"}
    // becomes cut --state DIR node2.
    full.insert(full.begin() + 1, {"--state", state_});
    Result r = invoke(full, timeout_ms);
    if (r.status == 0) return true;
    error_ = r.err;
    return false;
}

bool Cluster::cut(int node, int net) {
    std::vector<std::string> args = {"cut", node_name(node)};
    // Network 0 is a real choice and is passed on; only a negative number leaves the option out,
    // meaning all networks.
    if (net >= 0) args.insert(args.end(), {"--net", std::to_string(net)});
    return verb(args);
}

bool Cluster::restore(int node, int net) {
    std::vector<std::string> args = {"restore", node_name(node)};
    if (net >= 0) args.insert(args.end(), {"--net", std::to_string(net)});
    return verb(args);
}

bool Cluster::stop(int node, bool kill) {
    std::vector<std::string> args = {"stop", node_name(node)};
    if (kill) args.push_back("--kill");
    return verb(args);
}

// Gets the bring-up's time limit instead of verb()'s default of 30 seconds.
bool Cluster::start(int node) { return verb({"start", node_name(node)}, kUpMs); }

std::string Cluster::status() {
    if (!ok()) return {};
    return invoke({"status", "--state", state_}, 30000).out;
}

bool Cluster::down() {
    if (supervisor_ <= 0) return true;
    bool clean = invoke({"down", "--state", state_}, kDownMs).status == 0;
    int status;
    // The supervisor is waited for even when the command failed, and killed if it outlasts the
    // limit.
    if (!wait_child(supervisor_, kDownMs, status)) {
        end_child(supervisor_, 0, true);
        clean = false;
        error_ = "the supervisor did not end; killed";
    } else if (exit_code(status) != 0) {
        clean = false;
        error_ = "the supervisor ended with " + std::to_string(exit_code(status));
    }
    // Cleared after a forced end too, so a second call, such as the destructor's after an explicit
    // down(), returns true at once.
    supervisor_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
    return clean;
}

}  // namespace clustersim
