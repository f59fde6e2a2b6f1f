// File and print shares of the file-sharing service: collector 58 on the
// nodes (does each print queue answer?) and row 46 on the verifying side
// (services that may not share a node, shares on the group's file systems,
// the server program, the print queues and the nodes' NetBIOS names).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_definition.h"
#include "cl_get_nodes.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_connection_checks.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace mondra_conn {

// Reads the "queue:digit" lines that collect_print_queue_status writes on node k. The first line
// naming the queue decides: "lp1:0" makes lp1 usable, any other first character does not. A queue
// without a line counts as unusable, and so does one whose line comes after a line that does not
// parse, because the search ends there.
bool print_queue_usable(global_data *gd, int k, const std::string &queue) {
    char line[MONDRA_CONN_LINE];
    for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, k, COLLECTOR_CUSTOM_PRINT_QUEUE_STATUS)) > 0;) {
        std::string name, status;
        if (!parse_colon_pair(line, &name, &status)) return false;
        if (name == queue) return status[0] == '0';
    }
    return false;
}

}  // namespace mondra_conn

namespace {

using mondra_conn::pelnet_file_share;
using mondra_conn::pelnet_print_queue;

// The one selection that is_pelnet and shares_of both use, so a group counts as file-sharing
// exactly when it has rows that shares_of would read.
std::string pelnet_rows(const char *group) {
    return vyr::crit_equal("group", group) + " AND name = QEN_PELNET_SERVICES";
}

// 0 when the group has file-sharing rows, else -1.
int is_pelnet(const char *group) {
    MondraObjects<ORVEXresource> rows("ORVEXresource", pelnet_rows(group).c_str());
    return rows.count > 0 ? 0 : -1;
}

// Answers in the same style as is_pelnet: 0 means yes and -1 means no, so callers must compare
// with 0 rather than test the result as a truth value.
int is_concurrent(const char *group) {
    MondraObjects<ORVEXgroup> g("ORVEXgroup", (vyr::crit_equal("group", group) + " AND  startup_pref = 'OAAN'").c_str());
    return g.count > 0 ? 0 : -1;
}

// 0 for a group that exists and is not concurrent, else -1.
int is_rot_or_cascading(const char *group) {
    MondraObjects<ORVEXgroup> g("ORVEXgroup", vyr::crit_equal("group", group).c_str());
    // The conditional applies to the whole "and". A group name without a row gives -1 here and
    // also from is_concurrent, so callers can't treat the two answers as opposites.
    return g.count > 0 && is_concurrent(group) != 0 ? 0 : -1;
}

// The group's file shares (mode 0) or print queues (mode 1), in row order.
std::vector<std::string> shares_of(const char *group, int mode) {
    std::vector<std::string> v;
    MondraObjects<ORVEXresource> rows("ORVEXresource", pelnet_rows(group).c_str());
    for (const ORVEXresource &r : rows) {
        // A row holds either kind of share. The parser for the requested kind returns an empty
        // string for a row that gives it nothing, and such rows are left out. A share named in two
        // rows appears twice.
        std::string s = mode == 0 ? pelnet_file_share(r.value) : pelnet_print_queue(r.value);
        if (!s.empty()) v.push_back(s);
    }
    return v;
}

std::vector<std::string> get_list_of_file_shares(const char *group) { return shares_of(group, 0); }
std::vector<std::string> get_list_of_print_shares(const char *group) { return shares_of(group, 1); }

// The values are taken as stored and later serve as path prefixes in is_file_share_in_filesystem.
// An empty result makes cl_chk_pelnet_file_shares give one warning for the group instead of
// testing its shares one by one.
std::vector<std::string> file_system_defined(const char *group) {
    std::vector<std::string> v;
    MondraObjects<ORVEXresource> rows("ORVEXresource",
                                      (vyr::crit_equal("group", group) + " AND name = FILESYSTEM").c_str());
    for (const ORVEXresource &r : rows) v.push_back(r.value);
    return v;
}

int is_path_exist(const char *path) {
    struct stat st {};
    // stat follows symbolic links, so a link counts only when its target can be reached. Any
    // failure gives -1, not just a missing path, and the answer holds for the machine running the
    // verification.
    return stat(path, &st) == 0 ? 0 : -1;
}

// A node's groups (get_node_grp), the current directory kept.
struct NodeGroups {
    MondraObjects<ORVEXgroup> *groups = nullptr;
    explicit NodeGroups(const char *node) {
        VyrDirGuard guard;
        // get_node_grp takes a writable name, so it gets a copy. The guard lives until the
        // constructor ends, which puts the directory back before the caller starts to walk the
        // groups.
        std::string n = node;
        int count = 0;
        ORVEXgroup *list = get_node_grp(n.data(), &count);
        // A null list is passed on with count 0, so a node without groups gives an empty range and
        // the loops over NodeGroups simply do nothing.
        groups = new MondraObjects<ORVEXgroup>(reinterpret_cast<char *>(list), list ? count : 0);
    }
    ~NodeGroups() { delete groups; }
    // The object deletes a raw pointer in its destructor, and a copy would delete it a second
    // time. The loops of the form "for (g : NodeGroups(n))" are sound because the range keeps the
    // temporary alive until the loop ends.
    NodeGroups(const NodeGroups &) = delete;
    NodeGroups &operator=(const NodeGroups &) = delete;
    const ORVEXgroup *begin() const { return groups->begin(); }
    const ORVEXgroup *end() const { return groups->end(); }
};

// Each node of the cluster definition in topology order, its item line
// logged first.
template <typename F>
void each_definition_node(F f) {
    const CDnode *cd = CDlist_global;
    // A missing definition or node table ends the walk before it starts, so the checks built on it
    // then log their heading and nothing else.
    for (int m = 0; cd != nullptr && cd->cd_md != nullptr && m < cd->cd_nnodes; ++m) {
        const char *n = cd->cd_md[m].md_name;
        // The node's name has to be logged before f runs, since f logs the verdict that belongs to
        // it.
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", n);
        f(n);
    }
}

void cl_chk_is_coexist() {
    ver_logmsg(714, "\nVerifying that no node must host Pelnet services and \nQEN Connections services at the same "
                    "time.\n");
    each_definition_node([](const char *n) {
        // The two flags build up over all groups of the node, so the services need not be in the
        // same group. If the first group has file shares and the second has connections, the
        // second round sets both and ends the loop.
        bool pelnet = false, conn = false, both = false;
        for (const ORVEXgroup &g : NodeGroups(n)) {
            pelnet = pelnet || is_pelnet(g.group) == 0;
            MondraObjects<ORVEXresource> c("ORVEXresource",
                                           (vyr::crit_equal("group", g.group) + " AND name =QEN_CONNECTIONS_SERVICES")
                                               .c_str());
            conn = conn || c.count > 0;
            if ((both = pelnet && conn)) break;
        }
        ver_log_pass_fail(!both);
        if (both) ver_error(371, "Connections Services and Pelnet Services coexist on this node: %1$s\n", n);
    });
}

void cl_chk_is_mutual() {
    ver_logmsg(715, "\nVerifying that no node must host Pelnet services from\nmore than one resource group at the same "
                    "time.\n");
    each_definition_node([](const char *n) {
        // Counts groups, not shares: one group with five shares still counts as 1. Two are enough
        // for the verdict, so the search stops at the second.
        int count = 0;
        for (const ORVEXgroup &g : NodeGroups(n))
            if (is_pelnet(g.group) == 0 && ++count == 2) break;
        ver_log_pass_fail(count < 2);
        if (count >= 2) ver_warning(372, "Node %1$s participates in more than one Pelnet resource group\n", n);
    });
}

void cl_chk_pelnet_file_shares() {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    if (groups.count == 0) return;
    ver_logmsg(716, "\nVerifying that Pelnet fileshares are on a filesystem\ndefine din the same resource group.\n");
    for (const ORVEXgroup &g : groups) {
        // Concurrent groups are left out along with groups that have no file-sharing rows. Both
        // helpers return 0 for yes, so "!= 0" means the group does not qualify.
        if (is_pelnet(g.group) != 0 || is_rot_or_cascading(g.group) != 0) continue;
        if (global_debug) mondra_print(stdout, " cl_chk_pelnet_file_shares : Group Name %s", g.group);
        std::vector<std::string> shares = get_list_of_file_shares(g.group), systems = file_system_defined(g.group);
        if (!shares.empty()) ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s\n", g.group);
        // Without file systems there is nothing to compare the shares with, so the group gets a
        // single failure and warning 453. A group that has only print queues passes through here
        // silently.
        if (systems.empty()) {
            if (!shares.empty()) {
                ver_log_pass_fail(0);
                ver_warning(453, "There are no shared filesystems defined, therefore your Pelnet \nfile shares may not "
                                 "be available during failover and recovery.\n\n");
            }
            continue;
        }
        for (const std::string &s : shares) {
            bool on = false;
            // One matching file system is enough. The helper returns 0 for a match, and once a
            // match is found the short circuit skips the remaining comparisons.
            for (const std::string &fs : systems) on = on || is_file_share_in_filesystem(fs.c_str(), s.c_str()) == 0;
            // Keeps the log at one verdict for a share even when both tests fail. A share that is
            // off the file systems and also missing logs one failure, followed by warnings 451 and
            // 452.
            bool failed = false;
            if (!on) {
                ver_log_pass_fail(0);
                failed = true;
                ver_warning(451, "File share: %1$s is not on the shared filesystem,\nunless there exists a symbolic "
                                 "link to the share.\n\n",
                            s.c_str());
            }
            if (is_path_exist(s.c_str()) != 0) {
                if (!failed) ver_log_pass_fail(0);
                failed = true;
                ver_warning(452, "File share: %1$s does not exist on the shared disk,\nunless there exists a symbolic "
                                 "link to the share.\n\n",
                            s.c_str());
            }
            if (!failed) ver_log_pass_fail(1);
        }
    }
}

// The nodes of every file-sharing group, in class order, each once; false
// when there is no group at all.
bool get_list_of_nodes(std::vector<std::string> *list) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    if (groups.count == 0) return false;
    for (const ORVEXgroup &g : groups) {
        if (is_pelnet(g.group) != 0) continue;
        std::vector<std::string> nodes;
        // A group whose nodes can't be determined is passed over and does not end the walk. The
        // result can therefore be true with an empty list, which is why ver_chk_pelnet tests both.
        if (!mondra_conn::group_nodes(g.group, &nodes)) continue;
        for (const std::string &n : nodes) {
            bool known = false;
            // Compares with the names gathered so far and appends only new ones, so the order of
            // first appearance is kept. That order matters: the index in this list is the position
            // that Reference stores.
            for (const std::string &m : *list) known = known || m == n;
            if (!known) list->push_back(n);
        }
    }
    return true;
}

