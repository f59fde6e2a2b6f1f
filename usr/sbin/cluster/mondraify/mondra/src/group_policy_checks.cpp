// Rows 59, 61 and 62: fenced concurrent groups hold every cluster node,
// groups have more than one node, takeover nodes have standby interfaces.
// They read the run's class copies and never change them.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mondra_file_checks.h"
#include "mondra_group_checks.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Splitting is on any run of whitespace, so "a  b" gives two names. Null or blank text gives an
// empty vector, which lets callers use the size as the number of listed nodes.
std::vector<std::string> words(const char *text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Matches the whole startup code, case included, against each listed code.
bool startup_is(const ORVEXgroup &g, std::initializer_list<const char *> codes) {
    for (const char *c : codes)
        if (std::strcmp(g.startup_pref, c) == 0) return true;
    return false;
}

void item(const char *what) { ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", what); }

}  // namespace

extern "C" {

void ver_resource_chk_concurrent_groups(global_data *) {
    ver_logmsg(743, "\nVerifying that all nodes are present in concurrent resource groups\nwith fencing enabled and no "
                    "replicated resources.\n");
    for (int g = 0; g < count_group; ++g) {
        const ORVEXgroup &grp = group_basic[g];
        if (!startup_is(grp, {"OAAN"})) continue;
        const ORVEXresource *fencing = nullptr;
        // The scan stops at the first fencing row of this group, because the loop condition tests
        // the pointer as well.
        for (int r = 0; r < count_resource && fencing == nullptr; ++r)
            if (std::strcmp(resource_basic[r].group, grp.group) == 0 &&
                std::strcmp(resource_basic[r].name, "SSA_DISK_FENCING") == 0)
                fencing = &resource_basic[r];
        // A group without the row counts as unfenced, just like one whose value is not exactly
        // "true".
        if (fencing == nullptr || std::strcmp(fencing->value, "true") != 0) continue;
        item(grp.group);
        std::vector<std::string> nodes = words(grp.nodes);
        // Each cluster node has to appear in the group's list, in whatever order. With cluster
        // nodes a, b, c and the list "a c", b clears the flag and ends the loop before c is looked
        // at.
        bool all = true;
        for (int n = 0; n < count_node && all; ++n) {
            bool in = false;
            for (const std::string &w : nodes) in = in || w == node_basic[n].name;
            all = in;
        }
        // The queries below matter only to a group that lacks a node, so a complete group skips
        // them.
        if (all) continue;
        bool replicated = false;
        // One query is made per kind, and a single row of one kind is enough to excuse the group
        // from holding every node.
        for (const char *kind : {"WMX_REP_RESOURCE", "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE", "JOXTOLB_REP_RESOURCE"}) {
            MondraObjects<ORVEXresource> rows("ORVEXresource", (vyr::crit_equal("group", grp.group) +
                                                                " AND name = " + kind).c_str());
            if (rows.count > 0) {
                replicated = true;
                break;
            }
        }
        ver_log_pass_fail(replicated);
        if (!replicated) ver_error(402, "Not all nodes in the cluster are in the concurrent RG %1$s.\n", grp.group);
    }
}

void ver_resource_chk_one_node_in_casc_group(global_data *) {
    ver_logmsg(765, "\nVerifying that resource groups have more than one node.\n");
    for (int g = 0; g < count_group; ++g) {
        const ORVEXgroup &grp = group_basic[g];
        if (!startup_is(grp, {"OHN", "OFAN"})) continue;
        item(grp.group);
        size_t n = words(grp.nodes).size();
        // Zero nodes and one node both fail here, but zero is reported as an error and one only as
        // a warning.
        ver_log_pass_fail(n >= 2);
        if (n == 0)
            ver_error(413, "No nodes were defined for the resource group %1$s.\n", grp.group);
        else if (n == 1)
            ver_warning(459, "Only one node: %1$s was defined for resource group: %2$s.\n\n", grp.nodes, grp.group);
    }
}

// For each node and network pair, compares the standby adapters the node has there with the groups
// it might have to take over there. One standby and two such groups gives 2 > 1, which fails with
// warning 458; equal numbers pass.
void ver_resource_chk_node_standby_casc_with_ipat(global_data *) {
    for (int n = 0; n < count_node; ++n) {
        const char *node = node_basic[n].name;
        ver_logmsg(766, "\nVerifying that nodes on resource groups have\nenough interfaces for proper fallover.\n");
        for (int w = 0; w < count_network; ++w) {
            const ORVEXnetwork &net = network_basic[w];
            // Networks whose alias field is "1" are left out of the standby count altogether.
            if (std::strcmp(net.alias, "1") == 0) continue;
            int standby = 0;
            for (int a = 0; a < count_adapter; ++a)
                if (std::strcmp(adapter_basic[a].function, "standby") == 0 &&
                    std::strcmp(adapter_basic[a].nodename, node) == 0 &&
                    std::strcmp(adapter_basic[a].network, net.name) == 0)
                    ++standby;
            int takeovers = 0;
            for (int g = 0; g < count_group; ++g) {
                const ORVEXgroup &grp = group_basic[g];
                if (!startup_is(grp, {"OHN", "OFAN"})) continue;
                const ORVEXresource *label = nullptr;
                for (int r = 0; r < count_resource && label == nullptr; ++r)
                    if (std::strcmp(resource_basic[r].group, grp.group) == 0 &&
                        std::strcmp(resource_basic[r].name, "SERVICE_LABEL") == 0)
                        label = &resource_basic[r];
                if (label == nullptr) continue;
                // The label row does not name a network, so the network is found through the
                // adapter that carries the label's address name.
                bool on_network = false;
                for (int a = 0; a < count_adapter && !on_network; ++a)
                    on_network = std::strcmp(adapter_basic[a].ip_label, label->value) == 0 &&
                                 std::strcmp(adapter_basic[a].network, net.name) == 0;
                if (!on_network) continue;
                std::vector<std::string> nodes = words(grp.nodes);
                bool takeover = false;
                // Starts at 1 because the first listed node is not a takeover node: in "a b c"
                // only b and c count. An empty list never enters the loop.
                for (size_t i = 1; i < nodes.size(); ++i) takeover = takeover || nodes[i] == node;
                if (takeover) ++takeovers;
            }
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s:%s", node, net.name);
            ver_log_pass_fail(takeovers <= standby);
            if (takeovers > standby)
                ver_warning(458, "Node: %1$s is a member of more resource groups with IPAT than \nit has communication "
                                 "interfaces available for takeover on network: %2$s.\n",
                            node, net.name);
        }
    }
}

}  // extern "C"
