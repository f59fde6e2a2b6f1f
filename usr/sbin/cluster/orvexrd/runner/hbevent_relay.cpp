// hbevent_relay: passes one adapter event of the heartbeat layer to the
// cluster manager and waits for its answer.
//
//   hbevent_relay -x                       only the kind letter
//   hbevent_relay iface -x addr1 addr2 [grace [ack]]
//
// The event goes from "cm_to_wulk" to "wulk_to_cm" (".N" added for the
// simulated node N in SIMULATENODE); exit 0 once answered, 255 on failure.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl_comm.h"
#include "cluster_paths.h"
#include "orvexrd_msgs.h"

namespace {

const char *prog = "hbevent_relay";

[[noreturn]] void fail(const char *text, bool remove_own) {
    if (remove_own) unlink(CL_CM_TO_WULK_SOCKET);
    std::fprintf(stderr, "%s%s\n", prog, text);
    std::exit(255);
}

void put(char *dst, const char *src) { std::snprintf(dst, WULK_TEXT_MAX + 1, "%s", src); }

}  // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (s < 0) fail(": socket() error", false);

    struct sockaddr_un dest;
    std::memset(&dest, 0, sizeof dest);
    dest.sun_family = AF_UNIX;
    const char *sim = std::getenv(CL_ENV_SIMULATENODE);
    if (sim)
        std::snprintf(dest.sun_path, sizeof dest.sun_path, CL_SIMULATED_SOCKET_FMT, CL_WULK_TO_CM_SOCKET,
                      std::atoi(sim));
    else
        std::snprintf(dest.sun_path, sizeof dest.sun_path, "%s", CL_WULK_TO_CM_SOCKET);

    struct sockaddr_un own;
    std::memset(&own, 0, sizeof own);
    own.sun_family = AF_UNIX;
    std::snprintf(own.sun_path, sizeof own.sun_path, "%s", CL_CM_TO_WULK_SOCKET);
    unlink(CL_CM_TO_WULK_SOCKET);
    if (bind(s, reinterpret_cast<sockaddr *>(&own), static_cast<socklen_t>(std::strlen(own.sun_path) + 2)) != 0)
        fail(": bind() error", false);

    wulkNotifyMsg msg;
    std::memset(&msg, 0, sizeof msg);
    int words = argc - 1;
    if (words == 1) {
        msg.flag = argv[1][0] ? argv[1][1] : '\0';
    } else if (words > 1) {
        put(msg.interface, argv[1]);
        msg.flag = argv[2][0] ? argv[2][1] : '\0';
        if (words >= 3) put(msg.addr1, argv[3]);
        if (words >= 4) put(msg.addr2, argv[4]);
        if (words >= 5) msg.grace_period = std::atoi(argv[5]);
        if (words >= 6) msg.ack = argv[6][0];
    }
    msg.IFSptr = 0;

    sigset_t hup, old;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, &old);
    if (SendCommpath(s, &msg, sizeof msg, &dest) != 0) fail(": SendCompath() error", true);
    // No time limit: the manager answers every event it takes.
    ssize_t r;
    do {
        r = recvfrom(s, &msg, sizeof msg, 0, nullptr, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) fail(": ReceiveCompath() error", true);
    // A hangup that came while waiting is dropped, not delivered now.
    struct timespec none = {0, 0};
    while (sigtimedwait(&hup, nullptr, &none) == SIGHUP) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (close(s) != 0) fail(": close() error", false);
    unlink(CL_CM_TO_WULK_SOCKET);
    return 0;
}
