// numbering_audit: checks the ids of the configuration in
// "/etc/kw/objrepos" before cluster services start: node ids 1 to 65535
// (every attribute row), network ids 0 to 65535, group and resource ids
// positive and unique (the location-marker rows of resources carry none and
// are left out).  One line per problem on standard output, then the hint
// when a group or resource is wrong.  Arguments are not looked at.
//
// Statuses: the number of problems, capped at 254 so that no count reads as
// success (0) or as a database failure (255); 1 also when the directory
// cannot be used or there are no nodes or no networks; 255 a failed read.
#include <sys/stat.h>

#include <algorithm>

#include "clcmd.h"
#include "orvex_classes.h"

namespace {

constexpr int kSet = 2;
constexpr int kMaxId = 65535;
constexpr int kMaxCountStatus = 254;

constexpr const char *kLocationMarkers[] = {"STICKY_LOCATION", "STICKY_LOCATION_REQUEST",
                                            "TRANSIENT_LOCATION_REQUEST"};

bool location_marker(const ORVEXresource &r) {
    for (const char *m : kLocationMarkers)
        if (clcmd::text_of(r.name) == m) return true;
    return false;
}

template <typename T>
void sort_by_id(std::vector<T> &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const T &a, const T &b) { return a.id < b.id; });
}

int run(clcmd::Command &cmd) {
    struct stat st {};
    if (stat(cmd.repository().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        clcmd::uputs(stdout, kSet, 0, "Cannot initialize VYR\n");
        return clcmd::kInvalid;
    }
    int topology = 0, resources = 0;

    std::vector<ORVEXnode> nodes;
    if (clcmd::read_objects(&ORVEXnode_CLASS, nullptr, nodes) != 0) return cmd.db_failed();
    if (nodes.empty()) {
        clcmd::uputs(stdout, kSet, 115, "No nodes configured in cluster.\n");
        return clcmd::kInvalid;
    }
    for (const ORVEXnode &n : nodes)
        if (n.node_id < 1 || n.node_id > kMaxId) {
            clcmd::usay(stdout, kSet, 113, "Node [%s] has an invalid id of [%d]\n",
                        clcmd::text_of(n.name).c_str(), static_cast<int>(n.node_id));
            ++topology;
        }

    std::vector<ORVEXnetwork> networks;
    if (clcmd::read_objects(&ORVEXnetwork_CLASS, nullptr, networks) != 0) return cmd.db_failed();
    if (networks.empty()) {
        clcmd::uputs(stdout, kSet, 116, "No networks configured in cluster.\n");
        return clcmd::kInvalid;
    }
    for (const ORVEXnetwork &n : networks)
        if (n.network_id < 0 || n.network_id > kMaxId) {
            clcmd::usay(stdout, kSet, 114, "Network [%s] has an invalid id of [%d]\n",
                        clcmd::text_of(n.name).c_str(), static_cast<int>(n.network_id));
            ++topology;
        }

    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, nullptr, groups) != 0) return cmd.db_failed();
    sort_by_id(groups);
    for (size_t i = 0; i < groups.size(); ++i) {
        const ORVEXgroup &g = groups[i];
        if (g.id < 1) {
            clcmd::usay(stdout, kSet, 117, "Resource Group [%s] has an invalid id of [%ld].\n",
                        clcmd::text_of(g.group).c_str(), static_cast<long>(g.id));
            ++resources;
        }
        if (i + 1 < groups.size() && groups[i + 1].id == g.id) {
            clcmd::usay(stdout, kSet, 118, "ERROR: Duplicate ids detected in resource group [%s] and resource group [%s]\n",
                        clcmd::text_of(g.group).c_str(), clcmd::text_of(groups[i + 1].group).c_str());
            ++resources;
        }
    }

    std::vector<ORVEXresource> all, rows;
    if (clcmd::read_objects(&ORVEXresource_CLASS, nullptr, all) != 0) return cmd.db_failed();
    for (const ORVEXresource &r : all)
        if (!location_marker(r)) rows.push_back(r);
    sort_by_id(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ORVEXresource &r = rows[i];
        if (r.id < 1) {
            clcmd::usay(stdout, kSet, 0, "Resource [%s] in RG [%s] has an invalid id of [%ld].\n",
                        clcmd::text_of(r.name).c_str(), clcmd::text_of(r.group).c_str(), static_cast<long>(r.id));
            ++resources;
        }
        if (i + 1 < rows.size() && rows[i + 1].id == r.id) {
            const ORVEXresource &next = rows[i + 1];
            clcmd::usay(stdout, kSet, 0, "ERROR : Duplicate ids detected in group [%s] resource [%s] and group [%s] "
                                    "resource [%s].\n",
                        clcmd::text_of(r.group).c_str(), clcmd::text_of(r.name).c_str(),
                        clcmd::text_of(next.group).c_str(), clcmd::text_of(next.name).c_str());
            ++resources;
        }
    }
    if (resources > 0)
        clcmd::uputs(stdout, kSet, 121, "Resources must be synchronized before starting cluster services.\n");
    return std::min(topology + resources, kMaxCountStatus);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"numbering_audit", run}},
    .purpose = "Checks the ids of the configuration before cluster services start.",
    .options = "",
    .permute = true,
    .repository = clcmd::kRepoFixedDefault,
})
