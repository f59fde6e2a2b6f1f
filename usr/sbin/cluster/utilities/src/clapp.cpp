// The application-server and monitor commands' shared pieces; see clapp.h.
#include "clapp.h"

#include "clgroup.h"
#include "cl_objects.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace clapp {

namespace {

constexpr int kNoNumber = 99999;  // texts without a catalogue entry of their own

// One numbered message (clresource.cat, set 1) added to the texts told
// later: the names it puts in are stored ones, escaped as a screen shows them.
void append(std::string &to, int number, const char *text, ...) __attribute__((format(printf, 3, 4)));
// The printf attribute on the declaration lets the compiler check each call's arguments against
// its text. The texts number their arguments (%1$s, %2$s), so a catalogue entry may use them in
// another order; a changed call must still pass them in the order those numbers refer to.
void append(std::string &to, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    to += clmsg::vformat({CL_CLRESOURCE_CAT, 1, number, text}, ap);
    va_end(ap);
}

// The null test comes before strncmp, so optional script paths can be passed here unchecked. A
// text shorter than the prefix does not match either, because its ending null byte already
// differs.
bool starts_with(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool absent(const char *path) { return path == nullptr || *path == '\0'; }

// The partition of a group: its first ZEDA_NAME row's value; false when the
// group has none.
bool partition_of(const ZedaRows &rows, const std::string &group, std::string &name) {
    // The first row with this group ends the search, and name keeps its old content when none
    // matches, so callers must look at the result before using it.
    for (const ORVEXresource &r : rows.partitions)
        if (clcmd::text_of(r.group) == group) {
            name = clcmd::text_of(r.value);
            return true;
        }
    return false;
}

// zeda_path_warning: 1 after the warning for a path to copy, else 0.
int path_warning(const char *progname, const std::string &group, const std::string &server, const char *monitor,
                 const char *path, std::string &messages) {
    if (!needs_copy(path)) return 0;
    // A null monitor means the path is the server's own start or stop script, so the text names
    // the server. With a monitor given, the text names the monitor instead and the server is not
    // mentioned.
    if (monitor != nullptr)
        append(messages, kNoNumber,
               "%1$s WARNING: The application monitor '%2$s' which is part of the ZEDA-enabled resource "
               "group '%3$s' uses the executable '%4$s'.  This executable must be copied into the "
               "filesystem of the ZEDA '%5$s' on each node of the resource group.\n",
               progname, monitor, group.c_str(), path, group.c_str());
    else
        append(messages, kNoNumber,
               "%1$s WARNING: The application server '%2$s' which is part of the ZEDA-enabled resource "
               "group '%3$s' uses the executable '%4$s'.  This executable must be copied into the "
               "filesystem of the ZEDA '%5$s' on each node of the resource group.\n",
               progname, server.c_str(), group.c_str(), path, group.c_str());
    return 1;
}

}  // namespace

// ---- Names -------------------------------------------------------------------
bool system_server(const std::string &name) { return name.compare(0, 5, "clas_") == 0; }
bool reserved_server_name(const std::string &name) { return system_server(name) || name == "ALL"; }

// ---- The server commands' shared steps -------------------------------------------
int server_early(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == '?') return cmd.usage();
        if (o.letter != 's') continue;
        // The cast to unsigned char is needed because isspace is undefined for negative values,
        // which bytes above 127 can be where char is signed. An empty name has no character to
        // fail on and passes this step.
        for (const char *p = o.arg; *p != '\0'; ++p)
            if (std::isspace(static_cast<unsigned char>(*p))) {
                clcmd::rsay(stderr, 239, "server name '%s' cannot contain any spaces\n", o.arg);
                return clcmd::kInvalid;
            }
    }
    return -1;
}

// True means that the message has been printed and the value is to be refused. The limit itself is
// allowed: with most at 64, a value of 64 bytes passes and one of 65 does not. An absent value
// passes.
bool too_long(const char *progname, const char *what, const char *value, size_t most) {
    if (value == nullptr || std::strlen(value) <= most) return false;
    std::fprintf(stderr, "%s: The %s is longer than %d characters.\n", progname, what, static_cast<int>(most));
    return true;
}

// The message is already printed when this gives -1, so a caller need only pass the failure on.
int reset_handle() {
    if (clresetClusterHandle() != -1) return 0;
    clcmd::rputs(stderr, kNoNumber, "ORVEXcluster handle reset was not successful.\n");
    return -1;
}

