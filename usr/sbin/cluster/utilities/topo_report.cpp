// topo_report: lists the cluster topology of the configuration classes.
// One program under seven names; the name chooses the listing:
//
//   topo_report [-w]                                the full listing
//   host_show [-w] [-c] [-S] [-i node] [-p]         the nodes
//   farm_show [-w] [-c] [-S] [-s] [-n] [-N] [-g] [-i id]   the cluster
//   segment_show [-w] [-c] [-S] [-b] [-r] [-n net]  the networks
//   endpoint_show [-C] [-w] [-c] [-S] [-x] [-p] [-P] [-i node] [-n name]
//                                                   the interfaces
//   segment_view [-n "net net ..."]                 networks with labels
//   farm_overview [-c] [-n] [-w] [-i] [-m] [operands]   the summary
//
// Every name loads the definition with parse_config_file and changes
// nothing.  Statuses: 0; 255 for a bad option or value, a definition that
// cannot be loaded, an unknown node, cluster id or interface.
// farm_overview: 0, or 1 for a -c operand that names no cluster.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "clpif.h"
#include "clreadcf.h"
#include "dbprint.h"
#include "migcheck.h"
#include "orvex_classes.h"

namespace {

enum class Listing { kFull, kHosts, kNetworks, kInterfaces, kCluster, kSummary, kView };

// ---- Option state --------------------------------------------------------
struct State {
    Listing listing = Listing::kFull;
    const char *prog = "";
    bool headers = true, colon = false, show_persistent = false, show_sec = false;
    bool subnet_flag = false, no_serial = false, pick_list = false, change_adapter = false;
    bool show_nodes = false, show_localnode = false, ignore_errors = false, names_only = false;
    bool warnings_off = false;
    bool host_persistent = false;           // host_show -p
    const char *node_name = nullptr;        // -i node
    int node_index = -1;
    int cluster_id_opt = -1;                // farm_show -i
    bool cluster_id_given = false;
    const char *name = nullptr;             // -n of segment_show / endpoint_show
    std::vector<std::string> networks_to_show;  // segment_view -n
    char overview_option = 0;
    std::vector<std::string> overview_params;
    // Loaded definition and derived values.
    CDnode *cd = nullptr;
    char **nets = nullptr;
    int nnodes = 0, i_networks = 0;
    std::string sec_msg, sec_enc, sec_pers;
};
State S;

// ---- Words ---------------------------------------------------------------
const char *cword(int number, const char *text) { return clcmd::msg(CL_CLUSTER_CAT, 5, number, text); }

const char *pr_attr(const IFSnode *f, bool colon) {
    if (f->ifs_attr & IFS_ATTR_PUBLIC) return colon ? "public" : cword(704, "public");
    if (f->ifs_attr & IFS_ATTR_PRIVATE) return colon ? "private" : cword(705, "private");
    if (f->ifs_attr & IFS_ATTR_SERIAL) return colon ? "serial" : cword(711, "serial");
    return colon ? "unknown" : cword(706, "unknown");
}

const char *pr_type(const IFSnode *f, bool colon) {
    if (f->ifs_attr & IFS_ATTR_BOOT) return colon ? "boot" : cword(708, "boot");
    if (f->ifs_attr & IFS_ATTR_SERVICE) return colon ? "service" : cword(709, "service");
    if (f->ifs_attr & IFS_ATTR_STANDBY) return colon ? "standby" : cword(707, "standby");
    if (f->ifs_persistent) return colon ? "persistent" : cword(710, "persistent");
    return colon ? "unknown" : cword(706, "unknown");
}

const char *alias_word(const char *alias, bool colon) {
    if (std::strcmp(alias, "1") == 0) return colon ? "true" : clcmd::umsg(1, 293, "Enable");
    if (std::strcmp(alias, "0") == 0) return colon ? "false" : clcmd::umsg(1, 294, "Not Supported");
    if (std::strcmp(alias, "2") == 0) return colon ? "disable" : clcmd::umsg(1, 295, "Disable");
    return "unknown";
}
const char *pr_alias(const IFSnode *f, bool colon) { return alias_word(f->ifs_alias, colon); }

// ---- Definition access -----------------------------------------------------
const char *net_name(int j) { return clpif::network_name(S.nets, S.i_networks, j); }
const char *node_name(int i) { return clpif::node_name(S.cd, i); }
IFSnode *list(int i, int j, int type) {
    if (S.cd == nullptr || i < 0 || i >= S.nnodes || j < 0 || j >= S.i_networks) return nullptr;
    return clpif::getPIFlist(S.cd, i, j, type);
}
long count(const IFSnode *f) {
    long n = 0;
    for (; f != nullptr; f = f->ifs_next) ++n;
    return n;
}
const HA_Network *find_network(const char *name) { return clpif::find_network(S.cd, name); }
void print_network_names() {
    std::printf(clcmd::umsg(1, 81, "There were %d networks defined: "), S.i_networks);
    for (int j = 0; j < S.i_networks; ++j) std::printf(j == 0 ? "%s" : ", %s", net_name(j));
    std::printf("\n");
}
void print_cluster_block(const char *name, const char *sec, const char *msg, const char *enc, const char *pers) {
    std::printf(clcmd::umsg(1, 363,
                            "Cluster Name: %s\nCluster Connection Authentication Mode: %s\nCluster Message "
                            "Authentication Mode: %s\nCluster Message Encryption: %s\nUse Persistent Labels for "
                            "Communication: %s\n"),
                name, sec, msg, enc, pers);
}

// ---- Full listing ------------------------------------------------------------
void print_all_ifs(int i, int j) {
    for (const IFSnode *s = list(i, j, clpif::kService); s != nullptr; s = s->ifs_next) {
        const char *label;
        if (!(s->ifs_attr & IFS_ATTR_SERVICE)) {
            std::fputs(clcmd::umsg(1, 93, "\n\t(INVALID) Service IP Label is not defined\n\n"), stdout);
            label = clcmd::umsg(1, 115, "[Not Defined]");
        } else {
            label = s->ifs_name;
            std::printf(clcmd::umsg(1, 88, "\n\tService IP Label %s:\n"), s->ifs_name);
            std::printf(clcmd::umsg(1, 89, "\t\tIP address:\t%s\n"), s->ifs_addr);
            std::printf(clcmd::umsg(1, 90, "\t\tHardware Address: \t%s\n"), s->ifs_haddr);
            std::printf(clcmd::umsg(1, 91, "\t\tNetwork:\t%s\n"), net_name(s->ifs_network));
            std::printf(clcmd::umsg(11, 1, "\t\tAttribute:\t%s\n"), pr_attr(s, false));
            std::printf(clcmd::umsg(11, 2, "\t\tAliased Address?:\t%s\n\n"), pr_alias(s, false));
        }
        const IFSnode *boot = list(i, j, clpif::kBoot);
        if (boot == nullptr) {
            std::printf(clcmd::umsg(11, 3, "\tService IP Label %s has no communication interfaces.\n"), label);
        } else {
            std::printf(clcmd::umsg(11, 4, "\tService IP Label %1$s has %2$ld communication interfaces.\n"), label,
                        count(boot));
            long k = 1;
            for (const IFSnode *b = boot; b != nullptr; b = b->ifs_next, ++k) {
                std::printf(clcmd::umsg(11, 5, "\t\t(Alternate Service) Communication Interface %ld: %s\n"), k,
                            b->ifs_name);
                std::printf("\t\t\tIP Address:\t%s\n", b->ifs_addr);
                std::printf("\t\t\tNetwork:\t%s\n", net_name(b->ifs_network));
                std::printf("\t\t\tAttribute:\t%s\n\n", pr_attr(b, false));
                std::printf(clcmd::umsg(11, 11, "\t\t\tAlias address for heartbeat:\t%s\n"), b->ifs_hb_alias);
            }
        }
        const IFSnode *stby = list(i, j, clpif::kStandby);
        if (stby == nullptr) {
            std::printf(clcmd::umsg(1, 96, "\tService IP Label %s has no communication interfaces for recovery.\n"),
                        label);
        } else {
            std::printf(
                clcmd::umsg(1, 97, "\tService IP Label %1$s has %2$ld communication interfaces for recovery.\n"),
                label, count(stby));
            long k = 1;
            for (const IFSnode *b = stby; b != nullptr; b = b->ifs_next, ++k) {
                std::printf(clcmd::umsg(1, 98, "\t\tCommunication Interface %1$ld: %2$s\n"), k, b->ifs_name);
                std::printf("\t\t\tIP Address:\t%s\n", b->ifs_addr);
                std::printf("\t\t\tNetwork:\t%s\n", net_name(b->ifs_network));
                std::printf("\t\t\tAttribute:\t%s\n", pr_attr(b, false));
                std::printf(clcmd::umsg(11, 11, "\t\t\tAlias address for heartbeat:\t%s\n"), b->ifs_hb_alias);
            }
        }
    }
}

void print_hb_via_alias_info(const HA_Network *net, int j) {
    if (net->alias_hb_addr[0] == '\0') return;
    if (std::strcmp(net->monitor_method, "default") == 0) {
        std::printf(clcmd::umsg(1, 386, "Network %s is configured to use the default monitoring method.\n"),
                    net->name);
        return;
    }
    if (std::strcmp(net->monitor_method, "hb_over_alias") == 0)
        std::printf(
            clcmd::umsg(1, 387, "Network %s is configured to use the heartbeat via aliasing monitoring method.\n"),
            net->name);
    std::printf(clcmd::umsg(1, 389, "Alias addresses for heartbeat will be allocated using %s as the base address.\n"),
                net->alias_hb_addr);
    if (net->alias_hb_netmask[0] != '\0')
        std::printf(clcmd::umsg(1, 388, "Alias addresses for heartbeat will use the netmask: %s\n"),
                    net->alias_hb_netmask);
    bool missing = false;
    for (int i = 0; i < S.nnodes; ++i)
        for (const IFSnode *b = list(i, j, clpif::kBoot); b != nullptr; b = b->ifs_next) {
            if (b->ifs_interfacename[0] == '\0') continue;
            if (b->ifs_hb_alias[0] == '\0')
                missing = true;
            else
                std::printf(
                    clcmd::umsg(1, 391, "Interface %s on node %s (%s) will use alias address %s for heartbeat.\n"),
                    b->ifs_interfacename, node_name(i), b->ifs_addr, b->ifs_hb_alias);
        }
    if (missing)
        std::fputs(clcmd::umsg(1, 390,
                               "One or more alias addresses for heartbeat is missing.\nSynchronizing the cluster "
                               "will generate these addresses.\n"),
                   stdout);
}

int full_listing() {
    print_cluster_block(S.cd->cd_name, S.cd->cd_seclevel, S.sec_msg.c_str(), S.sec_enc.c_str(), S.sec_pers.c_str());
    print_network_names();
    std::printf(clcmd::umsg(1, 82, "There are %d nodes in this cluster\n"), S.nnodes);
    for (int i = 0; i < S.nnodes; ++i) {
        std::printf(clcmd::umsg(1, 83, "\nNODE %s:\n"), node_name(i));
        long nsvc = 0;
        for (int j = 0; j < S.i_networks; ++j)
            for (const IFSnode *s = list(i, j, clpif::kService); s != nullptr; s = s->ifs_next)
                if (s->ifs_attr & IFS_ATTR_SERVICE) ++nsvc;
        std::printf(clcmd::umsg(1, 84, "\tThis node has %ld service IP label(s):\n"), nsvc);
        for (int j = 0; j < S.i_networks; ++j) {
            if (list(i, j, clpif::kService) == nullptr && list(i, j, clpif::kBoot) == nullptr) continue;
            print_all_ifs(i, j);
            std::printf("\n");
        }
    }
    std::fputs(clcmd::umsg(1, 85, "\n\n\nBreakdown of network connections:\n"), stdout);
    for (int j = 0; j < S.i_networks; ++j) {
        const HA_Network *net = find_network(net_name(j));
        if (net == nullptr) return -1;
        std::printf(clcmd::umsg(1, 86, "\nConnections to network %s\n"), net_name(j));
        for (int i = 0; i < S.nnodes; ++i) {
            if (list(i, j, clpif::kService) == nullptr && list(i, j, clpif::kBoot) == nullptr) continue;
            std::printf(clcmd::umsg(1, 87, "\tNode %s is connected to network %s by these interfaces:\n"),
                        node_name(i), net_name(j));
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                    std::printf("\t\t%s\n", f->ifs_name);
            std::printf("\n");
        }
        print_hb_via_alias_info(net, j);
    }
    return 0;
}

// ---- farm_show -------------------------------------------------------------------
int cluster_listing() {
    if (S.show_localnode) {
        const char *local = get_local_nodename();
        std::printf("%s\n", local != nullptr ? local : "");
        return 0;
    }
    const char sep = S.colon ? ':' : '\t';
    const char *header;
    if (S.colon)
        header = S.show_nodes ? "#cid:cname:csec:persist:configurednodes\n" : "#cid:cname:csec:psec:persist\n";
    else
        header = S.show_nodes ? clcmd::umsg(1, 114, "ID\tName\tSecurity\tPersist\tConfigured Nodes\n\n")
                              : clcmd::umsg(1, 113, "ID\tName\tSecurity\tPersist\n\n");
    if (S.cluster_id_given && S.cd->cd_id != S.cluster_id_opt) {
        dbprintf(0, clcmd::umsg(1, 105, "ERROR: Invalid cluster ID %d\n"), S.cluster_id_opt);
        return -1;
    }
    if (S.headers && !S.show_sec) std::fputs(header, stdout);
    if (S.show_sec) {
        std::printf("%s\n", S.cd->cd_seclevel);
        return 0;
    }
    if (S.cluster_id_given) {
        std::printf("%d%c%s%c%s\n", S.cd->cd_id, sep, S.cd->cd_name, sep, S.cd->cd_seclevel);
        return 0;
    }
    std::printf("%d%c%s%c%s%c%s", S.cd->cd_id, sep, S.cd->cd_name, sep, S.cd->cd_seclevel, sep,
                S.sec_pers == "Yes" ? "-v" : "");
    if (S.show_nodes) {
        std::printf("%c", sep);
        for (int i = 0; i < S.nnodes; ++i) std::printf("%s ", node_name(i));
    }
    std::printf("\n");
    return 0;
}

// ---- host_show ---------------------------------------------------------------------
// The site and node attributes of node `name`: site, modem, administrator,
// block size.
void print_geo_node_info(const char *name) {
    std::vector<ORVEXsite> sites;
    std::vector<ORVEXnode> rows;
    if (clcmd::read_objects(&ORVEXsite_CLASS, "", sites) != 0) sites.clear();
    if (clcmd::read_objects(&ORVEXnode_CLASS, "", rows) != 0) rows.clear();
    if (rows.empty()) {
        std::printf(clcmd::umsg(11, 361, "%s: No instances found in the ORVEXnode class\n"), S.prog);
        return;
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ORVEXnode &a, const ORVEXnode &b) { return a.node_id < b.node_id; });
    std::string site;
    for (const ORVEXsite &s : sites) {
        // Whole names of the blank-separated list: "node1" is not in "node10".
        std::string members = clcmd::text_of(s.nodelist);
        bool found = false;
        size_t pos = 0;
        while (!found && pos < members.size()) {
            size_t start = members.find_first_not_of(" \t", pos);
            if (start == std::string::npos) break;
            size_t end = members.find_first_of(" \t", start);
            if (end == std::string::npos) end = members.size();
            found = members.compare(start, end - start, name) == 0 && std::strlen(name) == end - start;
            pos = end;
        }
        if (found) {
            site = clcmd::text_of(s.name);
            break;
        }
    }
    std::string modem, admin, block;
    for (const ORVEXnode &r : rows) {
        if (clcmd::text_of(r.name) != name) continue;
        std::string object = clcmd::text_of(r.object), value = clcmd::text_of(r.value).substr(0, 63);
        if (object == "MODEM_NUMBER") modem = value;
        if (object == "SYS_ADMIN_ID") admin = value;
        if (object == "MAX_BLOCK_SIZE") block = value;
    }
    std::printf("%s:%s:%s:%s\n", site.c_str(), modem.c_str(), admin.c_str(), block.c_str());
}