void chk_pelnet_application(const char *n, int k, global_data *gd) {
    // check_file_stats yields a set of bits for the server program on node k, and only the
    // executable bit counts here. A program that is present without that bit fails too.
    bool ok = check_file_stats(MONDRA_CIFS_SERVER_PROG, gd, k) & FILE_STAT_EXECUTABLE;
    ver_log_pass_fail(ok);
    if (!ok) ver_error(373, "Pelnet application does not exist on this node %1$s.\n", n);
}

void chk_print_queue(const char *n, int k, global_data *gd) {
    // Goes through all groups of the node without testing is_pelnet, since a group without
    // file-sharing rows yields an empty list of queues and logs nothing.
    for (const ORVEXgroup &g : NodeGroups(n))
        for (const std::string &q : get_list_of_print_shares(g.group)) {
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t\t%s:%s", g.group, q.c_str());
            // The answer comes from the text already collected from node k; no queue is probed
            // here. The same queue can therefore pass on one node and fail on another.
            bool usable = mondra_conn::print_queue_usable(gd, k, q);
            ver_log_pass_fail(usable);
            if (!usable)
                ver_warning(374, "The print queue: %1$s does not exist on node: %2$s.\n\n", q.c_str(), n);
        }
}

// The node's NetBIOS name from its first collector-20 line; "" when none.
std::string pelnet_get_netbios_name(int k, global_data *gd) {
    // The comparison is exact, including the blanks around the equals sign. sizeof counts the
    // terminating zero, hence the "- 1" in both uses below: 13 characters are compared and
    // skipped.
    static const char kPrefix[] = "servername = ";
    char line[MONDRA_CONN_LINE];
    if (mondra_dgets(gd, line, 0, sizeof line, k, COLLECTOR_COMMAND_GREP_SERVERNAME_CIFSCONFIG) <= 0) return "";
    if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return "";
    return std::string(line + sizeof kPrefix - 1).substr(0, 127);
}

