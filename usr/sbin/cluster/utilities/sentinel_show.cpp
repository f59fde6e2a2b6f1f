// sentinel_show [-d vyrdir] [-c] [-h] [-a] [-t type] [name]
// Lists application monitors: names and types (sorted in the locale's
// order), the names of one type (-t), or the record of one monitor with its
// 17 attributes in the order of its type.  -a adds volume groups and
// service labels as selective-fallover monitors; -c separates with ':'
// instead of a tab; -h prints a header.  Reads only.
// Statuses: 0; 1 usage, a bad type, a missing directory or monitor, a bad
// stored type, an ambiguous resource name; 255 the repository.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clapp.h"
#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

// The limit is on the whole command line, so "-c -h -t user name" with the program name just fits
// at 6 words, and one more brings the usage message.
constexpr int kMaxWords = 6;  // the program name included
// Both order tables fill 15 slots with the same names and end in two empty ones, so a record has
// the same number of columns whichever table is used.
constexpr int kAttributes = 17;

// The attribute orders of a record; the last two are empty names.
const char *const kProcessOrder[kAttributes] = {
    "PROCESSES", "PROCESS_OWNER", "INVOCATION", "INSTANCE_COUNT", "STABILIZATION_INTERVAL", "FAILURE_ACTION",
    "RESTART_COUNT", "RESTART_INTERVAL", "RESTART_METHOD", "NOTIFY_METHOD", "CLEANUP_METHOD", "MONITOR_METHOD",
    "MONITOR_INTERVAL", "HUNG_MONITOR_SIGNAL", "RESOURCE_TO_MONITOR", "", ""};
// Serves the types user and selective_fallover, with the monitor method first and the process
// attributes near the end.
const char *const kUserOrder[kAttributes] = {
    "MONITOR_METHOD", "MONITOR_INTERVAL", "INVOCATION", "HUNG_MONITOR_SIGNAL", "STABILIZATION_INTERVAL",
    "FAILURE_ACTION", "RESTART_COUNT", "RESTART_INTERVAL", "RESTART_METHOD", "NOTIFY_METHOD", "CLEANUP_METHOD",
    "PROCESSES", "PROCESS_OWNER", "INSTANCE_COUNT", "RESOURCE_TO_MONITOR", "", ""};

// The answers of the command line. The pointers are borrowed rather than copied, and null means
// that no type or name was given.
struct Request {
    const char *type = nullptr, *name = nullptr;
    bool all = false, colon = false, header = false;
    const char *sep() const { return colon ? ":" : "\t"; }
};

// Builds a monitor row in memory only. The braces clear the fields that are not set here, and the
// row goes into the list being shown, not into the repository.
ORVEXmonitor made(const std::string &monitor, const char *attribute, const char *value) {
    ORVEXmonitor r{};
    clcmd::put(r.monitor, monitor);
    clcmd::put(r.name, attribute);
    clcmd::put(r.value, value);
    return r;
}

// Accepts only arrays of exactly 65 characters, so a field of another size will not compile here
// and has to go through clcmd::text_of.
std::string text(const char (&field)[65]) { return clcmd::text_of(field); }

// The order follows the collation rules of the current locale. Names that collate as equal keep
// the order in which they were read.
void sort_by_monitor(std::vector<ORVEXmonitor> &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ORVEXmonitor &a, const ORVEXmonitor &b) {
        return std::strcoll(text(a.monitor).c_str(), text(b.monitor).c_str()) < 0;
    });
}

// -a without a name: every volume group, then every service label, as a
// selective-fallover monitor of its own name unless one is listed.
int add_resources(std::vector<ORVEXmonitor> &rows) {
    for (const char *kind : {"VOLUME_GROUP", "SERVICE_LABEL"}) {
        std::vector<ORVEXresource> resources;
        if (clcmd::read_objects(&ORVEXresource_CLASS, vyr::crit_equal("name", kind).c_str(), resources) != 0) return -1;
        for (const ORVEXresource &r : resources) {
            std::string value = clcmd::text_of(r.value);
            bool listed = false;
            // The search also covers rows pushed by earlier passes, so a value held by two
            // resources, or by a volume group and a service label, is added once.
            for (const ORVEXmonitor &m : rows) listed = listed || text(m.monitor) == value;
            if (!listed) rows.push_back(made(value, "MONITOR_TYPE", "selective_fallover"));
        }
    }
    return 0;
}

