// hbdriver_show [-d dir] [-c | -g] [-p] [-n name]: lists the network
// interface modules (ORVEXnim) with the predefined failure detection rate
// each runs at: a table, the colon form (-c) or the detailed form (-g).
// -p: custom values count as the closest predefined rate.
//
// Directory: -d, else VYRDIR unless it is empty or "/etc/objrepos", else
// "/etc/kw/objrepos".  Statuses: 0; 1 for a usage error; 255 for a refused
// name, no module, a database failure.
#include <algorithm>
#include <cstring>
#include <vector>

#include "clcmd.h"
#include "clhb.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

// Modules the heartbeat layer does not run and the listing leaves out.
bool hidden(const ORVEXnim &n) {
    // Whole names are compared, so a module called "IP2" would still be listed.
    for (const char *name : {"fcs", "slip", "qobl", "IP"})
        if (std::strcmp(n.name, name) == 0) return true;
    return false;
}

// Anything but the three predefined rates counts as custom. The text is returned without a line
// end, which print_detailed() adds with the line that follows.
const char *rate_word(int rate) {
    switch (rate) {
        case clhb::kRateFast: return clcmd::ulabel(1, 265, "(Fast)");
        case clhb::kRateNormal: return clcmd::ulabel(1, 266, "(Normal)");
        case clhb::kRateSlow: return clcmd::ulabel(1, 267, "(Slow)");
        default: return clcmd::ulabel(1, 268, "(Custom)");
    }
}

// Any value other than 0 counts as true, so 2 is shown like 1.
const char *truth(int32_t value) { return value != 0 ? clcmd::ulabel(1, 278, "True") : clcmd::ulabel(1, 279, "False"); }

// The rate is passed in rather than worked out here because -p may have replaced it. The cycle and
// heartbeat lines still show the stored values, so with -p the rate word can differ from what
// those numbers match exactly.
void print_detailed(const ORVEXnim &n, int rate) {
    clcmd::usay(stdout, 1, 256, "Current values for Network Module <%s>:\n\n", n.name);
    clcmd::usay(stdout, 1, 257, "Description\t\t\t[%s]\n", n.desc);
    clcmd::usay(stdout, 1, 258, "Parameters\t\t\t[%s]\n", n.para);
    clcmd::usay(stdout, 1, 261, "Grace Period\t\t\t%d\n", n.grace);
    clcmd::usay(stdout, 1, 280, "Supports gratuitous arp\t\t%s\n", truth(n.gratarp));
    clcmd::uputs(stdout, 1, 260, "Type\t\t\t\t");
    if (n.addrtype == 0)
        clcmd::uputs(stdout, 1, 269, "Address (IP)\n");
    else if (n.addrtype == 1)
        clcmd::uputs(stdout, 1, 270, "Device Name (non-IP)\n");
    clcmd::usay(stdout, 1, 281, "Entry type\t\t\t[%s]\n", n.entry_type);
    clcmd::usay(stdout, 1, 282, "Next generic type\t\t[%s]\n", n.next_generic_type);
    clcmd::usay(stdout, 1, 283, "Next generic name\t\t[%s]\n", n.next_generic_name);
    clcmd::usay(stdout, 1, 284, "Supports source routing\t\t%s\n", truth(n.src_routing));
    clcmd::usay(stdout, 1, 262, "Failure Cycle\t\t\t%d\n", n.cycle);
    // hbrate is stored in microseconds and shown in seconds: 1000000 with a cycle of 12 gives 1.00
    // here and "12 * 1.00 * 2 = 24.00 seconds" in the closing line.
    std::printf("Heartbeat Rate (seconds)\t%2.2f\n", clhb::interval_seconds(n.hbrate));
    clcmd::uputs(stdout, 1, 264, "Failure Detection Rate\t\t");
    std::fputs(rate_word(rate), stdout);
    std::printf("\n\n  %d * %2.2f * 2 = %2.2f seconds\n", n.cycle, clhb::interval_seconds(n.hbrate),
                clhb::detection_seconds(n.hbrate, n.cycle));
}

