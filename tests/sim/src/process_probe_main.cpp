// process_probe: what a started program inherited of the process that
// started it.  Prints, each line led by its label (the first argument):
//   <label> umask NNNN
//   <label> cwd <working directory>
//   <label> fd <n> <what it refers to>      (one per descriptor above 2)
// and writes "<label> probe ran" on standard error, so that a caller can
// see where that descriptor leads.  With "flags" after the label it prints
// instead the process flags that /proc does not show:
//   <label> tsc <PR_GET_TSC's value, or "none">
//   <label> mce <PR_MCE_KILL_GET's value, or "none">
// With "sched" after the label it prints the scheduling attributes that
// only sched_getattr shows:
//   <label> slice <time slice in ns> clamps <utilization min> <max>
// (or "<label> no sched_getattr").
// With "key" after the label it adds the key "user" "qdx_root_key" to its
// session keyring and prints "<label> key added" (or why not); with
// "seek" it looks for that key from its session keyring and prints
// "<label> finds no key", "<label> reads <payload>" or why it cannot.  With
// "orphan PID" it leaves a child of its own behind and ends; the child
// waits until a process adopts it and prints "<label> orphan adopted by
// the given process" when that was PID, else "<label> orphan adopted
// elsewhere".
// A test tool: put where a root program runs others (a stand-in, a
// command) to see what a caller's settings reach.
#include <dirent.h>
#include <linux/keyctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sched_attr.h"

int main(int argc, char **argv) {
    const std::string label = argc > 1 ? argv[1] : "probe";
    if (argc > 2 && std::string(argv[2]) == "flags") {
        int tsc = 0;
        const int mce = prctl(PR_MCE_KILL_GET, 0UL, 0UL, 0UL, 0UL);
        std::printf("%s tsc %s\n%s mce %s\n", label.c_str(),
                    prctl(PR_GET_TSC, &tsc, 0UL, 0UL, 0UL) == 0 ? std::to_string(tsc).c_str() : "none", label.c_str(),
                    mce >= 0 ? std::to_string(mce).c_str() : "none");
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "sched") {
        schedattr::Attr attr;
        if (schedattr::get(0, attr) != 0)
            std::printf("%s no sched_getattr\n", label.c_str());
        else
            std::printf("%s slice %llu clamps %u %u\n", label.c_str(), static_cast<unsigned long long>(attr.runtime),
                        attr.util_min, attr.util_max);
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "key") {
        static const char kPayload[] = "root's own key";
        const long id = syscall(SYS_add_key, "user", "qdx_root_key", kPayload, sizeof kPayload - 1,
                                KEY_SPEC_SESSION_KEYRING);
        if (id < 0)
            std::printf("%s key not added: %s\n", label.c_str(), std::strerror(errno));
        else
            std::printf("%s key added\n", label.c_str());
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "seek") {
        const long id = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", "qdx_root_key", 0);
        if (id < 0) {
            std::printf("%s %s\n", label.c_str(), errno == ENOKEY ? "finds no key" : "cannot search its keyring");
            return 0;
        }
        char payload[64];
        const long n = syscall(SYS_keyctl, KEYCTL_READ, id, payload, sizeof payload);
        if (n < 0)
            std::printf("%s finds a key it cannot read\n", label.c_str());
        else
            std::printf("%s reads %.*s\n", label.c_str(), static_cast<int>(std::min<long>(n, sizeof payload)), payload);
        return 0;
    }
    if (argc > 3 && std::string(argv[2]) == "orphan") {
        const pid_t expected = static_cast<pid_t>(std::strtol(argv[3], nullptr, 10));
        std::fflush(stdout);
        const pid_t self = getpid();
        const pid_t child = fork();
        if (child != 0) return child > 0 ? 0 : 1;
        // Adopted once this program's first process has ended; a minute at
        // most.
        for (int k = 0; k < 60000 && getppid() == self; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const pid_t adopter = getppid();
        std::printf("%s orphan adopted %s\n", label.c_str(),
                    adopter == self ? "by nobody" : adopter == expected ? "by the given process" : "elsewhere");
        return 0;
    }
    const mode_t mask = umask(0);
    umask(mask);
    char cwd[PATH_MAX];
    const char *dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "(unknown)";
    // The descriptors first, before this program opens anything else.
    std::vector<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return 1;
    while (const struct dirent *e = readdir(d)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && fd > 2 && fd != dirfd(d)) fds.push_back(static_cast<int>(fd));
    }
    closedir(d);
    std::string out = label + " umask " + [&] {
        char m[8];
        std::snprintf(m, sizeof m, "%04o", static_cast<unsigned>(mask));
        return std::string(m);
    }() + "\n" + label + " cwd " + dir + "\n";
    for (int fd : fds) {
        char target[PATH_MAX] = "";
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        out += label + " fd " + std::to_string(fd) + " " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?") +
               "\n";
    }
    std::fputs(out.c_str(), stdout);
    std::fprintf(stderr, "%s probe ran\n", label.c_str());
    return 0;
}