// Prints one monitor from its attribute rows. It first finds the type, which chooses the column
// order, and then looks up each column among the rows.
int print_record(const clcmd::Command &cmd, const Request &q, const std::vector<ORVEXmonitor> &rows) {
    const char *prog = cmd.progname();
    std::string type;
    // The first type row decides. Without one the type stays empty and is reported below as a bad
    // type.
    for (const ORVEXmonitor &r : rows)
        if (text(r.name) == "MONITOR_TYPE") {
            type = clcmd::text_of(r.value);
            break;
        }
    const char *const *order = type == "process"                               ? kProcessOrder
                               : type == "user" || type == "selective_fallover" ? kUserOrder
                                                                                 : nullptr;
    // This return must stay ahead of the loops below, which index the order table without testing
    // it for null.
    if (order == nullptr) {
        clcmd::rsay(stderr, 372, "%s:  Bad monitor type \"%s\" found.\n", prog, type.c_str());
        return clcmd::kInvalid;
    }
    // A type other than the one asked for with -t is only reported on stderr; the record is still
    // printed and the status stays 0.
    if (q.type != nullptr && type != q.type)
        clcmd::rsay(stderr, 373, "%s:  The monitor is of type \"%s,\" not \"%s\" as expected.\n", prog, type.c_str(),
                    q.type);
    // The two empty names still get their separators, so the header has 19 fields like the record.
    // With -c it ends in "RESOURCE_TO_MONITOR::".
    if (q.header) {
        std::string line = std::string("#name") + q.sep() + "type";
        for (int i = 0; i < kAttributes; ++i) line += std::string(q.sep()) + order[i];
        std::printf("%s\n", line.c_str());
    }
    // The separator may be a tab: the values are escaped one by one.
    std::string line = clcmd::shown(q.name) + std::string(q.sep()) + clcmd::shown(type);
    // An attribute without a row leaves an empty value, but its separator is still written, so
    // later columns do not shift.
    for (int i = 0; i < kAttributes; ++i) {
        std::string value;
        bool first = true;
        for (const ORVEXmonitor &r : rows) {
            if (order[i][0] == '\0' || text(r.name) != order[i]) continue;
            // Most attributes take their first matching row. The one named by clapp::kLink
            // collects all its rows, so the values rg1 and rg2 become "rg1 rg2".
            if (std::strcmp(order[i], clapp::kLink) != 0) {
                value = clcmd::text_of(r.value);
                break;
            }
            // The flag, rather than a test for an empty value, tells the first row apart, so an
            // empty first value is still followed by a blank.
            value += (first ? "" : " ") + clcmd::text_of(r.value);
            first = false;
        }
        line += q.sep() + clcmd::shown(value);
    }
    std::printf("%s\n", line.c_str());
    return clcmd::kOk;
}

