// segment_show: the networks.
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

static const char *pr_netattr(int j, bool colon) {
    for (int type : {clpif::kService, clpif::kBoot})
        for (int i = 0; i < S.nnodes; ++i)
            if (const IFSnode *f = list(i, j, type)) return pr_attr(f, colon);
    if (const HA_Network *net = find_network(net_name(j))) {
        if (std::strcmp(net->attr, "public") == 0) return colon ? "public" : cword(704, "public");
        if (std::strcmp(net->attr, "private") == 0) return colon ? "private" : cword(705, "private");
        if (std::strcmp(net->attr, "serial") == 0) return colon ? "serial" : cword(711, "serial");
    }
    return colon ? "not found" : clcmd::ulabel(1, 117, "not found");
}
// Uses the first service interface on any node, then the first boot interface, and takes its
// setting for the whole network. With neither present the answer is false or Not Supported; the
// network record is not consulted.
static const char *pr_netalias(int j, bool colon) {
    for (int type : {clpif::kService, clpif::kBoot})
        for (int i = 0; i < S.nnodes; ++i)
            if (const IFSnode *f = list(i, j, type)) return pr_alias(f, colon);
    return colon ? "false" : clcmd::ulabel(1, 294, "Not Supported");
}
// A network without a record and a method other than the two known words both give "unknown", in
// either form.
static const char *pr_netmonmethod(int j, bool colon) {
    const HA_Network *net = find_network(net_name(j));
    if (net != nullptr && std::strcmp(net->monitor_method, "hb_over_alias") == 0)
        return colon ? "hb_over_alias" : clcmd::ulabel(11, 10, "Monitor using alias for heartbeat");
    if (net != nullptr && std::strcmp(net->monitor_method, "default") == 0)
        return colon ? "default" : clcmd::ulabel(11, 9, "Default monitoring");
    return "unknown";
}

static void print_net(int j) {
    const char *attr = pr_netattr(j, S.colon);
    // The attribute is fetched again in colon form because attr may hold a translated word, which
    // could not be compared with "serial".
    bool serial = std::strcmp(pr_netattr(j, true), "serial") == 0;
    if (serial && S.no_serial) return;
    clcmd::printf_shown(S.colon ? "%s:%s:%s:%s" : "%-15s %-10s %-10s %-15s", net_name(j), attr, pr_netalias(j, S.colon),
                pr_netmonmethod(j, S.colon));
    // In text form each node gets its own labels and then a fresh line, indented by 37 blanks, for
    // the next node. In colon form print_node_labels handles each node and the row stays on one
    // line.
    if (!S.subnet_flag) {
        for (int i = 0; i < S.nnodes; ++i) {
            if (!S.colon) {
                clcmd::printf_shown(" %-10s ", node_name(i));
                for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                    for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                        clcmd::printf_shown("%s ", f->ifs_name);
                clcmd::printf_shown("\n%37s", " ");
            } else {
                clpif::print_node_labels(S.cd, i, j);
            }
        }
        clcmd::printf_shown("\n");
        return;
    }
    // Serial networks have no subnet part, so the row ends here before any address is turned into
    // a subnet.
    if (serial) {
        clcmd::printf_shown("\n");
        return;
    }
    // Every distinct subnet, however many: the list grows as needed.
    std::vector<std::string> subnets;
    for (int i = 0; i < S.nnodes; ++i)
        for (int type : {clpif::kService, clpif::kBoot, clpif::kStandby})
            for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                std::string s = subnet_of(f);
                // The linear search keeps the subnets in the order first met, service interfaces
                // before boot and standby within each node. Interfaces on A, B and A give ":(A
                // B)".
                if (std::find(subnets.begin(), subnets.end(), s) == subnets.end()) subnets.push_back(s);
            }
    if (!subnets.empty()) {
        clcmd::printf_shown(":(");
        for (size_t k = 0; k < subnets.size(); ++k) clcmd::printf_shown(k == 0 ? "%s" : " %s", subnets[k].c_str());
        clcmd::printf_shown(")");
    }
    clcmd::printf_shown("\n");
}

int network_listing() {
    if (S.headers) {
        if (!S.colon) {
            clcmd::printf_shown("%-15s %-10s %-10s %-15s %-10s %s\n\n", "Network", "Attribute", "Alias", "Monitor method",
                        "Node", "Adapter(s)");
        } else {
            clcmd::printf_shown("#netname:attr:alias:monitor_method:");
            for (int i = 0; i < S.nnodes; ++i) {
                long c = 0;
                // The widest single network counts, not the sum over networks, because each row
                // describes one network: a node with 3 labels on one and 1 on another gets 3
                // columns. Boot interfaces are left out of this count.
                for (int j = 0; j < S.i_networks; ++j)
                    c = std::max(c, count(list(i, j, clpif::kService)) + count(list(i, j, clpif::kStandby)));
                if (c <= 0) continue;
                clcmd::printf_shown("%s:", node_name(i));
                // The column name joins the node number, counted from 1, and the label number
                // without a separator, so the third label of the second node is "adapter23".
                for (long k = 1; k <= c; ++k) clcmd::printf_shown("adapter%d%ld:", i + 1, k);
            }
            clcmd::printf_shown("\n");
        }
    }
    for (int j = 0; j < S.i_networks; ++j)
        if (S.name == nullptr || std::strcmp(net_name(j), S.name) == 0) print_net(j);
    return 0;
}

}  // namespace topo
