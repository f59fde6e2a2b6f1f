// mib_dump: the cluster status report as management-information-base
// lines.  Units: the program (mib_dump.cpp: options, queries, start-up),
// the table printers (mib_tables.cpp) and the availability-log events
// (mib_events.cpp).  One run, one thread: the maps below are the process's.
#ifndef MIB_DUMP_H
#define MIB_DUMP_H

#include <string>
#include <vector>

#include "mib_queries.h"
#include "velk.h"

namespace mibdump {


inline constexpr int kUsageStatus = 255;
inline constexpr int kMaxEvents = 12;      // rows of the event table
inline constexpr int kNodeNameMax = 32;    // a node name of an event row

// Named form ("-v") or numeric form.
enum class Form { Numeric, Named };

// ---- Options and queries (mib_dump.cpp) ----

struct Options {
    bool named = false;       // -v
    bool local_only = false;  // -l
    bool have_dir = false;    // -d
    std::string dir;
    std::string query;        // the last argument
};

Options scan(int argc, char **argv);

// On a system other than Linux (sysname, as uname gives it) and without
// "-l", runs `program` with every argument (no shell) and sets *status to
// what the report exits with: the command's exit status, 128 + a signal,
// 127 when it cannot be started.  False when the report goes on itself.
bool delegate(const char *sysname, const Options &options, int argc, char **argv, int *status,
              const char *program);

// The whole program; returns its exit status.
int report_main(int argc, char **argv);

// ---- Conversions ----

int cl_unmapstate(int s);
int cl_unmapsubstate(int s);
int eventString2Id(const char *word);
int monthString2Int(const char *month);
int eventTime2Seconds(int year, const char *month, int day, const char *time);
int nodeName2Id(int clusterid, const char *name);

// ---- Tables (mib_tables.cpp): 0, or -1 when a map cannot be had ----

int print_cluster(Form form, const cl_cluster &cluster, int subsection);
int print_nodes(Form form, int clusterid, int subsection);
int print_addresses(Form form, int clusterid);
int print_networks(Form form, int clusterid);
int print_groups(Form form, int clusterid);
int print_resources(Form form, int clusterid);
int print_group_nodes(Form form, int clusterid);
// Frees the kept node and group maps.
void free_maps();

// The node map, fetched on first use (again while it counts 0); NULL when
// it cannot be allocated.
const cl_node *node_map(int clusterid, int &count);

// First ORVEXresource object whose id is `id`: its value (up to 128
// characters) and ConvertResourceType of its kind.  False when there is
// none (or the class cannot be read).
bool getresourceinfo(int id, std::string &name, int &type);

// ---- Events (mib_events.cpp) ----

// The event lines of the availability log: the lines that contain
// "umteventstart" and not "check_for_site"; their number and the last
// kMaxEvents of them.
struct EventLines {
    long count = 0;
    std::vector<std::string> last;
};

// Picks the event lines from the bytes of a log.
EventLines select_events(const char *data, size_t size);

// The event lines of the log named by the ORVEXlogs row
// "name = uptime_report.log" (a log that cannot be read has none); read
// once a run.
const EventLines &event_lines();

// The number of rows to show: the counted lines, at most 12.
int clgeteventptr();

int print_event_ptr(Form form);
int print_events(int clusterid);

}  // namespace mibdump

#endif
