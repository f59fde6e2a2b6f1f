// hbdriver_delete [-d dir] -n name: removes a network interface module
// (ORVEXnim) and resets the cluster handle.
//
// A module that networks still name is not removed: the command says which
// networks and exits 1, so that no network is left without its module (the
// definition would no longer load).  Directory: -d, else VYRDIR, else
// "/etc/kw/objrepos".  Statuses: 0; 1 for a usage error or a module in use;
// 255 for a refused or unknown name, a database failure.
#include <string>
#include <vector>

#include "clcmd.h"
#include "clhb.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

int run(clcmd::Command &cmd) {
    const char *name = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': name = o.arg; break;
            default: return cmd.usage();
        }
    }
    if (name == nullptr) return cmd.usage();
    if (cl_isname_invalid_relaxed(name) != 0) return clcmd::kFailed;

    clstage::Stage stage;
    if (stage.begin({&ORVEXnim_CLASS, &ORVEXnetwork_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    const std::string crit = vyr::crit_equal("name", name);
    std::vector<ORVEXnim> nims;
    if (clcmd::read_objects(&ORVEXnim_CLASS, crit.c_str(), nims) != 0) return cmd.db_failed();
    if (nims.empty()) {
        clcmd::usay(stderr, 1, 197, "%s: network module name does not exist.\n", name);
        return clcmd::kFailed;
    }
    std::vector<ORVEXnetwork> users;
    if (clcmd::read_objects(&ORVEXnetwork_CLASS, vyr::crit_equal("nimname", name).c_str(), users) != 0)
        return cmd.db_failed();
    if (!users.empty()) {
        std::string list;
        for (const ORVEXnetwork &n : users) list += (list.empty() ? "" : " ") + clcmd::text_of(n.name);
        clcmd::fprintf_shown(stderr, "%s: The network module %s is still used by the networks: %s.  It was not removed.\n",
                     cmd.progname(), name, list.c_str());
        return clcmd::kInvalid;
    }
    if (rmnim(crit.c_str()) != 0) return cmd.db_failed();
    return clhb::commit_with_reset(cmd, stage);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hbdriver_delete", run}},
    .purpose = "Removes a network interface module that no network names.",
    .options = "d:n:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_UTILITIES_CAT, 1, 211, "Usage:\n\t%s [-d vyrdir] -n name\n"},
    .usage_status = clcmd::kInvalid,
    .init_error = {CL_UTILITIES_CAT, 1, 210, "hbdriver_delete: vyr_initialize() failed\n"},
})
