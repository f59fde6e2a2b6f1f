// endpoint_show: the interfaces (full, names only, or the menus' pick list).
#include "topo_report.h"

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

namespace topo {

// Prints one interface, with the heading before the first one. A serial interface is left out
// without a word when migration_check returns nonzero for "ROVT". That test comes before the
// heading, so a listing with nothing to show prints no heading either.
static void print_if(const IFSnode *f, int i) {
    if ((f->ifs_attr & IFS_ATTR_SERIAL) && migration_check(const_cast<char *>("ROVT"))) return;
    if (S.headers) {
        if (S.colon)
            std::fputs("#name:type:network:nettype:attr:node:ipaddr:haddr:interfacename:globalname:netmask:hb_addr:"
                       "site_name\n",
                       stdout);
        else
            clcmd::usay(stdout, 11, 6, "%-20s %-10s %-10s %-10s %-10s %-10s %-16s %-16s %-16s %-16s %-16s %s\n\n",
                        "Adapter", "Type", "Network", "Net Type", "Attribute", "Node", "IP Address", "Hardware Address",
                        "Interface Name", "Global Name", "Netmask", "Alias for HB");
        // S.headers doubles as the "already printed" mark; -S clears it beforehand and so
        // suppresses the heading altogether.
        S.headers = false;
    }
    const char *node = node_name(i);
    // A shared interface belongs to no single node, so the node column is blank. It keeps the node
    // it was found under only when its alias is "1" and -C was not given.
    if ((f->ifs_attr & IFS_ATTR_SHARED) && (std::strcmp(f->ifs_alias, "1") != 0 || S.change_adapter)) node = "";
    // The colon form has thirteen fields in the order of its heading, the site name last; the
    // table leaves the site out. A new field must be added to heading and row together.
    if (S.colon)
        clcmd::printf_shown("%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s\n", f->ifs_name, pr_type(f, true),
                    net_name(f->ifs_network), f->ifs_type, pr_attr(f, true), node, f->ifs_addr, f->ifs_haddr,
                    f->ifs_interfacename, f->ifs_globalname, f->ifs_netmask, f->ifs_hb_alias, f->ifs_sitename);
    else
        clcmd::printf_shown("%-20s %-10s %-10s %-10s %-10s %-10s %-16s %-16s %-16s %-16s %-10s %s\n", f->ifs_name,
                    pr_type(f, false), net_name(f->ifs_network), f->ifs_type, pr_attr(f, false), node, f->ifs_addr,
                    f->ifs_haddr, f->ifs_interfacename, f->ifs_globalname, f->ifs_netmask, f->ifs_hb_alias);
}

// The node range of -i: every node, or the one given.
static void node_range(int &first, int &last) {
    // The range is half open: a node_index of 2 gives first 2 and last 3, while a negative index
    // means that no node was chosen.
    first = S.node_index < 0 ? 0 : S.node_index;
    last = S.node_index < 0 ? S.nnodes : S.node_index + 1;
}

// Walks node, network and type in turn and prints either everything or what matches S.name. A
// match counts even when print_if leaves the interface out as serial, so that case is not reported
// as an invalid name.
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
                    // One hit settles the search, except for a service interface that is not
                    // shared: the same label may appear again under another node or network, so
                    // the walk goes on and prints each. A shared one is printed once, at its first
                    // place.
                    if (type != clpif::kService || (f->ifs_attr & IFS_ATTR_SHARED)) return 0;
                    found = true;
                }
            }
    if (want != nullptr && !found) {
        clcmd::udbsay(0, 1, 104, "ERROR: Invalid interface name %s\n", want);
        return -1;
    }
    return 0;
}

// Collects the names first and prints them afterwards, so a label listed under several nodes
// appears once, in the place where it was first met. It obeys -i and -p, but does not filter by
// S.name.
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
    for (const std::string &n : seen) clcmd::printf_shown("%s\n", n.c_str());
    return 0;
}

// Prints a tree of networks, subnets and names in a single pass over sorted rows. It covers the
// interfaces of the whole cluster; neither -i nor -n narrows it.
int pick_list() {
    const char *network_word = clcmd::label(CL_CLUSTER_CAT, 28, 500, "Network");
    const char *subnet_word = clcmd::label(CL_CLUSTER_CAT, 28, 504, "Subnet");
    // The rows below hold pointers into t.base, so t must stay alive and unchanged until the last
    // row is printed.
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
        // Rows with a nonzero address type are left out here, and again in both look-ahead loops,
        // so the heading lines and the single lines agree.
        if (row.r->pif->ifs_addrtype != 0) continue;
        if (!any_net || row.net != prev_net) {
            clcmd::printf_shown("(%s %s)\t\t", network_word, row.net.c_str());
            std::string last;
            // Looks ahead from row k to the end of the network to put its names on the heading
            // line. Only neighbours are compared, so a repeated name is dropped when its rows
            // stand side by side.
            for (size_t m = k; m < rows.size() && rows[m].net == row.net; ++m) {
                if (rows[m].r->pif->ifs_addrtype != 0 || last == rows[m].r->pif->ifs_name) continue;
                clcmd::printf_shown(" %s", rows[m].r->pif->ifs_name);
                last = rows[m].r->pif->ifs_name;
            }
            clcmd::printf_shown("\n");
            prev_net = row.net;
            any_net = true;
        }
        if ((!any_sub || row.sub != prev_sub) && row.sub != "0.0.0.0/0") {
            clcmd::printf_shown("  (%s %s)\t\t", subnet_word, row.sub.c_str());
            std::string last;
            for (size_t m = k; m < rows.size() && rows[m].net == row.net && rows[m].sub == row.sub; ++m) {
                if (rows[m].r->pif->ifs_addrtype != 0 || last == rows[m].r->pif->ifs_name) continue;
                clcmd::printf_shown(" %s", rows[m].r->pif->ifs_name);
                last = rows[m].r->pif->ifs_name;
            }
            clcmd::printf_shown("\n");
            prev_sub = row.sub;
            any_sub = true;
        }
        // With rows a1, a1, a2 in one subnet, both heading lines show "a1 a2" and this step prints
        // a1 and a2 once each.
        if (!any_name || prev_name != row.r->pif->ifs_name) {
            clcmd::printf_shown("    %s\n", row.r->pif->ifs_name);
            prev_name = row.r->pif->ifs_name;
            any_name = true;
        }
    }
    return 0;
}

}  // namespace topo