// The NetBIOS reference of a run: the name of the first node examined (the
// first of the list when it is examined); position -1 before it is set.
struct Reference {
    int position = -1;
    std::string name;
    // True when position i gives the reference (and then takes it).
    bool take(int i, const std::string &n) {
        // The position that set the reference may set it again, which happens when one node
        // belongs to several file-sharing groups. Other positions get false and are compared with
        // the stored name instead.
        if (position != -1 && position != i) return false;
        position = i;
        name = n;
        return true;
    }
};

// The nodes last reported by error 375 and warning 454 of the
// non-concurrent test, for the whole process.
std::string last_no_service, last_inconsistent;

void chk_rot_cas_consist(int i, const char *n, Reference &ref, int k, global_data *gd) {
    std::string name = pelnet_get_netbios_name(k, gd);
    if (name.empty() && last_no_service != n) {
        ver_log_pass_fail(0);
        ver_error(375, "Node %1$s does not have pelnet services installed, or \nPelnet Services are improperly "
                       "configured.\n",
                  n);
        last_no_service = std::string(n).substr(0, 32);
        return;
    }
    // The node that provides the reference passes without a comparison, so it is not measured
    // against its own name. This has to come before the test for equality below.
    if (ref.take(i, name)) {
        ver_log_pass_fail(1);
        return;
    }
    if (name == ref.name) return;
    if (last_inconsistent != n) {
        ver_log_pass_fail(0);
        ver_warning(454, "The node %1$s has inconsistent netbios name with the other \nnodes participating in the "
                         "non-concurrent resource group.\n\n",
                    n);
        last_inconsistent = std::string(n).substr(0, 32);
    } else {
        ver_log_pass_fail(1);
    }
}

