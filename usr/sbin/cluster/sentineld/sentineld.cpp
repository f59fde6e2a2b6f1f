// sentineld: the application monitor daemon.  It watches one application
// server for one monitor, configured entirely by its environment, and its
// exit code is its whole verdict (see the exit codes below).
//
//   sentineld [-o x] ServerName          monitor until the application fails
//   sentineld [-o x] -k -s ServerName    command mode: one check, then exit
//
// Process monitoring counts the instances of each named process of one
// owner once a second (procscan.h: no shell, no outside command); custom
// monitoring runs a method at an interval, with a time-out.
//
// Signals: the handlers only record what arrived (or, for the method's
// time-out, send the configured signal to the method); the loops notice the
// record, the one-second sleep included, and log and exit through
// sentineld_exit.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cluster_paths.h"
#include "procscan.h"

namespace {

// Exit codes: the daemon's verdict.
enum ExitCode {
    kHealthy = 0,       // custom: method succeeded (command mode) or SIGINT
    kFailed = 2,        // custom: the method reports a failed application
    kExecProblem = 11,  // custom: the method cannot be executed
    kKilled = 12,       // custom: method ended by a signal, or reported 253
    kInternal = 13,     // fork or command failure, memory, terminating signal
    kUsage = 14,
    kConfig = 15,
    kSigusr1 = 16,      // process: SIGUSR1
    kRunning = 17,      // process, command mode: enough instances
    kTooFew = 18,       // process: fewer instances than INSTANCE_COUNT
};

// Exit codes a method reports for problems of its own run.
constexpr int kMethodHung = 253;
constexpr int kMethodExecFailed = 254;

constexpr const char kUsageText[] =
    "sentineld: Invalid argument.\n Usage: sentineld [-o] [-k -s Server Name] | ServerName\n";

// Configuration, from the environment (defaults as the monitor contract
// gives them).
struct Config {
    std::string monitor_type = "invalid";
    std::string processes;
    std::string process_owner = "root";
    int instance_count = 1;
    std::string cluster_name = "invalid";
    int node_id = 0;
    std::string method;
    int interval = 60;
    int hung_signal = SIGKILL;
};

Config cfg;
std::string app_server_name = "no_server";
std::string group_name = "no_resource_group";
bool group_set = false;
int command_mode = 0;
FILE *logfile = nullptr;

// Written by the handlers only.
volatile sig_atomic_t sig_should_term = 0;   // a received SIGINT
volatile sig_atomic_t sig_received = 0;      // a terminating signal in process mode
volatile sig_atomic_t sig_monitor_pid = 0;   // the running method
volatile sig_atomic_t sig_hung_signal = SIGKILL;

void set_timezone() {
    FILE *env = std::fopen(CL_ETC_ENVIRONMENT, "re");
    if (env == nullptr) {
        std::printf("cannot open environment file\n");
        return;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, env) != nullptr) {
        const char *p = line + std::strspn(line, " \t");
        if (*p == '#') continue;
        const char *tz = std::strstr(line, "TZ=");
        if (tz == nullptr) continue;
        size_t n = std::strlen(tz);
        while (n > 0 && std::strchr(" \t\r\n", tz[n - 1]) != nullptr) --n;
        // putenv keeps the text: it lives as long as the process.
        char *entry = strndup(tz, n);
        if (entry == nullptr || putenv(entry) != 0) std::printf("Error setting environment %s: \n", tz);
        tzset();
        break;
    }
    std::fclose(env);
}

// The daemon log; opened (truncated) at the first message, again at the
// next while it cannot be opened.
__attribute__((format(printf, 1, 2))) void log(const char *format, ...) {
    if (logfile == nullptr) {
        std::string name = std::string(CL_SENTINELD_LOG_PREFIX) + app_server_name + "." + group_name +
                           CL_SENTINELD_LOG_SUFFIX;
        logfile = std::fopen(name.c_str(), "we");
        if (logfile == nullptr) return;
        set_timezone();
    }
    va_list ap;
    va_start(ap, format);
    std::vfprintf(logfile, format, ap);
    va_end(ap);
    std::fflush(logfile);
}

[[noreturn]] void sentineld_exit(int code) {
    log("sentineld exiting with code=%d.\n", code);
    if (logfile != nullptr) std::fclose(logfile);
    std::exit(code);
}

[[noreturn]] void usage() {
    log("%s", kUsageText);
    std::fputs(kUsageText, stderr);
    sentineld_exit(kUsage);
}

const char *env_or_null(const char *name) { return std::getenv(name); }

