// sentinel_boot: run by the event scripts before an application server
// starts, to learn whether its application already runs.  It reads the
// application monitors of the servers from ORVEXmonitor, runs the monitor
// daemon in command mode for each start-up monitor, restarts the monitors
// that find the application absent until the stabilization time has passed,
// and ends with the verdict: 0 running, 1 not confirmed.
//
//   sentinel_boot [-a] [-t seconds] [-o directory] [-s server[:server...]] [-w partition]
//
// Each daemon runs directly (no shell) with the environment sentinel_boot
// was started with plus its own monitor's values; daemons still running at
// the end are left to themselves.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "log_text.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

extern char **environ;

namespace {

constexpr const char kProg[] = "sentinel_boot";

// The codes this program ends with, except kExecFailed, which the forked child returns when execve
// fails. The parent then reads 244 as the daemon's exit code; it is neither a running nor an
// absent verdict, so that monitor is not restarted and the result is "not confirmed".
enum Exit {
    kRunning = 0,
    kNotConfirmed = 1,
    kExecFailed = 244,  // a daemon that could not be started
    kForkFailed = 245,
    kBadOption = 241,
    kNoDirectory = 239,
    kNoServers = 250,
    kDbFailed = 251,
};

// Monitor states besides the daemon's exit codes.
constexpr long kReady = 8;
// A monitor's status moves from kReady to kStarted in start_monitor, and from there to the
// daemon's exit code in still_running. Only kReady lets a daemon be started.
constexpr long kStarted = 6;

// The daemon's verdicts that mean "running" and those that mean "absent,
// try again".
bool running_verdict(long status) { return status == 17 || status == 0; }
// These codes make default_mode start the daemon again. A code in neither list is final and counts
// against the application.
bool absent_verdict(long status) { return status == 18 || status == 1 || status == 2; }

// One monitor's stored values together with the run of its daemon. An empty optional means that no
// row exists for the attribute; the numbers use 0 for "not set", which the dump shows as NULL and
// monitor_environment leaves out.
struct Monitor {
    std::string application;  // the daemon's -s words
    std::string monitor_name;
    int UseForStartup = 0;
    std::optional<std::string> resourceGroup;  // never filled
    std::optional<std::string> MONITOR_TYPE, PROCESSES, PROCESS_OWNER, MONITOR_METHOD, INVOCATION;
    int INSTANCE_COUNT = 0;
    int MONITOR_INTERVAL = 0;
    int HUNG_MONITOR_SIGNAL = 9;
    int STABILIZATION_INTERVAL = 0;
    pid_t pid = 0;
    long status = kReady;
};

struct Application {
    std::string name;
    std::vector<Monitor> monitors;
};

// Lets one_monitor_mode sort the monitors without moving them. The pointer leads into
// Application::monitors, so that vector must not grow while tags exist.
struct moninfo_tag {
    int key;
    Monitor *monitor;
};

// The environment at start; each daemon gets it plus its monitor's values.
std::vector<std::string> g_environ;
// Set as soon as one monitor qualifies for a start; default_mode reads it to learn whether there
// is anything to wait for.
bool g_monitoring = false;

// Tells three results of vyrget apart: -1 is a failed read and ends the program with kDbFailed,
// null means no rows, and anything else is an array of count rows. The rows are copied before the
// array is freed, so callers own what they get.
std::vector<ORVEXmonitor> read_rows(const std::string &criteria) {
    int count = 0;
    // vyrget is handed writable character pointers, hence the local copies.
    std::string crit = criteria;
    std::string cls = "ORVEXmonitor";
    char *list = vyrget(cls.data(), crit.data(), &count);
    if (list == reinterpret_cast<char *>(-1)) {
        logtext::fprint_shown(stderr, "%s: ERROR: Failed to read VYR. Criteria [%s]\n", kProg, criteria.c_str());
        std::exit(kDbFailed);
    }
    std::vector<ORVEXmonitor> rows;
    if (list != nullptr) {
        auto *objs = reinterpret_cast<ORVEXmonitor *>(list);
        rows.assign(objs, objs + count);
        std::free(list);
    }
    return rows;
}

std::string by_monitor_and_name(const std::string &monitor, const char *name) {
    return vyr::crit_equal("monitor", monitor) + " AND " + vyr::crit_equal("name", name);
}

// When several rows match, the first one is used. No row gives an empty optional, which differs
// from a row with an empty value.
std::optional<std::string> attribute(const std::string &monitor, const char *name) {
    std::vector<ORVEXmonitor> rows = read_rows(by_monitor_and_name(monitor, name));
    if (rows.empty()) return std::nullopt;
    // The length is bounded by the field's size, so a value that fills the field without a NUL is
    // not read past its end.
    return std::string(rows[0].value, strnlen(rows[0].value, sizeof rows[0].value));
}

// The fallback applies only to a missing row. A stored text that is not a number becomes 0 through
// atoi, so HUNG_MONITOR_SIGNAL is 9 when absent but 0 when it holds a word.
int number(const std::optional<std::string> &v, int absent) { return v ? std::atoi(v->c_str()) : absent; }

// Collects the monitor's attributes with one query each, since every attribute is a row of its
// own. Any failed read ends the program from within read_rows.
Monitor read_monitor(const std::string &server, const std::string &name, const char *partition,
                     int stabilization) {
    Monitor m;
    // With a partition this is three words: the invoking program, the partition and the server.
    // daemon_arguments later splits them at blanks into separate arguments.
    m.application = partition != nullptr ? std::string(CL_ZEDA_INVOKE_PROG) + " " + partition + " " + server : server;
    m.monitor_name = name;
    m.MONITOR_TYPE = attribute(name, "MONITOR_TYPE");
    m.PROCESSES = attribute(name, "PROCESSES");
    m.PROCESS_OWNER = attribute(name, "PROCESS_OWNER");
    m.MONITOR_METHOD = attribute(name, "MONITOR_METHOD");
    m.INSTANCE_COUNT = number(attribute(name, "INSTANCE_COUNT"), 0);
    m.MONITOR_INTERVAL = number(attribute(name, "MONITOR_INTERVAL"), 0);
    m.HUNG_MONITOR_SIGNAL = number(attribute(name, "HUNG_MONITOR_SIGNAL"), 9);
    m.INVOCATION = attribute(name, "INVOCATION");
    m.STABILIZATION_INTERVAL = number(attribute(name, "STABILIZATION_INTERVAL"), 0);
    // A value from -t replaces the stored interval for every monitor; 0, a negative number or a
    // text without a number leaves the stored one in place.
    if (stabilization >= 1) m.STABILIZATION_INTERVAL = stabilization;
    // A monitor that is "longrunning" or has no INVOCATION gets 0, and start_monitor passes over
    // it unless one_monitor_mode selects it.
    m.UseForStartup = m.INVOCATION && (*m.INVOCATION == "startup" || *m.INVOCATION == "both") ? 1 : 0;
    return m;
}

// The monitors' stored values as a screen shows them (a tab stays), so that
// none ends the dump's line or writes one of its own.
void show_text(const char *label, const std::optional<std::string> &v) {
    logtext::fprint_shown(stderr, "\t%s = [%s]\n", label, v ? v->c_str() : "NULL");
}

void show_number(const char *label, int v) {
    if (v == 0)
        std::fprintf(stderr, "\t%s = [NULL]\n", label);
    else
        std::fprintf(stderr, "\t%s = [%d]\n", label, v);
}

void show_list(const std::vector<Application> &apps) {
    for (const Application &app : apps) {
        for (const Monitor &m : app.monitors) {
            show_text("application", m.application);
            show_text("monitor_name", m.monitor_name);
            show_text("resourceGroup", m.resourceGroup);
            show_text("MONITOR_TYPE", m.MONITOR_TYPE);
            show_text("PROCESSES", m.PROCESSES);
            show_text("PROCESS_OWNER", m.PROCESS_OWNER);
            show_text("MONITOR_METHOD", m.MONITOR_METHOD);
            show_number("INSTANCE_COUNT", m.INSTANCE_COUNT);
            show_number("MONITOR_INTERVAL", m.MONITOR_INTERVAL);
            show_number("HUNG_MONITOR_SIGNAL", m.HUNG_MONITOR_SIGNAL);
            if (m.STABILIZATION_INTERVAL == 0)
                std::fprintf(stderr, "\ttSTABILIZATION_INTERVAL = [NULL]\n");
            else
                std::fprintf(stderr, "\tSTABILIZATION_INTERVAL = [%d]\n", m.STABILIZATION_INTERVAL);
            show_text("INVOCATION", m.INVOCATION);
            std::fprintf(stderr, "\n");
        }
    }
}

// The daemon's environment: the one sentinel_boot was started with, the
// active configuration directory and exactly this monitor's values.
std::vector<std::string> monitor_environment(const Monitor &m) {
    // The daemon is pointed at the active configuration even when -o made this program read its
    // monitors from another directory.
    std::vector<std::pair<std::string, std::string>> own = {{CL_ENV_VYRDIR, CL_ACTIVE_VYRDIR}};
    auto text = [&](const char *name, const std::optional<std::string> &v) {
        if (v) own.emplace_back(name, *v);
    };
    auto num = [&](const char *name, int v) {
        if (v != 0) own.emplace_back(name, std::to_string(v));
    };
    text(CL_ENV_MONITOR_TYPE, m.MONITOR_TYPE);
    text(CL_ENV_PROCESSES, m.PROCESSES);
    text(CL_ENV_PROCESS_OWNER, m.PROCESS_OWNER);
    text(CL_ENV_MONITOR_METHOD, m.MONITOR_METHOD);
    num(CL_ENV_INSTANCE_COUNT, m.INSTANCE_COUNT);
    num(CL_ENV_MONITOR_INTERVAL, m.MONITOR_INTERVAL);
    num(CL_ENV_HUNG_MONITOR_SIGNAL, m.HUNG_MONITOR_SIGNAL);

    std::vector<std::string> env;
    for (const std::string &entry : g_environ) {
        std::string name = entry.substr(0, entry.find('='));
        // An inherited entry whose name is also in own is dropped, so the new environment does not
        // hold two values for that name.
        bool replaced = std::any_of(own.begin(), own.end(), [&](auto &kv) { return kv.first == name; });
        if (!replaced) env.push_back(entry);
    }
    for (auto &[name, value] : own) env.push_back(name + "=" + value);
    return env;
}

// The daemon's arguments: "-k", "-s" and the words of `application`.
std::vector<std::string> daemon_arguments(const Monitor &m) {
    // The first element is both the path given to execve and the daemon's argv[0].
    std::vector<std::string> args = {CL_SENTINELD_PROG, "-k", "-s"};
    size_t pos = 0;
    const char *blanks = " \t\n";
    while ((pos = m.application.find_first_not_of(blanks, pos)) != std::string::npos) {
        size_t end = m.application.find_first_of(blanks, pos);
        args.push_back(m.application.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        // After the last word end is npos; the next search from there finds nothing and ends the
        // loop.
        pos = end;
    }
    return args;
}

// Starts the daemon of a start-up monitor that is kReady and does nothing for the others, so it
// can be called for the whole list. default_mode calls it again for a restart after setting the
// status back. A failed fork ends the program.
void start_monitor(Monitor &m) {
    if (!m.UseForStartup || m.status != kReady) return;
    g_monitoring = true;
    std::vector<std::string> args = daemon_arguments(m);
    std::vector<std::string> env = monitor_environment(m);
    std::vector<char *> argv, envp;
    // The pointer arrays refer to the text held in args and env, so neither may change or go out
    // of scope before execve.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // An ignored SIGCHLD may be inherited from the caller. Children would then be reaped
    // automatically, and waitpid could not deliver the exit code that carries the verdict.
    signal(SIGCHLD, SIG_DFL);
    // Empties the output buffers so that the child does not inherit a copy of pending text.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "%s: ERROR: fork() system call failed.\n", kProg);
        std::perror("fork failed");
        std::exit(kForkFailed);
    }
    if (pid == 0) {
        // Returns only on failure, so the lines below it are the error path.
        execve(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "%s: ERROR: EXECL system call failed....\n", kProg);
        std::perror("EXECL");
        // Ends the child without running the exit handlers and stream cleanup it shares with the
        // parent.
        _exit(kExecFailed);
    }
    m.pid = pid;
    m.status = kStarted;
}

// Asks without waiting whether the monitor's daemon has ended: true when it
// still runs.  A daemon that ended normally leaves its exit code in status.
bool still_running(Monitor &m) {
    int st = 0;
    pid_t got = waitpid(m.pid, &st, WNOHANG);
    if (got == 0) return true;
    // A daemon ended by a signal leaves the status at kStarted, which is neither a running nor an
    // absent verdict.
    if (got == m.pid && WIFEXITED(st)) m.status = WEXITSTATUS(st);
    return false;
}

// Starts all start-up monitors and polls them until each has given a final code or the
// stabilization time is over. The application counts as running only when every one of them says
// so: if one daemon ends with 17 and another with 18, the second is started again and the polling
// goes on.
[[noreturn]] void default_mode(std::vector<Application> &apps) {
    for (Application &app : apps)
        for (Monitor &m : app.monitors) start_monitor(m);
    // No monitor qualified for start-up, so there is nothing to ask and the program ends with 0.
    if (!g_monitoring) std::exit(kRunning);

    int stabilization = 0;
    for (Application &app : apps)
        for (Monitor &m : app.monitors)
            if (m.UseForStartup) stabilization = std::max(stabilization, m.STABILIZATION_INTERVAL);
    // Aims at about 20 polls over the longest interval, but never more than one a second: 180
    // seconds give a step of 9 and 20 polls, 10 seconds a step of 1 and 10 polls. An interval of 0
    // skips the loop and ends as not confirmed.
    const int step = std::max(stabilization / 20, 1);

    for (int elapsed = 0; elapsed < stabilization; elapsed += step) {
        sleep(static_cast<unsigned>(step));
        bool running = false;
        for (Application &app : apps) {
            for (Monitor &m : app.monitors) {
                // A monitor that already has its final code is not asked again, since its process
                // has been reaped.
                if (!m.UseForStartup || m.status != kStarted) continue;
                if (still_running(m)) {
                    running = true;
                } else if (absent_verdict(m.status)) {
                    // start_monitor acts only on kReady. The fresh daemon counts as running, which
                    // holds the verdict back for at least one more step.
                    m.status = kReady;
                    start_monitor(m);
                    running = true;
                }
            }
        }
        if (running) continue;
        // Reached only when no daemon is left running or was restarted; a single code that does
        // not mean "running" decides against the application.
        for (Application &app : apps)
            for (Monitor &m : app.monitors)
                if (m.UseForStartup && !running_verdict(m.status)) std::exit(kNotConfirmed);
        std::exit(kRunning);
    }
    // The time ran out while at least one daemon was still running or being restarted.
    std::exit(kNotConfirmed);
}

// The lowest key is preferred. For "both" a process monitor gets 0 and another type 2, for
// "longrunning" they get 1 and 3, and for anything else, a missing INVOCATION included, 4 and 5.
int sort_key(const Monitor &m) {
    const bool process = m.MONITOR_TYPE && *m.MONITOR_TYPE == "process";
    const std::string inv = m.INVOCATION.value_or("");
    if (inv == "both") return process ? 0 : 2;
    if (inv == "longrunning") return process ? 1 : 3;
    return process ? 4 : 5;
}

// Picks one monitor by sort_key, runs its daemon once and takes that answer, without restarts and
// without regard to the stabilization time. With more than one application it ends with 0 before
// starting a daemon.
[[noreturn]] void one_monitor_mode(std::vector<Application> &apps) {
    if (apps.size() != 1) std::exit(kRunning);
    Application &app = apps[0];
    if (app.monitors.empty()) std::exit(kNotConfirmed);
    std::vector<moninfo_tag> tags;
    for (Monitor &m : app.monitors) tags.push_back({sort_key(m), &m});
    // Stable, so monitors with equal keys stay in the order in which they were read.
    std::stable_sort(tags.begin(), tags.end(), [](const moninfo_tag &a, const moninfo_tag &b) { return a.key < b.key; });
    Monitor &m = *tags.front().monitor;
    // The choice may fall on a "longrunning" monitor, which start_monitor would otherwise pass
    // over.
    m.UseForStartup = 1;
    start_monitor(m);

    const char *name = m.monitor_name.c_str();
    for (int ask = 1;; ++ask) {
        if (!still_running(m)) break;
        // The first three asks are each followed by a one-second pause, so a daemon still busy at
        // the fourth is given up after about three seconds. It is not killed.
        if (ask == 4) {
            logtext::fprint_shown(stderr,
                         "Monitor [%s] did not detect the status of the application in a reasonable time. ORVEX "
                         "will run the application start script\n",
                         name);
            std::exit(kNotConfirmed);
        }
        logtext::fprint_shown(stderr, "Monitor [%s] is detecting whether the application is running\n", name);
        sleep(1);
    }
    // After an end by signal the status is still kStarted and there is no exit code to report.
    if (m.status != kStarted) logtext::fprint_shown(stderr, "Application monitor [%s] exited with code (%ld)\n", name, m.status);
    if (running_verdict(m.status)) {
        logtext::fprint_shown(stderr, "Application monitor[%s] exited with code (%ld) - returning success\n", name, m.status);
        std::exit(kRunning);
    }
    // The absent codes 18, 1 and 2 also end here, because this mode does not try again.
    logtext::fprint_shown(stderr, "Application monitor[%s] with pid %d exited with failure\n", name, static_cast<int>(m.pid));
    std::exit(kNotConfirmed);
}

}  // namespace

