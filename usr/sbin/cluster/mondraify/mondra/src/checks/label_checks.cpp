// Row 53: the nodes of a group whose service label's network distributes
// labels with persistent labels must each have a persistent label there.
#include <cstdio>
#include <string>

#include "log_text.h"
#include "mondra_group_checks.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Distribution preferences of a network that ask for persistent labels.
bool wants_persistent(int max_aliases) { return max_aliases == 259 || max_aliases == 515; }

}  // namespace

extern "C" {

// Follows each service label from its resource row to its adapter, then to the group and the
// group's nodes, and looks for a persistent adapter on the same network for each node.
void ver_resource_chk_anticolloc_pers_IP(global_data *) {
    MondraObjects<ORVEXresource> labels("ORVEXresource", "name = SERVICE_LABEL");
    for (const ORVEXresource &row : labels) {
        // Only the first 32 characters of the value are used to find the adapter.
        std::string label = std::string(row.value).substr(0, 32);
        MondraObjects<ORVEXadapter> adapters("ORVEXadapter", vyr::crit_equal("ip_label", label).c_str());
        // A label must belong to exactly one adapter. None or several ends the whole check, not
        // just this label, as does a group that is not found exactly once.
        if (adapters.count != 1) {
            logtext::fprint_shown(stderr, "VYR structure is broken, found %d of %s ORVEXadapters!\n", adapters.count,
                                  label.c_str());
            return;
        }
        const ORVEXadapter &a = adapters.list[0];
        if (!wants_persistent(a.max_aliases)) continue;
        MondraObjects<ORVEXgroup> groups("ORVEXgroup", vyr::crit_equal("group", row.group).c_str());
        if (groups.count != 1) {
            logtext::fprint_shown(stderr, "VYR structure is broken, found %d of %s ORVEXgroups!\n", groups.count,
                                  row.group);
            return;
        }
        // Reset for each label, so the long warning is given once, before the first node that
        // lacks a persistent label; the node names then follow one by one.
        bool warned = false;
        std::string nodes = groups.list[0].nodes;
        // Splits the list at blanks: "a b" gives "a" from 0, then "b" from 2. After the last name
        // at passes the size and the loop ends.
        for (size_t at = 0; at < nodes.size();) {
            size_t end = nodes.find(' ', at);
            if (end == std::string::npos) end = nodes.size();
            std::string node = nodes.substr(at, end - at);
            at = end + 1;
            // Two blanks in a row give an empty name, which is no node.
            if (node.empty()) continue;
            MondraObjects<ORVEXadapter> persistent(
                "ORVEXadapter", (vyr::crit_equal("network", a.network) + " AND " + vyr::crit_equal("nodename", node) +
                                 " AND function = persistent").c_str());
            // One persistent adapter on this network is enough; further ones are not looked at
            // here.
            if (persistent.count > 0) continue;
            if (!warned)
                ver_warning(187, "Resource group %1$s contains service IP-label %2$s,\nwhich is part of network "
                                 "%3$s.\nThis network is configured to have a Service IP Labels/Address\nDistribution "
                                 "Preference policy with Persistent Label. This\nrequires each node that is part of "
                                 "the resource group to have\na persistent IP label configured on this "
                                 "network.\nCluster verification detected that not all nodes of this\nresource group "
                                 "satisfy this requirement. Please either change\nthe distribution policy for this "
                                 "network or ensure that each\nof the following node(s) has persistent IP label "
                                 "configured\non network %3$s:\n",
                            row.group, label.c_str(), a.network);
            warned = true;
            ver_msg(0, "%s\n", node.c_str());
        }
        ver_msg(0, "\n");
    }
}

}  // extern "C"
