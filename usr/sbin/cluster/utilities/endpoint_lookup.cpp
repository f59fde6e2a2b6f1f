// endpoint_lookup [-a] [-n] [-d] label-or-address ...: for each IP label or
// address, the local interface that carries it (-a), its netmask (-n) and
// the adapter device behind it (-d), in that order on one line.
//
// Statuses: 0 every argument found; that of the last argument that failed:
// 1 it does not resolve (or memory or the netmask query failed), 3 it is
// on no local interface; 2 usage.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cl_procutil.h"
#include "clcmd.h"
#include "cl_objects.h"

namespace {

constexpr int kNotFound = 1;
constexpr int kNotLocal = 3;

// Interface-name prefixes and the adapter devices behind them.
struct DeviceRow {
    const char *prefix;
    const char *device;
};
constexpr DeviceRow kDevices[] = {{"en", "ent"}, {"et", "ent"}, {"tr", "tok"}, {"fi", "fddi"}, {"so", "op"}};

// getdevname: the adapter device of an interface name (en0 -> ent0), or
// "none".  The name's leading part is matched against the prefixes; its
// trailing digits give the device's number (0 without digits).
std::string getdevname(const std::string &ifname) {
    size_t digits = ifname.find_last_not_of("0123456789");
    if (ifname.empty() || digits == std::string::npos) return "none";
    const std::string lead = ifname.substr(0, digits + 1);
    const long number = digits + 1 < ifname.size() ? std::strtol(ifname.c_str() + digits + 1, nullptr, 10) : 0;
    for (const DeviceRow &row : kDevices)
        if (std::strncmp(row.prefix, ifname.c_str(), lead.size()) == 0)
            return row.device + std::to_string(number);
    return "none";
}

int run(clcmd::Command &cmd) {
    bool name = false, mask = false, device = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'a': name = true; break;
            case 'n': mask = true; break;
            case 'd': device = true; break;
            default: return cmd.usage();
        }
    }
    if (cmd.operands().empty()) return cmd.usage();
    int status = clcmd::kOk;
    for (const std::string &arg : cmd.operands()) {
        struct hostent *h = cl_gethostbyname(arg.c_str());
        if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr) {
            clcmd::usay(stderr, 1, 73, "%s: hostname not found.\n", arg.c_str());
            status = kNotFound;
            continue;
        }
        uint32_t address = 0;
        std::memcpy(&address, h->h_addr_list[0], sizeof address);
        struct ifreq request {};
        if (get_local_interface(address, &request) != 1) {
            clcmd::usay(stderr, 1, 74, "%s: Interface not found.\n", arg.c_str());
            status = kNotLocal;
            continue;
        }
        const std::string ifname(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
        std::string line;
        if (name) line += ifname + " ";
        if (mask) {
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (s < 0) return kNotFound;
            if (ioctl(s, SIOCGIFNETMASK, &request) != 0) {
                if (errno != EADDRNOTAVAIL) std::perror("ioctl (SIOCGIFNETMASK)");
                close(s);
                return kNotFound;
            }
            close(s);
            struct sockaddr_in sin;
            std::memcpy(&sin, &request.ifr_netmask, sizeof sin);
            char dotted[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &sin.sin_addr, dotted, sizeof dotted);
            line += std::string(dotted) + " ";
        }
        // The device from the interface's own name (an alias label
        // "eth0:1" included as the system names it).
        if (device) line += getdevname(ifname) + " ";
        std::printf("%s\n", clcmd::shown(line).c_str());
    }
    return status;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"endpoint_lookup", run}},
    .purpose = "Prints the local interface, netmask and device behind an IP label or address.",
    .options = "dna",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 1, 72, "Usage: %s [-a] [-n] [-d] [IPlabel | IPaddress]\n"},
    .usage_status = 2,
})
