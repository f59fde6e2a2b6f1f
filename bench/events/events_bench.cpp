// events_bench [runs]
//
// trigger_fire running one event whose two notify commands, pre-event and
// post-event command, script and journal are all /bin/true (17 children an
// event), side by side in one run with a /bin/sh script that starts the
// same 17 children in the same order (the floor of any event runner) and
// with /bin/true (one program start).  Prints the medians and the
// difference; the goal: trigger_fire adds less than one program start to
// the shell's time (its own start and its class reads).  Runs as root in
// the test sandbox: the event caller and the journal have fixed paths.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../include/bench_scratch.h"
#include "../include/bench_verdict.h"
#include "cluster_paths.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

const std::string kTrue = "/bin/true";

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "events_bench: %s\n", what.c_str());
    std::exit(1);
}

// The event: every command /bin/true.
const char kStanzas[] =
    "ORVEXevent:\n\tname = bench_event\n\tcmd = /bin/true\n\tnotify = \"/bin/true,/bin/true\"\n"
    "\tpre = p1\n\tpost = p2\n\n"
    "ORVEXcustom:\n\tname = p1\n\ttype = event\n\tvalue = /bin/true\n\n"
    "ORVEXcustom:\n\tname = p2\n\ttype = event\n\tvalue = /bin/true\n\n";

// The same children in the same order, with the same arguments.
std::string floor_script() {
    const std::string j = CL_TRIGGER_JOURNAL_PROG;
    return "#!/bin/sh\n" + j + " bench_event start \"$@\"\n" + j + " /bin/true notify \"$@\"\n" +
           "/bin/true bench_event start \"$@\" &\n" + j + " /bin/true notify \"$@\"\n" +
           "/bin/true bench_event start \"$@\" &\n" + j + " p1 pre_event \"$@\"\n" + "/bin/true bench_event \"$@\"\n" +
           j + " p1 complete \"$@\" 0\n" + "/bin/true \"$@\"\n" + j + " p2 post_event \"$@\"\n" +
           "/bin/true bench_event 0 \"$@\"\n" + j + " p2 complete \"$@\" 0\n" + j + " /bin/true notify \"$@\"\n" +
           "/bin/true bench_event complete 0 \"$@\" &\n" + j + " /bin/true notify \"$@\"\n" +
           "/bin/true bench_event complete 0 \"$@\" &\n" + j + " bench_event complete \"$@\" 0\n";
}

struct Times {
    double wall_us;  // until the program ends (its background children may run on)
    double cpu_us;   // user and system time of it and of every process it started
};

double cpu_of_children() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Runs argv with standard output and error discarded, then waits for every
// process it left behind (this process is their subreaper); dies when it
// fails.
Times run(const std::vector<std::string> &argv) {
    const double cpu_before = cpu_of_children();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    return {wall, cpu_of_children() - cpu_before};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void copy_program(const std::string &from, const std::string &to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (chmod(to.c_str(), 0755) != 0) die("chmod " + to);
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1) die("runs must be at least 1");
    if (std::string err = sandbox::enter(); !err.empty()) die("sandbox: " + err);
    // The notify commands outlive the event caller: they are reaped, and
    // their time counted, here.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) die("subreaper");

    if (std::system(MKCLASSES_BIN " " CL_DEFAULT_VYRDIR " >/dev/null") != 0) die("creating the classes failed");
    // The stanza file and the floor's script in a directory of the run's
    // own (bench_scratch.h), never at a fixed name where others may write.
    const std::string scratch = benchscratch::make_dir("events_bench");
    if (scratch.empty()) die("mkdtemp");
    const std::string stanza = scratch + "/event.stanza", floor_file = scratch + "/floor.sh";
    std::ofstream(stanza) << kStanzas;
    if (std::system(("VYRDIR=" CL_DEFAULT_VYRDIR " " VYRADD_BIN " " + stanza + " >/dev/null").c_str()) != 0)
        die("vyradd failed");
    copy_program(TRIGGER_FIRE_BIN, CL_TRIGGER_FIRE_PROG);
    copy_program(kTrue, CL_TRIGGER_JOURNAL_PROG);
    std::ofstream(floor_file) << floor_script();
    unsetenv(CL_ENV_VYRDIR);

    const std::vector<std::string> fire = {CL_TRIGGER_FIRE_PROG, "bench_event", "node2", "graceful"};
    const std::vector<std::string> floor = {"/bin/sh", floor_file, "node2", "graceful"};
    const std::vector<std::string> truth = {kTrue};
    const std::vector<std::string> *programs[] = {&fire, &floor, &truth};
    const char *names[] = {"trigger_fire", "/bin/sh, same 17", "/bin/true"};

    for (int i = 0; i < 5; ++i)  // warm the caches
        for (const auto *p : programs) run(*p);
    std::vector<double> wall[3], cpu[3];
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < 3; ++k) {
            Times t = run(*programs[k]);
            wall[k].push_back(t.wall_us);
            cpu[k].push_back(t.cpu_us);
        }
    std::printf("one event of 17 children (journal and commands /bin/true), %d runs each, medians:\n", runs);
    double w[3], c[3];
    for (int k = 0; k < 3; ++k) {
        w[k] = median(wall[k]);
        c[k] = median(cpu[k]);
        std::printf("  %-18s %8.0f us wall %8.0f us cpu\n", names[k], w[k], c[k]);
    }
    std::printf("  trigger_fire - sh  %8.0f us wall %8.0f us cpu\n", w[0] - w[1], c[0] - c[1]);
    std::printf("  in program starts (/bin/true): %.2f wall, %.2f cpu\n", (w[0] - w[1]) / w[2], (c[0] - c[1]) / c[2]);
    benchverdict::line(w[0] - w[1] < w[2], "trigger_fire %.2f program starts over the shell script in wall time "
                       "(%.2f in processor time, reported; goal < 1)", (w[0] - w[1]) / w[2], (c[0] - c[1]) / c[2]);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
