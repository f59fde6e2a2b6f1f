// hostip_lookup [-o vyrdir] [-n] nodename: asks the local node
// communication daemon whether it reaches the node.  Prints the node name
// (a connection made), or with -n the node's address as one unsigned
// decimal number, first octet most significant.
//
// Statuses: 0 printed; 1 no answer, an invalid node name, a directory that
// cannot be selected; 2 usage.
#include <arpa/inet.h>

#include <cstdlib>

#include "clcmd.h"
#include "cl_objects.h"
#include "nodelinkd_common.h"

namespace {

// Connection modes of cl_get_addr.
constexpr int kGetPing = 0;
constexpr int kConnection = 1;

const char *g_invoked = "hostip_lookup";

void print_usage(const char *) {
    // The program name as it was started, not cut to its base name.
    clcmd::usay(stderr, 1, 0, "Usage: %s [-o vyrdir] [-n] nodename\n", g_invoked);
}

int run(clcmd::Command &cmd) {
    bool numeric = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 'n') return cmd.usage();  // -h and any unknown letter
        numeric = true;
    }
    if (cmd.operands().empty()) return cmd.usage();
    std::string node = cmd.operands().back();
    if (cl_name_invalid(node.c_str()) != 0) {
        clcmd::fprintf_shown(stderr, "ERROR: Invalid node name %s.\n", node.c_str());
        return clcmd::kInvalid;
    }
    int count = 0;
    unsigned long *addresses = cl_get_addr(node.data(), &count, numeric ? kGetPing : kConnection);
    if (count == 0 || addresses == nullptr) {
        std::free(addresses);
        return clcmd::kInvalid;
    }
    if (count == 1 && !numeric) {
        clcmd::printf_shown("%s\n", node.c_str());
    } else {
        // Each entry holds an IPv4 address in network byte order.
        std::printf("%u\n", ntohl(static_cast<uint32_t>(addresses[0])));
    }
    std::free(addresses);
    return clcmd::kOk;
}

// The usage names the program as it was started: keep it before the
// skeleton parses anything.
int early(clcmd::Command &cmd) {
    g_invoked = cmd.invoked();
    if (cmd.arg_count() < 2) return cmd.usage();
    return -1;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostip_lookup", run}},
    .purpose = "Tells whether the local daemon reaches a node.",
    .options = "o:hn",
    .repository = clcmd::kRepoOptOSelected,
    .usage_status = 2,
    .print_usage = print_usage,
    .path_error = {CL_UTILITIES_CAT, 1, 0, "%s: Cannot set VYRPATH to %s\n"},
    .path_status = clcmd::kInvalid,
    .init_error = {CL_UTILITIES_CAT, 1, 0, "hostip_lookup: vyr_initialize() failed\n"},
    .init_status = clcmd::kInvalid,
    .setup_errors_on_stdout = true,
    .early = early,
})
