// Sites and the relations between resource groups: distributed groups on
// sites (row 60), site relationships that need concurrent groups (row 63),
// parent/child dependencies (row 65), site-collocation sets (row 66) and
// the site configuration with the replication products of each group's
// nodes (row 71).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "cl_rgdepend.h"
#include "cl_import.h"
#include "log_text.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_group_checks.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr.h"

extern "C" {

// The order of the rows is an index shared by installed_products, the tallies in
// verify_sites_configuration and the names in site_product_line. The row with the null name ends
// the table and must stay last, since the loops over it have no other limit. A product counts as
// installed only when all its file sets are found.
const QJ_VERIFICATION_INFO QJ_supported_verification_info[] = {
    {"TOLB", {{"cluster.kw.tolb.cmds", ""}, {"cluster.kw.tolb.rte", ""}}},
    {"JOXTOLB", {{"cluster.kw.joxtolb.rte", ""}, {"cluster.kw.joxtolb.cmds", ""}}},
    {"NUBRO", {{"cluster.kw.nubro.cmds", ""}, {"cluster.kw.nubro.rte", ""}}},
    {"VORP", {{"cluster.qj.vorp", ""}}},
    {"Dovek",
     {{"dovek.wmxsizing", ""},
      {"dovek.manage.utils", ""},
      {"dovek.message.ext", ""},
      {"dovek.message.utils", ""},
      {"dovek.mirror.ext", ""},
      {"dovek.mirror.utils", ""}}},
    {nullptr, {}},
};

}  // extern "C"