void print_node(int i) {
    if (!S.colon) {
        std::printf(clcmd::umsg(1, 83, "\nNode %s\n"), node_name(i));
        for (int j = 0; j < S.i_networks; ++j) {
            std::printf(clcmd::umsg(1, 101, "\tInterfaces to network %s\n"), net_name(j));
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                    std::printf(clcmd::umsg(1, 102,
                                            "\t\tCommunication Interface: Name %1$s, Attribute %2$s, IP address %3$s\n"),
                                f->ifs_name, pr_attr(f, false), f->ifs_addr);
        }
        return;
    }
    std::printf("%s", node_name(i));
    for (int j = 0; j < S.i_networks; ++j) {
        if (const IFSnode *b = list(i, j, clpif::kBoot))
            std::printf(":%s:%s:%s:%s:%s:%s", b->ifs_name, pr_type(b, true), net_name(j), b->ifs_type,
                        pr_attr(b, true), b->ifs_addr);
        for (const IFSnode *s = list(i, j, clpif::kService); s != nullptr; s = s->ifs_next)
            std::printf(":%s:%s:%s:%s:%s:%s:%s", s->ifs_name, pr_type(s, true), net_name(j), s->ifs_type,
                        pr_attr(s, true), s->ifs_addr, s->ifs_haddr);
        for (const IFSnode *s = list(i, j, clpif::kStandby); s != nullptr; s = s->ifs_next)
            std::printf(":%s:%s:%s:%s:%s:%s", s->ifs_name, pr_type(s, true), net_name(j), s->ifs_type,
                        pr_attr(s, true), s->ifs_addr);
    }
    std::printf("\n");
}

