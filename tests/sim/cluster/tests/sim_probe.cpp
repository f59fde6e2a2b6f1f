// sim_probe: a TCP round trip between simulated nodes.
//
//   sim_probe serve PORT     answers every connection with the host name of
//                            its node; returns once it listens and serves in
//                            the background for at most a minute
//   sim_probe ask HOST PORT MS
//                            connects within MS milliseconds and prints the
//                            answer; exit 0 on an answer, 1 otherwise
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The deadline is checked between polls of up to one second, so an idle server can outlast it by
// about that much.
constexpr int kServeSeconds = 60;

// Reads errno, so call it before anything else can change errno; its 1 becomes the exit status.
int fail(const char *what) {
    std::fprintf(stderr, "sim_probe: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int serve(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // The server closes each connection first, which can leave the port in TIME_WAIT; without this
    // option a restart could fail to bind. A socket still listening there makes bind fail with
    // EADDRINUSE all the same.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // One server per node and port: a second start finds the first.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return errno == EADDRINUSE ? 0 : fail("bind");
    if (listen(fd, 16) != 0) return fail("listen");
    // Forking only after listen means that when the parent returns 0 a client can already connect:
    // the kernel queues it until the child accepts.
    pid_t pid = fork();
    if (pid < 0) return fail("fork");
    if (pid > 0) return 0;
    setsid();
    // Drops the caller's standard streams, so that one reading this command's output through a
    // pipe sees its end while the child serves on.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string answer = std::string(name) + "\n";
    time_t until = time(nullptr) + kServeSeconds;
    while (time(nullptr) < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        if (write(c, answer.data(), answer.size()) < 0) {
        }
        // Closing ends the answer: ask() reads until end of file, as no length is sent.
        close(c);
    }
    return 0;
}

int ask(const char *host, const char *port, int ms) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (int rc = getaddrinfo(host, port, &hints, &res); rc != 0) {
        std::fprintf(stderr, "sim_probe: %s: %s\n", host, gai_strerror(rc));
        return 1;
    }
    // Non-blocking, so connect returns at once with EINPROGRESS and the poll below bounds the
    // wait.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int rc = connect(fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0 && errno != EINPROGRESS) return fail("connect");
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, ms) <= 0) {
        std::fprintf(stderr, "sim_probe: connect: time-out\n");
        return 1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also ends the poll; SO_ERROR tells the two apart, for example ECONNREFUSED
    // when nothing listens.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) {
        errno = err;
        return fail("connect");
    }
    std::string got;
    for (;;) {
        // Each wait gets the full `ms` again: with 2000, connecting may take 2 s and every read
        // another 2 s.
        p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            std::fprintf(stderr, "sim_probe: read: time-out\n");
            return 1;
        }
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    std::fputs(got.c_str(), stdout);
    // A connection closed without any data counts as no answer.
    return got.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return serve(std::atoi(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "ask") == 0)
        return ask(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: sim_probe serve PORT | ask HOST PORT MS\n");
    return 2;
}