int read_config(const char *server) {
    log("read_config: Called [Server=%s]\n", server);
    if (const char *v = env_or_null(CL_ENV_MONITOR_TYPE)) cfg.monitor_type = v;
    log("read_config: MONITOR_TYPE=\"%s\"\n", cfg.monitor_type.c_str());
    if (group_set) log("read_config: RESOURCE_GROUP=\"%s\"\n", group_name.c_str());
    if (cfg.monitor_type == "process") {
        if (const char *v = env_or_null(CL_ENV_PROCESSES)) {
            cfg.processes = v;
            log("read_config: PROCESSES=\"%s\"\n", v);
        }
        if (const char *v = env_or_null(CL_ENV_PROCESS_OWNER)) {
            cfg.process_owner = v;
            log("read_config: PROCESS_OWNER=\"%s\"\n", v);
        }
        if (const char *v = env_or_null(CL_ENV_INSTANCE_COUNT)) {
            cfg.instance_count = std::atoi(v);
            log("read_config: INSTANCE_COUNT=%d.\n", cfg.instance_count);
        }
        if (const char *v = env_or_null(CL_ENV_CM_CLUSTER_NAME)) {
            cfg.cluster_name = v;
            log("read_config: CM_CLUSTER_NAME=\"%s\"\n", v);
        }
        if (const char *v = env_or_null(CL_ENV_GS_NODEID)) {
            cfg.node_id = std::atoi(v);
            log("read_config: GS_NODEID=%d.\n", cfg.node_id);
        }
        return 0;
    }
    if (cfg.monitor_type == "user") {
        if (const char *v = env_or_null(CL_ENV_MONITOR_METHOD)) {
            cfg.method = v;
            log("read_config: MONITOR_METHOD=\"%s\"\n", v);
        }
        if (const char *v = env_or_null(CL_ENV_MONITOR_INTERVAL)) {
            cfg.interval = std::atoi(v);
            log("read_config: MONITOR_INTERVAL=%d.\n", cfg.interval);
        }
        if (const char *v = env_or_null(CL_ENV_HUNG_MONITOR_SIGNAL)) {
            cfg.hung_signal = std::atoi(v);
            log("read_config: HUNG_MONITOR_SIGNAL=%d.\n", cfg.hung_signal);
        }
        return 0;
    }
    log("read_config: Could not read the configuration... return error\n");
    return -1;
}

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);  // all signals blocked while a handler runs
    sigaction(sig, &sa, nullptr);
}

void ignore_signal(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigaction(sig, &sa, nullptr);
}

void SIGINT_handler(int sig) { sig_should_term = sig; }

void SigHandler(int sig) {
    if (sig_received == 0) sig_received = sig;
}

void SIGALRM_handler(int) {
    if (sig_monitor_pid > 0) kill(static_cast<pid_t>(sig_monitor_pid), sig_hung_signal);
}

// Sleeps `seconds` with `mask` as the signal mask (the signals the loop
// watches are blocked outside the sleep, so none slips in between the
// loop's check and the sleep): returns early when a handler ran.
void sleep_watching(int seconds, const sigset_t &mask) {
    timespec left{seconds, 0};
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    while (left.tv_sec > 0 || left.tv_nsec > 0) {
        if (ppoll(nullptr, 0, &left, &mask) < 0 && errno == EINTR) return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long ns = (until.tv_sec - now.tv_sec) * 1000000000LL + (until.tv_nsec - now.tv_nsec);
        if (ns <= 0) return;
        left = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    }
}

// 17 when `name` of `owner` has at least `count` instances, 18 when fewer,
// 13 when the process table cannot be read.
int queryProcessState(const std::string &name, const std::string &owner, int count) {
    long uid = sentineld::passwd_file_uid(CL_PASSWD_FILE, owner);
    long instances = 0;
    if (uid >= 0) {
        instances = sentineld::count_instances(CL_PROC_DIR, uid, name);
        if (instances < 0) return kInternal;
    }
    return instances < count ? kTooFew : kRunning;
}

std::vector<std::string> split_blanks(const std::string &text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while ((pos = text.find_first_not_of(' ', pos)) != std::string::npos) {
        size_t end = text.find(' ', pos);
        words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return words;
}

[[noreturn]] void exit_on_signal(int sig) {
    switch (sig) {
    case SIGUSR1:
        log("monitor_with_VKD: Received SIGUSR1.\n");
        sentineld_exit(kSigusr1);
    case SIGUSR2:
        log("monitor_with_VKD: Received SIGUSR2.\n");
        break;
    case SIGTERM:
        log("monitor_with_VKD: Received SIGTERM.\n");
        break;
    default:
        log("monitor_with_VKD: Received unknown signal %d.\n", sig);
        break;
    }
    sentineld_exit(kInternal);
}

int monitor_with_VKD(const std::string &clusterName, const std::string &processes, const std::string &owner,
                     int instanceCount, int commandMode) {
    (void)clusterName;
    ignore_signal(SIGQUIT);
    ignore_signal(SIGINT);
    sigset_t watched, sleep_mask;
    sigemptyset(&watched);
    for (int sig : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM}) {
        sigaddset(&watched, sig);
        catch_signal(sig, SigHandler);
    }
    sigprocmask(SIG_BLOCK, &watched, &sleep_mask);
    sigdelset(&sleep_mask, SIGUSR1);
    sigdelset(&sleep_mask, SIGUSR2);
    sigdelset(&sleep_mask, SIGHUP);
    sigdelset(&sleep_mask, SIGTERM);

    const std::vector<std::string> names = split_blanks(processes);
    for (;;) {
        for (const std::string &name : names) {
            int state = queryProcessState(name, owner, instanceCount);
            if (commandMode || state != kRunning) return state;
        }
        if (commandMode) return kTooFew;  // nothing named: nothing found running
        // Whatever arrived during the checks is delivered here at once.
        sleep_watching(1, sleep_mask);
        if (sig_received != 0) exit_on_signal(sig_received);
    }
}

