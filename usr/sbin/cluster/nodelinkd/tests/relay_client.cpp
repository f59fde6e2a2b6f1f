// Test client run on a simulated node: opens a conversation with the echo
// service child on another node through the local daemon, sends N
// position-dependent bytes and checks that exactly those come back.
// Usage: nlk_relay_client <node> <bytes>.  Exit 0 on success.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nodelinkd_common.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    signal(SIGPIPE, SIG_IGN);
    const std::size_t total = std::strtoul(argv[2], nullptr, 10);
    int s = cl_socket(MONDRA_NODELINKD);
    if (s < 0) return 10;
    char node[CL_NODENAME_SIZE];
    std::snprintf(node, sizeof node, "%s", argv[1]);
    if (cl_connect(s, node) != 0 || write(s, "echo\n", 5) != 5) return 11;
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    auto byte_at = [](std::size_t i) { return static_cast<char>((i * 7 + i / 8191) & 0xff); };
    std::vector<char> buf(65536);
    std::size_t sent = 0, got = 0;
    for (int idle = 0; got < total;) {
        pollfd p{s, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        int n = poll(&p, 1, 1000);
        if (n == 0 && ++idle > 30) return 12;
        if (n <= 0) continue;
        idle = 0;
        if ((p.revents & POLLOUT) && sent < total) {
            std::size_t len = std::min(buf.size(), total - sent);
            for (std::size_t k = 0; k < len; ++k) buf[k] = byte_at(sent + k);
            ssize_t w = write(s, buf.data(), len);
            if (w < 0 && errno != EAGAIN) return 16;
            if (w > 0) sent += static_cast<std::size_t>(w);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = read(s, buf.data(), buf.size());
            if (r == 0) return 13;
            for (ssize_t k = 0; k < r; ++k)
                if (buf[static_cast<std::size_t>(k)] != byte_at(got + static_cast<std::size_t>(k))) return 14;
            if (r > 0) got += static_cast<std::size_t>(r);
        }
    }
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 300) == 1 && read(s, buf.data(), 1) > 0) return 15;
    close(s);
    std::printf("%zu bytes relayed\n", got);
    return 0;
}
