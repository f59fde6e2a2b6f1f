// A subsystem that listens on a TCP port, for the controller's tests.
//
//   tuq_port_sub PORT
//
// Writes one line to standard output: "handed PORT" when the controller
// handed it a listening socket (its variable and descriptor), "own" when it
// bound the port itself (with SO_REUSEADDR and SO_REUSEPORT, as the node
// daemon does), "own failed <reason>" (and ends with 1) when it could not.  Then it answers each connection with its process id and a
// line end, until a signal ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster_paths.h"

int main(int argc, char **argv) {
    if (argc != 2) return 64;
    const int port = std::atoi(argv[1]);
    int fd = -1;
    if (const char *var = std::getenv(CL_TUQ_ENV_LISTEN_FD)) {
        fd = std::atoi(var);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int on = 0;
        socklen_t onlen = sizeof on;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &onlen) != 0 || on != 1) {
            std::printf("handed no listening socket\n");
            return 1;
        }
        std::printf("handed %d\n", ntohs(a.sin_port));
    } else {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
            bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
            std::printf("own failed %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("own\n");
    }
    std::fflush(stdout);
    const std::string pid = std::to_string(getpid()) + "\n";
    for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        ssize_t ignored = write(c, pid.data(), pid.size());
        (void)ignored;
        close(c);
    }
}