int host_listing() {
    const int n = S.node_index;
    if (n >= S.nnodes) {
        dbprintf(0, clcmd::umsg(1, 99, "ERROR: Invalid node name %s\n"), S.node_name);
        return -1;
    }
    if (S.host_persistent && n >= 0) {
        std::fputs("#NODE:COMMUNICATION_PATH:PERSISTENT_LABELS:SITENAME:MODEMNO:ADMINISTRATOR:MAX_BLOCK_SIZE\n",
                   stdout);
        char *name = const_cast<char *>(node_name(n));
        std::printf("%s:", name);
        if (char *path = getCommunicationPath(name)) {
            std::printf("%s", path);
            std::free(path);
        }
        std::printf(":");
        bool first = true;
        for (int j = 0; j < S.i_networks; ++j)
            if (const IFSnode *p = list(n, j, clpif::kPersistent)) {
                std::printf(first ? "%s" : " %s", p->ifs_name);
                first = false;
            }
        std::printf(":");
        print_geo_node_info(name);
        return 0;
    }
    long most = 0;
    for (int i = 0; i < S.nnodes; ++i) {
        long c = 0;
        for (int j = 0; j < S.i_networks; ++j)
            c += count(list(i, j, clpif::kService)) + count(list(i, j, clpif::kStandby)) +
                 count(list(i, j, clpif::kBoot));
        most = std::max(most, c);
    }
    std::string header = "#node";
    for (long k = 1; k <= most; ++k) {
        char buf[160];
        std::snprintf(buf, sizeof buf, ":adapter%ld:type%ld:network%ld:nettype%ld:attr%ld:ipadd%ld", k, k, k, k, k,
                      k);
        header += buf;
    }
    header += "\n";
    if (n < 0) {
        for (int i = 0; i < S.nnodes; ++i) {
            if (i == 0 && S.colon && S.headers) std::fputs(header.c_str(), stdout);
            print_node(i);
        }
        return 0;
    }
    if (S.colon && S.headers) std::fputs(header.c_str(), stdout);
    print_node(n);
    return 0;
}

// ---- segment_show ------------------------------------------------------------------
std::string subnet_of(const IFSnode *f) {
    char *s = getSubnet(inet_addr(f->ifs_addr), inet_addr(f->ifs_netmask));
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
}

