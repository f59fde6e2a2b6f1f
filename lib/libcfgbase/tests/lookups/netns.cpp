/*
 * Puts the calling process into a network namespace of its own and gives it the addresses the
 * lookup tests use. unshare has to come first, because the loopback and address changes after it
 * act on whichever namespace the process is in at that moment. The loopback flags are set by
 * ioctl, while addresses and the dummy interface go through the `ip` command, run as a child
 * process that inherits the new namespace.
 */
#include "netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace netns {
namespace {

// Runs `ip` with the arguments, quietly; true when it exits 0.
bool ip(std::initializer_list<const char *> args) {
    std::vector<const char *> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp("ip", const_cast<char *const *>(argv.data()));
        // Reached only when execvp fails; _exit keeps the child from running the parent's exit
        // handlers or flushing its copied buffers.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool loopback_up() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    // The flags just read are kept and these two added, so SIOCSIFFLAGS does not clear the others.
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

}  // namespace

std::string enter() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    if (!loopback_up()) return "cannot bring up lo";
    // A dummy interface swallows what is sent to the rest of its subnet, so
    // the absent address is routable but silent.
    if (ip({"link", "add", "cltest0", "type", "dummy"})) {
        // Results are ignored because the dummy interface is optional, unlike the two addresses on
        // lo below.
        ip({"addr", "add", "192.0.2.254/24", "dev", "cltest0"});
        ip({"link", "set", "cltest0", "up"});
    }
    for (const char *a : {"192.0.2.193/32", "192.0.2.65/32"})
        if (!ip({"addr", "add", a, "dev", "lo"})) return std::string("ip addr add ") + a + " failed";
    return "";
}

}  // namespace netns
