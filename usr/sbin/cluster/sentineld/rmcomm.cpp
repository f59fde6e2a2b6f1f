/*
 * Wraps the general datagram path calls with the resource manager's addresses, a bounded retry
 * when buffers run out, and results reduced to 0 or -1.
 */
#include "rmcomm.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "cl_comm.h"
#include "cluster_paths.h"

namespace {
constexpr int kEnobufsRetries = 3;
}

int CreateRMCommpath(sockaddr_un **server, sockaddr_un **client) {
    int attempts = 0;
    for (;;) {
        int fd = CreateCommpath(server, client, CL_CONDUCTORD_STAT_SOCKET, CL_ORVEXRD_CLIENT_TEMPLATE);
        // Standard input may be closed: descriptor 0 is a socket like any other.
        if (fd >= 0) return fd;
        // Saved at once, because later calls may change errno.
        int err = errno;
        // Three pauses allow four tries in all; any other error ends the loop at once.
        if (err == ENOBUFS && attempts < kEnobufsRetries) {
            ++attempts;
            sleep(1);
            continue;
        }
        std::fprintf(stderr, "CreateRMCommpath: socket() returned %d, errno=%d, ENOBUFS retries=%d\n", fd, err,
                     attempts);
        return -1;
    }
}

int SendRMCommpath(int fd, char *buf, int len, sockaddr_un *server) {
    return SendCommpath(fd, buf, len, server) == 0 ? 0 : -1;
}

int DestroyRMCommpath(int fd, sockaddr_un *server, sockaddr_un *client) {
    // A failed close returns without the pause.
    if (DestroyCommpath(fd, server, client) != 0) return -1;
    sleep(1);
    return 0;
}
