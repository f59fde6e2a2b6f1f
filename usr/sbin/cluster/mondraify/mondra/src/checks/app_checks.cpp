// Rows 40, 41 and 42: application servers' scripts on every node, the
// monitors' groups and the number of monitors a server has.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "log_text.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Longest query isAppMonitorDefined builds.
constexpr size_t kQueryMax = 256;

// Cuts a command at its first blank, so "/x/start -a" gives "/x/start". Text without a blank comes
// back whole and null gives an empty string.
std::string first_word(const char *text) {
    std::string s = text ? text : "";
    return s.substr(0, s.find(' '));
}

// Criteria for the rows that tie a monitor to a server. With field "value" the server is given and
// its monitors are found; with field "monitor" it is the other way round.
std::string rtm(const char *field, const char *value) {
    return "name = RESOURCE_TO_MONITOR AND " + vyr::crit_equal(field, value);
}

// A failed query counts as 0, so callers treat it like a query that matched nothing. The objects
// themselves are freed at once, as just their number matters.
int count_of(const char *cls, const std::string &criteria) {
    int count = 0;
    char *r = mondra_vyrget(cls, criteria.c_str(), &count);
    if (r == reinterpret_cast<char *>(-1)) return 0;
    std::free(r);
    return count;
}

// A line of warning 7891's list: server and group.
std::string no_monitor_line(const char *server, const char *group) {
    // The column widths match the heading of warning 7891: three blanks, 32 characters, two
    // blanks. Change them together.
    char buf[512];
    std::snprintf(buf, sizeof buf, "   %-32s  %-32s\n", server, group);
    return buf;
}

// A line of error 7892's list: node, server and script.
std::string invalid_line(const char *node, const char *server, const char *script) {
    // The second column starts at offset 39 (4 + 32 + 3), the same as under the heading of error
    // 7892.
    char buf[2048];
    std::snprintf(buf, sizeof buf, "    %-32s   %s (%s)\n", node, server, script);
    return buf;
}

}  // namespace

