// dlc_create -n name [-p ports] [-l link stations] [-v service] [-o vyrdir]:
// makes a DLC profile highly available: a link of the type "snatop" named
// after it (ORVEXcommlink) with its ORVEXsna row, both in one write scope.
// The name is free in both classes, follows the relaxed name rule and has
// at most 8 characters; at most 16 ORVEXsna rows exist.  Options outside
// the option string are ignored; the cluster handle is not reset.
//
// Statuses: 0; 1 usage, a name taken, too long or invalid, the profile
// limit, a value too long; 255 a failed database call.
#include "clcmd.h"
#include "clcommlink.h"

namespace {

int run(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    clcommlink::DlcValues v;
    if (int rc = clcommlink::dlc_values(cmd, v); rc >= 0) return rc;
    const char *name = v.name;
    if (!clcommlink::dlc_name_ok(prog, name)) return clcmd::kInvalid;

    clstage::Stage scope;
    if (scope.begin({&ORVEXcommlink_CLASS, &ORVEXsna_CLASS}) != 0) return cmd.db_failed();
    std::vector<ORVEXcommlink> links;
    std::vector<ORVEXsna> snas;
    const std::string crit = clcommlink::link_crit(name);
    if (clcommlink::read_links(crit, links) != 0 || !links.empty() ||
        clcmd::read_objects(&ORVEXsna_CLASS, crit.c_str(), snas) != 0 || !snas.empty()) {
        clcmd::rsay(stderr, 0, "%s: Communication Link %s already exists.  Duplicate entries not allowed.\n",
                     prog, name);
        return clcmd::kInvalid;
    }
    if (clcmd::read_objects(&ORVEXsna_CLASS, nullptr, snas) != 0) return cmd.db_failed();
    if (snas.size() >= static_cast<size_t>(clcommlink::kMaxProfiles)) {
        clcmd::rsay(stderr, 0, "%s: Only %d Tarnel DLC profiles may be made Highly Available.\n", prog,
                     clcommlink::kMaxProfiles);
        return clcmd::kInvalid;
    }
    if (!clcommlink::dlc_name_fits(prog, name)) return clcmd::kInvalid;
    ORVEXcommlink link{};
    clcmd::put(link.link_name, name);
    clcmd::put(link.svc_type, clcommlink::kSnaTop);
    ORVEXsna sna{};
    clcmd::put(sna.link_name, name);
    clcmd::put(sna.dlc, name);
    clcmd::put(sna.ports, v.ports != nullptr ? v.ports : "");
    clcmd::put(sna.link_stations, v.stations != nullptr ? v.stations : "");
    clcmd::put(sna.app_svc_file, v.service != nullptr ? v.service : "");
    if (vyr_add_obj(&ORVEXcommlink_CLASS, &link) < 0 || vyr_add_obj(&ORVEXsna_CLASS, &sna) < 0 || scope.commit() != 0)
        return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"dlc_create", run}},
    .purpose = "Makes an SNA link profile highly available.",
    .options = "n:p:l:v:o:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0,
              "Usage: %s -n Tarnel DLC name [-p port] [-l linkstation] [-v service] \t[-o vyrdir] ...\n"},
    .path_must_exist = true,
})