const char *pr_netattr(int j, bool colon) {
    for (int type : {clpif::kService, clpif::kBoot})
        for (int i = 0; i < S.nnodes; ++i)
            if (const IFSnode *f = list(i, j, type)) return pr_attr(f, colon);
    if (const HA_Network *net = find_network(net_name(j))) {
        if (std::strcmp(net->attr, "public") == 0) return colon ? "public" : cword(704, "public");
        if (std::strcmp(net->attr, "private") == 0) return colon ? "private" : cword(705, "private");
        if (std::strcmp(net->attr, "serial") == 0) return colon ? "serial" : cword(711, "serial");
    }
    return colon ? "not found" : clcmd::umsg(1, 117, "not found");
}
const char *pr_netalias(int j, bool colon) {
    for (int type : {clpif::kService, clpif::kBoot})
        for (int i = 0; i < S.nnodes; ++i)
            if (const IFSnode *f = list(i, j, type)) return pr_alias(f, colon);
    return colon ? "false" : clcmd::umsg(1, 294, "Not Supported");
}
const char *pr_netmonmethod(int j, bool colon) {
    const HA_Network *net = find_network(net_name(j));
    if (net != nullptr && std::strcmp(net->monitor_method, "hb_over_alias") == 0)
        return colon ? "hb_over_alias" : clcmd::umsg(11, 10, "Monitor using alias for heartbeat");
    if (net != nullptr && std::strcmp(net->monitor_method, "default") == 0)
        return colon ? "default" : clcmd::umsg(11, 9, "Default monitoring");
    return "unknown";
}

void print_net(int j) {
    const char *attr = pr_netattr(j, S.colon);
    bool serial = std::strcmp(pr_netattr(j, true), "serial") == 0;
    if (serial && S.no_serial) return;
    std::printf(S.colon ? "%s:%s:%s:%s" : "%-15s %-10s %-10s %-15s", net_name(j), attr, pr_netalias(j, S.colon),
                pr_netmonmethod(j, S.colon));
    if (!S.subnet_flag) {
        for (int i = 0; i < S.nnodes; ++i) {
            if (!S.colon) {
                std::printf(" %-10s ", node_name(i));
                for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                    for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                        std::printf("%s ", f->ifs_name);
                std::printf("\n%37s", " ");
            } else {
                clpif::print_node_labels(S.cd, i, j);
            }
        }
        std::printf("\n");
        return;
    }
    if (serial) {
        std::printf("\n");
        return;
    }
    // Every distinct subnet, however many: the list grows as needed.
    std::vector<std::string> subnets;
    for (int i = 0; i < S.nnodes; ++i)
        for (int type : {clpif::kService, clpif::kBoot, clpif::kStandby})
            for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                std::string s = subnet_of(f);
                if (std::find(subnets.begin(), subnets.end(), s) == subnets.end()) subnets.push_back(s);
            }
    if (!subnets.empty()) {
        std::printf(":(");
        for (size_t k = 0; k < subnets.size(); ++k) std::printf(k == 0 ? "%s" : " %s", subnets[k].c_str());
        std::printf(")");
    }
    std::printf("\n");
}

int network_listing() {
    if (S.headers) {
        if (!S.colon) {
            std::printf("%-15s %-10s %-10s %-15s %-10s %s\n\n", "Network", "Attribute", "Alias", "Monitor method",
                        "Node", "Adapter(s)");
        } else {
            std::printf("#netname:attr:alias:monitor_method:");
            for (int i = 0; i < S.nnodes; ++i) {
                long c = 0;
                for (int j = 0; j < S.i_networks; ++j)
                    c = std::max(c, count(list(i, j, clpif::kService)) + count(list(i, j, clpif::kStandby)));
                if (c <= 0) continue;
                std::printf("%s:", node_name(i));
                for (long k = 1; k <= c; ++k) std::printf("adapter%d%ld:", i + 1, k);
            }
            std::printf("\n");
        }
    }
    for (int j = 0; j < S.i_networks; ++j)
        if (S.name == nullptr || std::strcmp(net_name(j), S.name) == 0) print_net(j);
    return 0;
}

// ---- endpoint_show -----------------------------------------------------------------
void print_if(const IFSnode *f, int i) {
    if ((f->ifs_attr & IFS_ATTR_SERIAL) && migration_check(const_cast<char *>("ROVT"))) return;
    if (S.headers) {
        if (S.colon)
            std::fputs("#name:type:network:nettype:attr:node:ipaddr:haddr:interfacename:globalname:netmask:hb_addr:"
                       "site_name\n",
                       stdout);
        else
            std::printf(clcmd::umsg(11, 6, "%-20s %-10s %-10s %-10s %-10s %-10s %-16s %-16s %-16s %-16s %-16s %s\n\n"),
                        "Adapter", "Type", "Network", "Net Type", "Attribute", "Node", "IP Address",
                        "Hardware Address", "Interface Name", "Global Name", "Netmask", "Alias for HB");
        S.headers = false;
    }
    const char *node = node_name(i);
    if ((f->ifs_attr & IFS_ATTR_SHARED) && (std::strcmp(f->ifs_alias, "1") != 0 || S.change_adapter)) node = "";
    if (S.colon)
        std::printf("%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s\n", f->ifs_name, pr_type(f, true),
                    net_name(f->ifs_network), f->ifs_type, pr_attr(f, true), node, f->ifs_addr, f->ifs_haddr,
                    f->ifs_interfacename, f->ifs_globalname, f->ifs_netmask, f->ifs_hb_alias, f->ifs_sitename);
    else
        std::printf("%-20s %-10s %-10s %-10s %-10s %-10s %-16s %-16s %-16s %-16s %-10s %s\n", f->ifs_name,
                    pr_type(f, false), net_name(f->ifs_network), f->ifs_type, pr_attr(f, false), node, f->ifs_addr,
                    f->ifs_haddr, f->ifs_interfacename, f->ifs_globalname, f->ifs_netmask, f->ifs_hb_alias);
}

// The node range of -i: every node, or the one given.
void node_range(int &first, int &last) {
    first = S.node_index < 0 ? 0 : S.node_index;
    last = S.node_index < 0 ? S.nnodes : S.node_index + 1;
}

int interface_listing() {
    const char *want = S.name;
    bool found = false;
    int first, last;
    node_range(first, last);
    for (int i = first; i < last; ++i)
        for (int j = 0; j < S.i_networks; ++j)
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby, clpif::kPersistent}) {
                if (type == clpif::kPersistent && !S.show_persistent) continue;
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                    if (want == nullptr) {
                        print_if(f, i);
                        continue;
                    }
                    bool match = std::strcmp(f->ifs_name, want) == 0 ||
                                 (want[0] >= '0' && want[0] <= '9' && std::strcmp(f->ifs_addr, want) == 0);
                    if (!match) continue;
                    print_if(f, i);
                    if (type != clpif::kService || (f->ifs_attr & IFS_ATTR_SHARED)) return 0;
                    found = true;
                }
            }
    if (want != nullptr && !found) {
        dbprintf(0, clcmd::umsg(1, 104, "ERROR: Invalid interface name %s\n"), want);
        return -1;
    }
    return 0;
}

