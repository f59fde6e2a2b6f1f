// Another user of a node who wants a subsystem's port, for the
// controller's tests.
//
//   tuq_port_taker PORT WAY listen|bind|loop|renew [until-signal]
//   tuq_port_taker PORT timewait COUNT
//
// WAY is one of plain, reuseaddr, reuseport, both (SO_REUSEADDR and
// SO_REUSEPORT), loopback (127.0.0.1 only), reuseaddr-loopback (127.0.0.1
// with SO_REUSEADDR), dualstack ([::], IPv4
// included), v6only ([::], IPv6 only), v6loopback ([::1]) and selfconnect
// (127.0.0.1 with SO_REUSEADDR, connected to itself instead of listening,
// reset when closed so that it leaves nothing waiting out its time).  "listen" and "bind" try once (to bind, and then to listen
// for "listen"), write "0" or the error number and a line end, and hold
// what they took until standard input ends (until a signal ends them with
// "until-signal": a subsystem's input is "/dev/null").  "loop" tries to bind and
// listen again and again until standard input ends, writing "." for each
// try that failed and "L" for each that listened (which it then closes);
// a byte that does not fit the pipe is left out.  "renew" listens as
// "listen" does and then, until standard input ends, keeps replacing its
// listener with a new one beside it (WAY reuseport or both), about once a
// millisecond.  WAY inflight listens as
// plain does and then parks the socket in flight (sent over SCM_RIGHTS on
// a socket pair nobody reads) and closes its own descriptor: no process
// holds it.  "timewait" leaves COUNT connections from 127.0.0.1:PORT (each
// to another loopback address) waiting out their time, writes how many,
// and waits for its input to end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Sends `fd` over a socket pair that keeps it while the process lives,
// and closes it.  0, or the error number.
int park_in_flight(int fd) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    char byte = 'x';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)]{};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    const int err = sendmsg(pair[0], &m, 0) == 1 ? 0 : errno;
    close(fd);
    return err;
}

// One try: socket, options, bind, and listen when `listening`.  0 (the
// socket in `fd`), or the error number.
int take(int port, const std::string &way, bool listening, int &fd) {
    const bool v6 = way == "dualstack" || way == "v6only" || way == "v6loopback";
    const bool self = way == "selfconnect";
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int on = 1, off = 0;
    const bool loopback = way == "loopback" || way == "reuseaddr-loopback" || self;
    if (way == "reuseaddr" || way == "both" || way == "reuseaddr-loopback" || self)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (way == "reuseport" || way == "both") setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_storage s{};
    socklen_t len;
    if (v6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, way == "dualstack" ? &off : &on, sizeof on);
        auto *a = reinterpret_cast<sockaddr_in6 *>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = way == "v6loopback" ? in6addr_loopback : in6addr_any;
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&s);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
        len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&s), len) != 0) return errno;
    if (self) {
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return connect(fd, reinterpret_cast<sockaddr *>(&s), len) == 0 ? 0 : errno;
    }
    if (listening && listen(fd, 1) != 0) return errno;
    if (way == "inflight") {
        const int err = park_in_flight(fd);
        fd = -1;
        return err;
    }
    return 0;
}

// Connections from 127.0.0.1:port, each to a loopback address of its own,
// closed first on that side so that it waits out its time there.  How many
// were made.
int leave_waiting(int port, int count) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    socklen_t len = sizeof to;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&to), len) != 0 || listen(server, 16) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr *>(&to), &len) != 0)
        return 0;
    int made = 0;
    for (int i = 0; i < count; ++i) {
        int fd = -1;
        if (take(port, "reuseaddr-loopback", false, fd) != 0) {
            close(fd);
            continue;
        }
        to.sin_addr.s_addr = htonl(0x7f000000u | static_cast<unsigned>(1 + i / 250) << 8 | (1 + i % 250));
        if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            close(fd);
            continue;
        }
        const int accepted = accept(server, nullptr, nullptr);
        close(fd);
        char byte;
        if (accepted >= 0 && read(accepted, &byte, 1) == 0) ++made;  // its end seen: it waits on this side
        if (accepted >= 0) close(accepted);
    }
    close(server);
    return made;
}

bool input_ended() {
    pollfd p{0, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "until-signal")) {
        std::fputs("usage: tuq_port_taker PORT WAY listen|bind|loop|renew [until-signal]\n"
                   "       tuq_port_taker PORT timewait COUNT\n",
                   stderr);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string way = argv[2], mode = argv[3];
    int fd = -1;
    if (mode == "renew") {
        const int err = take(port, way, true, fd);
        std::printf("%d\n", err);
        std::fflush(stdout);
        for (unsigned long n = 0; err == 0; ++n) {
            if (argc != 5 && n % 64 == 0 && input_ended()) return 0;
            int next = -1;
            if (take(port, way, true, next) == 0) std::swap(fd, next);
            if (next >= 0) close(next);
            poll(nullptr, 0, 1);
        }
        return 0;
    }
    if (mode != "loop") {
        std::printf("%d\n", way == "timewait" ? leave_waiting(port, std::atoi(mode.c_str()))
                                              : take(port, way, mode == "listen", fd));
        std::fflush(stdout);
        if (argc == 5)
            for (;;) pause();
        char c;
        while (read(0, &c, 1) > 0) {
        }
        return 0;
    }
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    for (unsigned long tries = 0;; ++tries) {
        if (tries % 64 == 0 && input_ended()) return 0;
        const char got = take(port, way, true, fd) == 0 ? 'L' : '.';
        if (fd >= 0) close(fd);
        ssize_t ignored = write(1, &got, 1);
        (void)ignored;
    }
}
