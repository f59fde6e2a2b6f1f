// segset_show [-a | -n network | -g global] [-c] [-S]: lists the global
// networks: every network with its global name ordered by global name
// (-a), the global name of one network (-n), or the networks of one global
// network (-g); -c colon form, -S no header.  Without -a, -n or -g nothing
// is printed.
//
// Directory: VYRDIR, else "/etc/kw/objrepos".  Statuses: 0; 1 for a usage
// error, a directory the database refuses, not exactly one cluster object,
// a network or global network with no match.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

int run(clcmd::Command &cmd) {
    int count = 0;
    ORVEXcluster *clusters = clgetcluster(nullptr, &count);
    const bool one = clusters != nullptr && count == 1;
    std::free(clusters);
    if (!one) {
        clcmd::uputs(stderr, 1, 245, "No ORVEXcluster class found\n");
        return clcmd::kInvalid;
    }
    char listing = 0;  // 'a', 'n' or 'g'
    const char *value = nullptr;
    bool colon = false, headers = true;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'c': colon = true; break;
            case 'S': headers = false; break;
            case 'a':
            case 'n':
            case 'g':
                if (listing != 0 && listing != o.letter) return cmd.usage();
                listing = static_cast<char>(o.letter);
                value = o.arg;
                break;
            default: clcmd::uputs(stderr, 1, 246, "Unknown option \n"); return cmd.usage();
        }
    }
    std::vector<ORVEXnetwork> nets;
    switch (listing) {
        case 'a':
            if (clcmd::read_objects(&ORVEXnetwork_CLASS, "", nets) != 0) return cmd.db_failed();
            std::stable_sort(nets.begin(), nets.end(), [](const ORVEXnetwork &a, const ORVEXnetwork &b) {
                return std::strncmp(a.globalname, b.globalname, sizeof a.globalname) < 0;
            });
            if (headers) std::printf(colon ? "#name:globalname\n" : "%-10s %-10s\n", "Name", "Global Name");
            for (const ORVEXnetwork &n : nets) clcmd::printf_shown(colon ? "%s:%s\n" : "%-10s %-10s\n", n.name, n.globalname);
            return clcmd::kOk;
        case 'n':
        case 'g': {
            const char *element = listing == 'n' ? "name" : "globalname";
            if (clcmd::read_objects(&ORVEXnetwork_CLASS, vyr::crit_equal(element, value).c_str(), nets) != 0)
                return cmd.db_failed();
            if (nets.empty()) return clcmd::kInvalid;
            if (headers)
                std::fputs(listing == 'n' ? (colon ? "#globalname\n" : "Global Name\n") : (colon ? "#name\n" : "Name\n"),
                           stdout);
            for (const ORVEXnetwork &n : nets) clcmd::printf_shown("%s\n", listing == 'n' ? n.globalname : n.name);
            return clcmd::kOk;
        }
        default: return clcmd::kOk;
    }
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"segset_show", run}},
    .purpose = "Lists the global networks and their networks.",
    .options = "can:g:S",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_UTILITIES_CAT, 1, 244, "Usage: %s [-a] [-c] [-S] [-n networkname] [-g globalnetwork]\n"},
    .usage_status = clcmd::kInvalid,
    .path_status = clcmd::kInvalid,
})
