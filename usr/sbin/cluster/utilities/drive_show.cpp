// drive_show -g resource_group: the physical-volume identifiers of the disks
// that every node of the group shares.  This platform reports no disks of
// any node: each node is named as one whose disks could not be retrieved,
// then the command ends with "No disks retrieved." and 255.
//
// Statuses: 0 listed; 1 usage; 255 no node's disks retrieved.
#include <cstdlib>
#include <vector>

#include "cl_get_info.h"
#include "cl_get_nodes.h"
#include "clcmd.h"

namespace {

int run(clcmd::Command &cmd) {
    std::string group;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 'g') return cmd.usage();
        group = o.arg;
    }
    if (!cmd.operands().empty() || group.empty()) return cmd.usage();

    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = 0;
    std::string dir = cmd.repository();
    get_nodes(group.data(), nodes, dir.data(), &count);  // an unknown group said so itself
    struct List {
        diskinfo *disks;
        int count;
    };
    std::vector<List> kept;
    for (int i = 0; i < count; ++i) {
        int disks = 0;
        diskinfo *list = get_diskinfo(nodes[i], dir.data(), &disks);
        if (list == nullptr || disks <= 0) {
            std::free(list);
            clcmd::rsay(stderr, 271, "Unable to retrieve disks from node %s.\n", nodes[i]);
            continue;
        }
        kept.push_back({list, disks});
    }
    if (kept.empty()) {
        clcmd::rputs(stderr, 272, "No disks retrieved.\n");
        return clcmd::kFailed;
    }
    List common = kept.front();
    for (size_t i = 1; i < kept.size(); ++i) {
        int n = 0;
        auto *both = static_cast<diskinfo *>(comp_diskinfo(common.disks, common.count, kept[i].disks, kept[i].count,
                                                           &n, 0));
        std::free(kept[i].disks);
        if (common.disks != kept.front().disks) std::free(common.disks);
        common = {both, both != nullptr ? n : 0};
    }
    for (int i = 0; i < common.count; ++i) clcmd::printf_shown("%.16s\n", common.disks[i].pvid);
    if (common.disks != kept.front().disks) std::free(common.disks);
    std::free(kept.front().disks);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"drive_show", run}},
    .purpose = "Lists the disks that every node of a resource group shares.",
    .options = "g:",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_CLRESOURCE_CAT, 1, 273, "Usage: %s -g resource_group\n"},
    .usage_status = clcmd::kInvalid,
})