int names_only_listing() {
    std::vector<std::string> seen;
    int first, last;
    node_range(first, last);
    for (int i = first; i < last; ++i)
        for (int j = 0; j < S.i_networks; ++j)
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby, clpif::kPersistent}) {
                if (type == clpif::kPersistent && !S.show_persistent) continue;
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                    if (std::find(seen.begin(), seen.end(), f->ifs_name) == seen.end()) seen.push_back(f->ifs_name);
            }
    for (const std::string &n : seen) std::printf("%s\n", n.c_str());
    return 0;
}

int pick_list() {
    const char *network_word = clcmd::msg(CL_CLUSTER_CAT, 28, 500, "Network");
    const char *subnet_word = clcmd::msg(CL_CLUSTER_CAT, 28, 504, "Subnet");
    clpif::pifTable t = clpif::collectPIFs(S.cd);
    struct Row {
        const clpif::nodeTypeAndPIF *r;
        std::string net, sub;
    };
    std::vector<Row> rows;
    for (const clpif::nodeTypeAndPIF &r : t.base) rows.push_back({&r, net_name(r.pif->ifs_network), subnet_of(r.pif)});
    // cmpByNetAndSub: within a network by subnet, then name; else by network name.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.r->network == b.r->network) {
            int c = a.sub.compare(b.sub);
            if (c != 0) return c < 0;
            return std::strcmp(a.r->pif->ifs_name, b.r->pif->ifs_name) < 0;
        }
        return a.net < b.net;
    });
    std::string prev_net, prev_sub, prev_name;
    bool any_net = false, any_sub = false, any_name = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row &row = rows[k];
        if (row.r->pif->ifs_addrtype != 0) continue;
        if (!any_net || row.net != prev_net) {
            std::printf("(%s %s)\t\t", network_word, row.net.c_str());
            std::string last;
            for (size_t m = k; m < rows.size() && rows[m].net == row.net; ++m) {
                if (rows[m].r->pif->ifs_addrtype != 0 || last == rows[m].r->pif->ifs_name) continue;
                std::printf(" %s", rows[m].r->pif->ifs_name);
                last = rows[m].r->pif->ifs_name;
            }
            std::printf("\n");
            prev_net = row.net;
            any_net = true;
        }
        if ((!any_sub || row.sub != prev_sub) && row.sub != "0.0.0.0/0") {
            std::printf("  (%s %s)\t\t", subnet_word, row.sub.c_str());
            std::string last;
            for (size_t m = k; m < rows.size() && rows[m].net == row.net && rows[m].sub == row.sub; ++m) {
                if (rows[m].r->pif->ifs_addrtype != 0 || last == rows[m].r->pif->ifs_name) continue;
                std::printf(" %s", rows[m].r->pif->ifs_name);
                last = rows[m].r->pif->ifs_name;
            }
            std::printf("\n");
            prev_sub = row.sub;
            any_sub = true;
        }
        if (!any_name || prev_name != row.r->pif->ifs_name) {
            std::printf("    %s\n", row.r->pif->ifs_name);
            prev_name = row.r->pif->ifs_name;
            any_name = true;
        }
    }
    return 0;
}

// ---- segment_view --------------------------------------------------------------------
int network_view() {
    std::printf(clcmd::umsg(1, 80, "Cluster Name: %s\n"), S.cd->cd_name);
    print_network_names();
    std::printf(clcmd::umsg(1, 82, "There are %d nodes in this cluster\n"), S.nnodes);
    for (int i = 0; i < S.nnodes; ++i) std::printf(" %s ", node_name(i));
    static const char *const kinds[] = {"boot", "service", "standby"};
    for (int j = 0; j < S.i_networks; ++j) {
        if (std::find(S.networks_to_show.begin(), S.networks_to_show.end(), net_name(j)) == S.networks_to_show.end())
            continue;
        const HA_Network *net = find_network(net_name(j));
        if (net == nullptr) return -1;
        std::printf(clcmd::umsg(1, 126, "\n\nNETWORK %s:\n"), net_name(j));
        std::printf(clcmd::umsg(1, 127, "    Network Type: %s\n"), net->nimname);
        std::printf(clcmd::umsg(1, 273, "    Use IP aliasing for IPAT: %s\n"), alias_word(net->alias, false));
        std::printf(clcmd::umsg(11, 8, "    Monitoring method: %s\n"),
                    std::strcmp(net->monitor_method, "hb_over_alias") == 0
                        ? clcmd::umsg(11, 10, "Monitor using alias for heartbeat")
                        : clcmd::umsg(11, 9, "Default monitoring"));
        std::fputs(clcmd::umsg(1, 128, "    Participating Nodes: "), stdout);
        for (int i = 0; i < S.nnodes; ++i)
            if (list(i, j, clpif::kService) || list(i, j, clpif::kStandby) || list(i, j, clpif::kBoot))
                std::printf(" %s ", node_name(i));
        std::printf("\n");
        const bool ip = net->addrtype == 0;
        if (ip) std::fputs(clcmd::umsg(1, 130, "\n           ORVEX Communication Interfaces / Service IP Labels:"), stdout);
        for (int i = 0; i < S.nnodes; ++i)
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                    std::printf(clcmd::umsg(1, 131, "\n\n            Label:             %s"), f->ifs_name);
                    if (ip)
                        std::printf(clcmd::umsg(1, 132, "\n            Identifier:        %s"), f->ifs_addr);
                    else
                        std::printf(clcmd::umsg(1, 137, "\n            Device Name:       %1$s"), f->ifs_addr);
                    std::printf(clcmd::umsg(1, 133, "\n            Attribute:         %s"), pr_attr(f, false));
                    if (ip) {
                        std::printf(clcmd::umsg(1, 134, "\n            Function:          %s"), kinds[type]);
                        if (type == clpif::kService)
                            std::printf(clcmd::umsg(1, 135, "\n            Hardware Address:  %s"), f->ifs_haddr);
                    }
                    std::printf(clcmd::umsg(1, 136, "\n            Node:              %s"), node_name(i));
                }
        if (ip) {
            std::printf("\n");
            print_hb_via_alias_info(net, j);
        }
        std::printf("\n");
    }
    return 0;
}

// ---- farm_overview ------------------------------------------------------------------
bool operand(const char *text) {
    if (S.overview_params.empty()) return true;
    return std::find(S.overview_params.begin(), S.overview_params.end(), text) != S.overview_params.end();
}

