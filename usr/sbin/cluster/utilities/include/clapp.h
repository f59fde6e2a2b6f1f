// What the application-server and monitor commands share (app_create,
// app_edit, app_delete, app_show, sentinel_create/sentinel_edit,
// sentinel_delete, sentinel_show): the field limits, the reserved names of
// the NFS version 4 support, the monitor rows and the link of a monitor to a
// server, the trace of VERBOSE_LOGGING "high", and the workload-partition
// (ZEDA) checks as pure functions over the rows they read.
//
// Messages go where each function says; nothing here exits.  Not
// thread-safe (the catalogue and the object database are process-wide).
#ifndef CLAPP_H
#define CLAPP_H

#include <cstdio>
#include <string>
#include <vector>

#include "clcmd.h"
#include "clresource.h"
#include "orvex_classes.h"

namespace clapp {

// ---- Limits ------------------------------------------------------------------
inline constexpr size_t kServerNameMax = sizeof(ORVEXserver::name) - 1;    // 64
inline constexpr size_t kScriptMax = sizeof(ORVEXserver::start) - 1;       // 256
inline constexpr size_t kMonitorNameMax = sizeof(ORVEXmonitor::monitor) - 1;  // 64
inline constexpr size_t kMonitorValueMax = sizeof(ORVEXmonitor::value) - 1;   // 1024
inline constexpr size_t kMonitorListMax = 4095;  // the -m text of the server commands

// ---- Names -------------------------------------------------------------------
inline constexpr char kLink[] = "RESOURCE_TO_MONITOR";
inline constexpr char kLinkType[] = "APPLICATIONS";

// A server name the system keeps for itself: "clas_..." (read-only).
bool system_server(const std::string &name);
// A name no server may take: a system one, or "ALL".
bool reserved_server_name(const std::string &name);

// ---- The server commands' shared steps -------------------------------------------
// The early step of app_create and app_edit: an unknown option gives the
// usage, an -s name with white space message 239 and 1, before the
// directory is looked at; -1 lets the command go on.
int server_early(clcmd::Command &cmd);
// A value longer than its field: the message (standard error) and true.
bool too_long(const char *progname, const char *what, const char *value, size_t most);
// clresetClusterHandle, with the message of a failure; 0 or -1.
int reset_handle();

// ---- Trace ---------------------------------------------------------------------
// VERBOSE_LOGGING is "high" in the environment.
bool verbose();
// printf to `to` when verbose().
void trace(FILE *to, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Rows ------------------------------------------------------------------------
// The monitor rows matching criteria, stored order.  0, or -1 (vyrerrno).
int monitor_rows(const std::string &criteria, std::vector<ORVEXmonitor> &rows);
// "monitor = '<m>'" (every row of a monitor), and with the attribute too.
std::string monitor_crit(const std::string &monitor);
std::string monitor_crit(const std::string &monitor, const char *attribute);
// The link rows naming server: "name = RESOURCE_TO_MONITOR and value = <s>".
std::string links_of_server_crit(const std::string &server);
// A server by name: 1 found (into *out when given), 0 none, -1 the database.
int find_server(const std::string &name, ORVEXserver *out = nullptr);

// Links server to the existing monitor (addServerToMonitor): a monitor
// without rows is reported on standard output and skipped; an existing link
// is kept (reported on standard output when `say_linked`).  0, or -1 when
// the database fails (vyrerrno set).
int link_server(const char *progname, const std::string &server, const std::string &monitor, bool say_linked);
// Links server to each blank-separated monitor of list.  0 or -1.
int link_servers(const char *progname, const std::string &server, const std::string &list, bool say_linked);

// ---- Workload-partition checks ----------------------------------------------------
// What the checks read: the groups holding the server (APPLICATIONS rows of
// ORVEXresource naming it) and every group's ZEDA_NAME row.
struct ZedaRows {
    std::vector<ORVEXresource> holders;
    std::vector<ORVEXresource> partitions;
};
// Reads them for server (nothing for an empty name); a class that cannot be
// read counts as no row.
ZedaRows read_zeda_rows(const std::string &server);

// A path that must be copied into a partition: not under /usr/ or /opt/.
bool needs_copy(const char *path);
// A script of the product's own tree ("/usr/kw...").
bool quill_assist_script(const char *path);

// The server check (do_zeda_checks_for_appserver): warnings and errors
// appended to `messages`; 0, or the number of product scripts found in
// ZEDA-enabled groups.  Absent scripts are NULL.
int zeda_check_server(const char *progname, const std::string &server, const char *start, const char *stop,
                      const ZedaRows &rows, std::string &messages);
// The user-monitor check: the four methods (NULL when absent) of a monitor
// of server (empty: none).
int zeda_check_user_monitor(const char *progname, const std::string &monitor, const std::string &server,
                            const char *monitor_method, const char *restart_method, const char *cleanup_method,
                            const char *notify_method, const ZedaRows &rows, std::string &messages);
// The process-monitor check: one error per ZEDA-enabled group holding the
// server.
int zeda_check_process_monitor(const char *progname, const std::string &monitor, const std::string &server,
                               const ZedaRows &rows, std::string &messages);

}  // namespace clapp

#endif
