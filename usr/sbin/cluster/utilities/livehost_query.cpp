// livehost_query -n node [-o vyrdir] [-t sec] [-v]: the nodes on which
// cluster services are active, as the cluster manager of `node` knows them,
// one name a line; the exit status is their number (at most 8 in a
// cluster).  During a version migration, when the manager cannot be asked,
// the resource-group information service of the node is asked over RPC.
//
// Control characters in the names received are printed as escapes ("\r",
// "\x1b" ...), so that a name stays on its line.
//
// Statuses: the number of active nodes; 1 an invalid node name; 255 usage,
// the directory, or the manager and the RPC service both failing.
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cl_ipc.h"
#include "clcmd.h"
#include "cl_objects.h"
#include "clrm_rpc.h"
#include "log_text.h"
#include "migcheck.h"
#include "nodelinkd_common.h"

namespace {

constexpr int kDefaultAlarm = 10;   // seconds the RPC fallback may take
constexpr int kRpcTimeout = 60;     // seconds: retry interval and total of the call
constexpr int kGetPing = 0;         // cl_get_addr's ping mode

const char *g_progname = "livehost_query";
const char *g_node = "";
bool g_verbose = false;

void timed_out(int) {
    if (g_verbose) clcmd::usay(stderr, 1, 62, "%s: Ping request to %s timed out\n", g_progname, g_node);
    _exit(clcmd::kFailed);
}

// One name of a peer's reply on its line: control characters (a line end
// that would add a name, terminal controls) are written as escapes.
void print_name(const char *name, size_t length, bool line_end) {
    std::string out;
    logtext::append_escaped(out, name, length);
    if (line_end) out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// The manager's answer to request 1: the names as sent, counted by their
// line ends up to the reply's size or its first NUL; -1 on failure.
int ask_manager(std::string &node) {
    void *reply = nullptr;
    int size = 0;
    if (cl_ipc(node.data(), CLIPC_GETACTIVENODES, nullptr, 0, &reply, &size) != 0) {
        std::free(reply);
        return -1;
    }
    const char *text = static_cast<const char *>(reply);
    const size_t length = text != nullptr && size > 0 ? strnlen(text, static_cast<size_t>(size)) : 0;
    int count = 0;
    for (size_t at = 0; at < length;) {
        const char *end = static_cast<const char *>(std::memchr(text + at, '\n', length - at));
        const size_t stop = end != nullptr ? static_cast<size_t>(end - text) : length;
        print_name(text + at, stop - at, end != nullptr);
        count += end != nullptr;
        at = stop + 1;
    }
    std::free(reply);
    return count;
}

// The resource-group information service of the node (program 200012,
// version 2): the non-empty names, counted.  Ends the command on failures
// before the call.
int ask_rpc(std::string &node, int seconds) {
    int count = 0;
    unsigned long *addresses = cl_get_addr(node.data(), &count, kGetPing);
    if (addresses == nullptr || count == 0) {
        std::free(addresses);
        clcmd::usay(stderr, 1, 139, "%s: Unable to obtain pingable address for %s.\n", g_progname,
                     node.c_str());
        std::exit(clcmd::kFailed);
    }
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(addresses[0]);
    std::free(addresses);
    struct hostent *host = gethostbyaddr(&address, sizeof address, AF_INET);
    if (host == nullptr) {
        clcmd::usay(stderr, 1, 140, "%s: Unknown host %s\n", g_progname, node.c_str());
        std::exit(clcmd::kFailed);
    }
    signal(SIGALRM, timed_out);
    alarm(static_cast<unsigned>(seconds));
    in_addr target{};
    std::memcpy(&target, host->h_addr_list[0], sizeof target);
    timeval wait = {kRpcTimeout, 0};
    // Only the superuser's registration of the program is the manager: what
    // a local user registered there is never called.
    CLIENT *client = clrm_root_client(target, CLRM_NODES_VERS, wait);
    if (client == nullptr) {
        if (g_verbose)
            clcmd::usay(stderr, 1, 60, "%s: clntudp_create: %s\n", g_progname, node.c_str());
        std::exit(clcmd::kFailed);
    }
    auto nodes = std::make_unique<ACTVnodes>();
    std::memset(nodes.get(), 0, sizeof *nodes);
    enum clnt_stat st = clnt_call(client, CLRM_GET_ACTIVE_NODES,
                                  reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr,
                                  reinterpret_cast<xdrproc_t>(xdr_ACTVnodes), reinterpret_cast<caddr_t>(nodes.get()),
                                  wait);
    if (st != RPC_SUCCESS && g_verbose) {
        clcmd::usay(stderr, 1, 61, "%s: clnt_call: %s:", g_progname, node.c_str());
        std::fprintf(stderr, "%s\n", clnt_sperrno(st));
    }
    clnt_destroy(client);
    alarm(0);
    int active = 0;
    if (st == RPC_SUCCESS)
        for (char *name : nodes->actv_nodes)
            if (name != nullptr && *name != '\0') {
                print_name(name, std::strlen(name), true);
                ++active;
            }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ACTVnodes), reinterpret_cast<char *>(nodes.get()));
    return active;
}

int run(clcmd::Command &cmd) {
    g_progname = cmd.progname();
    std::string node;
    int seconds = kDefaultAlarm;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': node = o.arg; break;
            case 't': seconds = std::atoi(o.arg); break;
            case 'v': g_verbose = true; break;
            default: return cmd.usage();
        }
    }
    if (node.empty()) return cmd.usage();
    if (cl_name_invalid(node.c_str()) != 0) return clcmd::kInvalid;
    g_node = node.c_str();
    int active = ask_manager(node);
    if (active < 0 && migration_check(const_cast<char *>("ANY")) != 0) active = ask_rpc(node, seconds);
    std::fflush(stdout);
    return active < 0 ? clcmd::kFailed : active;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"livehost_query", run}},
    .purpose = "Lists the nodes on which cluster services are active.",
    .options = "n:o:t:v",
    .repository = clcmd::kRepoOptOActive,
    .usage = {CL_UTILITIES_CAT, 1, 142, "Usage: %s <-n nodename> [-o vyrdir] [-v] [-t sec]\n"},
    .usage_status = clcmd::kFailed,
    .path_status = clcmd::kFailed,
})