void print_node_lines(bool filter) {
    for (int i = 0; i < S.nnodes; ++i) {
        if (filter && !operand(node_name(i))) continue;
        std::printf(clcmd::umsg(1, 83, "NODE %s:\n"), node_name(i));
        for (int j = 0; j < S.i_networks; ++j) {
            std::printf("\t");
            std::printf(clcmd::umsg(1, 365, "Network %s\n"), net_name(j));
            const struct { int type, number; } kinds[] = {{clpif::kService, 367}, {clpif::kBoot, 366}, {clpif::kStandby, 368}};
            for (const auto &k : kinds)
                for (const IFSnode *f = list(i, j, k.type); f != nullptr; f = f->ifs_next) {
                    std::printf("\t\t");
                    std::printf(clcmd::umsg(1, k.number, "%s\t%s\n"), f->ifs_name, f->ifs_addr);
                }
        }
    }
}

const char *distribution_text(int j) {
    const IFSnode *s = nullptr;
    for (int i = 0; i < S.nnodes && s == nullptr; ++i) s = list(i, j, clpif::kService);
    if (s == nullptr || std::strcmp(s->ifs_alias, "1") != 0) return nullptr;
    const unsigned value = static_cast<unsigned>(s->ifs_ecount);
    switch (value & 0xff) {
        case 1:
            return clcmd::umsg(1, 17,
                               "Collocation - all service label(s) will collocate on the same netowrk interface.");
        case 3:
            switch ((value >> 8) & 0xff) {
                case 1:
                    return clcmd::umsg(1, 18,
                                       "Collocation with persistent - service label(s) will be mapped to the same\n"
                                       "interface as the persistent label.");
                case 2:
                    return clcmd::umsg(1, 19,
                                       "Anti-Collocation with Persistent - as long as there are more than one\n"
                                       "interfaces available the service label(s) will be mapped to all\n"
                                       "interfaces except the one hosting the persistent label.");
                default: return nullptr;
            }
        case 4: return "Custom";
        default: return nullptr;
    }
}

void print_networks() {
    for (int j = 0; j < S.i_networks; ++j) {
        if (!operand(net_name(j))) continue;
        std::printf("\n");
        std::printf(clcmd::umsg(1, 365, "Network %s\n"), net_name(j));
        for (int i = 0; i < S.nnodes; ++i) {
            std::printf("\t");
            std::printf(clcmd::umsg(1, 374, "NODE %s:\n"), node_name(i));
            const struct { int type, number; } kinds[] = {{clpif::kService, 367}, {clpif::kBoot, 366}, {clpif::kStandby, 368}};
            for (const auto &k : kinds)
                for (const IFSnode *f = list(i, j, k.type); f != nullptr; f = f->ifs_next) {
                    std::printf("\t\t");
                    std::printf(clcmd::umsg(1, k.number, "%s\t%s\n"), f->ifs_name, f->ifs_addr);
                }
        }
        if (const char *text = distribution_text(j)) {
            std::printf("\t");
            std::printf(clcmd::msg(CL_UTILITIES_CAT, 20, 16,
                                   "Network %s is using the following distribution preference for service "
                                   "labels:\n\t\t\t%s\n"),
                        net_name(j), text);
        }
    }
}

void print_interfaces() {
    std::fputs(clcmd::umsg(1, 1376, "IP Label        Network  Type     Node       Address        If   Netmask\n"), stdout);
    std::fputs(clcmd::umsg(1, 1377, "=========       =======  ====     ====       =======       ====  =======\n"), stdout);
    for (int i = 0; i < S.nnodes; ++i)
        for (int j = 0; j < S.i_networks; ++j)
            for (int type : {clpif::kService, clpif::kBoot, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                    if (!operand(f->ifs_name)) continue;
                    std::printf("%-15s %-8s %-8s %-10s %-14s %-4s %-s\n", f->ifs_name, net_name(j), f->ifs_type,
                                node_name(i), f->ifs_addr, f->ifs_interfacename, f->ifs_netmask);
                }
}

const char *const kNoMetrics = "ERROR: Could not retrieve heartbeat metrics.  Please verify the "
                               "/usr/kw/sbin/cluster/utilities/pulse_report command exist.\n";
const char *const kBadMetrics = "ERROR: Invalid heartbeat metrics processed.  This is an internal error and should "
                                "be reported to Tavrix.\n";
const char *const kMetricsFailed = "ERROR: Heartbeat metrics command failed.  This is an internal error and should "
                                   "be reported to Tavrix.\n";

// Runs the metrics program; false (after the message) when it cannot run.
bool run_metrics(const std::vector<std::string> &argv, std::vector<std::string> &lines, bool &failed) {
    clrun::Options opts;
    opts.capture = true;
    opts.max_bytes = 1 << 20;
    clrun::Result r = clrun::run(argv, opts);
    if (r.how == clrun::Result::not_started) {
        std::fputs(clcmd::umsg(1, 413, kNoMetrics), stdout);
        return false;
    }
    failed = r.how == clrun::Result::timed_out;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        lines.push_back(r.out.substr(pos, std::min<size_t>(end - pos, 1023)));
        pos = end + 1;
    }
    return true;
}

// The text after the first ':' with its first character skipped.
const char *after_colon(const std::string &line) {
    size_t c = line.find(':');
    if (c == std::string::npos || c + 1 >= line.size()) return "";
    return line.c_str() + c + 2;
}

bool starts(const std::string &line, const char *word) { return line.compare(0, std::strlen(word), word) == 0; }

void print_metrics() {
    std::vector<std::string> lines;
    bool failed = false;
    if (!run_metrics({CL_PULSE_REPORT_PROG}, lines, failed)) return;
    bool first = true;
    for (const std::string &line : lines) {
        if (starts(line, "NETWORK")) {
            if (first) {
                std::fputs(clcmd::umsg(1, 408, "\nInterface Name      Adpater       Total Missed  Current Missed\n"), stdout);
                std::fputs(clcmd::umsg(1, 409, "                    Address        Heartbeats     Heartbeats\n"), stdout);
                std::fputs(clcmd::umsg(1, 410, "--------------------------------------------------------------\n"), stdout);
            }
            char name[64] = "", addr[64] = "";
            unsigned total = 0, current = 0;
            if (std::sscanf(after_colon(line), "%63s %63s %u %u", name, addr, &total, &current) != 4) {
                std::fputs(clcmd::umsg(1, 412, kBadMetrics), stdout);
                return;
            }
            std::printf("%-14s %16s %13u  %13u\n", name, addr, total, current);
        } else if (starts(line, "UPTIME")) {
            long s = std::strtol(after_colon(line), nullptr, 10);
            if (s == 0)
                std::fputs(clcmd::umsg(1, 415, "\nCluster Services Uptime:\tCould not be determined\n"), stdout);
            else
                std::printf(clcmd::umsg(1, 414, "\nCluster Services Uptime:\t%d days %d hours %d minutes\n"),
                            static_cast<int>(s / 86400), static_cast<int>((s / 3600) % 24),
                            static_cast<int>((s / 60) % 60));
        } else {
            std::fputs(clcmd::umsg(1, 412, kBadMetrics), stdout);
            return;
        }
        first = false;
    }
    if (failed) std::fputs(clcmd::umsg(1, 411, kMetricsFailed), stdout);
}

