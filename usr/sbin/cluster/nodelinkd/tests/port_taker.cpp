// A local user of a node who wants the daemon's port, for the cluster tests.
//
//   nlk_port_taker PORT STOPFILE STATUSFILE
//
// Tries again and again to listen on PORT of every address (SO_REUSEADDR
// set), a millisecond apart, until STOPFILE exists.  Once it listens it
// takes every connection and closes it at once: the logins of the other
// nodes end there.  After each try STATUSFILE holds "tries N taken T
// refused R\n", T 1 once it listens, R the tries whose bind was refused
// with EADDRINUSE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Replaces the status file whole (a new file renamed over it), so that a
// reader never finds it empty or half written.
void status(const std::string &path, long tries, int taken, long refused) {
    const std::string line = "tries " + std::to_string(tries) + " taken " + std::to_string(taken) + " refused " +
                             std::to_string(refused) + "\n";
    const std::string next = path + ".new";
    const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    const bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) close(fd);
    if (!written || rename(next.c_str(), path.c_str()) != 0) std::perror("status");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: nlk_port_taker PORT STOPFILE STATUSFILE\n", stderr);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const char *stop = argv[2];
    const std::string out = argv[3];
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    long tries = 0, refused = 0;
    int fd = -1;
    while (!exists(stop)) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ++tries;
        if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
                refused += errno == EADDRINUSE;
            else if (listen(fd, 64) == 0)
                break;
        }
        if (fd >= 0) close(fd);
        fd = -1;
        status(out, tries, 0, refused);
        usleep(1000);
    }
    if (fd < 0) return 0;
    status(out, tries, 1, refused);
    while (!exists(stop)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const int c = accept(fd, nullptr, nullptr);
            if (c >= 0) close(c);
        }
    }
    return 0;
}
