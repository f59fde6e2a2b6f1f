// topo_export [-d dir] [-c] [-S] [-a] -p report: the parts of the cluster
// configuration the heartbeat layer reads, one report a run, chosen by -p:
//
//   segment_show    the networks with their nodes and labels
//   endpoint_show   the interfaces (alias records on "hb_over_alias" networks)
//   farm_show       the cluster
//   hbtune_show     the topology daemon's tuning
//   hostid_show     the local node's id, or every node's (-a)
//   hbdriver_show   the network interface modules with their sensitivity level
//   level_compare   the configuration level against the local node's
//
// -c colon form, -S no header.  Directory: -d, else "/etc/kw/objrepos"
// (VYRDIR is not consulted).  Every report loads the whole definition first
// and changes nothing.  Statuses: 0; 255 for a bad option, a definition
// that cannot be loaded, an empty class, no or an unknown -p; level_compare
// 1 for a lower configuration level and 255 for a higher one (the heartbeat
// layer reads them), and 1 when "/dev" cannot be read for a disk-heartbeat
// address.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clcmd.h"
#include "clhb.h"
#include "cl_objects.h"
#include "clpif.h"
#include "clreadcf.h"
#include "migcheck.h"
#include "orvex_classes.h"

namespace {

struct State {
    const char *prog = "";
    bool colon = false, headers = true, all_nodes = false;
    CDnode *cd = nullptr;
    char **nets = nullptr;
    int nnodes = 0, i_networks = 0;
};
State S;

// ---- Words -----------------------------------------------------------------
const char *attr_word(const IFSnode *f) {
    if (f->ifs_attr & IFS_ATTR_PUBLIC) return "public";
    if (f->ifs_attr & IFS_ATTR_PRIVATE) return "private";
    return (f->ifs_attr & IFS_ATTR_SERIAL) ? "serial" : "unknown";
}

const char *function_word(const IFSnode *f) {
    if (f->ifs_attr & IFS_ATTR_BOOT) return "boot";
    if (f->ifs_attr & IFS_ATTR_SERVICE) return "service";
    if (f->ifs_attr & IFS_ATTR_STANDBY) return "standby";
    return f->ifs_persistent ? "persistent" : "unknown";
}

// The heartbeat layer knows the mirroring modules by their geographic names.
const char *get_network_type(const char *type) {
    if (std::strcmp(type, "QJ_data") == 0 || std::strcmp(type, "QJ_ip") == 0) return "Geo_Primary";
    if (std::strcmp(type, "QJ_rs232") == 0) return "Geo_Secondary";
    return type;
}

const char *net_name(int j) { return clpif::network_name(S.nets, S.i_networks, j); }
const char *node_name(int i) { return clpif::node_name(S.cd, i); }
IFSnode *list(int i, int j, int type) { return clpif::getPIFlist(S.cd, i, j, type); }
const HA_Network *find_network(const char *name) { return clpif::find_network(S.cd, name); }

const char *pr_netattr(int j) {
    for (int type : {clpif::kService, clpif::kBoot})
        for (int i = 0; i < S.nnodes; ++i)
            if (const IFSnode *f = list(i, j, type)) return attr_word(f);
    if (const HA_Network *net = find_network(net_name(j)))
        for (const char *word : {"public", "private", "serial"})
            if (std::strcmp(net->attr, word) == 0) return word;
    return "not found";
}

const char *pr_netalias(const char *name) {
    const HA_Network *net = find_network(name);
    if (net == nullptr) return "not_found";
    if (std::strcmp(net->monitor_method, "hb_over_alias") == 0) return "true";
    if (std::strcmp(net->alias, "1") == 0) return "true";
    if (std::strcmp(net->alias, "0") == 0) return "false";
    if (std::strcmp(net->alias, "2") == 0) return "disable";
    return "unknown";
}

// The node a label belongs to; none for a shared service label that is not
// an alias.
const char *index_to_name_modified(int i, const IFSnode *f) {
    if ((f->ifs_attr & IFS_ATTR_SHARED) && std::strcmp(f->ifs_alias, "1") != 0) return "";
    return node_name(i);
}

// The address of an interface; for a disk-heartbeat block device the other
// "/dev" entry of the same device number.  False when "/dev" cannot be read.
bool pr_addr(const IFSnode *f, std::string &addr) {
    addr = f->ifs_addr;
    bool diskhb = std::strcmp(f->ifs_type, "diskhb") == 0 || std::strcmp(f->ifs_type, "diskhbmulti") == 0;
    if (!diskhb || addr.empty()) return true;
    char raw[PATH_MAX];
    int rc = cl_find_raw_device(f->ifs_addr, CL_DEV_DIR, raw, sizeof raw);
    if (rc == CL_RAWDEV_NODIR) {
        std::fputs("Can't open /dev \n", stderr);
        return false;
    }
    if (rc == CL_RAWDEV_FOUND) addr = raw;
    return true;
}

// ---- Reports ---------------------------------------------------------------
int networks_report() {
    for (int j = 0; j < S.i_networks; ++j) {
        clcmd::printf_shown("%s:%s:%s:", net_name(j), pr_netattr(j), pr_netalias(net_name(j)));
        if (S.colon)
            for (int i = 0; i < S.nnodes; ++i) clpif::print_node_labels(S.cd, i, j);
        std::printf("\n");
    }
    return 0;
}

// One interface record; its stored names as a screen shows them, so that no
// name ends the record or starts one the heartbeat layer would read.
void print_record(const IFSnode *f, int i, int j, const char *function, const char *address) {
    clcmd::printf_shown(S.colon ? "%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s\n"
                        : "%-20s %-10s %-10s %-10s %-10s %-10s %-16s %-16s %-16s %-16s %s\n",
                f->ifs_name, function, net_name(j), get_network_type(f->ifs_type), attr_word(f),
                index_to_name_modified(i, f), address, f->ifs_haddr, f->ifs_interfacename, f->ifs_globalname,
                f->ifs_netmask);
}

int interfaces_report() {
    constexpr int kOrder[] = {clpif::kBoot, clpif::kService, clpif::kStandby};
    for (int i = 0; i < S.nnodes; ++i)
        for (int j = 0; j < S.i_networks; ++j) {
            const IFSnode *first = nullptr;
            for (int type : {clpif::kBoot, clpif::kStandby, clpif::kService})
                if (first == nullptr) first = list(i, j, type);
            if (first == nullptr) continue;
            const HA_Network *net = find_network(first->ifs_netname);
            if (net != nullptr && std::strcmp(net->monitor_method, "hb_over_alias") == 0) {
                if (!S.colon) continue;
                for (int type : kOrder)
                    for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                        if (f->ifs_hb_alias[0] != '\0') print_record(f, i, j, "boot", f->ifs_hb_alias);
                continue;
            }
            for (int type : kOrder)
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                    if ((f->ifs_attr & IFS_ATTR_SERIAL) && migration_check(const_cast<char *>("ROVT"))) continue;
                    std::string addr;
                    if (!pr_addr(f, addr)) return clcmd::kInvalid;
                    print_record(f, i, j, function_word(f), addr.c_str());
                }
        }
    return 0;
}

