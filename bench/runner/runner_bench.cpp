// repair_exec running "/bin/true" message by message: the time from a
// message written to its report read, beside the floor no runner can pass
// (this program forking "/bin/sh -c /bin/true" and waiting), and the cost
// of the child's own read of the event log's ORVEXlogs row.  Runs in the
// test sandbox: the runner's socket and logs have fixed paths.
//
//   runner_bench [messages]     (default 1000)
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../include/bench_scratch.h"
#include "../include/bench_verdict.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "orvexrd_msgs.h"
#include "sandbox.h"
#include "vyr.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.5;  // at most this many times the fork floor

namespace {

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "runner_bench: %s\n", what.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool full(int fd, void *buf, size_t n, bool out) {
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = out ? write(fd, p, n) : read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

double floor_once() {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", "/bin/true", static_cast<char *>(nullptr));
        _exit(127);
    }
    int st;
    waitpid(pid, &st, 0);
    return ms_since(t);
}

// A forked child reading the row as the runner's child does, less a
// forked child that reads nothing.
double row_read_once(bool read_row) {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (read_row) {
            vyr_initialize();
            int count = 0;
            char *l = vyrget(const_cast<char *>("ORVEXlogs"), const_cast<char *>("name = " CL_EVENT_LOG_NAME), &count);
            if (l != reinterpret_cast<char *>(-1)) std::free(l);
            vyr_terminate();
        }
        _exit(0);
    }
    int st;
    waitpid(pid, &st, 0);
    return ms_since(t);
}

}  // namespace

int main(int argc, char **argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (n < 1) die("messages must be at least 1");
    if (std::string err = sandbox::enter(); !err.empty()) die("sandbox: " + err);
    fs::create_directories(CL_ACTIVE_VYRDIR);
    fs::create_directories(HADBG_DEFAULT_LOG_DIR);
    fs::create_directories("/usr/kw/sbin/cluster");
    if (std::system(MKCLASSES_BIN " " CL_ACTIVE_VYRDIR " >/dev/null") != 0) die("creating the classes failed");
    // The stanza file in a directory of the run's own (bench_scratch.h).
    const std::string scratch = benchscratch::make_dir("runner_bench");
    if (scratch.empty()) die("mkdtemp");
    const std::string stanza = scratch + "/logs.stanza";
    std::ofstream(stanza)
        << "ORVEXlogs:\n\tname = " CL_EVENT_LOG_NAME "\n\tdefaultdir = /var/orvex\n\tvalue = " HADBG_DEFAULT_LOG_DIR
           "\n\nORVEXlogs:\n\tname = " REPAIR_EXEC_DEBUG_LOG "\n\tdefaultdir = /var/orvex\n\tvalue = "
           HADBG_DEFAULT_LOG_DIR "\n\n";
    if (std::system(("VYRDIR=" CL_ACTIVE_VYRDIR " " VYRADD_BIN " " + stanza + " >/dev/null").c_str()) != 0)
        die("vyradd failed");
    fs::remove_all(scratch);

    // The runner's debug log selects the active directory before any child.
    char *was = vyr_set_path(CL_ACTIVE_VYRDIR);
    if (was == reinterpret_cast<char *>(-1)) die("vyr_set_path");
    std::free(was);

    int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", CL_ORVEXRD_STAT_SOCKET);
    unlink(addr.sun_path);
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(ls, 1) != 0)
        die("runner socket");
    pid_t runner = fork();
    if (runner == 0) {
        execl(REPAIR_EXEC_BIN, "repair_exec", static_cast<char *>(nullptr));
        _exit(127);
    }
    int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    orvexrdCtrlMsg report;
    if (c < 0 || !full(c, &report, sizeof report, false)) die("no ready message");

    static run_command_message msg;
    std::memset(&msg, 0, sizeof msg);
    std::snprintf(msg.event_name, sizeof msg.event_name, "/bin/true");
    std::snprintf(msg.event_env, sizeof msg.event_env, "\aPATH=/usr/bin:/bin\a");
    std::vector<double> via, flo, with_row, without_row;
    for (int i = 0; i < n + 20; ++i) {
        auto t = Clock::now();
        if (!full(c, &msg, sizeof msg, true) || !full(c, &report, sizeof report, false)) die("conversation");
        double a = ms_since(t);
        if (report.ExitStatus != 0) die("/bin/true failed");
        double b = floor_once();
        double r1 = row_read_once(true), r0 = row_read_once(false);
        if (i < 20) continue;  // warm-up
        via.push_back(a);
        flo.push_back(b);
        with_row.push_back(r1);
        without_row.push_back(r0);
    }
    std::memset(&msg, 0, sizeof msg);
    std::snprintf(msg.event_name, sizeof msg.event_name, ORVEXRD_REPAIR_EXEC_SHUTDOWN_STRING);
    full(c, &msg, sizeof msg, true);
    int st;
    waitpid(runner, &st, 0);

    double mv = median(via), mf = median(flo), row = median(with_row) - median(without_row);
    std::printf("messages                      %d\n", n);
    std::printf("repair_exec, message->report  %.3f ms (median)\n", mv);
    std::printf("floor, fork sh -c /bin/true   %.3f ms (median)\n", mf);
    std::printf("ratio                         %.2f\n", mv / mf);
    // The row's cost is the difference of two other medians (a child with
    // and without the read), not a part of this run's difference: the two
    // are shown side by side, and either may be the larger.
    std::printf("child's ORVEXlogs row read    %.3f ms, measured apart (a child with and without it)\n", row);
    std::printf("runner above the floor        %.3f ms\n", mv - mf);
    benchverdict::line(mv <= kGoal * mf, "repair_exec, message to report, %.2fx the fork floor (goal <= %.1fx)",
                       mv / mf, kGoal);
    return 0;
}
