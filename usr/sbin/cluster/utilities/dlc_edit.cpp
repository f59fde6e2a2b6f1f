// dlc_edit -n name [-p ports] [-l link stations] [-v service] [-o vyrdir]:
// changes the ORVEXsna row of a link whose type begins with "sna" and whose
// name has at most 8 characters.  Options outside the option string are
// ignored; the cluster handle is not reset.
//
// Statuses: 0; 1 usage, a link that does not exist, a name too long, a
// value too long; 255 a failed database call.
#include "clcmd.h"
#include "clcommlink.h"

namespace {

int run(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    clcommlink::DlcValues v;
    if (int rc = clcommlink::dlc_values(cmd, v); rc >= 0) return rc;
    const char *name = v.name;
    if (!clcommlink::valid_name(name)) return clcommlink::dlc_missing(name);

    const std::string crit = clcommlink::link_crit(name);
    std::vector<ORVEXcommlink> links;
    std::vector<ORVEXsna> snas;
    if (clcommlink::read_links(crit, links) != 0 || links.empty() ||
        clcmd::text_of(links[0].svc_type).rfind("sna", 0) != 0 ||
        clcmd::read_objects(&ORVEXsna_CLASS, crit.c_str(), snas) != 0 || snas.empty())
        return clcommlink::dlc_missing(name);
    if (!clcommlink::dlc_name_fits(prog, name)) return clcmd::kInvalid;
    ORVEXsna &sna = snas[0];
    if (v.ports != nullptr) clcmd::put(sna.ports, v.ports);
    if (v.stations != nullptr) clcmd::put(sna.link_stations, v.stations);
    if (v.service != nullptr) clcmd::put(sna.app_svc_file, v.service);
    if (vyr_change_obj(&ORVEXsna_CLASS, &sna) != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"dlc_edit", run}},
    .purpose = "Changes an SNA link resource.",
    .options = "o:n:v:p:l:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0,
              "Usage: %s -n HA Comm Link name [-p port] [-l linkstation] [-v service] [-o vyrdir] ...\n"},
    .path_must_exist = true,
})