namespace {

// strcmp needs two valid pointers, so optional names must be tested before the call, as
// answered_node does.
bool same_text(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

const char *policy_words(const char *code) { return Policy2String(const_cast<char *>(code)); }

int product_count() {
    int n = 0;
    while (QJ_supported_verification_info[n].HA_product_name != nullptr) ++n;
    return n;
}

// Which products have every file set named in a node's collector-17 text.
std::vector<bool> installed_products(const global_data *gd, int node) {
    std::string text;
    // Collector numbers start at 1 and the array at 0, hence the "- 1". The text is copied by its
    // size and not up to a terminating zero. With no result the text stays empty, and none of the
    // listed products counts as installed.
    const data *r = gd->nodedata[node]->retdata[COLLECTOR_COMMAND_CLUSTER_QLSPKG_INSTALLED_FILESETS - 1];
    if (r != nullptr && r->data_p != nullptr) text.assign(r->data_p, r->size);
    std::vector<bool> installed;
    for (int p = 0; QJ_supported_verification_info[p].HA_product_name != nullptr; ++p) {
        bool all = true;
        const fileset *sets = QJ_supported_verification_info[p].HA_fileset_list;
        // An empty set name ends a list shorter than the maximum. The search is for the name
        // anywhere in the text, and one missing name is enough: NUBRO with its cmds set but
        // without its rte set is not installed.
        for (int s = 0; s < QJ_MAX_FILESETS && sets[s].set[0] != '\0'; ++s)
            if (text.find(sets[s].set) == std::string::npos) all = false;
        installed.push_back(all);
    }
    return installed;
}

// Gives the index into nodedata, which installed_products expects, or -1 when no entry bears the
// name. Empty slots and entries without a name are passed over, so gaps in the array do no harm.
int answered_node(const global_data *gd, const char *name) {
    for (int i = 0; i < gd->number_of_nodes; ++i)
        if (gd->nodedata[i] && gd->nodedata[i]->nodename && same_text(gd->nodedata[i]->nodename, name)) return i;
    return -1;
}

}  // namespace

std::string site_product_line(const SiteProductNode &node, size_t widest) {
    constexpr size_t kFoldAt = 76;
    std::string line = "\n      " + node.name + "      ";
    // Pads the shorter names so that the product lists start in one column: with a widest name of
    // 5, a node called "n1" gets 3 more blanks. The test also keeps the unsigned subtraction from
    // wrapping round.
    if (node.name.size() < widest) line.append(widest - node.name.size(), ' ');
    const char *sep = "";
    for (size_t p = 0; p < node.installed.size(); ++p) {
        // Position p in the flags and in the product table mean the same product, so the flags may
        // not be longer than the table.
        if (!node.installed[p]) continue;
        // The separator is empty for the first product and a comma after that, so no comma is left
        // over at either end.
        line += sep;
        line += QJ_supported_verification_info[p].HA_product_name;
        sep = ", ";
    }
    // Characters count from each newline; the character that would be the
    // 76th starts a new line indented by the widest name and six blanks.
    std::string out;
    // The text begins with a newline, which resets the count before the first visible character.
    // After 75 characters the next one goes to a new line. The break can fall inside a product
    // name, since blanks are not looked for.
    size_t column = 0;
    for (char ch : line) {
        if (ch == '\n') {
            column = 0;
        } else if (column + 1 == kFoldAt) {
            out += '\n';
            out.append(widest + 6, ' ');
            column = 0;
            out += ch;
            continue;
        } else {
            ++column;
        }
        out += ch;
    }
    return out;
}

void site_product_report(const std::vector<std::string> &groups, const std::vector<SiteProductNode> &nodes,
                         bool with_nodes) {
    // With no inconsistent group nothing is printed at all, so callers may call this without
    // testing their list first.
    if (groups.empty()) return;
    ver_warning(516, "The following Resource Groups have nodes with an inconsistent\nORVEX/QJ product installation:");
    for (const std::string &g : groups) logtext::fprint_shown(stdout, "\n      %s", g.c_str());
    std::fflush(stdout);
    // The short form names only the groups. verify_sites_configuration uses it when it has to give
    // up early, at a point where the table of nodes is still incomplete.
    if (!with_nodes) return;
    ver_msg(517, "\nThe following ORVEX/QJ products are currently installed on the\ncluster nodes:");
    size_t widest = 0;
    // The widest name must be known before the first line is written, because it sets both the
    // padding and the indent of folded lines for the whole table.
    for (const SiteProductNode &n : nodes) widest = std::max(widest, n.name.size());
    for (const SiteProductNode &n : nodes) {
        std::fputs(site_product_line(n, widest).c_str(), stdout);
        // For a node with no product at all, site_product_line gives only the padded name, so the
        // message supplies the text that would otherwise be missing.
        if (std::find(n.installed.begin(), n.installed.end(), true) == n.installed.end())
            ver_msg(518, "(no ORVEX/QJ product is installed)");
    }
    std::fflush(stdout);
    ver_msg(519,
            "\nAll nodes of a Resource Group that should utilize\nORVEX/QJ Data Replication should have the same "
            "ORVEX/QJ\nproducts installed.\n\n");
}

extern "C" {

void ver_resource_chk_rotating_repel_for_sites(global_data *) {
    if (count_site < 2) return;
    // A starting value above any real node count. At least two sites exist at this point, so the
    // loop replaces it with the node count of the smallest site.
    int smallest = 1000000;
    for (int s = 0; s < count_site; ++s) smallest = std::min(smallest, mondra_word_count(site_basic[s].nodelist));
    ver_logmsg(750, "\nVerifying that rotating resource groups on non-aliased networks\nsupport fallover for sites\n");
    for (int n = 0; n < count_network; ++n) {
        const ORVEXnetwork &net = network_basic[n];
        // Networks whose alias field is "1" are outside this rule and get no lines in the log.
        if (same_text(net.alias, "1")) continue;
        int groups = 0;
        bool site_bound = false;
        for (int g = 0; g < count_group; ++g) {
            const ORVEXgroup &grp = group_basic[g];
            if (!same_text(grp.startup_pref, "OUDP")) continue;
            // Only the group's first service label counts, wherever it is.
            const ORVEXresource *label = nullptr;
            for (int r = 0; r < count_resource && label == nullptr; ++r)
                if (same_text(resource_basic[r].group, grp.group) && same_text(resource_basic[r].name, "SERVICE_LABEL"))
                    label = &resource_basic[r];
            if (label == nullptr) continue;
            const ORVEXadapter *ifc = nullptr;
            for (int a = 0; a < count_adapter && ifc == nullptr; ++a)
                if (same_text(adapter_basic[a].ip_label, label->value)) ifc = &adapter_basic[a];
            // The group is tied to a network through its service label: label, then the adapter
            // with that label, then the adapter's network. If a link is missing or leads to
            // another network, the group does not count here.
            if (ifc == nullptr || !same_text(ifc->network, net.name)) continue;
            ++groups;
            // One group with a site policy other than "ignore" is enough to bind the network to
            // sites. Groups with "ignore" are still part of the count.
            if (!same_text(grp.stype, "ignore")) site_bound = true;
        }
        trace("ver_resource_chk_rotating_repel_for_sites", __LINE__, "ignore=%d,nr_min_nodes=%d,groups=%d\n",
              site_bound ? 0 : 1, smallest, groups);
        ver_logmsg(999999, "\t%s\n", net.name);
        // Each labelled line carries the truth of its label.
        ver_logmsg(751, "\tNetwork requires sites");
        ver_log_true_false(site_bound);
        ver_logmsg(752, "\tGroup count < (nodes at site - 1)");
        ver_log_true_false(groups < smallest - 1);
        ver_logmsg(753, "\tNetwork supports fallover");
        // With a smallest site of 3 nodes the limit is 2, so a third group raises the error if the
        // network is bound to sites. A smallest site of one node or none does not raise it,
        // however many groups there are.
        if (site_bound && groups > smallest - 1 && smallest > 1)
            ver_error(388,
                      "If a network does not support IPAT via aliasing the number of distributed\nresource groups on "
                      "the network must be one less than the number of nodes\non the site which has lesser number "
                      "of nodes, (network=%s)\n",
                      net.name);
    }
}

void ver_resource_chk_dovek_concurrent_nonconcurrent_groups(global_data *) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    for (const ORVEXgroup &g : groups) {
        if (!same_text(g.stype, "OBS")) continue;
        // Only these three startup policies clash with the "OBS" relationship. A group with
        // another one, such as "OAAN", is passed over without a message.
        if (!same_text(g.startup_pref, "OHN") && !same_text(g.startup_pref, "OFAN") &&
            !same_text(g.startup_pref, "OUDP"))
            continue;
        ver_error(537,
                  "Resource group '%1$s' has a startup policy of '%2$s'\nand site relationship of '%3$s'.  This "
                  "configuration is not permitted.\n",
                  g.group, policy_words(g.startup_pref), policy_words(g.stype));
    }
}

void ver_chk_rg_dependencies(global_data *) {
    // The four classes are read once and searched in memory below. The pointers kept in the
    // ordered list and returned by group_named point into these sets, so the sets must outlive
    // them.
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    MondraObjects<ORVEXrgdependency> deps("ORVEXrgdependency", nullptr);
    MondraObjects<ORVEXresource> resources("ORVEXresource", nullptr);
    MondraObjects<ORVEXmonitor> monitors("ORVEXmonitor", nullptr);

    // validate names each faulty chain on standard error itself.
    int faulty = validate(deps.list, deps.count, CL_DEP_CHECK);
    for (int i = 0; i < faulty; ++i) ver_exit(0);
    // The search for parents below relies on dependencies that validate accepted, so any other
    // result ends the check here, after one ver_exit call for each faulty chain.
    if (faulty != 0) return;

    // The serial acquisition order against the dependencies: the groups
    // with a position, in the order of their positions (ties in class
    // order), whatever numbers are configured.
    std::vector<const ORVEXgroup *> ordered;
    // An acquisition order of 0 means that the group has no position, so it can't contradict
    // anything and is left out.
    for (const ORVEXgroup &g : groups)
        if (g.acq_order != 0) ordered.push_back(&g);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ORVEXgroup *a, const ORVEXgroup *b) { return a->acq_order < b->acq_order; });
    for (size_t i = 0; i < ordered.size(); ++i) {
        // Declared inside the loop so that names and count start empty for each group. Otherwise
        // the parents of one group would be held against the next.
        char shown[CL_DEP_MAX_GROUPS][33] = {};
        int nshown = 0;
        char name[33];
        // find_parents takes a writable name, so it gets a copy, cut at 32 characters to fit the
        // buffer.
        std::snprintf(name, sizeof name, "%s", ordered[i]->group);
        find_parents(deps.list, deps.count, name, CL_DEP_CHECK, shown, &nshown);
        // Only later groups can contradict the dependencies, since a parent that comes earlier is
        // already in the right order. If "web" has position 1 and its parent "db" position 2, the
        // pair is found while "web" is examined.
        for (size_t j = i + 1; j < ordered.size(); ++j) {
            bool ancestor = false;
            for (int k = 0; k < nshown && !ancestor; ++k) ancestor = same_text(shown[k], ordered[j]->group);
            if (!ancestor) continue;
            // The names are passed twice, in opposite orders: first the configured order, then the
            // order that will really apply. In the example that is (web..db), then db before web.
            ver_warning(7647,
                        "Resource group serial processing acqusition order:\n(%s..%s) contradicts the group "
                        "dependencies\nGroup dependencies take precedence and\nRG '%s' will be acquired before RG "
                        "'%s'\n",
                        ordered[i]->group, ordered[j]->group, ordered[j]->group, ordered[i]->group);
        }
    }

    auto group_named = [&](const char *name) -> const ORVEXgroup * {
        for (const ORVEXgroup &g : groups)
            if (same_text(g.group, name)) return &g;
        return nullptr;
    };
    auto has_resource = [&](const char *group, const char *kind) {
        for (const ORVEXresource &r : resources)
            if (same_text(r.group, group) && same_text(r.name, kind)) return true;
        return false;
    };
    // A parent with several children appears in several dependencies. Remembering it keeps the
    // warnings about its application servers from being repeated for each child.
    std::vector<std::string> parents_met;
    for (const ORVEXrgdependency &d : deps) {
        const ORVEXgroup *parent = group_named(d.group_parent);
        if (parent == nullptr)
            ver_error(7649, "Parent resource group %s is not presented in the ORVEXgroup VYR\n", d.group_parent);
        if (std::find(parents_met.begin(), parents_met.end(), d.group_parent) == parents_met.end()) {
            parents_met.emplace_back(d.group_parent);
            for (const ORVEXresource &r : resources) {
                if (!same_text(r.name, "APPLICATIONS") || !same_text(r.group, d.group_parent)) continue;
                bool monitored = false;
                // The link between the two classes is by name: the monitor must be called the same
                // as the application server in the resource row. One match is enough.
                for (const ORVEXmonitor &m : monitors) monitored = monitored || same_text(m.monitor, r.value);
                if (!monitored)
                    ver_warning(7650,
                                "Parent resource group '%s' has dependencies specified and\nit does not have a "
                                "monitor specified for its application server '%s'\n",
                                d.group_parent, r.value);
            }
        }
        if (group_named(d.group_child) == nullptr) {
            ver_error(7651, "Child resource group %s is not presented in the ORVEXgroup VYR\n", d.group_child);
            // Without a child group the timer test has nothing to look at. A missing parent does
            // not end the round, which is why the condition below tests the pointer before using
            // it.
            continue;
        }
        // The warning needs a parent that can actually fall back: its policy is not "NFB", it does
        // not start as "OAAN", and its list has at least two nodes. For a parent with the single
        // node "n1" there is no warning.
        if (parent != nullptr && has_resource(d.group_child, "FALLBACK_AT") && !same_text(parent->fallback_pref, "NFB") &&
            !same_text(parent->startup_pref, "OAAN") && mondra_word_count(parent->nodes) >= 2)
            ver_warning(7652,
                        "Fallback timer is specified for child RG '%s',\nhowever, child may bounce when the parent RG "
                        "'%s' falls back\n",
                        d.group_child, d.group_parent);
    }
}