// Checks the request, reads the matching rows, adds resources for -a, and then prints either one
// record or a list. Except for the -t check, which needs no repository, errors about a monitor are
// raised only after the read.
int run(clcmd::Command &cmd) {
    Request q;
    if (cmd.arg_count() > kMaxWords) return cmd.usage();
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'a': q.all = true; break;
            case 't': q.type = o.arg; break;
            case 'c': q.colon = true; break;
            case 'h': q.header = true; break;
            default: return cmd.usage();
        }
    }
    const char *prog = cmd.progname();
    if (q.type != nullptr && std::strcmp(q.type, "user") != 0 && std::strcmp(q.type, "process") != 0 &&
        std::strcmp(q.type, "selective_fallover") != 0) {
        clcmd::rsay(stderr, 422, "%s failure:  Monitor type must be \"process\", \"user\" or "
                                              "\"selective_fallover\".\n",
                     prog);
        return clcmd::kInvalid;
    }
    if (!cmd.operands().empty()) q.name = cmd.operands().front().c_str();

    // Without a name only type rows are read, one criterion for each kind of list. With a name all
    // its attributes are needed, so -t is left out of the criterion and is compared later in
    // print_record.
    std::string crit;
    if (q.name == nullptr && q.type == nullptr)
        crit = vyr::crit_equal("name", "MONITOR_TYPE") + " and " + vyr::crit_equal("type", clapp::kLinkType);
    else if (q.name == nullptr)
        crit = vyr::crit_equal("name", "MONITOR_TYPE") + " and " + vyr::crit_equal("value", q.type);
    else if (q.all || check_for_ssaa_config() == 1)
        crit = clapp::monitor_crit(q.name);
    else
        crit = clapp::monitor_crit(q.name) + " and " + vyr::crit_equal("type", clapp::kLinkType);
    std::vector<ORVEXmonitor> rows;
    if (clapp::monitor_rows(crit, rows) != 0) return cmd.db_failed();

    // A real monitor of that name wins; resources are consulted only when no row was found.
    if (q.all && q.name != nullptr && rows.empty()) {
        std::vector<ORVEXresource> resources;
        if (clcmd::read_objects(&ORVEXresource_CLASS, vyr::crit_equal("value", q.name).c_str(), resources) != 0)
            return cmd.db_failed();
        // The criterion is the value alone, so resources of every kind count, not just volume
        // groups and service labels.
        if (resources.size() > 1) {
            clcmd::rsay(stderr, 0, "%s:  There are %d ORVEX resources with name %s.\nThis function can only be "
                                        "used for resources that have a unique name.\n",
                         prog, static_cast<int>(resources.size()), q.name);
            return clcmd::kInvalid;
        }
        std::string kind = resources.empty() ? "" : clcmd::text_of(resources.front().name);
        // Any other kind, or no resource, leaves the list empty and ends in the "does not exist"
        // message below.
        if (kind == "VOLUME_GROUP" || kind == "SERVICE_LABEL") {
            // Two rows are enough for print_record. With -c, datavg gives
            // "datavg:selective_fallover::::::fallover" and then 11 more colons, as the failure
            // action is the sixth column of kUserOrder.
            rows.push_back(made(q.name, "MONITOR_TYPE", "selective_fallover"));
            rows.push_back(made(q.name, "FAILURE_ACTION", "fallover"));
        }
    } else if (q.all && q.name == nullptr && add_resources(rows) != 0) {
        return cmd.db_failed();
    }

    // An empty list is a success that prints nothing, not even a header; only a name that was
    // asked for makes it an error.
    if (rows.empty()) {
        if (q.name == nullptr) return clcmd::kOk;
        clcmd::rsay(stderr, 369, "%s:  The monitor \"%s\" does not exist.\n", prog, q.name);
        return clcmd::kInvalid;
    }
    if (q.name != nullptr) return print_record(cmd, q, rows);
    sort_by_monitor(rows);
    // With -t the type is already known, so the names stand alone and the header is not reached.
    if (q.type != nullptr) {
        for (const ORVEXmonitor &r : rows) clcmd::printf_shown("%s\n", text(r.monitor).c_str());
        return clcmd::kOk;
    }
    if (q.header) clcmd::printf_shown("name%stype\n", q.sep());
    for (const ORVEXmonitor &r : rows) {
        // Listed when its type row is the monitor's one row of that value.
        std::vector<ORVEXmonitor> same;
        std::string c = clapp::monitor_crit(text(r.monitor)) + " and " + vyr::crit_equal("value", clcmd::text_of(r.value));
        // This reads the repository once per listed row, so a failure here can come after earlier
        // lines were printed.
        if (clapp::monitor_rows(c, same) != 0) return cmd.db_failed();
        if (same.size() == 1)
            clcmd::printf_shown("%s%s%s\n", clcmd::shown(text(r.monitor)).c_str(), q.sep(),
                        clcmd::shown(clcmd::text_of(r.value)).c_str());
    }
    return clcmd::kOk;
}

}  // namespace

// A colon after an option letter means that it takes an argument. A new letter here also needs a
// case in run, whose default branch answers with the usage message.
CLCMD_PROGRAM({
    .names = {{"sentinel_show", run}},
    .purpose = "Lists application monitors, or one with its attributes.",
    .options = "ad:t:ch",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 368, "Usage: %s [-d vyrdir] [-c] [-h] [-H] [-t type] [name]\n"},
    .usage_status = clcmd::kInvalid,
    .path_error = {CL_CLRESOURCE_CAT, 1, 351, "%s failure:  The VYR directory %s does not exist.\n"},
    .path_status = clcmd::kInvalid,
    .path_must_exist = true,
})