// Executes the method: its first word is the program (no PATH search, no
// shell) and also argv[0]; every further word is one argument.  Returns
// the error number only when the program cannot be executed.
int run_monitor(const std::string &method) {
    std::vector<std::string> words = split_blanks(method);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const char *path = words.empty() ? "" : words[0].c_str();
    execv(path, argv.data());
    return errno;
}

int polling_verdict(int status) {
    if (WIFSIGNALED(status)) {
        log("monitor_by_polling: The monitor didn't return in a timely fashion and was killed.\n");
        return kKilled;
    }
    int code = WEXITSTATUS(status);
    if (code == 0) return kHealthy;
    if (code == kMethodHung) {
        log("monitor_by_polling: The monitor didn't return.\n");
        return kKilled;
    }
    if (code == kMethodExecFailed) {
        log("monitor_by_polling: There was a problem exec()ing the monitor.\n");
        return kExecProblem;
    }
    log("monitor_by_polling: The monitor method reported a failed application.  Return=%d.\n", code);
    return kFailed;
}

int monitor_by_polling(const std::string &method, int interval, int commandMode) {
    log("monitor_by_polling: Called \n\tmethod=\"%s\" \n\tinterval=%d\n\tmode=(%d)", method.c_str(), interval,
        commandMode);
    const std::string out_name = std::string(CL_SENTINELD_LOG_PREFIX) + app_server_name + "." + group_name +
                                 CL_SENTINELD_MON_SUFFIX;
    log("monitor_by_polling: Output from monitoring method is in: %s\n", out_name.c_str());

    // SIGINT stays blocked but while the daemon waits, so that a SIGINT
    // between the check and the sleep still ends the sleep.
    sigset_t intr, wait_mask;
    sigemptyset(&intr);
    sigaddset(&intr, SIGINT);
    sigprocmask(SIG_BLOCK, &intr, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sig_hung_signal = cfg.hung_signal;

    for (;;) {
        int code;
        pid_t pid = fork();
        if (pid < 0) {
            log("monitor_by_polling: ERROR fork()ing. errno=(%d)\n", errno);
            code = kInternal;
        } else if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            int fd = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                log("monitor_by_polling: Couldn't open a file to catch output from the monitor method.\n");
            } else {
                dup2(fd, 1);
                dup2(fd, 2);
                if (fd > 2) close(fd);
            }
            if (logfile != nullptr) std::fflush(logfile);
            int err = run_monitor(method);
            log("run_monitor failed with rc=%d\n", err);
            if (logfile != nullptr) std::fflush(logfile);
            _exit(kMethodExecFailed);
        } else {
            sig_monitor_pid = pid;
            sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
            alarm(static_cast<unsigned>(interval > 0 ? interval : 0));
            int status = 0;
            pid_t got;
            do {
                got = waitpid(pid, &status, 0);
            } while (got < 0 && errno == EINTR);
            alarm(0);
            sigprocmask(SIG_BLOCK, &intr, nullptr);
            sig_monitor_pid = 0;
            code = got < 0 ? kInternal : polling_verdict(status);
        }
        if (code == kHealthy && !commandMode && sig_should_term == 0 && interval > 0)
            sleep_watching(interval, wait_mask);
        if (code != kHealthy || sig_should_term != 0 || commandMode) {
            if (sig_should_term != 0) log("monitor_by_polling: Received signal to terminate while polling.\n");
            return code;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *g = std::getenv(CL_ENV_RESOURCE_GROUP)) {
        group_name = g;
        group_set = true;
    } else if (const char *g2 = std::getenv(CL_ENV_GROUPNAME)) {
        group_name = g2;
        group_set = true;
    }
    // A starter may have left signals blocked; the daemon's own handling
    // must work.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    bool have_server = false;
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, "o:s:k")) != -1) {
        switch (opt) {
        case 'o':
            break;
        case 's':
            app_server_name = optarg;
            have_server = true;
            break;
        case 'k':
            command_mode = 1;
            break;
        default:
            usage();
        }
    }
    if (command_mode && !have_server) usage();
    if (!have_server) {
        if (argc - optind != 1) usage();
        app_server_name = argv[optind];
    }

    if (read_config(app_server_name.c_str()) != 0) {
        log("sentineld: Exiting due to problems reading the VYR.\n");
        sentineld_exit(kConfig);
    }
    catch_signal(SIGINT, SIGINT_handler);
    if (cfg.monitor_type == "process")
        sentineld_exit(monitor_with_VKD(cfg.cluster_name, cfg.processes, cfg.process_owner, cfg.instance_count,
                                        command_mode));
    catch_signal(SIGALRM, SIGALRM_handler);
    sentineld_exit(monitor_by_polling(cfg.method, cfg.interval, command_mode));
}