extern "C" {

// Returns the number of monitor rows for the server, or -1 when the name can't be used.
// ver_chk_app compares with 0, so a -1 does not put the server on its list of servers without a
// monitor.
int isAppMonitorDefined(const char *server) {
    if (server == nullptr) {
        std::fprintf(stderr, "ERROR: application server name invalid \"%s\"\n", "(null)");
        return -1;
    }
    std::string q = rtm("value", server);
    // The limit is on the whole query, not the name: the fixed part takes 31 characters, which
    // leaves at most 224 for the comparison with the server name.
    if (q.size() >= kQueryMax) {
        logtext::fprint_shown(stderr, "ERROR: application server name invalid \"%s\"\n", server);
        return -1;
    }
    return count_of("ORVEXmonitor", q);
}

int monitor_in_use(const char *name) { return count_of("ORVEXmonitor", rtm("monitor", name ? name : "")); }

// Checks the script of each row whose name ends in METHOD on node n, whose position in gd is k.
// Returns -1 when at least one script is not executable there, else 0; a missing notify method
// just warns and leaves the result alone.
int ver_chk_mon_methods(const char *monitor, const char *n, int k, global_data *gd) {
    int notify = count_of("ORVEXmonitor", vyr::crit_equal("monitor", monitor) +
                                              " AND name = FAILURE_ACTION AND value = notify");
    MondraObjects<ORVEXmonitor> methods("ORVEXmonitor", (vyr::crit_equal("monitor", monitor) +
                                                         " AND name like *METHOD").c_str());
    if (methods.count == 0) return 0;
    int rc = 0;
    bool notify_method = false;
    for (const ORVEXmonitor &m : methods) {
        // The value may carry arguments after the path, and the file check needs the path alone.
        std::string file = first_word(m.value);
        int flags = check_file_stats(file.c_str(), gd, k);
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", file.c_str());
        if (!(flags & FILE_STAT_EXECUTABLE)) {
            ver_log_pass_fail(false);
            // A monitor no server uses only warns.
            void (*report)(int, const char *, ...) = monitor_in_use(m.monitor) == 0 ? ver_warning : ver_error;
            report(340, "The application monitor script file: %1$s does not exist or is not an executable\n"
                        "on node: %2$s.\n\n",
                   file.c_str(), n);
            rc = -1;
        } else {
            ver_log_pass_fail(true);
        }
        if (std::strcmp(m.name, "NOTIFY_METHOD") == 0) notify_method = true;
    }
    // Needs the whole loop behind it, since the NOTIFY_METHOD row may come at any position among
    // the methods.
    if (notify != 0 && !notify_method)
        ver_warning(7812, "Warning: monitor %1$s has a failure action of 'notify' but has no notify\nmethod "
                          "configured on %2$s.\n",
                    monitor, n);
    return rc;
}

// Works in three steps: each application in a resource group must have a server definition, then
// the servers of each group are matched and their scripts checked node by node, and last the
// collected problems are printed. Collecting them keeps each table in one piece under its heading
// instead of scattered among the progress lines.
void ver_chk_app(global_data *gd) {
    // Both lists stay in memory and every line is printed as text.
    std::vector<std::string> no_monitor, invalid;
    ver_logmsg(690, "\nVerifying that application servers specified as resource are in ORVEX config\n");
    {
        MondraObjects<ORVEXresource> apps("ORVEXresource", "name = APPLICATIONS");
        for (const ORVEXresource &r : apps) {
            int servers = count_of("ORVEXserver", vyr::crit_equal("name", r.value));
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", r.value);
            ver_log_pass_fail(servers > 0);
            if (servers == 0)
                ver_error(337, "Application server %1$s not defined in the ORVEXserver VYR. \nThe application "
                               "server must be defined before it can be \nused in a resource group.\n",
                          r.value);
        }
    }
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "");
    MondraObjects<ORVEXserver> servers("ORVEXserver", "");
    ver_logmsg(691, "\nVerifying that application server start, stop, and monitor scripts \nexist on all nodes in "
                    "the resource group\n");
    for (const ORVEXgroup &g : groups) {
        // A group with a ZEDA_NAME row gets warning 7860 for each of its servers in place of the
        // monitor lookup.
        bool partition = count_of("ORVEXresource", vyr::crit_equal("group", g.group) + " AND name = ZEDA_NAME") > 0;
        char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH] = {};
        int node_count = 0;
        {
            VyrDirGuard guard;
            // get_nodes takes a writable name, so it is given a copy of the group's. When it fails
            // the count is set to 0 and the node loop below is skipped for this group.
            std::string group = g.group;
            if (get_nodes(group.data(), nodes, HAvyrdir, &node_count) != 0) node_count = 0;
        }
        // Points into servers, which outlives this list, so the objects are neither copied nor
        // freed here.
        std::vector<const ORVEXserver *> held;
        for (const ORVEXserver &s : servers) {
            if (count_of("ORVEXresource", vyr::crit_equal("group", g.group) + " AND name = APPLICATIONS AND " +
                                              vyr::crit_equal("value", s.name)) == 0)
                continue;
            held.push_back(&s);
            if (partition)
                ver_warning(7860, "Application Server '%1s' belongs to resource group '%2s'\nwhich is ZEDA-Enabled. "
                                  "ORVEX will not be checking for the access\npermissions for the scripts that "
                                  "reside in the ZEDA.\nPlease ensure that all the scripts associated with this "
                                  "application\nserver have correct access permission in the corresponding ZEDA.\n",
                            s.name, g.group);
            else if (isAppMonitorDefined(s.name) == 0)
                no_monitor.push_back(no_monitor_line(s.name, g.group));
        }
        // The second bound keeps the index inside nodes even if the reported count is larger than
        // the array.
        for (int i = 0; i < node_count && i < CL_MAX_GROUP_NODES; ++i) {
            const char *n = nodes[i];
            // Empty entries and names that are also sites are passed over, as they are not nodes
            // to check. A node without a position in gd is skipped next, because check_file_stats
            // needs that position.
            if (n[0] == '\0' || count_of("ORVEXsite", vyr::crit_equal("name", n)) > 0) continue;
            int k = mondra_node_position(gd, n);
            if (k < 0) continue;
            for (const ORVEXserver *s : held) {
                ver_logmsg(70, "Verifying Server: %1$s on Node %2$s\n", s->name, n);
                for (const char *script : {s->start, s->stop}) {
                    std::string file = first_word(script);
                    int flags = check_file_stats(file.c_str(), gd, k);
                    ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", file.c_str());
                    bool ok = flags & FILE_STAT_EXECUTABLE;
                    ver_log_pass_fail(ok);
                    // A script missing on two nodes gives two lines, one for each node.
                    if (!ok) invalid.push_back(invalid_line(n, s->name, file.c_str()));
                }
                MondraObjects<ORVEXmonitor> monitors("ORVEXmonitor", rtm("value", s->name).c_str());
                if (monitors.count > 0) ver_chk_mon_methods(monitors.list[0].monitor, n, k, gd);
            }
        }
    }
    if (!no_monitor.empty()) {
        ver_msg(MONDRA_MSG_ALWAYS, "\n");
        ver_warning(7891, "Application monitors are required for detecting application failures\nin order for ORVEX "
                          "to recover from them.  Application monitors are started\nby ORVEX when the resource group "
                          "in which they participate is activated.\nThe following application(s), shown with their "
                          "associated resource group,\ndo not have an application monitor configured:\n\n   "
                          "Application Server                Resource Group\n   --------------------------------  "
                          "---------------------------------\n");
        // The line is passed through "%s" so that a percent sign in a configured name is not taken
        // as a format.
        for (const std::string &l : no_monitor) ver_msg(MONDRA_MSG_ALWAYS, "%s", l.c_str());
    }
    if (!invalid.empty()) {
        ver_msg(MONDRA_MSG_ALWAYS, "\n");
        ver_error(7892, "The following application server start/stop script(s) are either\nnot executable, or do not "
                        "exist on node(s):\n\n    Node:                              Application Server (Script)\n    "
                        "---------------------------------  ------------------------------------\n");
        for (const std::string &l : invalid) ver_msg(MONDRA_MSG_ALWAYS, "%s", l.c_str());
    }
}