// The rule is the reverse of the non-concurrent case: the nodes of a concurrent group need
// different names. If the reference is "SRVA", a later node that also answers "SRVA" fails with
// error 455, while "SRVB" passes.
void chk_con_consist(int i, const char *n, Reference &ref, int k, global_data *gd) {
    std::string name = pelnet_get_netbios_name(k, gd);
    if (name.empty()) {
        ver_log_pass_fail(0);
        ver_error(375, "Node %1$s does not have pelnet services installed, or \nPelnet Services are improperly "
                       "configured.\n",
                  n);
        return;
    }
    if (ref.take(i, name)) {
        ver_log_pass_fail(1);
        return;
    }
    bool same = name == ref.name;
    ver_log_pass_fail(!same);
    if (same)
        ver_error(455, "The node %1$s has the same netbios name as other \nnodes participating in the concurrent "
                       "resource group.\n",
                  n);
}

}  // namespace

extern "C" {

int is_file_share_in_filesystem(const char *filesystem, const char *share) {
    if (filesystem == nullptr || share == nullptr) return -1;
    std::string s = share;
    // The whole value is taken as a variable reference: "$DATA" looks up DATA, and everything
    // after the dollar sign is part of the name. An unset variable counts as not in the file
    // system.
    if (!s.empty() && s[0] == '$') {
        const char *value = std::getenv(s.c_str() + 1);
        if (value == nullptr) return -1;
        s = value;
    }
    if (global_debug) mondra_print(stdout, " in here and file share is %s", s.c_str());
    std::string fs = filesystem;
    // An empty prefix would match any share, and fs.back() below must not be called on an empty
    // string.
    if (fs.empty()) return -1;
    // A matching prefix alone is not enough. With file system "/share", both "/share" and
    // "/share/docs" belong to it, but "/sharedata" does not, because the character after the
    // prefix is "d" and not a slash.
    if (s.compare(0, fs.size(), fs) != 0) return -1;
    // The file system itself, or a path below it.
    return s.size() == fs.size() || fs.back() == '/' || s[fs.size()] == '/' ? 0 : -1;
}

void collect_print_queue_status(int, xml_MondraData *result) {
    if (result == nullptr) return;
    // The result is cleared before any text is built, so no earlier values remain in it while the
    // groups are read.
    result->data = nullptr;
    result->size = 0;
    result->nErrors = 0;
    result->nWarnings = 0;
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    mondra_conn::CollectorText t;
    for (const ORVEXgroup &g : groups)
        for (const std::string &q : get_list_of_print_shares(g.group)) {
            // Any return code other than 0 is written as "1", so the verifying side can't tell a
            // probe that failed to run from a queue that is down. The line format must stay in
            // step with print_queue_usable.
            int rc = mondra_conn::run_outside({MONDRA_SPOOLPROBE_PROG, "-P", q}, nullptr);
            t.add(q + ":" + (rc == 0 ? "0" : "1") + "\n");
        }
    t.hand_over(result);
}

void ver_chk_pelnet(global_data *gd) {
    {
        // The braces end the life of this row set before the checks start. A cluster without
        // file-sharing rows leaves here with nothing logged.
        MondraObjects<ORVEXresource> rows("ORVEXresource", "name = QEN_PELNET_SERVICES");
        if (rows.count == 0) return;
    }
    cl_chk_is_coexist();
    cl_chk_is_mutual();
    cl_chk_pelnet_file_shares();
    std::vector<std::string> nodes;
    if (!get_list_of_nodes(&nodes) || nodes.empty()) return;
    ver_logmsg(717, "\nVerifying that Pelnet configuration is consistent on all nodes.\n");
    // One reference serves the whole run, across nodes and across both kinds of group. It must
    // stay outside the loop, or each node would become its own reference and no names would be
    // compared.
    Reference ref;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const char *n = nodes[i].c_str();
        int k = mondra_node_position(gd, n);
        // A node without a position in the collected data is skipped entirely and can't become the
        // reference. If the node at index 0 is skipped, the one at index 1 may set it.
        if (k < 0) continue;
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", n);
        ver_logmsg(718, "\tPelnet application exists");
        chk_pelnet_application(n, k, gd);
        ver_logmsg(719, "\tPelnet print queues are conistent\n");
        chk_print_queue(n, k, gd);
        ver_logmsg(719, "\tPelnet print queues are conistent\n");
        for (const ORVEXgroup &g : NodeGroups(n)) {
            if (is_pelnet(g.group) != 0) continue;
            // is_concurrent is asked first because the two kinds need opposite rules for the name.
            // The position passed on is the list index i, while k selects the node's collected
            // data.
            if (is_concurrent(g.group) == 0)
                chk_con_consist(static_cast<int>(i), n, ref, k, gd);
            else if (is_rot_or_cascading(g.group) == 0)
                chk_rot_cas_consist(static_cast<int>(i), n, ref, k, gd);
        }
    }
}

}  // extern "C"
