// Rows 44, 45, 47, 48, 49, 50 and 52: the scripts and files that events,
// custom methods, disk types and pager methods name, on every node.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr.h"

extern "C" {

// Tests on the nodes whether the scripts and files named in the configuration are there and can be
// run, and logs a pass or fail for each. The event and method checks read their objects once;
// each_node then repeats the tests for each node of CDlist_global that has a position in the run's
// data. required_events walks this table and passes over rows with an empty or null name or with
// bit 0 set in the second field. The custom and disk method checks share check_methods, while
// ver_chk_pager goes by the nodes that each pager names.
const CM_script_event CM_scripts[MONDRA_CM_SCRIPTS] = {
    {"swap_adapter", 0},
    {"node_up", 0},
    {"network_up", 0},
    {"join_standby", 0},
    {"node_down", 0},
    {"network_down", 0},
    {"fail_standby", 0},
    {"network_up_complete", 0},
    {"network_down_complete", 0},
    {"swap_adapter_complete", 0},
    {"node_up_complete", 0},
    {"node_down_complete", 0},
    {"config_too_long", 0},
    {"", 0},
    {"event_error", 0},
    {"", 0},
    {"", 0},
    {"", 0},
    {"", 0},
    {"", 0},
    {"fail_interface", 0},
    {"join_interface", 0},
    {"reconfig_topology", 1},
    {"reconfig_resource", 1},
    {"reconfig_topology_start", 0},
    {"reconfig_topology_complete", 0},
    {"reconfig_resource_release", 0},
    {"reconfig_resource_acquire", 0},
    {"reconfig_resource_complete", 0},
    {"", 0},
    {"", 0},
    {"", 0},
    {"migrate", 0},
    {"migrate_complete", 0},
    {"server_restart", 0},
    {"server_down", 0},
    {"rg_move", 0},
    {"site_up", 0},
    {"site_down", 0},
    {"site_up_complete", 0},
    {"site_down_complete", 0},
    {"site_merge", 0},
    {"site_isolation", 0},
    {"site_merge_complete", 0},
    {"site_isolation_complete", 0},
    {"", 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
};

}  // extern "C"

namespace {

// The file state comes back as bit flags, and only the executable bit counts here. A missing file
// and one that cannot be run therefore lead to the same message.
bool executable(const char *file, global_data *gd, int k) {
    return check_file_stats(file, gd, k) & FILE_STAT_EXECUTABLE;
}

// The nodes of the cluster definition in topology order that were reached.
void each_node(global_data *gd, const std::function<void(const char *, int)> &f) {
    // Without a cluster definition no node is visited, and the caller's per-node messages do not
    // appear.
    if (CDlist_global == nullptr) return;
    for (int i = 0; i < CDlist_global->cd_nnodes; ++i) {
        const char *n = CDlist_global->cd_md[i].md_name;
        int k = mondra_node_position(gd, n);
        // f gets the name for its messages and the position k for looking up the node's data. A
        // negative position means there is no such data, and the node is passed over silently.
        if (k >= 0) f(n, k);
    }
}

// Keeps empty items: "a,,b" gives "a", "" and "b", and an empty or null text gives one empty item,
// not none. Callers therefore test for an empty text beforehand or skip empty items.
std::vector<std::string> split(const char *text, char sep) {
    std::vector<std::string> out;
    std::string s = text ? text : "";
    // The <= lets a separator at the very end produce a last empty item. After the final item at
    // becomes size + 1, which ends the loop.
    for (size_t at = 0; at <= s.size();) {
        size_t end = s.find(sep, at);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Every required event defined (row 47 step 1, row 48 again).
void required_events(const MondraObjects<ORVEXevent> &events, const char *n) {
    ver_logmsg(696, "\nVerifying that all required events exist on node %s\n", n);
    for (const CM_script_event &row : CM_scripts) {
        // The null test must come before name[0] is read, as the table ends in null names. Bit 0
        // of where exempts a row, so reconfig_topology and reconfig_resource are not demanded.
        if (row.name == nullptr || row.name[0] == '\0' || (row.where & 1)) continue;
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", row.name);
        bool defined = false;
        // Names have to match exactly, case included. Once found, defined stays true for the rest
        // of the list.
        for (const ORVEXevent &e : events) defined = defined || std::strcmp(e.name, row.name) == 0;
        ver_log_pass_fail(defined);
        if (!defined)
            ver_error(376, "Required event %1$s not in the ORVEXevent database on node %2$s.\n", row.name, n);
    }
}

// An event's script given as one item of its notify list or its recovery
// command: error 379 or 380 when it is not executable.
void event_script(const char *event, const std::string &item, bool notify, const char *n, int k, global_data *gd) {
    // The item is logged before the test, so that the pass or fail that follows belongs to it.
    ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s: %s", event, item.c_str());
    bool ok = executable(item.c_str(), gd, k);
    ver_log_pass_fail(ok);
    if (ok) return;
    if (notify)
        ver_error(379, "Event %1$s's notify event (%2$s) does not exist or \nis not executable on node %3$s.\n", event,
                  item.c_str(), n);
    else
        ver_error(380, "Event %1$s's recovery event (%2$s) does not exist or \nis not executable on node %3$s.\n",
                  event, item.c_str(), n);
}

// A pre (or post) list: the names last first.
void prepost_list(const ORVEXevent &e, const char *list, bool pre, const MondraObjects<ORVEXcustom> &customs,
                  const char *n, int k, global_data *gd) {
    // split would turn an empty list into one empty name, which would then be reported as unknown.
    if (list[0] == '\0') return;
    std::vector<std::string> names = split(list, ',');
    // A list "a,b,c" is tested as c, b, a.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string &c = *it;
        const ORVEXcustom *found = nullptr;
        // The first custom object with this name wins. found points into customs, which the caller
        // keeps alive during the loop.
        for (const ORVEXcustom &o : customs)
            if (found == nullptr && c == o.name) found = &o;
        // ok stays false for a name without a custom object, so an unknown name fails just like a
        // script that cannot be run.
        bool ok = false;
        if (found != nullptr) {
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s: %s", found->name, found->value);
            ok = executable(found->value, gd, k);
        } else {
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s: ", c.c_str());
            ver_logmsg(638, "unknown");
        }
        ver_log_pass_fail(ok);
        if (ok) continue;
        if (pre)
            ver_error(381, "Event %1$s's pre event (%2$s) does not exist in VYR or \nis not executable on node %3$s.\n",
                      e.name, c.c_str(), n);
        else
            ver_error(382, "Event %1$s's post event (%2$s) does not exist in VYR or \nis not executable on node "
                           "%3$s.\n",
                      e.name, c.c_str(), n);
    }
}

// One method file of rows 49, 50 and 52: the object's name (or the disk
// method's kind) and the file.
struct Method {
    // Both pointers are borrowed from a configuration object or a string literal, so a Method must
    // not outlive the objects it was made from.
    const char *name;
    const char *file;
};

// Rows 49, 50 and 52: nothing without objects; else the start line, and for
// each node its line, each file's line and a warning for a file that is
// not executable.  Disk methods name their kind in the file line.
template <typename T, typename Files>
void check_methods(global_data *gd, const char *cls, const char *criteria, void (*start)(),
                   void (*node_line)(const char *), Files files, void (*warn)(const Method &, const char *),
                   bool kind_in_line = false) {
    // The objects are read once, before the first node, and must live until the last node is done,
    // because the Methods point into them.
    MondraObjects<T> objects(cls, criteria);
    if (objects.count == 0) return;
    start();
    each_node(gd, [&](const char *n, int k) {
        node_line(n);
        // files builds a new list for each object, and the inner loop keeps that temporary alive
        // while its items are in use.
        for (const T &o : objects)
            for (const Method &m : files(o)) {
                if (kind_in_line)
                    ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s: %s", m.name, m.file);
                else
                    ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", m.file);
                // k selects the node whose file is tested; n only serves the messages.
                bool ok = executable(m.file, gd, k);
                ver_log_pass_fail(ok);
                if (!ok) warn(m, n);
            }
    });
}

}  // namespace

extern "C" {

void ver_chk_hatape(global_data *) {}

// Works in two steps on each node. First each required name must have an event object; then the
// command, the notify items and the recovery command of each event object, required or not, must
// be executable.
void ver_chk_event(global_data *gd) {
    MondraObjects<ORVEXevent> events("ORVEXevent", "");
    // Going on after a failed read would report the required events as missing on each node,
    // although the database simply could not be read.
    if (events.failed) return;
    each_node(gd, [&](const char *n, int k) {
        ver_logmsg(67, "Verifying Events on Node: %s\n", n);
        required_events(events, n);
        ver_logmsg(698, "\nVerifying that all required event scripts exist on node %s\n", n);
        for (const ORVEXevent &e : events) {
            if (e.cmd[0] != '\0') {
                ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s: %s", e.name, e.cmd);
                bool ok = executable(e.cmd, gd, k);
                ver_log_pass_fail(ok);
                if (!ok)
                    ver_error(378, "Event %1$s's command %2$s does not exist or \nis not executable on node %3$s.\n",
                              e.name, e.cmd, n);
            } else {
                ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", e.name);
                // An event without a command fails without a file test. Its notify and recovery
                // scripts are still tested below.
                ver_log_pass_fail(false);
                ver_error(377, "Event %1$s has no command configured on node %2$s.\n", e.name, n);
            }
            // notify is a list split at commas, while recv is taken whole as a single command.
            if (e.notify[0] != '\0')
                for (const std::string &item : split(e.notify, ',')) event_script(e.name, item, true, n, k, gd);
            if (e.recv[0] != '\0') event_script(e.name, e.recv, false, n, k, gd);
        }
    });
}

// The pre and post fields hold names of custom objects, not paths. prepost_list looks each name up
// among the objects of type event and tests the file in the object's value.
void ver_chk_prepost(global_data *gd) {
    MondraObjects<ORVEXevent> events("ORVEXevent", "");
    MondraObjects<ORVEXcustom> customs("ORVEXcustom", "type = event");
    if (events.failed) return;
    ver_logmsg(74, "\nVerifying custom events\n");
    each_node(gd, [&](const char *n, int k) {
        ver_logmsg(75, "Verifying custom events on node: %1$s.\n", n);
        required_events(events, n);
        ver_logmsg(697, "\nVerifying that all pre-and-post event scripts exist on node %s\n", n);
        for (const ORVEXevent &e : events) {
            prepost_list(e, e.pre, true, customs, n, k, gd);
            prepost_list(e, e.post, false, customs, n, k, gd);
        }
    });
}

// Each object gives one Method, its name and its value as the file. The lambdas for the start
// line, the node line and the warning become plain function pointers in check_methods, so they
// cannot capture anything; only the one that lists the files could.
void ver_chk_customs(global_data *gd) {
    check_methods<ORVEXcustom>(
        gd, "ORVEXcustom", "type = verify",
        [] { ver_logmsg(76, "\nVerifying custom verification methods\n"); },
        [](const char *n) { ver_logmsg(77, "Verifying custom verification methods on node: %1$s\n", n); },
        [](const ORVEXcustom &c) { return std::vector<Method>{{c.name, c.value}}; },
        [](const Method &m, const char *n) {
            ver_warning(456, "Custom method: %1$s's file: %2$s does not exist or is \nnot executable on node: %3$s.\n\n",
                        m.name, m.file, n);
        });
}

// Takes the same way through check_methods as ver_chk_customs, with another object type and other
// messages.
void ver_chk_snap_methods(global_data *gd) {
    check_methods<ORVEXcustom>(
        gd, "ORVEXcustom", "type = snapshot",
        [] { ver_logmsg(78, "\nVerifying Custom Snapshot Methods\n"); },
        [](const char *n) { ver_logmsg(79, "Verifying custom snapshot methods on node: %1$s\n", n); },
        [](const ORVEXcustom &c) { return std::vector<Method>{{c.name, c.value}}; },
        [](const Method &m, const char *n) {
            ver_warning(383, "Custom snapshot method: %1$s's file: %2$s does not exist or \nis not executable on "
                             "node: %3$s.\n\n",
                        m.name, m.file, n);
        });
}

// One object can give up to four files, so the final true has the kind, such as "checkres", logged
// in front of each file. The warning names the kind as well, not the disk type.
void ver_chk_disktype(global_data *gd) {
    check_methods<ORVEXdisktype>(
        gd, "ORVEXdisktype", "",
        [] { ver_logmsg(82, "\nVerifying Custom Disk Methods\n"); },
        [](const char *n) { ver_logmsg(83, "Verifying Custom Disk Methods on node: %1$s\n", n); },
        [](const ORVEXdisktype &t) {
            // Only methods given with their path are looked up.
            std::vector<Method> out;
            // An empty field or a bare word does not start with '/' and is dropped. With "/usr/x"
            // in checkres and no path in the other three, out holds one Method.
            for (Method m : {Method{"ghostdisks", t.ghostdisks}, Method{"checkres", t.checkres},
                             Method{"breakres", t.breakres}, Method{"makedev", t.makedev}})
                if (m.file[0] == '/') out.push_back(m);
            return out;
        },
        [](const Method &m, const char *n) {
            ver_warning(457, "Custom disk method: %1$s's file: %2$s does not exist or \nis not executable on node: "
                             "%3$s.\n\n",
                        m.name, m.file, n);
        },
        true);
}

void ver_chk_pager(global_data *gd) {
    // The objects read here are freed unused; the loop only finds out whether both classes can be
    // queried. A failure ends the check before a pager is looked at.
    for (const char *cls : {"ORVEXport", "ORVEXadapter"}) {
        int count = 0;
        char *r = mondra_vyrget(cls, "", &count);
        // The value -1 marks a failed query and is not a block, so it must be caught before free.
        if (r == reinterpret_cast<char *>(-1)) {
            ver_error(10, "Can't vyrget %s, error = %d\n\n", cls, static_cast<int>(vyrerrno));
            return;
        }
        std::free(r);
    }
    ver_logmsg(736, "\nVerifying that all pager notification ports are available.\n");
    // The pager methods are cluster configuration: read from the run's
    // configuration directory, which stays current.
    MondraObjects<ORVEXpager> pagers("ORVEXpager", "");
    if (pagers.failed) {
        ver_error(10, "Can't vyrget %s, error = %d\n\n", "ORVEXpager", static_cast<int>(vyrerrno));
        return;
    }
    ver_logmsg(737, "\nVerifying that all pager notification message files exist.\n");
    for (const ORVEXpager &p : pagers) {
        // Node names are separated by blanks. Two blanks in a row, as in "n1  n2", give an empty
        // item between the names, which is skipped.
        for (const std::string &n : split(p.nodename, ' ')) {
            if (n.empty()) continue;
            // A node without a position in the run's data is passed over without a message.
            int k = mondra_node_position(gd, n.c_str());
            if (k < 0) continue;
            // The message file only has to exist, so the present bit is tested here and not the
            // executable one.
            bool there = check_file_stats(p.filename, gd, k) & FILE_STAT_PRESENT;
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s:%s", n.c_str(), p.filename);
            ver_log_pass_fail(there);
            if (!there)
                ver_error(370, "File %1$s defined for paging method %2$s \ndoesn't exist on node %3$s.\n", p.filename,
                          p.methodname, n.c_str());
        }
    }
}

}  // extern "C"