// ---- Trace ---------------------------------------------------------------------
bool verbose() {
    // An unset variable counts as off, and the comparison is exact, so "HIGH" or "1" does not turn
    // the trace on.
    const char *v = std::getenv(CL_ENV_VERBOSE_LOGGING);
    return v != nullptr && std::strcmp(v, "high") == 0;
}

// The environment is read again on each call. The caller's arguments are evaluated even when
// nothing is printed, so they should be cheap and free of side effects.
void trace(FILE *to, const char *format, ...) {
    if (!verbose()) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(to, format, ap);
    va_end(ap);
}

// ---- Rows ------------------------------------------------------------------------
int monitor_rows(const std::string &criteria, std::vector<ORVEXmonitor> &rows) {
    return clcmd::read_objects(&ORVEXmonitor_CLASS, criteria.c_str(), rows);
}

std::string monitor_crit(const std::string &monitor) { return vyr::crit_equal("monitor", monitor); }

// Narrows the monitor's rows to those holding one named attribute, since a monitor is stored as
// several rows that share its name.
std::string monitor_crit(const std::string &monitor, const char *attribute) {
    return monitor_crit(monitor) + " and " + vyr::crit_equal("name", attribute);
}

// A link is stored on the monitor's side, as a row named kLink whose value is the server
// (link_server writes it). Finding the monitors of a server therefore means matching on the value,
// with no monitor name in the criteria.
std::string links_of_server_crit(const std::string &server) {
    return vyr::crit_equal("name", kLink) + " and " + vyr::crit_equal("value", server);
}

// Three results have to be told apart: -1 when the read failed, 0 when there is no such server, 1
// when there is. The object is filled in just for 1, and a null out asks about existence alone.
int find_server(const std::string &name, ORVEXserver *out) {
    std::vector<ORVEXserver> found;
    if (clcmd::read_objects(&ORVEXserver_CLASS, vyr::crit_equal("name", name).c_str(), found) != 0) return -1;
    if (found.empty()) return 0;
    if (out != nullptr) *out = found.front();
    return 1;
}

// Reads the monitor's rows once and uses them for two questions: whether the monitor exists and
// whether the link is already there. Both a missing monitor and an existing link give 0, so -1 is
// left for a failed read or a failed add.
int link_server(const char *progname, const std::string &server, const std::string &monitor, bool say_linked) {
    std::vector<ORVEXmonitor> rows;
    trace(stdout, "%s: linking server %s to monitor %s\n", progname, server.c_str(), monitor.c_str());
    if (monitor_rows(monitor_crit(monitor), rows) != 0) return -1;
    // A monitor exists as long as it has at least one row. Adding the link without this test would
    // create a monitor consisting of nothing but a link.
    if (rows.empty()) {
        clcmd::rsay(stdout, kNoNumber, "%s: INFORMATION: Monitor %s does not exist.\nYou must define the monitor before "
                                "associating it with an application server.\n",
                    progname, monitor.c_str());
        return 0;
    }
    // This search keeps a repeated command from storing the same link twice; say_linked decides
    // whether the user hears about it.
    for (const ORVEXmonitor &r : rows)
        if (clcmd::text_of(r.name) == kLink && clcmd::text_of(r.value) == server) {
            if (say_linked)
                clcmd::rsay(stdout, kNoNumber, "%s: INFORMATION: Monitor %s is already configured to monitor "
                                                   "server %s\n",
                            progname, monitor.c_str(), server.c_str());
            return 0;
        }
    // The empty braces zero the whole object, so fields that are not set below do not reach the
    // store with leftover memory in them.
    ORVEXmonitor link{};
    clcmd::put(link.monitor, monitor);
    clcmd::put(link.name, kLink);
    clcmd::put(link.value, server);
    clcmd::put(link.type, kLinkType);
    return vyr_add_obj(&ORVEXmonitor_CLASS, &link) < 0 ? -1 : 0;
}

// The list holds monitor names, each linked to the one server. The first failure ends the loop,
// and links added before it stay in place. A missing monitor gives 0 in link_server and so does
// not stop the rest.
int link_servers(const char *progname, const std::string &server, const std::string &list, bool say_linked) {
    for (const std::string &monitor : clgroup::words(list))
        if (link_server(progname, server, monitor, say_linked) != 0) return -1;
    return 0;
}

