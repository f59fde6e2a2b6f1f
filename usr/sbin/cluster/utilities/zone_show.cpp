// zone_show: lists the sites, or the nodes with their sites.
//
//   zone_show [-c [-i] [-u site]] [-o vyrdir]    the sites
//   zone_show -c -n [-o vyrdir]                  the nodes: site, modem
//                                                number, administrator and
//                                                maximum block size
//
// Reads only.  Every message and listing goes to standard output.
// Statuses: 0 (also -h); 1 nothing to list or a class that cannot be read;
// 255 usage, -n without -c.
#include <algorithm>
#include <cstring>

#include "clcmd.h"
#include "clzone.h"
#include "orvex_classes.h"

namespace {

// Turns site and node records into one of three listings. run checks the options, reads the site
// records into a vector and passes it to a single printer, whose return value becomes run's own.
// The two site printers work from that vector alone, while the node printer also reads the node
// records and uses the sites to look up where a node belongs. Options are checked before the first
// read, so a usage error is reported without reading either class.
void print_usage(const char *progname) {
    clcmd::uputs(stdout, 1, 351, "usage:\n\n");
    clcmd::usay(stdout, 1, 352, "%s [-h]\n\n", progname);
    clcmd::usay(stdout, 1, 353, "%s [-c] [-o <vyrdir>]\n\n", progname);
    clcmd::usay(stdout, 1, 354, "%s -cn [-o <vyrdir>]\n\n", progname);
    clcmd::uputs(stdout, 1, 355, "     -c             Display colon separated ORVEXsite data\n\n");
    clcmd::uputs(stdout, 1, 356, "     -o <vyrdir>    VYR directory to use.\n\n");
    clcmd::uputs(stdout, 1, 357, "     -n             Display node information with sites.\n");
    clcmd::uputs(stdout, 1, 358, "     -h      Display this help text\n");
}

int sites_table(const char *prog, const std::vector<ORVEXsite> &sites) {
    if (sites.empty()) {
        clcmd::usay(stdout, 1, 360, "%s: No instances found in the ORVEXsite class\n", prog);
        clcmd::usay(stdout, 1, 350, "%s: Site display operation was not successful.\n", prog);
        return clcmd::kInvalid;
    }
    const char *dashes = clcmd::ulabel(1, 359, "---------------------------------------------------\n");
    std::fputs(dashes, stdout);
    // The widths pad but do not cut: a value longer than 20 characters pushes the later columns of
    // its row to the right.
    clcmd::printf_shown("%-20s%-20s%-20s%-20s\n", "Sitename", "Site Nodes", "Dominance", "Protection Type");
    std::fputs(dashes, stdout);
    for (const ORVEXsite &s : sites)
        clcmd::printf_shown("%-20s%-20s%-20s%-20s\n", clcmd::shown(clcmd::text_of(s.name)).c_str(), clcmd::shown(clcmd::text_of(s.nodelist)).c_str(),
                    clcmd::shown(clcmd::text_of(s.dominance)).c_str(), clcmd::shown(clcmd::text_of(s.protect_type)).c_str());
    return clcmd::kOk;
}

// Prints one line per site under a fixed header. A null `only` lets every site through; a name
// that matches none leaves just the header, still with kOk.
int sites_colon(const std::vector<ORVEXsite> &sites, bool ignore_row, const char *only) {
    std::fputs("#sitename:sitenodes:dominance:protection\n", stdout);
    // Written ahead of the loop, so the name filter does not apply to it; its other three fields
    // hold one blank each.
    if (ignore_row) clcmd::printf_shown("%s:%s:%s:%s\n", "ignore", " ", " ", " ");
    for (const ORVEXsite &s : sites) {
        if (only != nullptr && clcmd::text_of(s.name) != only) continue;
        clcmd::printf_shown("%s:%s:%s:%s\n", clcmd::shown(clcmd::text_of(s.name)).c_str(), clcmd::shown(clcmd::text_of(s.nodelist)).c_str(),
                    clcmd::shown(clcmd::text_of(s.dominance)).c_str(), clcmd::shown(clcmd::text_of(s.protect_type)).c_str());
    }
    return clcmd::kOk;
}

// A node's data is spread over several rows, each carrying one object name and its value; this
// folds the rows of a node into one output line.
int nodes_colon(const clcmd::Command &cmd, const std::vector<ORVEXsite> &sites) {
    const char *prog = cmd.progname();
    std::vector<ORVEXnode> rows;
    if (clcmd::read_objects(&ORVEXnode_CLASS, "", rows) != 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    if (rows.empty()) {
        clcmd::usay(stdout, 1, 361, "%s: No instances found in the ORVEXnode class\n", prog);
        clcmd::usay(stdout, 1, 348, "%s: Node display operation was not successful.\n", prog);
        return clcmd::kInvalid;
    }
    // Grouping below needs equal names side by side: rows for n1, n2, n1 become n1, n1, n2, giving
    // two lines instead of three. Being stable, the sort keeps rows of one node in the order read,
    // so if an object occurs twice the later value wins.
    std::stable_sort(rows.begin(), rows.end(), [](const ORVEXnode &a, const ORVEXnode &b) {
        return clcmd::text_of(a.name) < clcmd::text_of(b.name);
    });
    std::fputs("#nodename:sitename:modemno:administrator:max_block_size\n", stdout);
    // There is no increment here because the inner loop advances i. It takes at least the row that
    // supplied `node`, so the outer loop always moves on.
    for (size_t i = 0; i < rows.size();) {
        const std::string node = clcmd::text_of(rows[i].name);
        std::string site, modem, admin, block;
        // The first site that holds the node is used; if none does, `site` stays empty and the
        // node is still listed.
        for (const ORVEXsite &s : sites)
            if (clzone::holds(s, node)) {
                site = clcmd::text_of(s.name);
                break;
            }
        // Rows with other object names are stepped over, and an object the node lacks leaves its
        // string empty.
        for (; i < rows.size() && clcmd::text_of(rows[i].name) == node; ++i) {
            const std::string object = clcmd::text_of(rows[i].object);
            if (object == "MODEM_NUMBER") modem = clcmd::text_of(rows[i].value);
            else if (object == "SYS_ADMIN_ID") admin = clcmd::text_of(rows[i].value);
            else if (object == "MAX_BLOCK_SIZE") block = clcmd::text_of(rows[i].value);
        }
        clcmd::printf_shown("%s:%s:%s:%s:%s\n", clcmd::shown(node).c_str(), clcmd::shown(site).c_str(),
                    clcmd::shown(modem).c_str(), clcmd::shown(admin).c_str(), clcmd::shown(block).c_str());
    }
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    bool colon = false, nodes = false, ignore_row = false;
    const char *only = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'c': colon = true; break;
            case 'n': nodes = true; break;
            case 'i': ignore_row = true; break;
            // Like -i, this affects only the colon listing of sites; with -n, or without -c, it is
            // accepted and has no effect.
            case 'u': only = o.arg; break;
            default: return cmd.usage();
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();
    const char *prog = cmd.progname();
    if (nodes && !colon) {
        clcmd::usay(stdout, 1, 349, "%s: The -c argument is required with the -n agrument.\n", prog);
        return clcmd::kFailed;
    }
    // Read for every listing, so a failure here also ends a -n run before the node class is read.
    std::vector<ORVEXsite> sites;
    if (clcmd::read_objects(&ORVEXsite_CLASS, "", sites) != 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    // Must be tested before `colon`: -n is only accepted together with -c, so both flags are set
    // here and the reverse order would never reach the node listing.
    if (nodes) return nodes_colon(cmd, sites);
    if (colon) return sites_colon(sites, ignore_row, only);
    return sites_table(prog, sites);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"zone_show", run}},
    .purpose = "Lists the sites, or the nodes with their sites.",
    .options = "ichno:u:",
    .repository = clcmd::kRepoOptO,
    .usage_status = clcmd::kFailed,
    .print_usage = print_usage,
    .early = clzone::help_first<print_usage>,
})