void ver_chk_rg_loc_dependencies(global_data *gd) {
    // Starts as an empty string, so the loop that splits it below ends at once if no name was
    // written.
    char list[CL_RG_LIST_SIZE] = "";
    int conflict;
    {
        // chk_rg_loc_dependencies reads the current directory.
        VyrDirGuard guard;
        char *was = vyr_set_path(HAvyrdir);
        // The call returns the previous path, or -1 cast to a pointer when it fails. That value is
        // not an address and must not reach free.
        if (was != reinterpret_cast<char *>(-1)) std::free(was);
        conflict = chk_rg_loc_dependencies(gd, nullptr, 0, list);
    }
    if (conflict == 0) {
        ver_log_pass_fail(true);
        return;
    }
    ver_log_pass_fail(false);
    // The list holds one group name a line: the names are stored values,
    // escaped as a screen shows them, and the line ends between them are
    // the list's own.
    std::string names;
    // Splits at the newlines so that only the names pass through the escaping. For "rg1\nrg2\n"
    // the loop runs twice and then stops at the terminating zero; a last name without a newline
    // leaves through the break.
    for (const char *p = list; *p != '\0';) {
        const char *end = std::strchr(p, '\n');
        const std::string name(p, end != nullptr ? end : p + std::strlen(p));
        names += logtext::shown(name.c_str());
        if (end == nullptr) break;
        names += '\n';
        p = end + 1;
    }
    std::string text;
    std::vector<std::string> used;
    // The joined names go in as one argument for the single %s. Percent signs in a group name are
    // therefore data and are not read as part of the format.
    mondra_expand_s_format(
        mondra_catgets(
            MONDRA_MSG_SET, 7653,
            "If \"Preferred Primary Site\" is specified for groups having the same \n\"Online on Same Site\" "
            "policy, then the home nodes must be on the same \nsite for the groups to be able to start. \nOne "
            "or more resource groups from the list below will not start due \nto the above conflict: "
            "%s\nPlease change the node list, change the Site Policy on the Resource \nGroup, or groups "
            "participating in the \"Online on the Same Site\" policy.\n"),
        {names}, &text, &used);
    ver_message_text(MsgKind::error, 7653, text, used);
}