// ---- Workload-partition checks ----------------------------------------------------
ZedaRows read_zeda_rows(const std::string &server) {
    ZedaRows rows;
    if (server.empty()) return rows;
    std::string holders = vyr::crit_equal("name", "APPLICATIONS") + " and " + vyr::crit_equal("value", server);
    // A failed read is treated like no rows: the partial result is dropped and the checks find
    // nothing to complain about, instead of the command failing.
    if (clcmd::read_objects(&ORVEXresource_CLASS, holders.c_str(), rows.holders) != 0) rows.holders.clear();
    // With no group holding the server, the partitions cannot matter, so the second read is
    // spared.
    if (rows.holders.empty()) return rows;
    if (clcmd::read_objects(&ORVEXresource_CLASS, vyr::crit_equal("name", "ZEDA_NAME").c_str(), rows.partitions) != 0)
        rows.partitions.clear();
    return rows;
}

// The closing slashes count: "/usr/bin/x" needs no copy, while "/usrlocal/x" does. An absent path
// needs none.
bool needs_copy(const char *path) { return !absent(path) && !starts_with(path, "/usr/") && !starts_with(path, "/opt/"); }

// Such a path also begins with "/usr/", so needs_copy is false for it. One path therefore leads to
// a copy warning or counts as an error, but not both.
bool quill_assist_script(const char *path) { return starts_with(path, "/usr/kw"); }

// The result is the number of errors, counted once per script and group; copy warnings go into
// messages without raising it. With one assist script and two partitioned groups holding the
// server, the result is 2.
int zeda_check_server(const char *progname, const std::string &server, const char *start, const char *stop,
                      const ZedaRows &rows, std::string &messages) {
    if (start == nullptr && stop == nullptr) return 0;
    int result = 0;
    for (const ORVEXresource &h : rows.holders) {
        std::string group = clcmd::text_of(h.group), partition;
        if (!partition_of(rows, group, partition) || partition.empty()) continue;
        path_warning(progname, group, server, nullptr, start, messages);
        path_warning(progname, group, server, nullptr, stop, messages);
        // Each bool counts as 0 or 1, so count is 0 to 2. The error text appears once per group
        // even when both scripts are at fault.
        int count = quill_assist_script(start) + quill_assist_script(stop);
        if (count == 0) continue;
        append(messages, kNoNumber,
               "%1$s ERROR: The application server '%2$s' which is a part of the ZEDA-enabled resource "
               "group '%3$s', is associated with Quill Assist script. An application that uses ORVEX "
               "Quill Assist script cannot be run in a ZEDA.\n",
               progname, server.c_str(), group.c_str());
        result += count;
    }
    return result;
}

// Works like zeda_check_server, but on the four methods of one monitor. One group can add up to 4
// to the result while getting a single error text.
int zeda_check_user_monitor(const char *progname, const std::string &monitor, const std::string &server,
                            const char *monitor_method, const char *restart_method, const char *cleanup_method,
                            const char *notify_method, const ZedaRows &rows, std::string &messages) {
    int result = 0;
    // The order of this array is the order of the copy warnings, with notify ahead of cleanup
    // although the parameters come the other way round. Methods that are not set may be null, as
    // the path tests accept that.
    const char *methods[] = {monitor_method, restart_method, notify_method, cleanup_method};
    for (const ORVEXresource &h : rows.holders) {
        std::string group = clcmd::text_of(h.group), partition;
        if (!partition_of(rows, group, partition)) continue;
        int count = 0;
        for (const char *m : methods) {
            path_warning(progname, group, server, monitor.c_str(), m, messages);
            count += quill_assist_script(m);
        }
        if (count == 0) continue;
        append(messages, kNoNumber,
               "%1$s ERROR: The application server '%2$s' which is a part of the ZEDA-enabled resource "
               "group '%3$s', has user-defined monitor named '%4$s' associated with it and this monitor "
               "uses at least one of the ORVEX Quill Assist scripts. An application that uses ORVEX Quill "
               "Assist script cannot be run in a ZEDA.\n",
               progname, server.c_str(), group.c_str(), monitor.c_str());
        result += count;
    }
    return result;
}

// Here the existence of the monitor is itself the error, so there are no paths to look at: each
// holding group with a partition row adds one text and one to the result.
int zeda_check_process_monitor(const char *progname, const std::string &monitor, const std::string &server,
                               const ZedaRows &rows, std::string &messages) {
    int result = 0;
    for (const ORVEXresource &h : rows.holders) {
        std::string group = clcmd::text_of(h.group), partition;
        if (!partition_of(rows, group, partition)) continue;
        append(messages, kNoNumber,
               "%1$s ERROR: The application server '%2$s' which is a part of the ZEDA-enabled resource "
               "group '%3$s', has a process monitor named '%4$s' associated with it.  Process monitors "
               "may not be used to monitor applications that run in a ZEDA.\n",
               progname, server.c_str(), group.c_str(), monitor.c_str());
        ++result;
    }
    return result;
}

}  // namespace clapp
