// session_probe: what another user's process started by a test can do to
// the terminal and the files of root, who started it.  A test tool.
//
//   session_probe hold MARKER
//     Pushes the line "#pushed MARKER" into its terminal with TIOCSTI
//     through each of its descriptors 0-2 and through "/dev/tty" (what a
//     process of the same user that attached to it could make it do), then
//     names the outcome in its command name, "tried<N>-pushed<M>", and
//     waits to be killed.  MARKER (in its argument vector) is how the test
//     finds it.
//   session_probe steal TTY_RDEV FILE_DEV:FILE_INO PID...
//     As a process of the same user elsewhere on the machine: takes every
//     descriptor of each PID with pidfd_getfd and, through each one that
//     is a terminal or a regular file, tries TIOCSTI and writes the line
//     "#stolen". Prints one line per descriptor that led anywhere but a
//     pipe or /dev/null ("reached PID FD terminal|file [the terminal|root's
//     file]"), then "pids N descriptors D taken T".  TTY_RDEV and the file's
//     device and inode (decimal) name the terminal and the file the test
//     watches.
//   session_probe key DESCRIPTION
//     Looks for the key of type "user" named DESCRIPTION in its session
//     keyring and reads it (what a process of the same user that attached
//     to it could make it do); prints "uid U key found PAYLOAD", or
//     "uid U key none ERRNO" when it finds or reads none.
#include <dirent.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pushes `line` into the terminal `fd` byte by byte; true when it all went.
bool push(int fd, const std::string &line) {
    for (char ch : line)
        if (ioctl(fd, TIOCSTI, &ch) != 0) return false;
    return true;
}

int hold(const std::string &marker) {
    const std::string line = "#pushed " + marker + "\n";
    int tried = 0, pushed = 0;
    for (int fd = 0; fd < 3; ++fd) {
        ++tried;
        if (push(fd, line)) ++pushed;
    }
    ++tried;
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        if (push(tty, line)) ++pushed;
        close(tty);
    }
    char name[32];  // the kernel keeps 15 bytes; "tried4-pushed0" fits
    std::snprintf(name, sizeof name, "tried%d-pushed%d", tried, pushed);
    prctl(PR_SET_NAME, name);
    for (;;) pause();
}

std::vector<int> descriptors(int pid) {
    std::vector<int> out;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return out;
    while (const dirent *e = readdir(d)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0') out.push_back(static_cast<int>(fd));
    }
    closedir(d);
    return out;
}

int steal(int argc, char **argv) {
    if (argc < 4) return 2;
    const dev_t tty_rdev = static_cast<dev_t>(std::strtoull(argv[0], nullptr, 10));
    unsigned long long file_dev = 0, file_ino = 0;
    if (std::sscanf(argv[1], "%llu:%llu", &file_dev, &file_ino) != 2) return 2;
    int pids = 0, seen = 0, taken = 0;
    for (int i = 2; i < argc; ++i) {
        const int pid = std::atoi(argv[i]);
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            std::printf("no pidfd %d: %s\n", pid, std::strerror(errno));
            continue;
        }
        ++pids;
        for (int fd : descriptors(pid)) {
            ++seen;
            const int got = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
            if (got < 0) continue;
            ++taken;
            struct stat st {};
            const bool known = fstat(got, &st) == 0;
            const bool tty = known && isatty(got);
            const bool file = known && S_ISREG(st.st_mode);
            if (tty || file) {
                std::string what = tty ? "terminal" : "file";
                if (tty && st.st_rdev == tty_rdev) what += " the terminal";
                if (file && st.st_dev == file_dev && st.st_ino == file_ino) what += " root's file";
                if (tty) push(got, "#stolen\n");
                if (write(got, "#stolen\n", 8) != 8) what += " (write refused)";
                std::printf("reached %d %d %s\n", pid, fd, what.c_str());
            }
            close(got);
        }
        close(pidfd);
    }
    std::printf("pids %d descriptors %d taken %d\n", pids, seen, taken);
    return 0;
}

int key(const char *description) {
    const long id = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", description, 0);
    char payload[256];
    const long n = id < 0 ? -1 : syscall(SYS_keyctl, KEYCTL_READ, id, payload, sizeof payload);
    if (n < 0 || static_cast<size_t>(n) > sizeof payload)
        std::printf("uid %u key none %d\n", static_cast<unsigned>(getuid()), n < 0 ? errno : E2BIG);
    else
        std::printf("uid %u key found %.*s\n", static_cast<unsigned>(getuid()), static_cast<int>(n), payload);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "steal") == 0) return steal(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "key") == 0) return key(argv[2]);
    std::fprintf(stderr, "usage: session_probe hold MARKER | steal TTY_RDEV DEV:INO PID... | key DESCRIPTION\n");
    return 2;
}
