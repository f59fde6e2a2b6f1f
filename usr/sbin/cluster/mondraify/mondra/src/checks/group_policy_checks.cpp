// Rows 32, 33 and 34: the policies of each group, the distributed groups
// that share networks and nodes, service labels on shared networks.
// Rows 59, 61 and 62: fenced concurrent groups hold every cluster node,
// groups have more than one node, takeover nodes have standby interfaces;
// these read the run's class copies and never change them.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "cl_import.h"
#include "mondra_file_checks.h"
#include "mondra_group_checks.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Splits at white space, so repeated, leading or trailing blanks give no empty words. Null text
// gives an empty list, which callers see as a group without nodes.
std::vector<std::string> words(const char *text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool startup_is(const ORVEXgroup &g, std::initializer_list<const char *> codes) {
    for (const char *c : codes)
        if (std::strcmp(g.startup_pref, c) == 0) return true;
    return false;
}

// Writes the start of a log line with no newline, so that the verdict from ver_log_pass_fail can
// follow the name.
void item(const char *what) { ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", what); }

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool one_of(const char *code, std::initializer_list<const char *> codes) {
    for (const char *c : codes)
        if (is(code, c)) return true;
    return false;
}

// A nonzero override replaces the system clock, so the timer check can run against a fixed moment;
// 0 selects the real time.
std::time_t policy_now() {
    return mondra_policy_clock_override != 0 ? static_cast<std::time_t>(mondra_policy_clock_override)
                                             : std::time(nullptr);
}

// Formats t in the local time zone for the debug output and gives an empty string if the
// conversion fails.
std::string calendar(std::time_t t) {
    char text[64] = "";
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
    return text;
}

// Row 32's fallback timer of one group.
void check_fallback_timer(const ORVEXgroup &g) {
    // The policy name lives in a resource row of the group, not in the group row. A group without
    // a FALLBACK_AT row has no timer to check.
    MondraObjects<ORVEXresource> fallback(
        "ORVEXresource", (vyr::crit_equal("group", g.group) + " AND name = FALLBACK_AT").c_str());
    if (fallback.count == 0) return;
    const char *policy = fallback.list[0].value;
    std::string criteria = vyr::crit_equal("policy_name", policy);
    if (global_debug) std::printf("Verifying Fallback Timer Policy\nCriteria: %s\n", criteria.c_str());
    MondraObjects<ORVEXtimer> timers("ORVEXtimer", criteria.c_str());
    if (timers.count == 0) {
        ver_error(494, "The fallback timer policy %s, used by %s is non existent\n", policy, g.group);
        return;
    }
    const ORVEXtimer &t = timers.list[0];
    // The other recurrences come round again, so just a one-time date can be over for good.
    if (!is(t.recurrence, "once")) return;
    ver_msg(499, "Resource Group '%s' is configured to use '%s' fallback timer policy.\n ", g.group, policy);
    // The timer command stores the year less 1900 and the month from 0.
    std::tm when{};
    // These fields go straight into the tm without conversion: a stored year of 125 and month of 0
    // mean January 2025.
    when.tm_year = t.year;
    when.tm_mon = t.month;
    when.tm_mday = t.day_of_month;
    when.tm_hour = t.hour;
    when.tm_min = t.minutes;
    when.tm_sec = 0;
    when.tm_isdst = 0;
    std::time_t configured = std::mktime(&when);
    std::time_t now = policy_now();
    if (global_debug)
        std::printf("Configured time: %s\nCurrent time: %s\n", calendar(configured).c_str(), calendar(now).c_str());
    // A time equal to now counts as past too, as the difference is then 0.
    if (std::difftime(configured, now) <= 0)
        ver_warning(495, "The fallback date in the timer policy '%s' is in the PAST. Resource Group '%s' will ignore "
                         "this fallback timer policy.\n",
                    policy, g.group);
}

// The service interface of a distributed group in the definition.
const IFSnode *group_service_interface(const char *group, const MondraObjects<ORVEXresource> &labels) {
    // Finds the interface that carries one of the group's service labels. Labels are tried in row
    // order, then network slots, then nodes, and the first hit wins: a label found in slot 1 of
    // the third node is returned ahead of the same label in slot 2 of the first. The result points
    // into CDlist_global and must not be freed. Null means no definition is loaded or no label of
    // the group was found in the search.
    if (CDlist_global == nullptr || CDlist_global->cd_nnodes <= 0) return nullptr;
    const int slots = CDlist_global->cd_md[0].md_nnets;
    for (const ORVEXresource &r : labels) {
        if (!is(r.group, group)) continue;
        for (int k = 0; k < slots; ++k)
            for (int j = 0; j < CDlist_global->cd_nnodes; ++j) {
                const MDnode &md = CDlist_global->cd_md[j];
                // Nodes can have fewer networks than the first one, and md_svc_ifs must not be
                // read past the node's own count.
                if (k >= md.md_nnets) continue;
                for (const IFSnode *s = md.md_svc_ifs[k]; s != nullptr; s = s->ifs_next)
                    if (is(s->ifs_name, r.value)) return s;
            }
    }
    return nullptr;
}

// A set of distributed groups that share a network and nodes (row 33).
struct GroupSet {
    // The network slot shared by the groups of the set. It is compared with ifs_network, so -1
    // stands for a set not yet filled in.
    int slot = -1;
    std::string network;
    bool aliasing = false;
    // Node count of the smallest group in the set, which the failover test compares with the
    // number of groups.
    size_t lowest = 0;
    // nodes is the union of the groups' node lists without duplicates, so its size is the number
    // of distinct nodes; groups holds the names in row order.
    std::vector<std::string> nodes, groups;
};

std::string joined(const std::vector<std::string> &names) {
    std::string s;
    for (const std::string &n : names) s += n + " ";
    return s;
}

}  // namespace

extern "C" {

long mondra_policy_clock_override = 0;

// Null is answered here and does not reach the library. The cast is needed because Policy2String
// takes a plain char pointer.
const char *policyAbbreviation2String(const char *code) {
    // The configuration library holds the one table of policy words.
    return code != nullptr ? Policy2String(const_cast<char *>(code)) : "UNKNOWN";
}

// Looks up the objects' adapters in turn, and the first one found decides: 1 if its nodebound is
// 0, otherwise 0. The result is -1 for an empty list, without a message, and also when no object
// has an adapter, which is reported as an error. Callers must therefore test for -1 before using
// the result as a yes or no.
int getNetworkType(ORVEXtuvo *objects, int count) {
    if (objects == nullptr || count <= 0) return -1;
    for (int i = 0; i < count; ++i) {
        MondraObjects<ORVEXadapter> a("ORVEXadapter", vyr::crit_equal("identifier", objects[i].identifier).c_str());
        if (a.count > 0) return a.list[0].nodebound == 0 ? 1 : 0;
    }
    ver_error(620, "TUVO cluster is using '%s' network. \nNone of the adapters used by TUVO network exists in the "
                   "current configuration. \nPlease delete TUVO cluster before modifying %s network.\n",
              objects[0].tuvo_network, objects[0].tuvo_network);
    return -1;
}

// Checks the three preferences of a group independently, so one group can draw several errors in a
// single run. The settling time is a cluster-wide value and is handled after the loop over the
// groups.
void ver_chk_custom_resource_group(global_data *) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "");
    if (groups.count == 0) return;
    if (global_debug) std::printf("Verifying User Preferences for Resorce Group\n");
    for (const ORVEXgroup &g : groups) {
        if (global_debug) mondra_print(stdout, "Verifying group %s\n", g.group);
        if (!one_of(g.startup_pref, {"OHN", "OFAN", "OUDP", "OAAN"}))
            ver_error(489, "%s: Invalid Startup Preference\n", g.group);
        if (!one_of(g.fallover_pref, {"FNPN", "FUDNP", "BO"}))
            ver_error(490, "%s: Invalid Fallover Preference\n", g.group);
        if (!one_of(g.fallback_pref, {"NFB", "FBHPN"})) ver_error(491, "%s: Invalid Fallback Preference\n", g.group);
        // Both codes are valid by themselves; it is the pairing that draws a warning. BO with OAAN
        // passes, while BO with OHN is reported.
        if (is(g.fallover_pref, "BO") && !is(g.startup_pref, "OAAN"))
            ver_warning(507, "%s: Resource groups with 'Bring Offline (On Error Node Only)' as fallover preference "
                             "when the startup preference is not 'Online On All Available Nodes' could allow "
                             "resources to become unavailable during error conditions.\n",
                        g.group);
        if (global_debug) mondra_print(stdout, "Verifying Dynamic Node Priority Policy for resource group %s\n", g.group);
        // FUDNP picks the takeover node by a priority policy, so the group needs a
        // NODE_PRIORITY_POLICY row of its own. The row's presence is tested here, not its value.
        if (is(g.fallover_pref, "FUDNP")) {
            MondraObjects<ORVEXresource> dnp(
                "ORVEXresource", (vyr::crit_equal("group", g.group) + " AND name = NODE_PRIORITY_POLICY").c_str());
            if (dnp.count == 0)
                ver_error(493, "Resource Group %s uses Dynamic Node Priority as Fallover Preference. Please configure "
                               "a dynamic node priority to use for this group.\n",
                          g.group);
        }
        check_fallback_timer(g);
    }
    MondraObjects<ORVEXcluster> cluster("ORVEXcluster", "");
    // A settling time below 1 means that none is set, so there is nothing to report.
    if (cluster.count == 0 || cluster.list[0].settling_time < 1) return;
    ver_msg(496, "\nThe Resource Group Settling time value is: %d secs.\n", cluster.list[0].settling_time);
    bool any = false;
    // The settling time concerns groups that start with OFAN. A first pass looks for one, so that
    // the heading below is not printed above an empty list.
    for (const ORVEXgroup &g : groups) any = any || is(g.startup_pref, "OFAN");
    if (!any) {
        ver_msg(498, "None of the Resource Groups are configured to use the settling time.\n");
        return;
    }
    ver_msg(497, "The Resource Group(s) affected by the settling time are:\n");
    for (const ORVEXgroup &g : groups)
        if (is(g.startup_pref, "OFAN")) ver_msg(MONDRA_MSG_NOENTRY2, "   %s\n", g.group);
    ver_msg(MONDRA_MSG_NOENTRY2, "\n");
}

