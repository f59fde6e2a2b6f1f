// Interface import: the harvest-file reader, the network of a harvested
// interface, the colon interface record; the serial-network and daemon
// subsystem checks; policy texts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cl_msgcat.h"
#include "cl_run.h"
#include "cl_objects.h"
#include "cl_edit.h"
#include "cl_field.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "clnodecfg_internal.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"

using clnodecfg::Read;
using clnodecfg::read_objects;

namespace {

using clfield::text;

std::string dotted(uint32_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (number >> 24) & 255u, (number >> 16) & 255u, (number >> 8) & 255u,
                  number & 255u);
    return buf;
}

// A dotted netmask as a number (first octet most significant); false when
// the text is no address.
bool parse_mask(const char *mask, uint32_t &out) {
    in_addr a{};
    if (mask == nullptr || inet_pton(AF_INET, mask, &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

// The field is a slice of the line with no terminator of its own, hence the copy before strtoul.
// An empty field reads as 0.
uint32_t number_of(std::string_view field) {
    return static_cast<uint32_t>(std::strtoul(std::string(field).c_str(), nullptr, 10));
}

// The number after a generated name's module (atoi's reading), kept below
// kMaxNetNumber so that one more never overflows; the '0's appended to
// taken names make numbers of any length.
constexpr int kMaxNetNumber = 1000000;
// "01" gives 1 and "0300" gives 300. Digits too long for the type make strtoll saturate, which the
// cap turns into 999999, and a negative number counts as 0.
int number_in(const char *digits) {
    long long n = std::strtoll(digits, nullptr, 10);
    return n < 0 ? 0 : n >= kMaxNetNumber ? kMaxNetNumber - 1 : static_cast<int>(n);
}

// The reading position shared by successive calls of cl_get_interface_info. There is one per
// process, so two passes over the harvest file cannot be interleaved.
FILE *g_harvest = nullptr;

// Fields of an interface record after the node name.
constexpr size_t kHarvestFields = 17;

// The time the controller's listing command may take.
constexpr int kListingTimeoutMs = 30000;
constexpr size_t kListingMaxBytes = 65536;

// Standard output of the controller's listing for the daemon's subsystem,
// run from an argument vector (no shell); empty when it cannot run or runs
// past its time.
std::string run_listing() {
    // Output is kept also when the command ended by a signal, so the caller may see a partial
    // listing. The language is set in the environment because check_nodelinkdKW_subsystem compares
    // the status with a fixed word.
    clrun::Options o;
    o.timeout_ms = kListingTimeoutMs;
    o.capture = true;
    o.max_bytes = kListingMaxBytes;
    o.env = {std::string(CL_ENV_LANG) + "=" + CL_LISTING_LOCALE};
    clrun::Result r = clrun::run({CL_LSTUQ_CMD, "-s", NLK_SUBSYSTEM}, o);
    return r.how == clrun::Result::exited || r.how == clrun::Result::signalled ? r.out : std::string();
}

// The null test comes first because a string_view must not be built from a null pointer.
bool same(const char *a, std::string_view b) { return a != nullptr && std::string_view(a) == b; }

HA_Network *network_named(CDnode *cd, std::string_view name) {
    for (HA_Network *n = cd != nullptr ? cd->list_of_networks : nullptr; n != nullptr; n = n->next)
        if (text(n->name) == name) return n;
    return nullptr;
}

// One policy code with its message number in set 1 of the resource catalogue and the text used
// when the catalogue cannot supply that message. Numbers must stay in step with the catalogue: a
// wrong one would show another message instead of falling back to the text.
struct PolicyText {
    const char *code;
    int number;
    const char *text;
};

constexpr PolicyText kPolicies[] = {
    {"OHN", 137, "Online On Home Node Only"},
    {"OFAN", 138, "Online On First Available Node"},
    {"OAAN", 139, "Online On All Available Nodes"},
    {"OUDP", 140, "Online Using Distribution Policy"},
    {"FNPN", 141, "Fallover To Next Priority Node In The List"},
    {"FUDNP", 142, "Fallover Using Dynamic Node Priority"},
    {"BO", 143, "Bring Offline (On Error Node Only)"},
    {"NFB", 144, "Never Fallback"},
    {"FBHPN", 145, "Fallback To Higher Priority Node In The List"},
    {"PPS", 146, "Prefer Primary Site"},
    {"OES", 147, "Online On Either Site"},
    {"OBS", 148, "Online On Both Sites"},
    {"ignore", 149, "ignore"},
};

}  // namespace

extern "C" {

// Splits "node:f0#f1#...#f16" into `info` and returns 0, or -1 for anything else. The record is
// zeroed first and again on a wrong field count, so a failed parse leaves no half-filled record
// behind, not even the node name.
int cl_parse_harvest_line(const char *line, InterfaceInfo *info) {
    if (info == nullptr) return -1;
    std::memset(info, 0, sizeof *info);
    if (line == nullptr) return -1;
    std::string_view s(line);
    s = s.substr(0, s.find('\n'));
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return -1;
    clfield::put(info->nodeName, s.substr(0, colon));

    // Each field stands on its own: an empty field (no hardware address,
    // say) leaves only that field empty.  Only a line of exactly 17 fields
    // is an interface record: the file also holds the disk-heartbeat lines
    // "node:device", which no reader may take for an interface.
    std::vector<std::string_view> f;
    // Empty fields are kept, so "a##b" gives three fields and a trailing '#' adds an empty last
    // one. A tokenizer that merges separators would shift the later fields. A "node:device" line
    // gives a single field and is refused by the count below.
    for (std::string_view rest = s.substr(colon + 1);;) {
        size_t hash = rest.find('#');
        f.push_back(rest.substr(0, hash));
        if (hash == std::string_view::npos) break;
        rest.remove_prefix(hash + 1);
    }
    if (f.size() != kHarvestFields) {
        std::memset(info, 0, sizeof *info);
        return -1;
    }
    info->type = static_cast<int>(std::strtol(std::string(f[0]).c_str(), nullptr, 10));
    clfield::put(info->interface_description, f[1]);
    clfield::put(info->hostname, f[2]);
    // The address, netmask and subnet are decimal numbers in host order. Fields 4, 6 and 8 are
    // counted but not stored.
    info->IPnumber = number_of(f[3]);
    info->netmask = number_of(f[5]);
    info->subnet = number_of(f[7]);
    clfield::put(info->logical_interface, f[9]);
    clfield::put(info->logical_adapter, f[10]);
    clfield::put(info->hardware_address, f[11]);
    clfield::put(info->atm_server_address, f[12]);
    clfield::put(info->state, f[13]);
    clfield::put(info->nim_type, f[14]);
    clfield::put(info->attr_type, f[15]);
    clfield::put(info->discoveredNet, f[16]);
    return 0;
}

// Returns the next interface record, allocated for the caller to free, or null. Restart 1 opens
// the file afresh and any other value reads on, so a pass begins with 1. *status separates the
// null results: it is -1 when a configured network's netmask cannot be determined, and 0 at end of
// file or when the file cannot be opened.
InterfaceInfo *cl_get_interface_info(CDnode *cdlist, int Restart, int *status) {
    if (status != nullptr) *status = 0;
    if (Restart == 1) {
        if (g_harvest != nullptr) std::fclose(g_harvest);
        g_harvest = std::fopen(CL_CLIP_CONFIG_FILE, "re");
        if (g_harvest == nullptr) {
            std::fprintf(stderr, "Cannot open storage file %s\n", CL_CLIP_CONFIG_FILE);
            return nullptr;
        }
    }
    if (g_harvest == nullptr) return nullptr;
    char line[CL_HARVEST_LINE_MAX + 1];
    auto *rec = static_cast<InterfaceInfo *>(std::calloc(1, sizeof(InterfaceInfo)));
    if (rec == nullptr) return nullptr;
    // Lines that are no interface records (disk-heartbeat lines) are passed over.
    do {
        if (std::fgets(line, sizeof line, g_harvest) == nullptr) {
            std::free(rec);
            return nullptr;
        }
    } while (cl_parse_harvest_line(line, rec) != 0);
    clfield::put(rec->IPaddress, dotted(rec->IPnumber));
    // The record holds host order, while getSubnet is given network order. Its result is an
    // allocated string, copied and then freed; on null the subnet address stays empty.
    if (char *subnet = getSubnet(htonl(rec->subnet), htonl(rec->netmask))) {
        clfield::put(rec->subnetAddress, subnet);
        std::free(subnet);
    }
    if (rec->netmask != 0) clfield::put(rec->netMask, dotted(rec->netmask));
    rec->nodeBound = 0;

    // Besides reading, this updates the caller's list: if the harvested host name is a configured
    // label whose network has the same netmask, that network takes over the harvested network
    // number in discnet. cl_get_if_netname later matches on that number.
    if (cdlist != nullptr && rec->hostname[0] != '\0') {
        if (IFSnode *label = getifs_ignore_error(-1, rec->hostname, cdlist)) {
            if (HA_Network *net = network_named(cdlist, text(label->ifs_netname))) {
                uint32_t mask = 0;
                if (!parse_mask(getNetmaskFromCDnode(net->name, cdlist), mask)) {
                    std::fprintf(stderr, "Unable to determine netmask for new network %s.\n", net->name);
                    std::free(label);
                    std::free(rec);
                    if (status != nullptr) *status = -1;
                    return nullptr;
                }
                if (mask == rec->netmask) net->discnet = std::atoi(rec->discoveredNet);
            }
            std::free(label);
        }
    }
    return rec;
}

// Ends the process with 255 when the netmask lookup failed. A null result therefore means the end
// of the file, a file that could not be opened, or no memory.
InterfaceInfo *getInterfaceInfo(CDnode *cdlist, int Restart) {
    int status = 0;
    InterfaceInfo *rec = cl_get_interface_info(cdlist, Restart, &status);
    if (status != 0) std::exit(255);
    return rec;
}

// Returns a static buffer that the next call overwrites, so callers must copy what they keep and
// must not free it. Both structures arrive by value, and the change to logical_interface below
// does not reach the caller.
char *makeStanza(InterfaceInfo iface, NetworkInfo net) {
    static char record[CL_STANZA_MAX];
    if (text(net.netAttr) == "serial" && iface.logical_interface[0] == '\0') {
        // For a serial network the address field holds a device path, and its last component
        // serves as interface name: "/dev/tty1" gives "tty1". A path without a slash is used
        // whole.
        std::string_view path = text(iface.IPaddress);
        size_t slash = path.rfind('/');
        clfield::put(iface.logical_interface, slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    std::string_view function = text(iface.interfaceFunction);
    bool own = function == "boot" || function == "standby";
    std::string r;
    for (std::string_view f : {text(iface.hostname), text(net.linkType), text(net.netName), text(net.netAttr),
                               function, text(iface.IPaddress)}) {
        r += f;
        r += ':';
    }
    if (own) {
        r += ':';
        r += text(iface.netMask);
        r += ':';
        r += text(iface.logical_interface);
    } else {
        r += text(iface.hardware_address);
        r += ':';
        r += text(net.netMask);
        r += ':';
        r += text(iface.logical_interface);
        r += ':';
        r += text(iface.site_name);
    }
    clfield::put(record, r);
    return record;
}

// Returns an allocated name of the form net_<module>_<number> that the caller frees. A negative
// discnet asks for the next number of the module; otherwise discnet is the preferred number,
// altered only if that name is taken.
char *generateNetName(char *nimname, CDnode *cd_list, int discnet, char *LastWholeNetName, int MinimumValue) {
    std::string module = nimname != nullptr ? nimname : "";
    auto name_for = [&module](int number) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "net_%s_%.2d", module.c_str(), number);
        return std::string(buf);
    };
    auto taken = [cd_list](const std::string &name) { return network_named(cd_list, name) != nullptr; };
    auto next_free = [&]() {
        // One above every number in use for the module.
        int highest = 0;
        for (HA_Network *n = cd_list != nullptr ? cd_list->list_of_networks : nullptr; n != nullptr; n = n->next) {
            std::string_view name = text(n->name);
            // The module starts at offset 4, after "net_", and the number at 5 plus the module's
            // length. For module "ether" that is offset 10, so "net_ether_04" yields 4.
            if (name.size() > 4 && name.substr(4, module.size()) == module && name.size() > 5 + module.size())
                highest = std::max(highest, number_in(std::string(name.substr(5 + module.size())).c_str()));
        }
        // The last name handed out counts too, so a caller can draw several names in a row before
        // adding them to the list. Its module is not compared, so it must belong to the same one.
        if (LastWholeNetName != nullptr && std::strlen(LastWholeNetName) > 5 + module.size())
            highest = std::max(highest, number_in(LastWholeNetName + 5 + module.size()));
        // With numbers 1 and 4 in use the result ends in _05, as gaps are not filled. MinimumValue
        // can raise the number; -1 has no effect, since highest + 1 is at least 1.
        return name_for(std::max(highest + 1, MinimumValue));
    };
    std::string name;
    if (discnet < 0) {
        name = next_free();
    } else {
        // For discnet 3 and module "ether" the first try is net_ether_03; if that is taken,
        // net_ether_030 follows, then net_ether_0300.
        name = name_for(discnet);
        while (taken(name) && name.size() < CL_NETNAME_MAX) name += '0';
        // Appending stops at the longest name; a name still taken there
        // gives way to the next number above discnet that is free.
        for (int number = discnet; taken(name) && number < kMaxNetNumber;) name = name_for(++number);
    }
    return strdup(name.c_str());
}

// Finds the network an interface belongs to. With a network_name it merely tests that network;
// otherwise it tries the networks of harvested neighbours, then a configured network of the same
// module and netmask, then a generated name. Along the way it may number networks in `cdlist`.
// Returns -1 on null arguments or when a label's netmask cannot be determined.
int cl_get_if_netname(InterfaceInfo *iface, CDnode *cdlist, Ifaces *harvestedIfaces, NetworkInfo *networkInfo,
                      const char *network_name) {
    if (iface == nullptr || networkInfo == nullptr) return -1;
    networkInfo->netName[0] = '\0';
    const int discnet = std::atoi(iface->discoveredNet);
    std::string_view nim = text(iface->nim_type);

    if (network_name != nullptr) {
        for (HA_Network *n = cdlist != nullptr ? cdlist->list_of_networks : nullptr; n != nullptr; n = n->next) {
            // A network fits if it carries the harvested number or none yet (-1). The first such
            // network of that name decides. The result is 0 either way, so callers must look at
            // netName: it stays empty when module or netmask differ.
            if (!same(network_name, text(n->name)) || (n->discnet != discnet && n->discnet != -1)) continue;
            if (text(n->nimname) == nim && text(n->netmask) == text(iface->netMask)) {
                clfield::put(networkInfo->netName, network_name);
                clfield::put(networkInfo->linkType, nim);
            }
            break;
        }
        return 0;
    }

    clfield::put(networkInfo->linkType, nim);
    bool found = false;
    for (int i = 0; harvestedIfaces != nullptr && i < harvestedIfaces->rows && !found; ++i) {
        InterfaceInfo &h = harvestedIfaces->base[i];
        // A harvested interface on the same discovered network with the same netmask is a
        // neighbour. If its host name is already a configured label of the same type, and that
        // label's network has this netmask too, the new interface joins that network. The first
        // such row wins.
        if (text(h.discoveredNet) == text(iface->discoveredNet) && h.netmask == iface->netmask) {
            if (IFSnode *label = getifs_ignore_error(-1, h.hostname, cdlist)) {
                if (text(label->ifs_type) == nim) {
                    uint32_t mask = 0;
                    if (!parse_mask(getNetmaskFromCDnode(label->ifs_netname, cdlist), mask)) {
                        std::fprintf(stderr, "Unable to determine netmask for network %s.\n", label->ifs_netname);
                        std::free(label);
                        return -1;
                    }
                    if (mask == iface->netmask) {
                        clfield::put(networkInfo->netName, text(label->ifs_netname));
                        clfield::put(networkInfo->netType, nim);
                        clfield::put(networkInfo->linkType, nim);
                        clfield::put(networkInfo->netAttr, text(h.attr_type));
                        found = true;
                    }
                }
                std::free(label);
                if (found) break;
            }
        }
        // A harvested network number that no configured network carries yet
        // goes to the first unnumbered network of the same module.
        const int hnet = std::atoi(h.discoveredNet);
        // Runs for rows that did not settle the search, and changes the caller's list as it goes.
        // With unnumbered networks A and B of one module and rows numbered 2, 2 and 3, the first
        // row gives A number 2, the second finds it in use, and the third gives B number 3.
        bool numbered = false;
        for (HA_Network *n = cdlist != nullptr ? cdlist->list_of_networks : nullptr; n && !numbered; n = n->next)
            numbered = n->discnet == hnet;
        if (!numbered)
            for (HA_Network *n = cdlist != nullptr ? cdlist->list_of_networks : nullptr; n; n = n->next)
                if (text(n->nimname) == text(h.nim_type) && n->discnet == -1) {
                    n->discnet = hnet;
                    break;
                }
    }
    if (found) return 0;

    clfield::put(networkInfo->netType, nim);
    clfield::put(networkInfo->linkType, nim);
    for (HA_Network *n = cdlist != nullptr ? cdlist->list_of_networks : nullptr; n != nullptr; n = n->next) {
        uint32_t mask = 0;
        // A configured network whose netmask is no address is passed over here, whereas the same
        // problem with a neighbour's network above ends the call with -1.
        if (text(n->nimname) != nim || !parse_mask(n->netmask, mask) || mask != iface->netmask) continue;
        if (n->discnet != -1 && n->discnet != discnet) continue;
        // Claiming the number ties the network to this discovered net, so a later interface
        // carrying a different number will not be placed in it.
        if (n->discnet == -1) n->discnet = discnet;
        clfield::put(networkInfo->netName, text(n->name));
        clfield::put(networkInfo->netAttr, text(n->attr));
        return 0;
    }
    clfield::put(networkInfo->netAttr, "public");
    // No configured network fits, so a new name is built from the harvested number and the
    // attribute defaults to "public". The network is not added to `cdlist` here.
    char *generated = generateNetName(networkInfo->linkType, cdlist, discnet, nullptr, -1);
    if (generated != nullptr) clfield::put(networkInfo->netName, generated);
    std::free(generated);
    return 0;
}

void get_if_netname(InterfaceInfo *iface, int /*num_nims*/, ORVEXnim * /*nims*/, CDnode *cdlist,
                    Ifaces *harvestedIfaces, NetworkInfo *networkInfo, char *network_name) {
    // Ends the process with 255 if the lookup fails, but returns quietly for a null `iface` or
    // `networkInfo`.
    if (cl_get_if_netname(iface, cdlist, harvestedIfaces, networkInfo, network_name) != 0 && iface != nullptr &&
        networkInfo != nullptr)
        std::exit(255);
}

int check_nodelinkdKW_subsystem(void) {
    std::istringstream listing(run_listing());
    for (std::string line; std::getline(listing, line);) {
        // The first line that mentions the subsystem decides the result. An empty listing, as
        // run_listing returns on a timeout, has no such line and ends in CL_SUBSYS_NO_STATUS.
        if (line.find(NLK_SUBSYSTEM) == std::string::npos) continue;
        // Only the fourth column, the status, is relied on.
        std::istringstream columns(line);
        std::string column, status;
        for (int i = 0; i < 4 && columns >> column; ++i)
            if (i == 3) status = column;
        // Tests for "active" at the start of the column. A line with fewer than four columns
        // leaves `status` empty and so counts as inactive. The rhosts file is looked for only once
        // the daemon is known to be active.
        if (status.rfind("active", 0) != 0) return CL_SUBSYS_INACTIVE;
        if (access(NLK_RHOSTS_FILE, F_OK) != 0) {
            std::fputs("ERROR: File " NLK_RHOSTS_FILE " is not found\n", stderr);
            return CL_SUBSYS_NO_RHOSTS;
        }
        return CL_SUBSYS_OK;
    }
    return CL_SUBSYS_NO_STATUS;
}

void check_serial_device(void) {
    int count = 0;
    ORVEXnetwork *networks = getnetwork(nullptr, &count);
    for (int i = 0; networks != nullptr && i < count; ++i) {
        if (text(networks[i].attr) != "serial") continue;
        int devices = 0;
        // Just the count is needed, so the adapter array is freed at once; freeing a null result
        // does nothing.
        ORVEXadapter *adapters = getadapter(vyr::crit_equal("network", networks[i].name).c_str(), &devices);
        std::free(adapters);
        if (devices < 2)
            clmsg::print(stderr, CL_UTILITIES_CAT, 1, 43, "WARNING: Serial network [%s] has %d communication device(s) configured.\nTwo "
                                  "devices are required for a serial network.\n",
                         networks[i].name, devices);
    }
    std::free(networks);
}

// Codes are compared exactly, including case: "BO" looks up message 143, while "bo" or a null
// pointer gives "UNKNOWN". The result is a static buffer or catalogue text, so callers must
// neither free nor change it, although the type would allow it.
char *Policy2String(char *in) {
    static char unknown[] = "UNKNOWN";
    for (const PolicyText &p : kPolicies)
        if (same(in, p.code))
            return const_cast<char *>(catgets(get_catd(CL_CLRESOURCE_CAT), 1, p.number, p.text));
    return unknown;
}

}  // extern "C"