void verify_sites_configuration(global_data *gd) {
    // Groups that ignore sites need neither sites nor matching products, so the whole first part
    // is skipped when there are no others. The tests of the site definition further down still
    // run.
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "stype != ignore");
    if (groups.count > 0) {
        MondraObjects<ORVEXsite> sites("ORVEXsite", nullptr);
        if (sites.count == 0) {
            // Only the first group with a site policy is named, though several may be affected.
            ver_error(520,
                      "Resource group %1$s has its inter-site management\npolicy set to %2$s, but there are no ORVEX "
                      "sites defined.\nMake sure that two sites are defined on the cluster or change\nsite policy to "
                      "\"ignore\".\n",
                      groups.list[0].group, groups.list[0].stype);
        } else {
            // The product tally: every group's nodes should hold the same
            // replication products.
            std::vector<SiteProductNode> met;
            std::vector<std::string> inconsistent;
            const int products = product_count();
            for (const ORVEXgroup &g : groups) {
                char names[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH] = {};
                int count = 0;
                char group[sizeof g.group];
                std::memcpy(group, g.group, sizeof group);
                {
                    VyrDirGuard guard;
                    // On failure the count is set to 0. All sums then stay 0 and the group is not
                    // reported as inconsistent.
                    if (get_nodes(group, names, HAvyrdir, &count) != 0) count = 0;
                }
                std::vector<int> sum(static_cast<size_t>(products), 0);
                for (int k = 0; k < count; ++k) {
                    auto at = std::find_if(met.begin(), met.end(),
                                           [&](const SiteProductNode &n) { return n.name == names[k]; });
                    if (at == met.end()) {
                        int answered = answered_node(gd, names[k]);
                        if (answered < 0) {
                            // What the groups before showed stays shown.
                            site_product_report(inconsistent, met, false);
                            // A node without collected data ends the whole function, including the
                            // tests of the site definition below. Groups found inconsistent so far
                            // are reported first, since they would otherwise be lost.
                            ver_error(13, "Internal Error\nNo data collected from node: %s\n", names[k]);
                            return;
                        }
                        met.push_back({names[k], installed_products(gd, answered)});
                        // push_back may move the elements, which makes the old iterator invalid,
                        // so it is taken again from the end.
                        at = met.end() - 1;
                    }
                    for (int p = 0; p < products; ++p) sum[p] += at->installed[p] ? 1 : 0;
                }
                for (int p = 0; p < products; ++p)
                    if (sum[p] != 0 && sum[p] != count) {
                        inconsistent.emplace_back(g.group);
                        break;
                    }
            }
            site_product_report(inconsistent, met);
        }
    }

    MondraObjects<ORVEXsite> sites("ORVEXsite", nullptr);
    if (sites.count == 0) return;
    // The number of rows for this one object is used as the number of nodes in the comparison at
    // the end.
    MondraObjects<ORVEXnode> nodes("ORVEXnode", "object = VERBOSE_LOGGING");
    if (nodes.count == 0) {
        ver_error(591, "Failed to read ORVEXnodes VYR or No nodes defined for ORVEX Cluster. \n");
        return;
    }
    // Must come before the last test, which reads entries 0 and 1 of the site list.
    if (sites.count != 2) {
        ver_error(46,
                  "Invalid ORVEX site configuration detected. The site configuration must have two sites defined.\n");
        return;
    }
    // The node lists are compared by length only, not by name. Sites with "a b" and "c" give 3, so
    // a cluster with 4 nodes gets error 47.
    if (mondra_word_count(sites.list[0].nodelist) + mondra_word_count(sites.list[1].nodelist) != nodes.count)
        ver_error(47,
                  "Invalid ORVEX site configuration detected. When ORVEX sites are configured, all ORVEX nodes must "
                  "participate in a site configuration.\n");
}

}  // extern "C"
