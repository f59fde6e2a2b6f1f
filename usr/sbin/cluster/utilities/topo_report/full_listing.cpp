// topo_report: the full listing of the cluster topology.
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

// Writes the whole topology as text: first the cluster settings, then each node with its service
// labels and interfaces, then the same interfaces again arranged by network. full_listing drives
// both passes and calls print_all_ifs for each node and network pair that has a service or boot
// entry. print_all_ifs hangs everything on the service list, so a pair with boot interfaces alone
// adds no interface details in the first pass and shows up by name in the second. Both passes read
// the loaded definition through list() and change nothing in it.
static void print_all_ifs(int i, int j) {
    for (const IFSnode *s = list(i, j, clpif::kService); s != nullptr; s = s->ifs_next) {
        const char *label;
        // The service list can hold an entry without the service bit. Such an entry is reported as
        // invalid, and its label becomes the "[Not Defined]" text, which the interface lines
        // further down still need.
        if (!(s->ifs_attr & IFS_ATTR_SERVICE)) {
            clcmd::uputs(stdout, 1, 93, "\n\t(INVALID) Service IP Label is not defined\n\n");
            label = clcmd::ulabel(1, 115, "[Not Defined]");
        } else {
            label = s->ifs_name;
            clcmd::usay(stdout, 1, 88, "\n\tService IP Label %s:\n", s->ifs_name);
            clcmd::usay(stdout, 1, 89, "\t\tIP address:\t%s\n", s->ifs_addr);
            clcmd::usay(stdout, 1, 90, "\t\tHardware Address: \t%s\n", s->ifs_haddr);
            clcmd::usay(stdout, 1, 91, "\t\tNetwork:\t%s\n", net_name(s->ifs_network));
            clcmd::usay(stdout, 11, 1, "\t\tAttribute:\t%s\n", pr_attr(s, false));
            clcmd::usay(stdout, 11, 2, "\t\tAliased Address?:\t%s\n\n", pr_alias(s, false));
        }
        // Boot interfaces belong to the node and network, not to one service label, so the same
        // set is repeated under every label: two labels and three boot interfaces give six
        // entries.
        const IFSnode *boot = list(i, j, clpif::kBoot);
        if (boot == nullptr) {
            clcmd::usay(stdout, 11, 3, "\tService IP Label %s has no communication interfaces.\n", label);
        } else {
            // The numbered placeholders let a translated message put the count before the label
            // without a change to the argument order here. count() walks the list once in advance
            // because the total is printed ahead of the entries.
            clcmd::usay(stdout, 11, 4, "\tService IP Label %1$s has %2$ld communication interfaces.\n", label,
                        count(boot));
            long k = 1;
            for (const IFSnode *b = boot; b != nullptr; b = b->ifs_next, ++k) {
                clcmd::usay(stdout, 11, 5, "\t\t(Alternate Service) Communication Interface %ld: %s\n", k, b->ifs_name);
                clcmd::printf_shown("\t\t\tIP Address:\t%s\n", b->ifs_addr);
                clcmd::printf_shown("\t\t\tNetwork:\t%s\n", net_name(b->ifs_network));
                clcmd::printf_shown("\t\t\tAttribute:\t%s\n\n", pr_attr(b, false));
                clcmd::usay(stdout, 11, 11, "\t\t\tAlias address for heartbeat:\t%s\n", b->ifs_hb_alias);
            }
        }
        const IFSnode *stby = list(i, j, clpif::kStandby);
        if (stby == nullptr) {
            clcmd::usay(stdout, 1, 96, "\tService IP Label %s has no communication interfaces for recovery.\n", label);
        } else {
            clcmd::usay(stdout, 1, 97, "\tService IP Label %1$s has %2$ld communication interfaces for recovery.\n",
                        label, count(stby));
            // Numbering starts again at 1 for the recovery interfaces, so they don't continue the
            // count of the boot interfaces above.
            long k = 1;
            for (const IFSnode *b = stby; b != nullptr; b = b->ifs_next, ++k) {
                clcmd::usay(stdout, 1, 98, "\t\tCommunication Interface %1$ld: %2$s\n", k, b->ifs_name);
                clcmd::printf_shown("\t\t\tIP Address:\t%s\n", b->ifs_addr);
                clcmd::printf_shown("\t\t\tNetwork:\t%s\n", net_name(b->ifs_network));
                clcmd::printf_shown("\t\t\tAttribute:\t%s\n", pr_attr(b, false));
                clcmd::usay(stdout, 11, 11, "\t\t\tAlias address for heartbeat:\t%s\n", b->ifs_hb_alias);
            }
        }
    }
}


// Expects S.cd and the derived sec_ strings to be filled already. Returns 0, or -1 when a network
// name has no record in the definition.
int full_listing() {
    print_cluster_block(S.cd->cd_name, S.cd->cd_seclevel, S.sec_msg.c_str(), S.sec_enc.c_str(), S.sec_pers.c_str());
    print_network_names();
    clcmd::usay(stdout, 1, 82, "There are %d nodes in this cluster\n", S.nnodes);
    for (int i = 0; i < S.nnodes; ++i) {
        clcmd::usay(stdout, 1, 83, "\nNODE %s:\n", node_name(i));
        long nsvc = 0;
        // Only entries with the service bit are counted, across all networks. With two real labels
        // and one undefined entry the line says 2, while print_all_ifs still reports the third as
        // invalid.
        for (int j = 0; j < S.i_networks; ++j)
            for (const IFSnode *s = list(i, j, clpif::kService); s != nullptr; s = s->ifs_next)
                if (s->ifs_attr & IFS_ATTR_SERVICE) ++nsvc;
        clcmd::usay(stdout, 1, 84, "\tThis node has %ld service IP label(s):\n", nsvc);
        for (int j = 0; j < S.i_networks; ++j) {
            // A network where the node has neither service nor boot entries is skipped, which also
            // hides standby interfaces that stand alone there. The second pass applies the same
            // test.
            if (list(i, j, clpif::kService) == nullptr && list(i, j, clpif::kBoot) == nullptr) continue;
            print_all_ifs(i, j);
            clcmd::printf_shown("\n");
        }
    }
    clcmd::uputs(stdout, 1, 85, "\n\n\nBreakdown of network connections:\n");
    for (int j = 0; j < S.i_networks; ++j) {
        const HA_Network *net = find_network(net_name(j));
        // print_hb_via_alias_info reads the record without a null check, so an unresolved name has
        // to stop the listing here. What was printed before stays on the output.
        if (net == nullptr) return -1;
        clcmd::usay(stdout, 1, 86, "\nConnections to network %s\n", net_name(j));
        for (int i = 0; i < S.nnodes; ++i) {
            if (list(i, j, clpif::kService) == nullptr && list(i, j, clpif::kBoot) == nullptr) continue;
            clcmd::usay(stdout, 1, 87, "\tNode %s is connected to network %s by these interfaces:\n", node_name(i),
                        net_name(j));
            // The interfaces are grouped by type, boot first, then service, then standby, rather
            // than sorted by name.
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                    clcmd::printf_shown("\t\t%s\n", f->ifs_name);
            clcmd::printf_shown("\n");
        }
        // Called once per network, after all its nodes, since it makes its own walk over the
        // nodes.
        print_hb_via_alias_info(net, j);
    }
    return 0;
}

}  // namespace topo
