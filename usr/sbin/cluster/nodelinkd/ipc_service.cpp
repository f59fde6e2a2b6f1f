// The cluster-manager relay (IPC_NODELINKD): a request from a peer handed
// to the local cluster manager and its answer back.
#include "nodelinkd_services.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "logging.h"
#include "nlk_plain_line.h"
#include "nlk_safefile.h"
#include "nodelinkd.h"
#include "nodelinkd_util.h"
#include "nodelinkd_common.h"
#include "nodelinkd_sec.h"
#include "zq_sec.h"
#include "services_internal.h"

using namespace nlksvc;

namespace {

// Runs one request and answer over descriptors 0 and 1. A fixed header and then as many bytes as
// it announces come in on 0, cl_ipc_exec gets the request if its type may be relayed, and a header
// with any answer data goes out on 1. A refused or failed call is still answered, with its code in
// the header's result, while a failed read or write or an oversized length ends the exchange with
// -1.
constexpr int kIpcTimeout = 120;

}  // namespace

int ipcremote_func(int) {
    cl_ipc_header hdr{};
    if (cl_sock_read(0, &hdr, sizeof hdr, kIpcTimeout) != 1) {
        log_printf(kMain, "%s: failed to read IPC header\n", "ipcremote_func");
        return -1;
    }
    log_printf(kMain, "%s: received IPC request version (%d) from node (%d) for IPC type (%d)\n",
               "ipcremote_func", static_cast<int>(hdr.version), static_cast<int>(hdr.req_node),
               static_cast<int>(hdr.type));
    // Checked before the vector is sized, since the length comes from the peer and would otherwise
    // decide how much is allocated here. A length equal to the limit still passes.
    if (hdr.data_size > CL_IPC_MAX_REPLY) {
        log_printf(kMain, "%s: failed to read IPC parameter data\n", "ipcremote_func");
        return -1;
    }
    std::vector<char> body(hdr.data_size);
    if (hdr.data_size != 0 &&
        cl_sock_read(0, body.data(), static_cast<int>(hdr.data_size), kIpcTimeout) != 1) {
        log_printf(kMain, "%s: failed to read IPC parameter data\n", "ipcremote_func");
        return -1;
    }
    void *out = nullptr;
    int outsize = 0;
    int result;
    // The requesting side filters too, but only this side can be trusted:
    // a type meant for local callers is refused whatever the peer runs.
    if (cl_ipc_remote_ok(static_cast<int>(hdr.type)) == 0) {
        log_printf(kMain, "%s: IPC type (%d) may not be relayed\n", "ipcremote_func",
                   static_cast<int>(hdr.type));
        // cl_ipc_exec is not called on this path, so out stays null and the reply is a header
        // alone.
        result = CLIPC_ERR_LOCAL_ONLY;
    } else {
        result = cl_ipc_exec(hdr.req_node, nullptr, static_cast<int>(hdr.type),
                             body.empty() ? nullptr : body.data(), static_cast<int>(body.size()),
                             &out, &outsize);
    }
    if (result != 0)
        log_printf(kMain, "%s: cl_ipc_exec returned error code %d\n", "ipcremote_func", result);
    else
        log_printf(kMain, "%s: cl_ipc_exec returned success\n", "ipcremote_func");
    // Owns the answer buffer from here on, so the early returns below free it too; it must outlive
    // the second write, which sends from out.
    std::unique_ptr<void, void (*)(void *)> hold(out, std::free);
    cl_ipc_header rep{};
    rep.version = CL_IPC_VERSION;
    rep.type = hdr.type;
    rep.req_node = hdr.req_node;
    rep.result = result;
    // Data is announced only when the call succeeded and gave a buffer: result 0 with outsize 40
    // announces 40 and 40 bytes follow, any other result announces 0 and nothing follows.
    rep.data_size = result == 0 && out != nullptr ? static_cast<uint32_t>(outsize) : 0;
    if (cl_sock_write(1, &rep, sizeof rep, kIpcTimeout) != 1) {
        log_printf(kMain, "%s: failed to send IPC header to node (%d)\n", "ipcremote_func",
                   static_cast<int>(hdr.req_node));
        return -1;
    }
    if (rep.data_size != 0 && cl_sock_write(1, out, static_cast<int>(rep.data_size), kIpcTimeout) != 1) {
        log_printf(kMain, "%s: failed to send IPC data to node (%d)\n", "ipcremote_func",
                   static_cast<int>(hdr.req_node));
        return -1;
    }
    ::close(0);
    ::close(1);
    return 0;
}