// Works in three passes over the OUDP groups: it finds the service interface of each and gathers
// the groups into sets, judges each set for failover, then checks the site policy. The sets depend
// on the loaded cluster definition through group_service_interface and on the node names from
// group_node_names.
void ver_chk_rot_group(global_data *) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "startup_pref = OUDP");
    if (groups.count == 0) return;
    MondraObjects<ORVEXcluster> cluster("ORVEXcluster", "");
    MondraObjects<ORVEXresource> labels("ORVEXresource", "name = SERVICE_LABEL");
    const bool by_network = cluster.count > 0 && is(cluster.list[0].rg_distribution_policy, "network");
    const bool by_node = cluster.count > 0 && is(cluster.list[0].rg_distribution_policy, "node");
    // Distribution by node needs no service label, so without labels the function ends here.
    if (labels.count == 0 && by_node) return;
    ver_logmsg(700, "\nVerifying that all rotating resource groups have service labels\n");
    // Without a single label no sets can be formed, so all groups fail at once and the passes
    // below are not run.
    if (labels.count == 0) {
        for (const ORVEXgroup &g : groups) {
            item(g.group);
            ver_log_pass_fail(0);
            ver_error(299, "No service IP label is defined for the 'network' based distribution for group %1$s\n",
                      g.group);
        }
        return;
    }
    // No fixed limit on sets or names: every group finds its set.
    std::vector<GroupSet> sets;
    for (const ORVEXgroup &g : groups) {
        item(g.group);
        const IFSnode *s = group_service_interface(g.group, labels);
        if (s == nullptr) {
            // A group without a service interface fails under the network policy and passes
            // otherwise. Either way it joins no set, since it has no network to share.
            ver_log_pass_fail(!by_network);
            if (by_network)
                ver_error(299, "No service IP label is defined for the 'network' based distribution for group "
                               "%1$s\n",
                          g.group);
            continue;
        }
        ver_log_pass_fail(1);
        std::vector<std::string> nodes;
        if (!group_node_names(g.group, &nodes)) {
            ver_error(178, "Unable to retrieve list of node names from resource group: %1$s.\n\n", g.group);
            continue;
        }
        // A group joins the first set that is on the same network slot and has at least one node
        // in common. With a set of nodes A and B, a group on B and C in that slot joins it, while
        // a group on C and D, or one on another slot, starts a new set.
        GroupSet *set = nullptr;
        for (GroupSet &candidate : sets) {
            if (candidate.slot != s->ifs_network) continue;
            for (const std::string &n : nodes)
                if (std::find(candidate.nodes.begin(), candidate.nodes.end(), n) != candidate.nodes.end()) set = &candidate;
            if (set != nullptr) break;
        }
        if (set == nullptr) {
            sets.emplace_back();
            // Taken after emplace_back, which may move the whole vector. For the same reason the
            // pointer is good for this group alone and is looked up again for the next.
            set = &sets.back();
            set->slot = s->ifs_network;
            // Starts at this group's own node count; left at its default of 0, the minimum taken
            // below could never rise above 0.
            set->lowest = nodes.size();
        }
        for (const std::string &n : nodes)
            if (std::find(set->nodes.begin(), set->nodes.end(), n) == set->nodes.end()) set->nodes.push_back(n);
        // Must see the group's own list, not the union: groups on A B C and on B C give lowest 2
        // while the union holds 3 nodes.
        set->lowest = std::min(set->lowest, nodes.size());
        set->network = s->ifs_netname;
        set->aliasing = is(s->ifs_alias, "1");
        set->groups.push_back(g.group);
    }
    ver_logmsg(701, "\nVerifying that rotating resource group configuration supports failover\n");
    for (size_t k = 0; k < sets.size(); ++k) {
        const GroupSet &set = sets[k];
        ver_logmsg(702, "\tInterdependent resource group set (%d)\n\t", static_cast<int>(k));
        for (const std::string &g : set.groups) ver_logmsg(MONDRA_MSG_NOENTRY2, "%s ", g.c_str());
        // The order of the tests matters, as each one assumes that those before it failed. Take a
        // set without aliasing whose smallest group has 3 nodes and whose union has 4: two groups
        // pass, three draw warning 440 and four or more draw warning 441. An aliasing network
        // passes whatever the counts are.
        if (set.aliasing) {
            ver_log_pass_fail(1);
            ver_logmsg(703, "\tGroup set is on an IP aliasing network\n\n");
        } else if (set.groups.size() < set.lowest) {
            ver_log_pass_fail(1);
            ver_logmsg(704, "\tGroup set contains fewer groups than \n\tthe number of nodes in the smallest "
                            "group.\n\n");
        } else if (set.groups.size() < set.nodes.size()) {
            ver_log_pass_fail(0);
            ver_warning(440, "The current resource group configuration may not support\nproper failover behavior. On a "
                             "network that does not use IP aliasing\nfailover requires that the takeover node is not "
                             "the highest\npriority node in any other resource group.\nPlease check to ensure that "
                             "this is the case.\n\n");
        } else {
            ver_log_pass_fail(0);
            ver_warning(441, "There are too many distributed resource groups: %1$s with \nservice IP labels in "
                             "network: %2$s, nodes: %3$s\nOn a network that does not use IP aliasing, you may "
                             "configure no \nmore than N-1 distributed resource groups, where N is the\ntotal number "
                             "of nodes on the network.\n\n",
                        joined(set.groups).c_str(), set.network.c_str(), joined(set.nodes).c_str());
        }
    }
    ver_logmsg(705, "\nVerifying that rotating resource group has concurrent site policy.\n");
    for (const ORVEXgroup &g : groups) {
        item(g.group);
        // Either of these two site policies fails the group, as distributed groups may not be
        // online on either site.
        bool either = is(g.stype, "OBS") || is(g.stype, "OES");
        ver_log_pass_fail(!either);
        if (either) ver_error(300, "The distributed Group %s has 'Online On Either Site' site relationship.\n", g.group);
    }
}