int main(int argc, char **argv) {
    // Copied before anything else runs, so the daemons get the environment as it was at the start.
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) g_environ.emplace_back(*e);

    bool one_monitor = false;
    int stabilization = 0;
    const char *directory = CL_DEFAULT_VYRDIR;
    const char *servers = nullptr;
    const char *partition = nullptr;
    int opt;
    // Silences getopt's own message; the default case prints one with the offending letter from
    // optopt.
    opterr = 0;
    while ((opt = getopt(argc, argv, "at:o:s:w:")) != -1) {
        switch (opt) {
        case 'a':
            one_monitor = true;
            break;
        case 't':
            stabilization = std::atoi(optarg);
            break;
        case 'o':
            directory = optarg;
            break;
        case 's':
            servers = optarg;
            break;
        case 'w':
            partition = optarg;
            break;
        default:
            std::fprintf(stderr, "%s:ERROR: Invalid CommandLine argument (%c)\n", kProg, optopt);
            return kBadOption;
        }
    }
    if (vyr_set_path(directory) == reinterpret_cast<char *>(-1)) {
        std::fprintf(stderr, "%s: ERROR: Failed to set the VYRDIR.\n", kProg);
        return kNoDirectory;
    }
    // The environment is consulted only when -s was not given.
    if (servers == nullptr) servers = std::getenv(CL_ENV_APPLICATIONS);
    if (servers == nullptr) {
        std::fprintf(stderr, "%s: ERROR: No environment for APPLICATIONS servers\n", kProg);
        return kNoServers;
    }

    std::vector<Application> apps;
    std::string list = servers;
    size_t pos = 0;
    // Empty names are dropped: "a::b:" yields "a" and "b". The position may equal the length after
    // a trailing colon; the rest is then empty and the loop ends at the break.
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        std::string name = list.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (!name.empty()) apps.push_back({name, {}});
        if (colon == std::string::npos) break;
        pos = colon + 1;
    }
    if (apps.empty()) {
        std::fprintf(stderr, "%s: ERROR: No application servers to monitor.... return\n", kProg);
        return kRunning;
    }

    for (Application &app : apps) {
        // The lookup runs backwards: a RESOURCE_TO_MONITOR row holds the server's name as its
        // value, and its monitor field names the monitor whose other attributes are then read.
        const std::string crit =
            vyr::crit_equal("value", app.name) + " AND " + vyr::crit_equal("name", "RESOURCE_TO_MONITOR");
        for (const ORVEXmonitor &row : read_rows(crit)) {
            std::string name(row.monitor, strnlen(row.monitor, sizeof row.monitor));
            app.monitors.push_back(read_monitor(app.name, name, partition, stabilization));
        }
    }
    show_list(apps);
    // Neither mode returns, so default_mode is reached only without -a.
    if (one_monitor) one_monitor_mode(apps);
    default_mode(apps);
}