// Handles each monitor of type APPLICATIONS in two parts: first how many groups it belongs to,
// then whether each of those groups has more than one monitored application. The monitor's name is
// compared with the APPLICATIONS values, so a group is found through an application of the same
// name.
void val_app_mon(global_data *) {
    MondraObjects<ORVEXmonitor> monitors("ORVEXmonitor", "name = MONITOR_TYPE AND type = APPLICATIONS");
    if (monitors.count == 0) {
        ver_logmsg(639, "\nNothing to verify for this check\n");
        return;
    }
    ver_logmsg(341, "Validating Application Monitors...\n");
    ver_logmsg(MONDRA_MSG_NOENTRY2, "------------------------------\n");
    for (const ORVEXmonitor &mon : monitors) {
        const char *m = mon.monitor;
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s\n", m);
        ver_logmsg(721, "\tmonitor is in one group");
        MondraObjects<ORVEXresource> rows("ORVEXresource", ("name = APPLICATIONS and " +
                                                            vyr::crit_equal("value", m)).c_str());
        // With no row the two messages are printed and the loop over rows further down has nothing
        // to visit. With three rows the text says 3, followed by entries numbered 1 to 3.
        if (rows.count == 0) {
            ver_logmsg(449, "Application Monitor: %1$s does not have an associated \nresource group or server.\n\n", m);
            ver_logmsg(7654, "Monitor %1$s will not be used until it is associated\nwith an application server.\n", m);
        } else if (rows.count == 1) {
            ver_log_pass_fail(true);
        } else {
            // The number of groups the following lines list.
            std::string groups = std::to_string(rows.count);
            ver_logmsg(342, "%1$s Application Monitor belongs to following resource groups\n%2$s.\n", m,
                       groups.c_str());
            for (int i = 0; i < rows.count; ++i) ver_logmsg(MONDRA_MSG_NOENTRY2, "%d> %s", i + 1, rows.list[i].group);
        }
        ver_logmsg(722, "\tResource Groups have only one monitor\n");
        for (const ORVEXresource &r : rows) {
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t\t%s", r.group);
            MondraObjects<ORVEXresource> apps("ORVEXresource", (vyr::crit_equal("group", r.group) +
                                                                " and name = APPLICATIONS").c_str());
            int monitored = 0;
            // A group with a single application can't hold two monitored ones, so the lookups are
            // saved and the count stays 0. With three applications of which two are in use as
            // monitors, monitored is 2 and message 7655 appears; with one in use the group passes.
            if (apps.count > 1)
                for (const ORVEXresource &a : apps)
                    if (monitor_in_use(a.value) > 0) ++monitored;
            if (monitored < 2)
                ver_log_pass_fail(true);
            else
                ver_logmsg(7655, "Resource Group: %1$s contains %2$d application servers\nwhich are configured with "
                                 "application monitors.\n",
                           r.group, monitored);
        }
    }
}

// Goes by the APPLICATIONS rows, so a server named in two rows is counted and, if over the limit,
// reported twice. Names without a server definition are skipped here; ver_chk_app reports those
// with error 337.
void ver_chk_mon_cnt(global_data *) {
    if (global_debug) std::printf("Verifying number of app monitors\n");
    MondraObjects<ORVEXresource> apps("ORVEXresource", "name = APPLICATIONS");
    for (const ORVEXresource &r : apps) {
        MondraObjects<ORVEXserver> servers("ORVEXserver", vyr::crit_equal("name", r.value).c_str());
        if (servers.count == 0) continue;
        int monitors = count_of("ORVEXmonitor", rtm("value", servers.list[0].name));
        if (global_debug) {
            mondra_print(stdout, "app server: %s \n", servers.list[0].name);
            std::printf("number of app servers: %d \n", servers.count);
            std::printf("number of app monitors: %d\n", monitors);
        }
        // A count equal to the limit is still accepted.
        if (monitors > MONDRA_MONITORS_PER_SERVER)
            ver_error(7820, "There are %d application monitors defined for application server \"%s\". \nOnly %d "
                            "application monitors per application server are allowed.\n",
                      monitors, servers.list[0].name, MONDRA_MONITORS_PER_SERVER);
    }
}

}  // extern "C"
