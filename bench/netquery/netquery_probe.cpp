// netquery_probe: the part of the query benchmarks that runs inside a node.
// Each form prints the wall time of every run in microseconds, on one line.
//
//   netquery_probe time N STATUS command [args...] [::: command [args...]]...
//       runs the commands one after the other, N times; a run is the whole
//       sequence.  Standard input and output /dev/null, standard error
//       inherited.  Exit 1 at the first command whose exit status is not
//       STATUS.
//   netquery_probe lines N K command [args...]
//       runs the command N times and times each run from its start to the
//       K-th line of its standard output (what comes after, up to its exit,
//       is not timed).  Exit 1 when a run prints fewer lines or fails.
//   netquery_probe ping N address...
//       N rounds of the access library's probe ping_icmpsafe to the
//       addresses.  Exit 1 when a round does not see every address answer.
//   netquery_probe pinground address...
//       one such round as a program of its own (times nothing), then a line
//       an address: exit 0 when every address answered, else 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_icmp_probe.h"
#include "cluster_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Starts argv with standard input from /dev/null and standard output to
// `out_fd` (-1: /dev/null).  The child's pid, or -1.
pid_t start(const std::vector<char *> &argv, int out_fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null_fd = open(CL_DEV_NULL, O_RDWR);
    if (null_fd < 0) _exit(126);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The commands of "a b ::: c d" as argument vectors (null-terminated).
std::vector<std::vector<char *>> commands(int argc, char **argv, int from) {
    std::vector<std::vector<char *>> out(1);
    for (int i = from; i < argc; ++i) {
        if (std::strcmp(argv[i], ":::") == 0) {
            out.emplace_back();
            continue;
        }
        out.back().push_back(argv[i]);
    }
    for (auto &c : out) c.push_back(nullptr);
    return out;
}

int time_runs(int runs, int expected, const std::vector<std::vector<char *>> &seq) {
    for (const auto &c : seq)
        if (c.size() < 2) return 2;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        for (const auto &c : seq) {
            int status = wait_status(start(c, -1));
            if (status != expected) {
                std::fprintf(stderr, "netquery_probe: %s ended with %d, not %d\n", c[0], status, expected);
                return 1;
            }
        }
        std::printf("%s%.0f", r ? " " : "", micros_since(t0));
    }
    std::printf("\n");
    return 0;
}

int time_lines(int runs, int lines, std::vector<char *> argv) {
    for (int r = 0; r < runs; ++r) {
        int p[2];
        if (pipe(p) != 0) return 1;
        auto t0 = Clock::now();
        pid_t pid = start(argv, p[1]);
        close(p[1]);
        int seen = 0;
        double us = 0;
        char buf[4096];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n' && ++seen == lines) us = micros_since(t0);
        close(p[0]);
        int status = wait_status(pid);
        if (status != 0 || seen < lines) {
            std::fprintf(stderr, "netquery_probe: %s ended with %d after %d lines of %d\n", argv[0], status, seen,
                         lines);
            return 1;
        }
        std::printf("%s%.0f", r ? " " : "", us);
    }
    std::printf("\n");
    return 0;
}

std::vector<unsigned long> addresses(int argc, char **argv, int from) {
    std::vector<unsigned long> out;
    for (int i = from; i < argc; ++i) {
        in_addr a{};
        if (inet_pton(AF_INET, argv[i], &a) != 1) return {};
        out.push_back(a.s_addr);
    }
    return out;
}

// One round of the probe; true when every address answered.
bool ping_round(std::vector<unsigned long> addrs) {  // a copy: the probe reorders them
    int answered = ping_icmpsafe(addrs.data(), static_cast<int>(addrs.size()));
    if (answered == static_cast<int>(addrs.size())) return true;
    std::fprintf(stderr, "netquery_probe: %d of %zu addresses answered\n", answered, addrs.size());
    return false;
}

int time_pings(int runs, const std::vector<unsigned long> &addrs) {
    if (addrs.empty()) return 2;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        if (!ping_round(addrs)) return 1;
        std::printf("%s%.0f", r ? " " : "", micros_since(t0));
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string form = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 0;
    if (runs > 0 && form == "time" && argc > 4) return time_runs(runs, std::atoi(argv[3]), commands(argc, argv, 4));
    if (runs > 0 && form == "lines" && argc > 4) return time_lines(runs, std::atoi(argv[3]), commands(argc, argv, 4)[0]);
    if (runs > 0 && form == "ping" && argc > 3) return time_pings(runs, addresses(argc, argv, 3));
    if (form == "pinground" && argc > 2) {
        std::vector<unsigned long> addrs = addresses(argc, argv, 2);
        if (addrs.empty()) return 2;
        if (!ping_round(addrs)) return 1;
        // A line an address that answered, as echo_probe prints its
        // replies, so that both are timed to the last answer.
        for (int i = 2; i < argc; ++i) std::printf("%s is alive\n", argv[i]);
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: netquery_probe time N STATUS command... | lines N K command... | ping N address... | pinground address...\n");
    return 2;
}