int summary() {
    switch (S.overview_option) {
        case 'c': {
            if (S.overview_params.empty()) {
                print_cluster_block(S.cd->cd_name, S.cd->cd_seclevel, S.sec_msg.c_str(), S.sec_enc.c_str(),
                                    S.sec_pers.c_str());
                return 0;
            }
            for (const std::string &name : S.overview_params) {
                std::vector<ORVEXcluster> rows;
                std::string crit = vyr::crit_equal("name", name);
                if (clcmd::read_objects(&ORVEXcluster_CLASS, crit.c_str(), rows) != 0) rows.clear();
                if (rows.empty()) {
                    std::printf(clcmd::umsg(1, 375, "Cluster definition not found for %s\n"), name.c_str());
                    return 1;
                }
                for (const ORVEXcluster &c : rows) {
                    if (clcmd::text_of(c.name) != name) continue;
                    std::string msg = clcmd::text_of(c.sec_level_msg), enc = clcmd::text_of(c.sec_encryption);
                    print_cluster_block(clcmd::text_of(c.name).c_str(), clcmd::text_of(c.sec_level).c_str(),
                                        msg.empty() ? "None" : msg.c_str(), enc.empty() ? "None" : enc.c_str(),
                                        clcmd::text_of(c.sec_persistent) == "Enabled" ? "Yes" : "No");
                }
            }
            return 0;
        }
        case 'n': print_node_lines(true); return 0;
        case 'w': print_networks(); return 0;
        case 'i': print_interfaces(); return 0;
        case 'm': print_metrics(); return 0;
        default: break;
    }
    print_cluster_block(S.cd->cd_name, S.cd->cd_seclevel, S.sec_msg.c_str(), S.sec_enc.c_str(), S.sec_pers.c_str());
    std::printf(clcmd::umsg(1, 364, "There are %d node(s) and %d network(s) defined\n"), S.nnodes, S.i_networks);
    print_node_lines(false);
    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, "", groups) != 0) groups.clear();
    if (groups.empty()) {
        std::printf("\n");
        std::fputs(clcmd::umsg(1, 370, "No resource groups defined\n"), stdout);
        return 0;
    }
    for (ORVEXgroup &g : groups) {
        std::printf("\n");
        std::printf(clcmd::umsg(1, 369, "Resource Group %s\n"), clcmd::text_of(g.group).c_str());
        const struct { int number; const char *text; std::string value; } policies[] = {
            {133, "Startup Policy", clcmd::text_of(g.startup_pref)},
            {134, "Fallover Policy", clcmd::text_of(g.fallover_pref)},
            {135, "Fallback Policy", clcmd::text_of(g.fallback_pref)}};
        for (const auto &p : policies) {
            std::string value = p.value;
            std::printf("\t%s\t %s\n", clcmd::rmsg(p.number, p.text), Policy2String(value.data()));
        }
        std::printf("\t");
        std::printf(clcmd::umsg(1, 372, "Participating Nodes\t %s\n"), clcmd::text_of(g.nodes).c_str());
        std::vector<ORVEXresource> res;
        std::string crit = vyr::crit_equal("group", clcmd::text_of(g.group));
        if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), res) != 0) res.clear();
        for (const ORVEXresource &r : res)
            if (clcmd::text_of(r.name) == "SERVICE_LABEL") {
                std::printf("\t");
                std::printf(clcmd::umsg(1, 373, "Service IP Label\t\t %s\n"), clcmd::text_of(r.value).c_str());
            }
    }
    std::vector<std::string> lines;
    bool failed = false;
    if (!run_metrics({CL_PULSE_REPORT_PROG, "-s"}, lines, failed)) return 0;
    unsigned long total = 0;
    long start = 0;
    for (const std::string &line : lines) {
        if (starts(line, "TOTAL_HBS_MISSED"))
            total = std::strtoul(after_colon(line), nullptr, 10);
        else if (starts(line, "START_TIME"))
            start = std::strtol(after_colon(line), nullptr, 10);
        else {
            std::fputs(clcmd::umsg(1, 412, kBadMetrics), stdout);
            return 0;
        }
    }
    if (failed) {
        std::fputs(clcmd::umsg(1, 411, kMetricsFailed), stdout);
        return 0;
    }
    if (lines.empty()) return 0;
    std::printf(clcmd::umsg(1, 416, "\nTotal Heartbeats Missed:\t%u\n"), static_cast<unsigned>(total));
    if (start < 1) {
        std::fputs(clcmd::umsg(1, 418, "Cluster Topology Start Time:\tCould not be determined\n"), stdout);
        return 0;
    }
    time_t t = static_cast<time_t>(start);
    struct tm tm {};
    localtime_r(&t, &tm);
    char when[64];
    std::snprintf(when, sizeof when, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::printf(clcmd::umsg(1, 417, "Cluster Topology Start Time:\t%s\n"), when);
    return 0;
}

// ---- Start-up ----------------------------------------------------------------------
// getopt's own words for a refused option (the skeleton keeps getopt quiet).
int bad_option(const clcmd::Command &cmd, const clcmd::Option &o, const char *optstring) {
    const char *at = o.typed != 0 ? std::strchr(optstring, o.typed) : nullptr;
    if (at != nullptr && at[1] == ':')
        std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", cmd.progname(), o.typed);
    else
        std::fprintf(stderr, "%s: invalid option -- '%c'\n", cmd.progname(), o.typed);
    return clcmd::kFailed;
}

bool relaxed_ok(const char *value) { return cl_isname_invalid_relaxed(value) == 0; }

