// prefix_calc IPaddr Netmask: prints the network address of an IPv4 address
// and a netmask.  Statuses: 0; 1 a command name longer than 15 characters;
// 2 a wrong number of arguments or one that is no address.
//
// Both arguments are read with inet_pton, so that the all-ones mask
// 255.255.255.255 is a mask like any other.
#include <arpa/inet.h>

#include <cstring>

#include "clcmd.h"

namespace {

constexpr size_t kMaxNameLength = 15;

// The checks that come before the arguments are looked at.
int early(clcmd::Command &cmd) {
    if (std::strlen(cmd.progname()) > kMaxNameLength) {
        clcmd::fprintf_shown(stderr, "Command name %s ends in a file name that is more than %i chars long!\n",
                     cmd.invoked(), static_cast<int>(kMaxNameLength));
        return clcmd::kInvalid;
    }
    return -1;
}

int run(clcmd::Command &cmd) {
    const char *name = cmd.progname();
    const std::vector<std::string> &args = cmd.operands();
    bool ok = cmd.options().empty();
    in_addr address{}, mask{};
    if (args.size() < 2) {
        clcmd::fprintf_shown(stderr, "%s: Too few parameters!\n", name);
        ok = false;
    } else if (args.size() > 2) {
        clcmd::fprintf_shown(stderr, "%s: Too many parameters!\n", name);
        ok = false;
    } else {
        if (inet_pton(AF_INET, args[0].c_str(), &address) != 1) {
            clcmd::fprintf_shown(stderr, "%s: First parameter ('%s') is not a valid IP address!\n", name, args[0].c_str());
            ok = false;
        }
        if (inet_pton(AF_INET, args[1].c_str(), &mask) != 1) {
            clcmd::fprintf_shown(stderr, "%s: Second parameter ('%s') is not a valid subnet mask!\n", name, args[1].c_str());
            ok = false;
        }
    }
    if (!ok) return cmd.usage();
    in_addr network{};
    network.s_addr = address.s_addr & mask.s_addr;
    char dotted[INET_ADDRSTRLEN];
    std::printf("%s\n", inet_ntop(AF_INET, &network, dotted, sizeof dotted));
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"prefix_calc", run}},
    .purpose = "Prints the network address of an IPv4 address and netmask.",
    .options = "",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 1, 0, "Usage: %s IPaddr Netmask\n"},
    .usage_status = 2,
    .early = early,
})
