// mib_dump [-v] [-l] [-d dir] query
//
// The cluster status report: management-information-base lines of the
// running cluster, named ("-v") or numeric.  Exit status: the table's
// result (0, 255 when a map cannot be had), 0 for the complete report, 255
// for a usage error, the cluster-information layer's error number when the
// local cluster cannot be found.
#include "mib_dump.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cl_run.h"
#include "cluster_paths.h"
#include "vyr.h"

namespace mibdump {

namespace {

// One row of the event table: the whole word as the log writes it, prefix included, and the number
// printed for it as eventId.
struct EventWord {
    const char *word;
    int id;
};

// Searched from top to bottom by exact comparison. The numbers have gaps (22 is followed by 27),
// so each row carries its id and the position in the array must not be used in its place.
const EventWord kEvents[] = {
    {"umteventstart:swap_adapter", 0},
    {"umteventstart:swap_adapter_complete", 1},
    {"umteventstart:network_up", 2},
    {"umteventstart:network_down", 3},
    {"umteventstart:network_up_complete", 4},
    {"umteventstart:network_down_complete", 5},
    {"umteventstart:node_up", 6},
    {"umteventstart:node_down", 7},
    {"umteventstart:node_up_complete", 8},
    {"umteventstart:node_down_complete", 9},
    {"umteventstart:join_standby", 10},
    {"umteventstart:fail_standby", 11},
    {"umteventstart:new_primary", 12},
    {"umteventstart:cluster_unstable", 13},
    {"umteventstart:cluster_stable", 14},
    {"umteventstart:reconfig_resource_release", 15},
    {"umteventstart:reconfig_resource_complete", 16},
    {"umteventstart:config_too_long", 17},
    {"umteventstart:unstable_too_long", 18},
    {"umteventstart:event_error", 19},
    {"umteventstart:drc_configuration", 20},
    {"umteventstart:reconfig_topology_start", 21},
    {"umteventstart:reconfig_topology_complete", 22},
    {"umteventstart:resource_state_change", 27},
    {"umteventstart:join_interface", 28},
    {"umteventstart:fail_interface", 29},
    {"umteventstart:wait", 30},
    {"umteventstart:wait_complete", 31},
    {"umteventstart:migrate", 32},
    {"umteventstart:migrate_complete", 32},
    {"umteventstart:rg_move", 34},
    {"umteventstart:server_restart", 35},
    {"umteventstart:server_down", 36},
    {"umteventstart:site_up", 37},
    {"umteventstart:site_down", 38},
    {"umteventstart:site_up_complete", 39},
    {"umteventstart:site_down_complete", 40},
    {"umteventstart:site_merge", 41},
    {"umteventstart:site_isolation", 42},
    {"umteventstart:site_merge_complete", 43},
    {"umteventstart:site_isolation_complete", 44},
    {"umteventstart:cluster_notify", 49},
    {"umteventstart:resource_state_change_complete", 51},
    {"umteventstart:external_resource_state_change", 52},
    {"umteventstart:external_resource_state_change_complete", 53},
};

// The position is the month as struct tm counts it, Jan being 0 and Dec 11, so the order must not
// change.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes what follows the last slash, so "/opt/bin/mib_dump" gives "mib_dump"; a word without a
// slash is returned whole. The result points into argv0 and is not to be freed.
const char *base_name(const char *argv0) {
    if (argv0 == nullptr) return "mib_dump";
    const char *slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

// Reads the two characters at offset `at` as a decimal number: in "14:05:09", offset 3 gives 0 *
// 10 + 5 = 5. A text that ends before both characters gives 0, so an empty time reads as 00:00:00.
int two_digits(const char *time, size_t at) {
    if (std::strlen(time) < at + 2) return 0;
    return (time[at] - '0') * 10 + (time[at + 1] - '0');
}

}  // namespace

// The tests are independent and nothing is rejected here. A "-d" that is the last word sets no
// directory, and with several "-d" the last one wins.
Options scan(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) o.named = true;
        if (std::strcmp(argv[i], "-l") == 0) o.local_only = true;
        // The word after -d is the directory, and is scanned as a word too.
        if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
            o.have_dir = true;
            o.dir = argv[i + 1];
        }
    }
    // The last word is the query whatever it looks like: "mib_dump -v" sets `named` and also
    // leaves "-v" as the query, which find_query then refuses.
    if (argc > 1) o.query = argv[argc - 1];
    return o;
}

// Runs before the query is checked, so on such a system the other program judges the arguments
// itself.
bool delegate(const char *sysname, const Options &options, int argc, char **argv, int *status,
              const char *program) {
    if (options.local_only || std::strcmp(sysname, "Linux") == 0) return false;
    // The arguments come from web and preset-command requests: each goes
    // to the command as one argument, never through a shell.
    std::vector<std::string> args{program};
    // Starts at 1 because `program` takes the place of argv[0]; options and query follow unchanged
    // and in order.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    clrun::Options run;
    run.timeout_ms = 0;
    clrun::Result r = clrun::run(args, run);
    *status = r.how == clrun::Result::not_started ? 127 : r.status();
    return true;
}

// Turns a state number 1 to 9 into a single bit: 1 gives 1, 4 gives 1 << 3 = 8, 9 gives 256.
// Numbers outside that range give 0, which also keeps the shift count from going negative.
int cl_unmapstate(int s) { return s <= 0 || s > 9 ? 0 : 1 << (s - 1); }

