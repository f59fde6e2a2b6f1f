// segment_view: networks with their labels.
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

// Describes chosen networks in full as text: type, aliasing, monitoring method, participating
// nodes and every boot, service and standby label. The cluster name and the complete lists of
// networks and nodes come first, whatever was chosen; S.networks_to_show filters only the detailed
// blocks. Within a block the network record supplies the general lines and its addrtype decides
// how the interfaces are worded, while the interfaces themselves come from list() node by node.
int network_view() {
    clcmd::usay(stdout, 1, 80, "Cluster Name: %s\n", S.cd->cd_name);
    print_network_names();
    clcmd::usay(stdout, 1, 82, "There are %d nodes in this cluster\n", S.nnodes);
    for (int i = 0; i < S.nnodes; ++i) clcmd::printf_shown(" %s ", node_name(i));
    // Indexed by the clpif type below, so the order of these words must match the values of kBoot,
    // kService and kStandby, which have to be 0, 1 and 2.
    static const char *const kinds[] = {"boot", "service", "standby"};
    for (int j = 0; j < S.i_networks; ++j) {
        // Names must match whole and in case. An empty selection does not mean all networks: every
        // one is then skipped.
        if (std::find(S.networks_to_show.begin(), S.networks_to_show.end(), net_name(j)) == S.networks_to_show.end())
            continue;
        const HA_Network *net = find_network(net_name(j));
        // The record is read throughout the block, so a missing one ends the view with -1, after
        // the blocks already printed.
        if (net == nullptr) return -1;
        clcmd::usay(stdout, 1, 126, "\n\nNETWORK %s:\n", net_name(j));
        clcmd::usay(stdout, 1, 127, "    Network Type: %s\n", net->nimname);
        clcmd::usay(stdout, 1, 273, "    Use IP aliasing for IPAT: %s\n", alias_word(net->alias, false));
        clcmd::usay(stdout, 11, 8, "    Monitoring method: %s\n",
                    std::strcmp(net->monitor_method, "hb_over_alias") == 0
                        ? clcmd::ulabel(11, 10, "Monitor using alias for heartbeat")
                        : clcmd::ulabel(11, 9, "Default monitoring"));
        clcmd::uputs(stdout, 1, 128, "    Participating Nodes: ");
        // A node takes part if it has at least one interface of these three types; a persistent
        // label alone does not put it on the list.
        for (int i = 0; i < S.nnodes; ++i)
            if (list(i, j, clpif::kService) || list(i, j, clpif::kStandby) || list(i, j, clpif::kBoot))
                clcmd::printf_shown(" %s ", node_name(i));
        clcmd::printf_shown("\n");
        // An addrtype of 0 is handled as an IP network. For other values ifs_addr is printed as a
        // device name, and the function, hardware address and heartbeat lines are left out.
        const bool ip = net->addrtype == 0;
        if (ip) clcmd::uputs(stdout, 1, 130, "\n           ORVEX Communication Interfaces / Service IP Labels:");
        for (int i = 0; i < S.nnodes; ++i)
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                    clcmd::usay(stdout, 1, 131, "\n\n            Label:             %s", f->ifs_name);
                    if (ip)
                        clcmd::usay(stdout, 1, 132, "\n            Identifier:        %s", f->ifs_addr);
                    else
                        clcmd::usay(stdout, 1, 137, "\n            Device Name:       %1$s", f->ifs_addr);
                    clcmd::usay(stdout, 1, 133, "\n            Attribute:         %s", pr_attr(f, false));
                    if (ip) {
                        clcmd::usay(stdout, 1, 134, "\n            Function:          %s", kinds[type]);
                        // The hardware address is shown for service labels only; boot and standby
                        // entries go straight on to the node line.
                        if (type == clpif::kService)
                            clcmd::usay(stdout, 1, 135, "\n            Hardware Address:  %s", f->ifs_haddr);
                    }
                    clcmd::usay(stdout, 1, 136, "\n            Node:              %s", node_name(i));
                }
        // The interface messages start with a newline instead of ending with one, so the last line
        // must be closed before the heartbeat lines begin.
        if (ip) {
            clcmd::printf_shown("\n");
            print_hb_via_alias_info(net, j);
        }
        clcmd::printf_shown("\n");
    }
    return 0;
}

}  // namespace topo