// Ties each service label to its group and its network and prints which groups share a network.
// The result goes to stderr in debug mode alone; the function reports no error or warning, and
// without debug it ends once the table is built.
void ver_chk_mixed_resource_group(global_data *) {
    MondraObjects<ORVEXresource> labels("ORVEXresource", "name = SERVICE_LABEL");
    if (labels.count == 0) return;
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "");
    MondraObjects<ORVEXnetwork> networks("ORVEXnetwork", "");
    struct Entry {
        // The pointers refer to rows of labels, groups and networks, which must outlive the table.
        // A null group or network means that no matching row was found, and the print helpers
        // below show it as an empty text.
        const ORVEXresource *res;
        const ORVEXgroup *group = nullptr;
        const ORVEXnetwork *network = nullptr;
    };
    std::vector<Entry> table;
    for (const ORVEXresource &r : labels) {
        Entry e{&r};
        for (const ORVEXgroup &g : groups)
            if (e.group == nullptr && is(g.group, r.group)) e.group = &g;
        // The label leads to the network through its adapter row. That query lives for one turn of
        // the loop, so the entry points to the row in networks instead of keeping anything from
        // it.
        MondraObjects<ORVEXadapter> a("ORVEXadapter", vyr::crit_equal("ip_label", r.value).c_str());
        if (a.count > 0)
            for (const ORVEXnetwork &n : networks)
                if (e.network == nullptr && is(n.name, a.list[0].network)) e.network = &n;
        table.push_back(e);
    }
    if (!global_debug) return;
    auto net = [](const Entry &e) { return e.network != nullptr ? e.network->name : ""; };
    auto type = [](const Entry &e) { return e.group != nullptr ? e.group->type : ""; };
    auto name = [](const Entry &e) { return e.group != nullptr ? e.group->group : ""; };
    std::fprintf(stderr, "ver_chk_mixed_resource_group: There are %d entries, they are:\n", static_cast<int>(table.size()));
    for (const Entry &e : table)
        mondra_print(stderr, "service %s on network %s is part of %s group %s\n", e.res->value, net(e), type(e), name(e));
    for (size_t i = 0; i < table.size(); ++i) {
        mondra_print(stderr, "checking entry %d: service %s on network %s\n", static_cast<int>(i), table[i].res->value,
                     net(table[i]));
        // Starts at i, so an entry is listed with itself first and a pair is shown once, under the
        // earlier entry. Entries without a network all have an empty name and therefore match one
        // another.
        for (size_t j = i; j < table.size(); ++j)
            if (is(net(table[j]), net(table[i])))
                mondra_print(stderr, "entry %d is also on network %s, group %s is %s\n", static_cast<int>(j),
                             net(table[i]), name(table[j]), type(table[j]));
    }
}