// Substates 1 to 4 become the bits 16, 32, 64 and 128; every other number, 0 included, becomes 8.
int cl_unmapsubstate(int s) {
    switch (s) {
    case 1: return 16;
    case 2: return 32;
    case 3: return 64;
    case 4: return 128;
    default: return 8;
    }
}

// A null or unlisted word gives 0, which is also the id of swap_adapter, so a 0 alone does not
// prove that the word was found.
int eventString2Id(const char *word) {
    if (word == nullptr) return 0;
    for (const EventWord &e : kEvents)
        if (std::strcmp(e.word, word) == 0) return e.id;
    return 0;
}

// Matches the exact three-letter form, capital first: "Mar" gives 2, "mar" gives -1.
int monthString2Int(const char *month) {
    if (month == nullptr) return -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(kMonths[i], month) == 0) return i;
    return -1;
}

// Builds a broken-down time and lets mktime turn it into seconds since the epoch, in the time zone
// of the process. `time` is expected as HH:MM:SS, hence the offsets 0, 3 and 6 below.
int eventTime2Seconds(int year, const char *month, int day, const char *time) {
    struct tm tm {};
    // struct tm counts years from 1900, so 2024 is stored as 124.
    tm.tm_year = year - 1900;
    tm.tm_mon = monthString2Int(month);
    tm.tm_mday = day;
    tm.tm_hour = two_digits(time, 0);
    tm.tm_min = two_digits(time, 3);
    tm.tm_sec = two_digits(time, 6);
    // With 0 the clock time is taken as standard time, also on summer dates.
    tm.tm_isdst = 0;
    return static_cast<int>(mktime(&tm));
}

// Two different failures: -1 when the node map cannot be had, 0 when the map has no node of that
// name or the name is null. Uses the kept map, so looking up many names does not fetch it each
// time.
int nodeName2Id(int clusterid, const char *name) {
    int count = 0;
    const cl_node *map = node_map(clusterid, count);
    if (map == nullptr) return -1;
    for (int i = 0; i < count; ++i)
        if (name != nullptr && std::strcmp(map[i].cln_nodename, name) == 0) return map[i].cln_nodeid;
    return 0;
}

}  // namespace mibdump

int mibdump::report_main(int argc, char **argv) {
    const char *progname = base_name(argc > 0 ? argv[0] : nullptr);
    if (argc < 2) {
        std::fprintf(stderr, "%s: command requires at least one parameter\n", progname);
        return kUsageStatus;
    }
    Options options = scan(argc, argv);
    struct utsname uts {};
    // When uname fails there is no system name to decide by, and the report goes on here.
    if (uname(&uts) == 0) {
        int status = 0;
        if (delegate(uts.sysname, options, argc, argv, &status, CL_QMIBQUERY_PROG)) return status & 0xff;
    }
    Query query;
    if (!find_query(options.query, query)) {
        std::fprintf(stderr, "%s: Error: Unsupported snmp query [%s]\n", progname, options.query.c_str());
        return kUsageStatus;
    }
    // Must come before the local cluster is looked up and before the tables read stored objects,
    // so that they work from the chosen directory.
    if (options.have_dir) {
        char *previous = vyr_set_path(options.dir.c_str());
        if (previous == reinterpret_cast<char *>(-1)) {
            char *text = nullptr;
            vyr_err_msg(vyrerrno, &text);
            std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
            return kUsageStatus;
        }
        // The call hands back the former path, which is ours to free.
        std::free(previous);
        // The library call changes the path in this process; the environment variable carries the
        // same directory to whatever reads it there.
        setenv(CL_ENV_VYRDIR, options.dir.c_str(), 1);
    }
    cl_cluster cluster{};
    int rc = _cl_getlocalcluster5300(CL_VELK_VERSION, &cluster);
    if (rc != 0) {
        std::fprintf(stderr,
                     "%s: An error (%d) occurred while finding the local cluster id.\n"
                     "Check the state of ORVEX cluster services.\n",
                     progname, rc);
        return rc;
    }
    const Form form = options.named ? Form::Named : Form::Numeric;
    const int id = cluster.clc_clusterid;
    // The printers return 0 or -1; an exit status has to be 0 or kUsageStatus.
    auto status = [](int result) { return result == 0 ? 0 : kUsageStatus; };
    switch (query) {
    case Query::Cluster: return status(print_cluster(form, cluster, 0));
    case Query::ClusterSubState: return status(print_cluster(form, cluster, 8));
    case Query::Node: return status(print_nodes(form, id, 0));
    case Query::NodeState: return status(print_nodes(form, id, 2));
    case Query::Address: return status(print_addresses(form, id));
    case Query::Network: return status(print_networks(form, id));
    case Query::EventPtr: return status(print_event_ptr(form));
    case Query::Event: return status(print_events(id));
    case Query::ResGroupTable: return status(print_groups(form, id));
    case Query::ResTable: return status(print_resources(form, id));
    case Query::ResGroupNodeTable: return status(print_group_nodes(form, id));
    // The printers' results are dropped, so a table that cannot be had is left out and the others
    // still print. print_event_ptr is not called because print_events prints that line itself.
    // free_maps comes last, since the tables, and the events through nodeName2Id, share the kept
    // maps.
    case Query::Everything:
        print_cluster(form, cluster, 0);
        print_nodes(form, id, 0);
        print_addresses(form, id);
        print_networks(form, id);
        print_events(id);
        print_groups(form, id);
        print_resources(form, id);
        print_group_nodes(form, id);
        free_maps();
        return 0;
    }
    return kUsageStatus;
}
