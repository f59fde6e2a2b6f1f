// What the command benchmarks share: the start of a benchmark run (its
// rounds, root, the test sandbox), timing one run of a program, and the
// median of the times.  Header only; single-threaded.
#ifndef BENCH_CMD_BENCH_RUN_H
#define BENCH_CMD_BENCH_RUN_H

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "sandbox.h"

namespace benchrun {

// The rounds from argv[1] (else `rounds`), once the run is root and inside
// the test sandbox; otherwise, after a message naming the benchmark, the
// exit status negated (2 usage, 77 skipped without root, 1 no sandbox).
inline int start(int argc, char **argv, int rounds, const char *name) {
    if (argc > 1) rounds = std::atoi(argv[1]);
    if (rounds <= 0) {
        std::fprintf(stderr, "Usage: %s [rounds]\n", name);
        return -2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "%s: needs root (the test sandbox); skipped\n", name);
        return -77;
    }
    if (std::string err = sandbox::enter(); !err.empty()) {
        std::fprintf(stderr, "%s: cannot enter the sandbox: %s\n", name, err.c_str());
        return -1;
    }
    return rounds;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs argv (argv[0] an absolute path) with the NAME=VALUE entries of env
// added, its output and errors to /dev/null; the milliseconds it took.  A
// run that fails ends the benchmark (status 1) after a message.
inline double run_once(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
    std::fflush(stdout);  // the child's freopen would write it again
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(CL_DEV_NULL, "w", stdout) || !freopen(CL_DEV_NULL, "w", stderr)) _exit(126);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s ended with %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return ms;
}

}  // namespace benchrun

#endif
