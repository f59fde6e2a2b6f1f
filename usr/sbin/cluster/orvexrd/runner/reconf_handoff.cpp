// reconf_handoff: passes the swap request that ends a dynamic
// reconfiguration to the cluster manager and waits for its answer.
// Exit 0 once answered, 255 on failure.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl_comm.h"
#include "cluster_paths.h"
#include "orvexrd_msgs.h"

namespace {

const char *prog = "reconf_handoff";

[[noreturn]] void fail(const char *text, bool remove_own) {
    if (remove_own) unlink(CL_ORVEXRD_DSWAP_SOCKET);
    std::fprintf(stderr, "%s%s\n", prog, text);
    std::exit(255);
}

}  // namespace

int main(int, char **argv) {
    prog = argv[0];
    unlink(CL_ORVEXRD_DSWAP_SOCKET);
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (s < 0) fail(": socket() error", false);
    struct sockaddr_un own;
    std::memset(&own, 0, sizeof own);
    own.sun_family = AF_UNIX;
    std::snprintf(own.sun_path, sizeof own.sun_path, "%s", CL_ORVEXRD_DSWAP_SOCKET);
    if (bind(s, reinterpret_cast<sockaddr *>(&own), static_cast<socklen_t>(std::strlen(own.sun_path) + 2)) != 0)
        fail(": bind() error", false);

    struct sockaddr_un dest;
    std::memset(&dest, 0, sizeof dest);
    dest.sun_family = AF_UNIX;
    std::snprintf(dest.sun_path, sizeof dest.sun_path, "%s", CL_RD_DSWAP_FD_SOCKET);

    orvexrdCtrlMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Id = RP_DrcSwap;
    if (SendCommpath(s, &msg, sizeof msg, &dest) != 0) fail(": SendCompath() error", true);
    // No time limit: whatever the manager answers ends the wait.
    if (ReceiveCommpath(s, &msg, sizeof msg) < 0) fail(": ReceiveCompath() error", true);
    if (close(s) != 0) fail(": close() error", true);
    unlink(CL_ORVEXRD_DSWAP_SOCKET);
    return 0;
}