int cluster_report() {
    const char sep = S.colon ? ':' : '\t';
    clcmd::printf_shown("%d%c%s%c%s\n", S.cd->cd_id, sep, S.cd->cd_name, sep, S.cd->cd_seclevel);
    return 0;
}

int tuning_report() {
    std::vector<ORVEXwulksvcs> tuning;
    if (clcmd::read_objects(&ORVEXwulksvcs_CLASS, "", tuning) != 0 || tuning.empty()) {
        std::fputs(clhb::kNoTuning, stderr);
        return -1;
    }
    clhb::print_tuning(tuning.front(), S.colon, S.headers);
    return 0;
}

// The one cluster object, or NULL after "No ORVEXcluster class found".
bool the_cluster(ORVEXcluster &out) {
    int count = 0;
    ORVEXcluster *clusters = clgetcluster(nullptr, &count);
    bool one = clusters != nullptr && count == 1;
    if (one) out = clusters[0];
    std::free(clusters);
    if (!one) std::fputs("No ORVEXcluster class found\n", stderr);
    return one;
}

int node_ids_report() {
    if (!S.all_nodes) {
        ORVEXcluster cluster;
        if (!the_cluster(cluster)) return -1;
        clcmd::printf_shown("%d:%s\n", cluster.handle, cluster.nodename);
        return 0;
    }
    int count = 0;
    ORVEXnode *rows = clgetnode(nullptr, &count);
    if (rows == nullptr) return -1;
    std::stable_sort(rows, rows + count, [](const ORVEXnode &a, const ORVEXnode &b) { return a.node_id < b.node_id; });
    int32_t last = 0;
    for (int k = 0; k < count; ++k) {
        if (rows[k].node_id == last) continue;
        last = rows[k].node_id;
        clcmd::printf_shown(S.colon ? "%d:%s\n" : "%d %s\n", rows[k].node_id, rows[k].name);
    }
    std::free(rows);
    return 0;
}