// Looks at OAAN groups whose SSA_DISK_FENCING value is exactly "true" and compares their node list
// with the cluster's nodes. A group that lacks a node is still accepted if it has a replicated
// resource of one of the four kinds.
void ver_resource_chk_concurrent_groups(global_data *) {
    ver_logmsg(743, "\nVerifying that all nodes are present in concurrent resource groups\nwith fencing enabled and no "
                    "replicated resources.\n");
    for (int g = 0; g < count_group; ++g) {
        const ORVEXgroup &grp = group_basic[g];
        if (!startup_is(grp, {"OAAN"})) continue;
        const ORVEXresource *fencing = nullptr;
        // The loop ends at the first matching row, so a second fencing row of the same group has
        // no effect.
        for (int r = 0; r < count_resource && fencing == nullptr; ++r)
            if (std::strcmp(resource_basic[r].group, grp.group) == 0 &&
                std::strcmp(resource_basic[r].name, "SSA_DISK_FENCING") == 0)
                fencing = &resource_basic[r];
        if (fencing == nullptr || std::strcmp(fencing->value, "true") != 0) continue;
        item(grp.group);
        std::vector<std::string> nodes = words(grp.nodes);
        bool all = true;
        // Stops at the first cluster node that is not in the group. With cluster nodes A, B, C and
        // a group on A and C, it ends at B with all set to false.
        for (int n = 0; n < count_node && all; ++n) {
            bool in = false;
            for (const std::string &w : nodes) in = in || w == node_basic[n].name;
            all = in;
        }
        if (all) continue;
        bool replicated = false;
        for (const char *kind : {"WMX_REP_RESOURCE", "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE", "JOXTOLB_REP_RESOURCE"}) {
            MondraObjects<ORVEXresource> rows("ORVEXresource", (vyr::crit_equal("group", grp.group) +
                                                                " AND name = " + kind).c_str());
            if (rows.count > 0) {
                replicated = true;
                break;
            }
        }
        // The group lacks a node at this point, so the replicated resource alone decides between
        // pass and fail.
        ver_log_pass_fail(replicated);
        if (!replicated) ver_error(402, "Not all nodes in the cluster are in the concurrent RG %1$s.\n", grp.group);
    }
}

