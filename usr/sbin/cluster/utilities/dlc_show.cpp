// dlc_show [-c] [-h] [-n name] [-o vyrdir]: lists the SNA link resources
// (links of the type "snatop") with their ports, link stations and service
// file: columns, or with -c colon lines; -h a header line first.
//
// Statuses: 0; 1 usage, nothing to list; 255 a failed read.
#include <algorithm>

#include "clcmd.h"
#include "clcommlink.h"

namespace {

int run(clcmd::Command &cmd) {
    clcmd::ListOptions opt;
    if (!clcmd::list_options(cmd, opt)) return cmd.usage();
    const char *name = opt.name;
    const bool colon = opt.colon, header = opt.header;
    std::vector<ORVEXcommlink> links;
    std::vector<ORVEXsna> snas;
    if (clcommlink::read_links(clcommlink::snatop_crit(name), links) != 0 ||
        clcmd::read_objects(&ORVEXsna_CLASS, name != nullptr ? clcommlink::link_crit(name).c_str() : nullptr, snas) != 0)
        return cmd.db_failed();
    if (links.empty() || snas.empty()) return clcommlink::dlc_missing(name != nullptr ? name : "All");
    std::stable_sort(links.begin(), links.end(), [](const ORVEXcommlink &a, const ORVEXcommlink &b) {
        int c = std::strncmp(a.link_name, b.link_name, sizeof a.link_name);
        return c != 0 ? c < 0 : a._id < b._id;
    });
    const char *format = colon ? "%s:%s:%s:%s\n" : "%-10s %-10s %-14s %s\n";
    if (header) {
        if (colon)
            std::fputs("#Name:Port:Lnkstation:Service\n", stdout);
        else
            std::printf(format, clcmd::rlabel(0, "Name"), clcmd::rlabel(0, "Port"), clcmd::rlabel(0, "Link Station"),
                        clcmd::rlabel(0, "Service"));
    }
    for (const ORVEXcommlink &l : links)
        for (const ORVEXsna &s : snas)
            if (std::strncmp(s.link_name, l.link_name, sizeof s.link_name) == 0) {
                clcmd::printf_shown(format, clcmd::text_of(s.link_name).c_str(), clcmd::text_of(s.ports).c_str(),
                            clcmd::text_of(s.link_stations).c_str(), clcmd::text_of(s.app_svc_file).c_str());
                break;
            }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"dlc_show", run}},
    .purpose = "Lists the SNA link resources.",
    .options = "n:o:ch",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s [-c] [-h] [-n name] [-o vyrdir]\n"},
    .path_must_exist = true,
})