int run(clcmd::Command &cmd) {
    bool colon = false, detailed = false, closest = false;
    const char *name = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'c': colon = true; break;
            case 'g': detailed = true; break;
            case 'p': closest = true; break;
            case 'n': name = o.arg; break;
            default: return cmd.usage();
        }
    }
    // Each of the two replaces the table with its own form, so they cannot be combined; -p goes
    // with any form.
    if (colon && detailed) return cmd.usage();
    if (name != nullptr && cl_isname_invalid_relaxed(name) != 0) return clcmd::kFailed;

    std::vector<ORVEXnim> nims;
    std::string crit = name != nullptr ? vyr::crit_equal("name", name) : "";
    // A failed read and an empty result share one message and status, so the caller cannot tell an
    // unknown name from a database failure.
    if (clcmd::read_objects(&ORVEXnim_CLASS, crit.c_str(), nims) != 0 || nims.empty()) {
        clcmd::uputs(stderr, 1, 213, "Either ORVEXnim VYR does not exist or is empty.\n");
        return clcmd::kFailed;
    }
    // Runs after the check for an empty result. Asking for a hidden module by name therefore
    // prints at most the heading and still ends with status 0.
    std::erase_if(nims, hidden);
    std::sort(nims.begin(), nims.end(),
              [](const ORVEXnim &a, const ORVEXnim &b) { return std::strncmp(a.name, b.name, sizeof a.name) < 0; });

    // The heading is fixed text, so its fields have to stay in step with the 14 values of the
    // colon line in the loop below.
    if (colon) std::fputs(clhb::kNimColonHeader, stdout);
    if (!colon && !detailed)
        clcmd::usay(stdout, 1, 215, "%-15s %-9s %-12s %-8s %-8s %-8s %s\n", "Name", "Add-Type", "Parameter",
                    "G-Period", "HT-Rate", "F-Cycle", "Path");
    for (const ORVEXnim &n : nims) {
        // What counts as fast, normal or slow is judged against the module's own predefined
        // values, so the row is looked up anew for each module.
        const clhb::nim_default_values_struct *row = clhb::nim_defaults(name != nullptr ? name : n.name);
        int rate = clhb::exact_rate(row, n.hbrate, n.cycle);
        // An exact match is kept even with -p; only a custom rate is replaced by the nearest one.
        // Just the rate changes: the cycle and interval printed beside it remain the stored ones.
        if (rate == clhb::kRateCustom && closest) rate = clhb::closest_rate(row, n.hbrate, n.cycle);
        // The colon form and the table print the rate as a number, while the detailed form turns
        // it into a word.
        if (colon)
            clcmd::printf_shown("%s:%s:%d:%s:%s:%d:%d:%d:%2.2f:%d:%s:%s:%s:%d\n", n.name, n.desc, n.addrtype, n.path, n.para,
                        n.grace, rate, n.cycle, clhb::interval_seconds(n.hbrate), n.gratarp, n.entry_type,
                        n.next_generic_type, n.next_generic_name, n.src_routing);
        else if (detailed)
            print_detailed(n, rate);
        else
            clcmd::printf_shown("%-15s %-9s %-12s %-8d %-8d %-8d %s\n", n.name, n.addrtype > 0 ? "Device" : "Address",
                        n.para, n.grace, rate, n.cycle, n.path);
    }
    return clcmd::kOk;
}

}  // namespace

// c, g and p are plain flags; d and n take an argument. The directory rule is not the one
// hbdriver_create uses, so the two can work on different repositories when VYRDIR is
// "/etc/objrepos".
CLCMD_PROGRAM({
    .names = {{"hbdriver_show", run}},
    .purpose = "Lists the network interface modules and their failure detection rates.",
    .options = "d:cn:gp",
    .repository = clcmd::kRepoOptDNotOs,
    .usage = {CL_UTILITIES_CAT, 1, 272, "Usage: %s [-d vyrdir] [-c | -g] [-p] [-n name]\n"},
    .usage_status = clcmd::kInvalid,
    .init_error = {CL_UTILITIES_CAT, 1, 212, "hbdriver_show: vyr_initialize() failed\n"},
})