// Counts the words in the node list of groups that start with OHN or OFAN; other groups are passed
// over. An empty list is an error and a single node a warning, yet both are logged as a failure.
void ver_resource_chk_one_node_in_casc_group(global_data *) {
    ver_logmsg(765, "\nVerifying that resource groups have more than one node.\n");
    for (int g = 0; g < count_group; ++g) {
        const ORVEXgroup &grp = group_basic[g];
        if (!startup_is(grp, {"OHN", "OFAN"})) continue;
        item(grp.group);
        size_t n = words(grp.nodes).size();
        ver_log_pass_fail(n >= 2);
        if (n == 0)
            ver_error(413, "No nodes were defined for the resource group %1$s.\n", grp.group);
        else if (n == 1)
            ver_warning(459, "Only one node: %1$s was defined for resource group: %2$s.\n\n", grp.nodes, grp.group);
    }
}

// For each pair of node and network it compares the node's standby adapters with the groups it may
// have to take over there. A node with one standby adapter that backs up two groups on the network
// gets warning 458; with two adapters it passes.
void ver_resource_chk_node_standby_casc_with_ipat(global_data *) {
    for (int n = 0; n < count_node; ++n) {
        const char *node = node_basic[n].name;
        ver_logmsg(766, "\nVerifying that nodes on resource groups have\nenough interfaces for proper fallover.\n");
        for (int w = 0; w < count_network; ++w) {
            const ORVEXnetwork &net = network_basic[w];
            // With IP aliasing a service address is added to an interface already in use, so no
            // standby interface is needed.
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
                // The group's first SERVICE_LABEL row stands for the group; further labels are not
                // looked at.
                for (int r = 0; r < count_resource && label == nullptr; ++r)
                    if (std::strcmp(resource_basic[r].group, grp.group) == 0 &&
                        std::strcmp(resource_basic[r].name, "SERVICE_LABEL") == 0)
                        label = &resource_basic[r];
                if (label == nullptr) continue;
                bool on_network = false;
                // Joins label and network through the adapters: an adapter must carry the label
                // and belong to this network, otherwise the group does not count here.
                for (int a = 0; a < count_adapter && !on_network; ++a)
                    on_network = std::strcmp(adapter_basic[a].ip_label, label->value) == 0 &&
                                 std::strcmp(adapter_basic[a].network, net.name) == 0;
                if (!on_network) continue;
                std::vector<std::string> nodes = words(grp.nodes);
                bool takeover = false;
                // Begins at 1 because the first node listed is the group's home and does not take
                // over. For the list "A B C", nodes B and C count and A does not. A node listed
                // twice still adds one takeover.
                for (size_t i = 1; i < nodes.size(); ++i) takeover = takeover || nodes[i] == node;
                if (takeover) ++takeovers;
            }
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s:%s", node, net.name);
            // Equal numbers pass, including 0 and 0, so a node with nothing to take over needs no
            // standby adapter.
            ver_log_pass_fail(takeovers <= standby);
            if (takeovers > standby)
                ver_warning(458, "Node: %1$s is a member of more resource groups with IPAT than \nit has communication "
                                 "interfaces available for takeover on network: %2$s.\n",
                            node, net.name);
        }
    }
}

}  // extern "C"
