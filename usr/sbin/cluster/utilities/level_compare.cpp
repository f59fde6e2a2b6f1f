// level_compare: prints the cluster's configuration level and compares it
// with the product level of the local node (the node whose id is the
// cluster's handle).  VYRDIR counts only while no migration is marked.
// Statuses: 0 equal (or handle 0: a local copy), 1 the cluster's level is
// lower, 255 higher or an error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

int run(clcmd::Command &cmd) {
    const char *env = std::getenv(CL_ENV_VYRDIR);
    std::string dir = env != nullptr && env[0] != '\0' && ::access(CL_MIG_MARKER, F_OK) != 0 ? env : CL_DEFAULT_VYRDIR;
    if (!clcmd::select_repository(dir)) return cmd.db_failed();
    int count = 0;
    ORVEXcluster *cluster = clgetcluster(nullptr, &count);
    if (cluster == nullptr || count != 1) {
        std::free(cluster);
        clcmd::uputs(stderr, 1, 236, "No ORVEXcluster class found\n");
        return clcmd::kFailed;
    }
    const int handle = cluster->handle, level = cluster->cluster_version;
    std::free(cluster);
    if (handle == 0) {
        std::printf("%d\n", level);
        return clcmd::kOk;
    }
    ORVEXnode *node = clgetnode(vyr::crit_equal("node_id", std::to_string(handle)).c_str(), &count);
    if (node == nullptr || count < 1) {
        std::free(node);
        clcmd::usay(stderr, 1, 234, "No ORVEXnode class found with handle = %ld\n",
                     static_cast<long>(handle));
        return clcmd::kFailed;
    }
    const int installed = node->version;
    std::free(node);
    std::printf("%d\n", level);
    return level == installed ? clcmd::kOk : level < installed ? clcmd::kInvalid : clcmd::kFailed;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"level_compare", run}},
    .purpose = "Compares the cluster's configuration level with the local node's product level.",
    .options = "",
    .repository = clcmd::kRepoSelected,
})