int parse_options(clcmd::Command &cmd, const char *optstring) {
    for (const clcmd::Option &o : cmd.options()) {
        if (S.listing == Listing::kSummary) {
            if (o.letter == '?') {
                std::fprintf(stderr, clcmd::umsg(1, 76, "Usage: %s [-c] [-n] [-w] [-i] [-m]\n"), S.prog);
                return clcmd::kFailed;
            }
            S.overview_option = static_cast<char>(o.letter);
            continue;
        }
        switch (o.letter) {
            case 'w': S.warnings_off = true; break;
            case 'c': S.colon = true; break;
            case 'S': S.headers = false; break;
            case 'C': S.change_adapter = true; break;
            case 'x': S.names_only = true; break;
            case 'P': S.pick_list = true; break;
            case 'b': S.subnet_flag = true; break;
            case 'r': S.no_serial = true; break;
            case 's': S.show_sec = true; break;
            case 'N': S.show_localnode = true; break;
            case 'g': S.ignore_errors = true; break;
            case 'p':
                S.show_persistent = true;
                if (S.listing == Listing::kHosts) S.host_persistent = true;
                break;
            case 'i':
                if (!relaxed_ok(o.arg)) return clcmd::kFailed;
                if (S.listing == Listing::kCluster) {
                    S.cluster_id_opt = std::atoi(o.arg);
                    S.cluster_id_given = true;
                } else {
                    S.node_name = o.arg;
                }
                break;
            case 'n':
                if (S.listing == Listing::kCluster) {
                    S.show_nodes = true;
                } else if (S.listing == Listing::kView) {
                    std::string value = o.arg;
                    size_t pos = 0;
                    for (;;) {
                        size_t end = value.find(' ', pos);
                        std::string piece = value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                        piece = piece.substr(0, 32);
                        if (!relaxed_ok(piece.c_str())) return clcmd::kFailed;
                        if (S.networks_to_show.size() < 100) S.networks_to_show.push_back(piece);
                        if (end == std::string::npos) break;
                        pos = end + 1;
                    }
                } else {
                    if (!relaxed_ok(o.arg)) return clcmd::kFailed;
                    S.name = o.arg;
                    if (S.listing == Listing::kInterfaces) S.show_persistent = true;
                }
                break;
            default: return bad_option(cmd, o, optstring);
        }
    }
    if (S.listing == Listing::kSummary && S.overview_option != 0)
        for (const std::string &op : cmd.operands())
            if (S.overview_params.size() < 99) S.overview_params.push_back(op);
    return -1;
}

int report(clcmd::Command &cmd, Listing listing, const char *optstring) {
    S.listing = listing;
    S.prog = cmd.progname();
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    int status = parse_options(cmd, optstring);
    if (status >= 0) return status;
    if (S.warnings_off) dbprint_set_levels(0, 0, 0);
    // The menu tool reads the persistent form alone: errors are not shown,
    // the status still tells them.
    if (S.host_persistent && std::freopen("/dev/null", "w", stderr) == nullptr) return clcmd::kFailed;

    const char *env = std::getenv(CL_ENV_VYRDIR);
    if ((env == nullptr || env[0] == '\0' || std::strcmp(env, CL_OS_VYRDIR) == 0) &&
        !clcmd::select_repository(CL_DEFAULT_VYRDIR))
        return cmd.db_failed();

    int rc = parse_config_file(&S.cd, &S.nets);
    if (rc < 0) {
        if (listing == Listing::kCluster && (S.cd == nullptr || S.cd->cd_id == -1) && !S.ignore_errors)
            std::fprintf(stderr, clcmd::umsg(1, 4, "%s: No cluster defined\n"), S.prog);
        dbprintf(1, clcmd::umsg(1, 2, "%s: Error reading configuration\n"), S.prog);
        cl_release_definition(S.cd, S.nets);
        return clcmd::kFailed;
    }
    if (S.cd == nullptr || S.cd->cd_id == -1) {
        dbprintf(0, clcmd::umsg(1, 4, "%s: No cluster defined\n"), S.prog);
        cl_release_definition(S.cd, S.nets);
        return clcmd::kFailed;
    }
    S.nnodes = S.cd->cd_nnodes;
    S.i_networks = clpif::network_count(S.cd);
    S.sec_msg = S.cd->cd_seclevel_msg[0] != '\0' ? S.cd->cd_seclevel_msg : "None";
    S.sec_enc = S.cd->cd_sec_encryption[0] != '\0' ? S.cd->cd_sec_encryption : "None";
    S.sec_pers = std::strcmp(S.cd->cd_sec_persistent, "Enabled") == 0 ? "Yes" : "No";
    if (S.node_name != nullptr) S.node_index = name_to_index(S.node_name, S.cd);

    int result = 0;
    switch (listing) {
        case Listing::kFull: result = full_listing(); break;
        case Listing::kHosts: result = host_listing(); break;
        case Listing::kInterfaces:
            // An unknown node is refused as host_show refuses it.
            if (S.node_name != nullptr && S.node_index >= S.nnodes) {
                dbprintf(0, clcmd::umsg(1, 99, "ERROR: Invalid node name %s\n"), S.node_name);
                result = -1;
            } else if (S.names_only) {
                result = names_only_listing();
            } else if (S.pick_list) {
                result = pick_list();
            } else {
                result = interface_listing();
            }
            break;
        case Listing::kNetworks: result = network_listing(); break;
        case Listing::kCluster: result = cluster_listing(); break;
        case Listing::kView: result = network_view(); break;
        case Listing::kSummary: result = summary(); break;
    }
    std::fflush(stdout);
    cl_release_definition(S.cd, S.nets);
    if (listing == Listing::kSummary) return result;
    return result < 0 ? clcmd::kFailed : clcmd::kOk;
}

#define TOPO_NAME(fn, listing, opts) \
    int fn(clcmd::Command &cmd) { return report(cmd, listing, opts); }
TOPO_NAME(run_view, Listing::kView, "n:")
TOPO_NAME(run_full, Listing::kFull, "w")
TOPO_NAME(run_hosts, Listing::kHosts, "wi:cSp")
TOPO_NAME(run_networks, Listing::kNetworks, "wn:cSbr")
TOPO_NAME(run_interfaces, Listing::kInterfaces, "Cwi:n:cSxpP")
TOPO_NAME(run_cluster, Listing::kCluster, "wi:cSsnNg")
TOPO_NAME(run_summary, Listing::kSummary, "cnwim")
#undef TOPO_NAME

int run_unknown(clcmd::Command &cmd) {
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    dbprintf(0, clcmd::umsg(1, 78, "Invalid program name: %s\n"), cmd.progname());
    return clcmd::kFailed;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"segment_view", run_view, "n:"},
              {"topo_report", run_full, "w"},
              {"host_show", run_hosts, "wi:cSp"},
              {"segment_show", run_networks, "wn:cSbr"},
              {"endpoint_show", run_interfaces, "Cwi:n:cSxpP"},
              {"farm_show", run_cluster, "wi:cSsnNg"},
              {"farm_overview", run_summary, "cnwim"},
              {nullptr, run_unknown, ""}},
    .options = "",
    .permute = false,
    .repository = clcmd::kRepoSelected,
    .usage = {},
    .usage_status = clcmd::kFailed,
    .print_usage = nullptr,
    .path_error = {},
    .path_status = clcmd::kFailed,
    .init_error = {CL_UTILITIES_CAT, 1, 77, "topo_report: vyr_initialize() failed\n"},
})
