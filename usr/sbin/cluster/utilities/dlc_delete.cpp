// dlc_delete [-o vyrdir] name|All: removes SNA link resources (links of
// the type "snatop") with their ORVEXsna rows, in one write scope.  The
// name follows the relaxed name rule before it goes into a criterion.  The
// cluster handle is not reset.
//
// Statuses: 0; 1 usage, an invalid name, no such link; 255 a failed
// database call.
#include "clcmd.h"
#include "clcommlink.h"

namespace {

int run(clcmd::Command &cmd) {
    if (!cmd.options().empty() || cmd.operands().size() != 1) return cmd.usage();
    const std::string &operand = cmd.operands()[0];
    const bool all = operand == "All";
    if (!all && !clcommlink::valid_name(operand.c_str())) return clcommlink::dlc_missing(operand.c_str());
    const std::string crit = clcommlink::snatop_crit(all ? nullptr : operand.c_str());

    clstage::Stage scope;
    if (scope.begin({&ORVEXcommlink_CLASS, &ORVEXsna_CLASS}) != 0) return cmd.db_failed();
    std::vector<ORVEXcommlink> links;
    if (clcommlink::read_links(crit, links) != 0) return cmd.db_failed();
    if (links.empty()) return clcommlink::dlc_missing(operand.c_str());
    if (vyr_rm_obj(&ORVEXcommlink_CLASS, crit.c_str()) < 0) return cmd.db_failed();
    for (const ORVEXcommlink &l : links)
        if (vyr_rm_obj(&ORVEXsna_CLASS, clcommlink::link_crit(clcmd::text_of(l.link_name)).c_str()) < 0)
            return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"dlc_delete", run}},
    .purpose = "Removes SNA link resources.",
    .options = "o:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s [-o vyrdir] Communication Link name or 'All'\n"},
    .path_must_exist = true,
})