int modules_report() {
    int count = 0;
    ORVEXnim *nims = getnim(nullptr, &count);
    if (nims == nullptr || count == 0) {
        std::free(nims);
        std::fputs("Either ORVEXnim VYR does not exist or is empty.\n", stderr);
        return -1;
    }
    if (S.colon) {
        std::fputs(clhb::kNimColonHeader, stdout);
        for (int k = 0; k < count; ++k) {
            const ORVEXnim &n = nims[k];
            int level = clhb::exact_rate(clhb::nim_defaults(n.name), n.hbrate, n.cycle);
            clcmd::printf_shown("%s:%s:%d:%s:%s:%d:%d:%d:%d:%d:%s:%s:%s:%d\n", get_network_type(n.name), n.desc, n.addrtype,
                        n.path, n.para, n.grace, level, n.cycle, n.hbrate, n.gratarp, n.entry_type,
                        n.next_generic_type, n.next_generic_name, n.src_routing);
        }
    }
    std::free(nims);
    return 0;
}

// 0 when the configuration level equals the local node's, 1 when it is
// lower, -1 when it is higher (and after a failure, with its message).
int level_report() {
    ORVEXcluster cluster;
    if (!the_cluster(cluster)) return -1;
    if (cluster.handle == 0) {
        std::printf("%d\n", cluster.cluster_version);
        return 0;
    }
    int count = 0;
    ORVEXnode *rows = clgetnode(("node_id = " + std::to_string(cluster.handle)).c_str(), &count);
    if (rows == nullptr || count == 0) {
        std::free(rows);
        std::fprintf(stderr, "No ORVEXnode class found with handle = %ld\n", static_cast<long>(cluster.handle));
        return -1;
    }
    int32_t installed = rows[0].version;
    std::free(rows);
    std::printf("%d\n", cluster.cluster_version);
    if (cluster.cluster_version == installed) return 0;
    return cluster.cluster_version < installed ? 1 : -1;
}

struct Report {
    const char *name;
    int (*run)();
};
constexpr Report kReports[] = {
    {"segment_show", networks_report}, {"endpoint_show", interfaces_report}, {"farm_show", cluster_report},
    {"hbtune_show", tuning_report},    {"hostid_show", node_ids_report},     {"hbdriver_show", modules_report},
    {"level_compare", level_report},
};

int run(clcmd::Command &cmd) {
    S.prog = cmd.progname();
    const char *report = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'c': S.colon = true; break;
            case 'S': S.headers = false; break;
            case 'a': S.all_nodes = true; break;
            case 'p': report = o.arg; break;
            default:
                if (o.typed != 0 && std::strchr("dp", o.typed) != nullptr)
                    clcmd::fprintf_shown(stderr, "%s: option requires an argument -- '%c'\n", S.prog, o.typed);
                else
                    clcmd::fprintf_shown(stderr, "%s: invalid option -- '%c'\n", S.prog, o.typed);
                return clcmd::kFailed;
        }
    }
    const bool cluster_report_chosen = report != nullptr && std::strcmp(report, "farm_show") == 0;
    int rc = parse_config_file(&S.cd, &S.nets);
    if (rc < 0) {
        if (cluster_report_chosen && (S.cd == nullptr || S.cd->cd_id == -1))
            clcmd::usay(stderr, 1, 4, "%s: No cluster defined\n", S.prog);
        clcmd::usay(stderr, 1, 2, "%s: Error reading configuration\n", S.prog);
        cl_release_definition(S.cd, S.nets);
        return clcmd::kFailed;
    }
    if (S.cd == nullptr || S.cd->cd_id == -1) {
        clcmd::usay(stderr, 1, 4, "%s: No cluster defined\n", S.prog);
        cl_release_definition(S.cd, S.nets);
        return clcmd::kFailed;
    }
    S.nnodes = S.cd->cd_nnodes;
    S.i_networks = clpif::network_count(S.cd);
    int result = -1;  // no report chosen, or none of the seven: nothing printed
    for (const Report &r : kReports)
        if (report != nullptr && std::strcmp(report, r.name) == 0) {
            result = r.run();
            break;
        }
    std::fflush(stdout);
    cl_release_definition(S.cd, S.nets);
    return result < 0 ? clcmd::kFailed : result;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"topo_export", run}},
    .purpose = "Prints the parts of the configuration that the heartbeat layer reads.",
    .options = "d:cSp:a",
    .repository = clcmd::kRepoOptDFixed,
    .init_error = {CL_UTILITIES_CAT, 1, 0, "topo_export: vyr_initialize() failed\n"},
})
