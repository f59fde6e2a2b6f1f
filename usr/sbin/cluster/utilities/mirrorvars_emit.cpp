// mirrorvars_emit "<groups>": for each group, the shell assignments the
// event scripts evaluate for its replicated resources: where the group's
// sibling instance runs (SIBLING_NODES), which nodes of that site could
// still take it (SIBLING_NONOWNER_NODES), the sibling nodes acquiring and
// releasing it when the scripts name such groups, and the group's
// replicated resources by kind.
//
// It reads the SIBLING_* variables, ORVEXgroup, ORVEXsite and ORVEXresource
// and changes nothing.  Every value is escaped for its double quotes: the
// output runs as root.
//
// Statuses: 0; 1 usage; 255 the repository cannot be selected.
#include <cstdlib>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "clcmd.h"
#include "clgroup.h"
#include "clmirror.h"
#include "orvex_classes.h"

namespace {

std::vector<std::string> nodes_by_group(const std::string &group, const char *groups_var, const char *nodes_var) {
    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = 0;
    getNodesByGroup(group.c_str(), groups_var, nodes_var, nodes, &count);
    return std::vector<std::string>(nodes, nodes + count);
}

// The non-owner nodes of the group; none when the first sibling node lies
// in no site, or the group or the site is not exactly one object.
std::vector<std::string> nonowners(const std::string &group, const std::vector<std::string> &siblings) {
    if (siblings.empty()) return {};
    char *site = nullptr;
    if (getSiteNameByNode(siblings.front().c_str(), &site) != 0 || site == nullptr) return {};
    const std::string site_name = site;
    std::free(site);
    std::vector<ORVEXgroup> groups;
    std::string crit = vyr::crit_equal("group", group);
    if (clcmd::read_objects(&ORVEXgroup_CLASS, crit.c_str(), groups) != 0 || groups.size() != 1) return {};
    std::vector<std::string> participating = clgroup::words(clcmd::text_of(groups[0].nodes));
    if (participating.size() > CL_MAX_GROUP_NODES) participating.resize(CL_MAX_GROUP_NODES);
    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = 0;
    if (getSiteNodes(site_name.c_str(), nodes, &count) != 0) return {};
    return clmirror::nonowner_nodes(std::vector<std::string>(nodes, nodes + count), participating, siblings,
                                    nodes_by_group(group, "SIBLING_ACQUIRING_GROUPS", "SIBLING_ACQUIRING_NODES_BY_GROUP"),
                                    nodes_by_group(group, "SIBLING_RELEASING_GROUPS", "SIBLING_RELEASING_NODES_BY_GROUP"));
}

int run(clcmd::Command &cmd) {
    if (!cmd.options().empty() || cmd.operands().size() != 1) return cmd.usage();
    std::string out;
    for (const std::string &group : clgroup::words(cmd.operands()[0])) {
        std::vector<std::string> siblings = nodes_by_group(group, "SIBLING_GROUPS", "SIBLING_NODES_BY_GROUP");
        out += clmirror::node_assignment("SIBLING_NODES", siblings);
        out += clmirror::nonowner_assignment(nonowners(group, siblings));
        if (std::getenv("SIBLING_ACQUIRING_GROUPS") != nullptr)
            out += clmirror::node_assignment(
                "SIBLING_ACQUIRING_NODES",
                nodes_by_group(group, "SIBLING_ACQUIRING_GROUPS", "SIBLING_ACQUIRING_NODES_BY_GROUP"));
        if (std::getenv("SIBLING_RELEASING_GROUPS") != nullptr)
            out += clmirror::node_assignment(
                "SIBLING_RELEASING_NODES",
                nodes_by_group(group, "SIBLING_RELEASING_GROUPS", "SIBLING_RELEASING_NODES_BY_GROUP"));
        // A failed read is told and the kinds print empty.
        std::vector<ORVEXresource> rows;
        std::string crit = vyr::crit_equal("group", group);
        if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), rows) != 0)
            std::fprintf(stderr, "%s\n", clcmd::db_text());
        out += clmirror::resource_assignments(rows);
    }
    std::fputs(out.c_str(), stdout);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"mirrorvars_emit", run}},
    .purpose = "Prints the replicated resources of groups as shell assignments for the event scripts.",
    .options = "",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_UTILITIES_CAT, 1, clgroup::kNoNumber, "Usage: mirrorvars_emit <list of RGs>\n"},
    .usage_status = clcmd::kInvalid,
})
