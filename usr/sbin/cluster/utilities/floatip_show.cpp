// floatip_show [-p | -n node], spareip_show [netname [ip_address]],
// fixedip_show -n node: the service, standby or persistent IP labels that
// the cluster manager knows, one "label<TAB>network<TAB>address" line each.
//
// floatip_show asks for the service labels (of `node` with -n); -p adds
// this node's persistent labels on aliasing networks from the
// configuration.  spareip_show asks for the standby labels (of one network
// with netname), leaving out with ip_address those on the local interface
// that carries it.  fixedip_show asks `node` for its persistent labels.
//
// Statuses: 0; 1 the directory; 2 the cluster manager cannot be reached;
// 255 usage, no label, an unknown network, other failures.
#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "clcmd.h"
#include "clreadcf.h"
#include "orvex_classes.h"

namespace {

constexpr int32_t kServiceLabels = -999;
constexpr int32_t kStandbyLabels = -998;
constexpr int32_t kPersistentLabels = -997;

// One record of the reply to request 2: three fields of 33 bytes.
struct AdapterInfo {
    char ifs_name[33];
    char ifs_addr[33];
    char ifs_netname[33];
};
static_assert(sizeof(AdapterInfo) == 99, "AdapterInfo is three 33-byte fields");

// The local interface that carries the dotted IPv4 address, "" for none.
std::string interface_of(const std::string &address) {
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return "";
    struct ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return "";
    std::string found;
    for (struct ifaddrs *i = all; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in sin;
        std::memcpy(&sin, i->ifa_addr, sizeof sin);
        if (sin.sin_addr.s_addr == wanted.s_addr) found = i->ifa_name;
    }
    freeifaddrs(all);
    return found;
}

struct Query {
    int32_t selector = kServiceLabels;
    std::string node;       // -n: the node asked; empty for this node
    bool persistent = false;  // floatip_show -p
    std::string exclude;    // spareip_show's ip_address
};

// Asks the manager and prints the records; then the persistent labels.
int show(clcmd::Command &cmd, const Query &q) {
    const char *local = get_local_nodename();
    if (local == nullptr || *local == '\0') {
        clcmd::usay(stderr, 5, 3, "%s: Could not obtain hostname\n", cmd.progname());
        return clcmd::kFailed;
    }
    const std::string me = local;
    std::vector<ORVEXadapter> persistent;
    if (q.persistent) {
        std::string crit = vyr::crit_equal("nodename", me) + " and " + vyr::crit_equal("function", "persistent");
        if (clcmd::read_objects(&ORVEXadapter_CLASS, crit.c_str(), persistent) != 0) return cmd.db_failed();
    }
    int32_t selector = q.selector;
    void *reply = nullptr;
    int size = 0;
    std::string node = q.node;
    int rc = cl_ipc(node.empty() ? nullptr : node.data(), CLIPC_LSSVCS, &selector, sizeof selector, &reply, &size);
    if (rc != 0) {
        std::free(reply);
        cl_ipc_perror(rc, node.empty() ? nullptr : node.data());
        return rc == CLIPC_ERR_CM ? 2 : clcmd::kFailed;
    }
    // The records the reply holds: its count, bounded by its length.
    std::vector<AdapterInfo> records;
    if (reply != nullptr && size >= static_cast<int>(sizeof(int32_t))) {
        int32_t count = 0;
        std::memcpy(&count, reply, sizeof count);
        const size_t room = (static_cast<size_t>(size) - sizeof count) / sizeof(AdapterInfo);
        records.resize(count > 0 ? std::min(static_cast<size_t>(count), room) : 0);
        if (!records.empty())
            std::memcpy(records.data(), static_cast<char *>(reply) + sizeof count, records.size() * sizeof(AdapterInfo));
    }
    std::free(reply);
    if (records.empty() && !q.persistent) {
        clcmd::usay(stderr, 5, 4, "%s: No communication interfaces found.\n", cmd.progname());
        return clcmd::kFailed;
    }
    const std::string excluded = q.exclude.empty() ? "" : interface_of(q.exclude);
    for (const AdapterInfo &a : records) {
        const std::string address = clcmd::text_of(a.ifs_addr);
        if (!excluded.empty() && interface_of(address) == excluded) continue;
        clcmd::printf_shown("%s\t%s\t%s\n", clcmd::text_of(a.ifs_name).c_str(), clcmd::text_of(a.ifs_netname).c_str(),
                    address.c_str());
    }
    for (const ORVEXadapter &p : persistent) {
        std::vector<ORVEXnetwork> nets;
        std::string crit = vyr::crit_equal("name", clcmd::text_of(p.network)) + " and " + vyr::crit_equal("alias", "1");
        if (clcmd::read_objects(&ORVEXnetwork_CLASS, crit.c_str(), nets) != 0) return cmd.db_failed();
        if (nets.size() == 1)
            clcmd::printf_shown("%s\t%s\t%s\n", clcmd::text_of(p.ip_label).c_str(), clcmd::text_of(p.network).c_str(),
                        clcmd::text_of(p.identifier).c_str());
    }
    return clcmd::kOk;
}

int floatip_show(clcmd::Command &cmd) {
    Query q;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'p' && cmd.options().size() == 1) q.persistent = true;
        else if (o.letter == 'n' && cmd.options().size() == 1) q.node = o.arg;
        else return cmd.usage();
    }
    if (!cmd.operands().empty()) return cmd.usage();
    return show(cmd, q);
}

void spare_usage(const char *progname) {
    clcmd::usay(stderr, 5, 2, "Usage:  %s netname [ip_address]\n", progname);
}

int spareip_show(clcmd::Command &cmd) {
    Query q;
    q.selector = kStandbyLabels;
    const std::vector<std::string> &args = cmd.operands();
    if (!cmd.options().empty() || args.size() > 2) {
        spare_usage(cmd.progname());
        return clcmd::kFailed;
    }
    if (!args.empty()) {
        std::vector<ORVEXnetwork> nets;
        if (clcmd::read_objects(&ORVEXnetwork_CLASS, vyr::crit_equal("name", args[0]).c_str(), nets) != 0)
            return cmd.db_failed();
        if (nets.empty()) {
            clcmd::fprintf_shown(stderr, "%s: Network %s is not configured.\n", cmd.progname(), args[0].c_str());
            return clcmd::kFailed;
        }
        q.selector = nets.front().network_id;
    }
    if (args.size() == 2) q.exclude = args[1];
    return show(cmd, q);
}

int fixedip_show(clcmd::Command &cmd) {
    Query q;
    q.selector = kPersistentLabels;
    if (cmd.options().size() != 1 || cmd.options()[0].letter != 'n' || !cmd.operands().empty())
        return clcmd::kFailed;
    q.node = cmd.options()[0].arg;
    return show(cmd, q);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"floatip_show", floatip_show, "pn:"},
              {"spareip_show", spareip_show, ""},
              {"fixedip_show", fixedip_show, "n:"},
              {nullptr, fixedip_show, "n:"}},
    .purpose = "Lists the service, standby or persistent labels the cluster manager knows.",
    .options = "pn:",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_UTILITIES_CAT, 5, 1, "Usage:  %s [-p | -n node]\n"},
    .usage_status = clcmd::kFailed,
    .path_status = clcmd::kInvalid,
})
