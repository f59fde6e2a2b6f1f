// app_show [-c] [-h] [-m | -l] [-s] [-n name] [-d vyrdir]
// Lists application servers by name: in columns, or as colon records (-c)
// with their monitors (-m) or sizing (-l); -s writes the colons inside the
// scripts as "#!:" for the menu tool.  Reads only.
// Statuses: 0; 1 usage, no server; 255 the repository.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "clapp.h"
#include "clcmd.h"
#include "orvex_classes.h"

namespace {

// Options are parsed into one Request, which is checked for combinations that make no sense before
// the repository is read. The matching servers are then loaded and sorted, and go to one of two
// printers: the column printer, or the colon printer, which also makes one monitor query per
// server when -m is given. The rewriting of script colons applies to colon records alone, so -s
// without -c is accepted and changes nothing.
struct Request {
    const char *name = nullptr;
    bool colon = false, header = false, monitors = false, sizing = false, menu = false;
};

// The menu tool's form of a script: the pieces between colons (runs of
// colons one separator, none at the ends) joined by "#!:".
std::string menu_form(const std::string &script) {
    std::string out;
    size_t at = 0;
    while ((at = script.find_first_not_of(':', at)) != std::string::npos) {
        size_t end = script.find(':', at);
        if (!out.empty()) out += "#!:";
        out += script.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // After the last piece this is npos, from which the next search finds nothing, so the loop
        // ends.
        at = end;
    }
    return out;
}

void print_columns(const std::vector<ORVEXserver> &servers, bool header) {
    // The starting widths are the lengths of "Name" and "Start Script", so short values still line
    // up under those headings.
    int name_width = 4, start_width = 12;
    for (const ORVEXserver &s : servers) {
        name_width = std::max(name_width, static_cast<int>(clcmd::text_of(s.name).size()));
        start_width = std::max(start_width, static_cast<int>(clcmd::text_of(s.start).size()));
    }
    name_width += 2;
    start_width += 2;
    if (header)
        clcmd::printf_shown("%*s%*s%s\n\n", -name_width, clcmd::rlabel(154, "Name"), -start_width,
                            clcmd::rlabel(155, "Start Script"), clcmd::rlabel(156, "Stop Script"));
    for (const ORVEXserver &s : servers)
        clcmd::printf_shown("%*s%*s%s\n", -name_width, clcmd::text_of(s.name).c_str(), -start_width,
                    clcmd::text_of(s.start).c_str(), clcmd::text_of(s.stop).c_str());
}

// 0, or -1 when a server's monitors cannot be read.
int print_colon(const std::vector<ORVEXserver> &servers, const Request &q) {
    if (q.header)
        std::fputs(q.sizing     ? "#Name:Start_script:Stop_script:min_cpu:desired_cpu:min_mem:desired_mem:nyvb\n"
                   : q.monitors ? "#Name:Start_script:Stop_script:Monitors\n"
                                : "#Name:Start_script:Stop_script\n",
                   stdout);
    for (const ORVEXserver &s : servers) {
        const std::string name = clcmd::text_of(s.name);
        std::string start = clcmd::text_of(s.start), stop = clcmd::text_of(s.stop);
        if (q.menu) {
            start = menu_form(start);
            stop = menu_form(stop);
        }
        // Without -s, colons inside a script go out unchanged and look like field separators to a
        // reader.
        std::string line = name + ":" + start + ":" + stop;
        if (q.sizing) {
            line += ":" + std::to_string(s.min_cpu) + ":" + std::to_string(s.desired_cpu) + ":" +
                    std::to_string(s.min_mem) + ":" + std::to_string(s.desired_mem) + ":" + std::to_string(s.use_nyb);
        } else if (q.monitors) {
            std::vector<ORVEXmonitor> links;
            // Servers before the failing one have already been printed when this returns.
            if (clapp::monitor_rows(clapp::links_of_server_crit(name), links) != 0) return -1;
            line += ":";
            // Each monitor is followed by a blank, the last one too: m1 and m2 end the record as
            // ":m1 m2 :", and a server without monitors ends in "::".
            for (const ORVEXmonitor &l : links) line += clcmd::text_of(l.monitor) + " ";
            line += ":";
        }
        std::printf("%s\n", clcmd::shown(line).c_str());
    }
    return 0;
}

int run(clcmd::Command &cmd) {
    Request q;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': q.name = o.arg; break;
            case 'c': q.colon = true; break;
            case 'h': q.header = true; break;
            case 'm': q.monitors = true; break;
            case 'l': q.sizing = true; break;
            case 's': q.menu = true; break;
            default: return cmd.usage();
        }
    }
    // Monitors and sizing exist only as colon fields and share the same place in the record, so
    // each needs -c and they exclude each other; print_colon relies on this.
    if (!cmd.operands().empty() || ((q.monitors || q.sizing) && !q.colon) || (q.monitors && q.sizing))
        return cmd.usage();

    std::vector<ORVEXserver> servers;
    std::string crit = q.name != nullptr ? vyr::crit_equal("name", q.name) : "";
    if (clcmd::read_objects(&ORVEXserver_CLASS, crit.c_str(), servers) != 0) servers.clear();
    if (servers.empty()) {
        clcmd::rsay(stderr, 287, "Application server [%s] does not exist.\n",
                     q.name != nullptr ? q.name : "");
        return clcmd::kInvalid;
    }
    // Names compare by character code, so in ASCII "Zeta" comes before "alpha"; servers of the
    // same name are ordered by _id.
    std::stable_sort(servers.begin(), servers.end(), [](const ORVEXserver &a, const ORVEXserver &b) {
        int c = clcmd::text_of(a.name).compare(clcmd::text_of(b.name));
        return c != 0 ? c < 0 : a._id < b._id;
    });
    if (!q.colon) {
        print_columns(servers, q.header);
        return clcmd::kOk;
    }
    return print_colon(servers, q) == 0 ? clcmd::kOk : cmd.db_failed();
}

}  // namespace

// The option letters must match the cases in run, where a letter without a case ends in the usage
// message.
CLCMD_PROGRAM({
    .names = {{"app_show", run}},
    .purpose = "Lists the application servers, with their monitors or sizing.",
    .options = "n:d:chsml",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 437, "Usage: %s [-c] [-h] [-m] [-n name] [-d vyrdir]\n"},
    .usage_status = clcmd::kInvalid,
})
