// farmname_show: prints the cluster name.
//
// Arguments are ignored.  Exactly one cluster object: its name, status 0.
// None or several: "No ORVEXcluster class found", status 1.  A repository
// that cannot be read counts as one that cannot be selected: the database's
// text, status 1.
#include "clcmd.h"
#include "orvex_classes.h"

namespace {

int show(clcmd::Command &cmd) {
    std::vector<ORVEXcluster> clusters;
    if (clcmd::read_objects(&ORVEXcluster_CLASS, nullptr, clusters) != 0) {
        cmd.db_failed();
        return clcmd::kInvalid;
    }
    if (clusters.size() != 1) {
        clcmd::uputs(stderr, 1, 236, "No ORVEXcluster class found\n");
        return clcmd::kInvalid;
    }
    clcmd::printf_shown("%s\n", clcmd::text_of(clusters[0].name).c_str());
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"farmname_show", show}},
    .purpose = "Prints the cluster name.",
    .repository = clcmd::kRepoEnvDefault,
    .path_status = clcmd::kInvalid,
})
