// farm_overview: the summary of the cluster, its networks, interfaces and
// metrics.
#include "topo_report.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "clpif.h"
#include "clreadcf.h"
#include "dbprint.h"
#include "migcheck.h"
#include "orvex_classes.h"

namespace topo {

// The filter shared by the sections of the summary: without operands everything passes, otherwise
// the text must equal one of them exactly. An operand that matches nothing is not reported; its
// entry is simply absent from the output.
static bool operand(const char *text) {
    if (S.overview_params.empty()) return true;
    return std::find(S.overview_params.begin(), S.overview_params.end(), text) != S.overview_params.end();
}

// Prints each node with its networks and their service, boot and standby interfaces. The -n
// section filters by node name; the full summary passes false and shows every node.
static void print_node_lines(bool filter) {
    for (int i = 0; i < S.nnodes; ++i) {
        if (filter && !operand(node_name(i))) continue;
        clcmd::usay(stdout, 1, 83, "NODE %s:\n", node_name(i));
        for (int j = 0; j < S.i_networks; ++j) {
            clcmd::printf_shown("\t");
            clcmd::usay(stdout, 1, 365, "Network %s\n", net_name(j));
            // Pairs each interface list with the catalogue number of its line. The order of the
            // table is the order of printing, and persistent labels are not part of it.
            const struct { int type, number; } kinds[] = {{clpif::kService, 367}, {clpif::kBoot, 366}, {clpif::kStandby, 368}};
            for (const auto &k : kinds)
                for (const IFSnode *f = list(i, j, k.type); f != nullptr; f = f->ifs_next) {
                    clcmd::printf_shown("\t\t");
                    clcmd::usay(stdout, 1, k.number, "%s\t%s\n", f->ifs_name, f->ifs_addr);
                }
        }
    }
}

// Gives the text of the network's distribution preference, or null when there is none to show. The
// first service interface found, going up from node 0, speaks for the whole network, and its alias
// must be "1".
static const char *distribution_text(int j) {
    const IFSnode *s = nullptr;
    for (int i = 0; i < S.nnodes && s == nullptr; ++i) s = list(i, j, clpif::kService);
    if (s == nullptr || std::strcmp(s->ifs_alias, "1") != 0) return nullptr;
    // The low byte holds the preference and the next byte refines it when the low byte is 3. For
    // 515 (0x0203) the low byte is 3 and the next is 2, which gives the anti-collocation text; 259
    // (0x0103) gives collocation with persistent.
    const unsigned value = static_cast<unsigned>(s->ifs_ecount);
    switch (value & 0xff) {
        case 1:
            return clcmd::ulabel(1, 17,
                                 "Collocation - all service label(s) will collocate on the same netowrk interface.");
        case 3:
            switch ((value >> 8) & 0xff) {
                case 1:
                    return clcmd::ulabel(1, 18,
                                         "Collocation with persistent - service label(s) will be mapped to the same\n"
                                         "interface as the persistent label.");
                case 2:
                    return clcmd::ulabel(1, 19,
                                         "Anti-Collocation with Persistent - as long as there are more than one\n"
                                         "interfaces available the service label(s) will be mapped to all\n"
                                         "interfaces except the one hosting the persistent label.");
                default: return nullptr;
            }
        case 4: return "Custom";
        default: return nullptr;
    }
}

// The same interfaces as print_node_lines, turned round: network first, then its nodes. The
// operands are network names here, and a node without interfaces on the network still gets its
// heading.
static void print_networks() {
    for (int j = 0; j < S.i_networks; ++j) {
        if (!operand(net_name(j))) continue;
        clcmd::printf_shown("\n");
        clcmd::usay(stdout, 1, 365, "Network %s\n", net_name(j));
        for (int i = 0; i < S.nnodes; ++i) {
            clcmd::printf_shown("\t");
            clcmd::usay(stdout, 1, 374, "NODE %s:\n", node_name(i));
            const struct { int type, number; } kinds[] = {{clpif::kService, 367}, {clpif::kBoot, 366}, {clpif::kStandby, 368}};
            for (const auto &k : kinds)
                for (const IFSnode *f = list(i, j, k.type); f != nullptr; f = f->ifs_next) {
                    clcmd::printf_shown("\t\t");
                    clcmd::usay(stdout, 1, k.number, "%s\t%s\n", f->ifs_name, f->ifs_addr);
                }
        }
        // A null text means no known preference, and then the line is left out altogether.
        if (const char *text = distribution_text(j)) {
            clcmd::printf_shown("\t");
            // The preference's text is the catalogue's (its line ends its
            // own): only the network's name is a stored value.
            std::printf(clcmd::label(CL_UTILITIES_CAT, 20, 16,
                                     "Network %s is using the following distribution preference for service "
                                     "labels:\n\t\t\t%s\n"),
                        clcmd::shown(net_name(j)).c_str(), text);
        }
    }
}

// One line for each service, boot and standby interface, ordered by node, then network, then type.
// The two heading lines come first and appear even if no interface passes the filter.
static void print_interfaces() {
    clcmd::uputs(stdout, 1, 1376, "IP Label        Network  Type     Node       Address        If   Netmask\n");
    clcmd::uputs(stdout, 1, 1377, "=========       =======  ====     ====       =======       ====  =======\n");
    for (int i = 0; i < S.nnodes; ++i)
        for (int j = 0; j < S.i_networks; ++j)
            for (int type : {clpif::kService, clpif::kBoot, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next) {
                    // Operands are compared with the label only; an address given as an operand
                    // selects nothing.
                    if (!operand(f->ifs_name)) continue;
                    clcmd::printf_shown("%-15s %-8s %-8s %-10s %-14s %-4s %-s\n", f->ifs_name, net_name(j), f->ifs_type,
                                node_name(i), f->ifs_addr, f->ifs_interfacename, f->ifs_netmask);
                }
}

// Texts for catalogue messages 413, 412 and 411. They go to stdout along with the report, and none
// of them changes the exit status.
const char *const kNoMetrics = "ERROR: Could not retrieve heartbeat metrics.  Please verify the "
                               "/usr/kw/sbin/cluster/utilities/pulse_report command exist.\n";
const char *const kBadMetrics = "ERROR: Invalid heartbeat metrics processed.  This is an internal error and should "
                                "be reported to Tavrix.\n";
const char *const kMetricsFailed = "ERROR: Heartbeat metrics command failed.  This is an internal error and should "
                                   "be reported to Tavrix.\n";

// Runs the metrics program; false (after the message) when it cannot run.
static bool run_metrics(const std::vector<std::string> &argv, std::vector<std::string> &lines, bool &failed) {
    clrun::Options opts;
    opts.capture = true;
    // The limit on captured output is 1 << 20, that is 1048576 bytes.
    opts.max_bytes = 1 << 20;
    clrun::Result r = clrun::run(argv, opts);
    if (r.how == clrun::Result::not_started) {
        clcmd::uputs(stdout, 1, 413, kNoMetrics);
        return false;
    }
    // Only a timeout sets failed. The function still returns true then, with whatever output was
    // captured, and the caller decides what a partial answer is worth.
    failed = r.how == clrun::Result::timed_out;
    size_t pos = 0;
    // Splits the output into lines. A last line without a newline is kept: "a\nb" gives "a" and
    // then "b", where end falls back to the size. An empty line is kept too, and the callers
    // refuse it as invalid metrics.
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        // A line is cut to 1023 characters; pos still moves past the full line, so the rest does
        // not turn up as a line of its own.
        lines.push_back(r.out.substr(pos, std::min<size_t>(end - pos, 1023)));
        pos = end + 1;
    }
    return true;
}

// The text after the first ':' with its first character skipped.
static const char *after_colon(const std::string &line) {
    // For "UPTIME: 90061" the colon is at 6 and the result starts at 8, with "90061". If only one
    // character follows the colon, the result points at the terminating NUL and reads as empty.
    size_t c = line.find(':');
    if (c == std::string::npos || c + 1 >= line.size()) return "";
    return line.c_str() + c + 2;
}

// A line shorter than the word compares unequal, so no length test is needed first.
static bool starts(const std::string &line, const char *word) { return line.compare(0, std::strlen(word), word) == 0; }

// Prints the metrics line by line as they are read. A line of an unknown kind, or one that cannot
// be read, ends the section with a message, while the lines printed before it stay.
static void print_metrics() {
    std::vector<std::string> lines;
    bool failed = false;
    if (!run_metrics({CL_PULSE_REPORT_PROG}, lines, failed)) return;
    bool first = true;
    for (const std::string &line : lines) {
        if (starts(line, "NETWORK")) {
            // The table heading belongs to the first line of the output, and only if that is a
            // NETWORK line. Any line handled before clears the flag, so the heading cannot appear
            // in the middle.
            if (first) {
                clcmd::uputs(stdout, 1, 408, "\nInterface Name      Adpater       Total Missed  Current Missed\n");
                clcmd::uputs(stdout, 1, 409, "                    Address        Heartbeats     Heartbeats\n");
                clcmd::uputs(stdout, 1, 410, "--------------------------------------------------------------\n");
            }
            char name[64] = "", addr[64] = "";
            unsigned total = 0, current = 0;
            // The width 63 leaves room for the terminating NUL in the 64-byte buffers. All four
            // fields must convert, or the line is refused.
            if (std::sscanf(after_colon(line), "%63s %63s %u %u", name, addr, &total, &current) != 4) {
                clcmd::uputs(stdout, 1, 412, kBadMetrics);
                return;
            }
            clcmd::printf_shown("%-14s %16s %13u  %13u\n", name, addr, total, current);
        } else if (starts(line, "UPTIME")) {
            // strtol gives 0 for empty or non-numeric text, so 0 stands for an unknown uptime.
            // Otherwise 90061 seconds splits into 90061 / 86400 = 1 day, 25 % 24 = 1 hour and 1501
            // % 60 = 1 minute; leftover seconds are dropped.
            long s = std::strtol(after_colon(line), nullptr, 10);
            if (s == 0)
                clcmd::uputs(stdout, 1, 415, "\nCluster Services Uptime:\tCould not be determined\n");
            else
                clcmd::usay(stdout, 1, 414, "\nCluster Services Uptime:\t%d days %d hours %d minutes\n",
                            static_cast<int>(s / 86400), static_cast<int>((s / 3600) % 24),
                            static_cast<int>((s / 60) % 60));
        } else {
            clcmd::uputs(stdout, 1, 412, kBadMetrics);
            return;
        }
        first = false;
    }
    // After a timeout the lines received are shown first and the failure is told last.
    if (failed) clcmd::uputs(stdout, 1, 411, kMetricsFailed);
}

// Prints the section chosen by the letter in S.overview_option, or the whole summary when there is
// none. The return value is the exit status itself: 1 for a cluster name that is not found,
// otherwise 0, even when the metrics cannot be had.
int summary() {
    switch (S.overview_option) {
        case 'c': {
            // Without operands the block comes from the definition already loaded; with them each
            // name is looked up in the repository.
            if (S.overview_params.empty()) {
                print_cluster_block(S.cd->cd_name, S.cd->cd_seclevel, S.sec_msg.c_str(), S.sec_enc.c_str(),
                                    S.sec_pers.c_str());
                return 0;
            }
            for (const std::string &name : S.overview_params) {
                std::vector<ORVEXcluster> rows;
                std::string crit = vyr::crit_equal("name", name);
                if (clcmd::read_objects(&ORVEXcluster_CLASS, crit.c_str(), rows) != 0) rows.clear();
                // A failed read was turned into an empty result above, so it is reported as not
                // found. The first missing name ends the run: blocks already printed stay, and
                // later operands are not looked up.
                if (rows.empty()) {
                    clcmd::usay(stdout, 1, 375, "Cluster definition not found for %s\n", name.c_str());
                    return 1;
                }
                for (const ORVEXcluster &c : rows) {
                    // The name is compared once more in full, so a row whose name differs from the
                    // operand prints nothing.
                    if (clcmd::text_of(c.name) != name) continue;
                    // These strings need names because the conditional expressions below test them
                    // and then take their c_str(), which must stay valid during the call.
                    std::string msg = clcmd::text_of(c.sec_level_msg), enc = clcmd::text_of(c.sec_encryption);
                    print_cluster_block(clcmd::text_of(c.name).c_str(), clcmd::text_of(c.sec_level).c_str(),
                                        msg.empty() ? "None" : msg.c_str(), enc.empty() ? "None" : enc.c_str(),
                                        clcmd::text_of(c.sec_persistent) == "Enabled" ? "Yes" : "No");
                }
            }
            return 0;
        }
        case 'n': print_node_lines(true); return 0;
        case 'w': print_networks(); return 0;
        case 'i': print_interfaces(); return 0;
        case 'm': print_metrics(); return 0;
        default: break;
    }
    // The whole summary starts here: cluster block, counts, nodes, resource groups, then heartbeat
    // totals.
    print_cluster_block(S.cd->cd_name, S.cd->cd_seclevel, S.sec_msg.c_str(), S.sec_enc.c_str(), S.sec_pers.c_str());
    clcmd::usay(stdout, 1, 364, "There are %d node(s) and %d network(s) defined\n", S.nnodes, S.i_networks);
    print_node_lines(false);
    std::vector<ORVEXgroup> groups;
    // A failed read counts as no groups. In that case the summary ends below, before the metrics
    // program is run.
    if (clcmd::read_objects(&ORVEXgroup_CLASS, "", groups) != 0) groups.clear();
    if (groups.empty()) {
        clcmd::printf_shown("\n");
        clcmd::uputs(stdout, 1, 370, "No resource groups defined\n");
        return 0;
    }
    for (ORVEXgroup &g : groups) {
        clcmd::printf_shown("\n");
        clcmd::usay(stdout, 1, 369, "Resource Group %s\n", clcmd::text_of(g.group).c_str());
        const struct { int number; const char *text; std::string value; } policies[] = {
            {133, "Startup Policy", clcmd::text_of(g.startup_pref)},
            {134, "Fallover Policy", clcmd::text_of(g.fallover_pref)},
            {135, "Fallback Policy", clcmd::text_of(g.fallback_pref)}};
        for (const auto &p : policies) {
            // Policy2String is given a writable buffer; p is const, so its own string could offer
            // only a const pointer.
            std::string value = p.value;
            clcmd::printf_shown("\t%s\t %s\n", clcmd::rlabel(p.number, p.text), Policy2String(value.data()));
        }
        clcmd::printf_shown("\t");
        clcmd::usay(stdout, 1, 372, "Participating Nodes\t %s\n", clcmd::text_of(g.nodes).c_str());
        std::vector<ORVEXresource> res;
        // Resources are stored apart from their group, so each group needs a query of its own. Of
        // the rows found, only those named SERVICE_LABEL are shown.
        std::string crit = vyr::crit_equal("group", clcmd::text_of(g.group));
        if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), res) != 0) res.clear();
        for (const ORVEXresource &r : res)
            if (clcmd::text_of(r.name) == "SERVICE_LABEL") {
                clcmd::printf_shown("\t");
                clcmd::usay(stdout, 1, 373, "Service IP Label\t\t %s\n", clcmd::text_of(r.value).c_str());
            }
    }
    std::vector<std::string> lines;
    bool failed = false;
    // If the program cannot be started, run_metrics has already printed the reason and the summary
    // ends with status 0.
    if (!run_metrics({CL_PULSE_REPORT_PROG, "-s"}, lines, failed)) return 0;
    unsigned long total = 0;
    long start = 0;
    // The values are only collected here and printed after the loop, so a line of an unknown kind
    // ends the summary before any figure appears.
    for (const std::string &line : lines) {
        if (starts(line, "TOTAL_HBS_MISSED"))
            total = std::strtoul(after_colon(line), nullptr, 10);
        else if (starts(line, "START_TIME"))
            start = std::strtol(after_colon(line), nullptr, 10);
        else {
            clcmd::uputs(stdout, 1, 412, kBadMetrics);
            return 0;
        }
    }
    // Unlike print_metrics, a timeout here suppresses the figures: a total from a partial answer
    // would look complete.
    if (failed) {
        clcmd::uputs(stdout, 1, 411, kMetricsFailed);
        return 0;
    }
    // No output at all ends the summary without a message.
    if (lines.empty()) return 0;
    // The cast matches the %u of the message; the total was read as unsigned long.
    clcmd::usay(stdout, 1, 416, "\nTotal Heartbeats Missed:\t%u\n", static_cast<unsigned>(total));
    // start stays 0 when no START_TIME line came, and strtol gives 0 for text without a number, so
    // one test covers both.
    if (start < 1) {
        clcmd::uputs(stdout, 1, 418, "Cluster Topology Start Time:\tCould not be determined\n");
        return 0;
    }
    time_t t = static_cast<time_t>(start);
    struct tm tm {};
    localtime_r(&t, &tm);
    // The result has the form MM/DD/YYYY HH:MM:SS, 19 characters for a four-digit year, in local
    // time. tm_mon counts from 0 and tm_year from 1900, so 0 and 100 print as 01 and 2000.
    char when[64];
    std::snprintf(when, sizeof when, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The time's own line end (an empty line after it) is the program's.
    clcmd::usay(stdout, 1, 417, "Cluster Topology Start Time:\t%s\n", when);
    std::fputs("\n", stdout);
    return 0;
}

}  // namespace topo
