// Highly available communication links (row 43: the SNA configuration of
// the nodes and the links' application service files) and the WAN adapters
// the links use (row 64).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "mondra_collectors.h"
#include "mondra_connection_checks.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"

namespace {

using mondra_conn::words;

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool has_word(const std::vector<std::string> &list, const std::string &w) {
    for (const std::string &x : list)
        if (x == w) return true;
    return false;
}

void bad_data(const char *what, const char *node) {
    ver_error(11, "%1$s: internal error\nBad data format from node: %2$s\n\n", what, node);
}

// The application service file of a link on node n (entry k); the SNA
// link's test of "executable" comes before "readable", the X.25 link's after.
void check_app_svc_file(const char *link, const char *file, bool sna, const char *n, int k, global_data *gd) {
    // An empty name means that no service file is configured, so nothing is logged or tested.
    if (file[0] == '\0') return;
    ver_logmsg(713, "\tApplication service file for link %s has correct permissions\n", link);
    // The flags are fetched once for node entry k, and all the tests below read them.
    int flags = check_file_stats(file, gd, k);
    ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", file);
    // A missing file ends the check here, since its permissions would only add further errors to
    // the same cause.
    if (!(flags & FILE_STAT_PRESENT)) {
        ver_log_pass_fail(0);
        ver_error(351, "The Application Service File %1$s \ncannot be found on node %2$s.\t\n", file, n);
        return;
    }
    bool ok = true;
    for (int pass = 0; pass < 2; ++pass) {
        // With sna true, pass 0 gives true == true and tests execution, then pass 1 tests reading.
        // With sna false, pass 0 gives true == false and tests reading, then pass 1 tests
        // execution. Both passes always run, so a file can earn both errors.
        bool exec_test = (pass == 0) == sna;
        if (exec_test && !(flags & FILE_STAT_EXECUTABLE)) {
            ver_error(352, "The Application Service File %1$s \nis not executable on node %2$s.\n", file, n);
            ok = false;
        }
        if (!exec_test && !(flags & FILE_STAT_READABLE)) {
            ver_error(353, "The Application Service File %1$s \nis not readable on node %2$s.\n", file, n);
            ok = false;
        }
    }
    ver_log_pass_fail(ok);
}

// Works for any class with a link_name field. The result points into objs and is valid only as
// long as objs is; the first match wins, and null means there is none.
template <typename T>
const T *find_link(const MondraObjects<T> &objs, const char *link) {
    for (const T &o : objs)
        if (same(o.link_name, link)) return &o;
    return nullptr;
}

// Marks the configured names that a collector's "name:other" lines give
// with an accepted other part; false on a malformed line.
template <typename Accept>
bool mark_pairs(global_data *gd, int k, int collector, const std::vector<std::string> &configured,
                std::vector<bool> &marked, Accept accept) {
    char line[MONDRA_CONN_LINE];
    for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, k, collector)) > 0;) {
        std::string name, other;
        // Reading stops at the first malformed line; marks set by earlier lines remain, so the
        // caller must check the result before using them.
        if (!mondra_conn::parse_colon_pair(line, &name, &other)) return false;
        // There is no early exit, so a name configured twice gets both marks. Marks are never
        // cleared, so one accepted line is enough even when other lines give the same name with a
        // refused part.
        for (size_t i = 0; i < configured.size(); ++i)
            if (configured[i] == name && accept(other)) marked[i] = true;
    }
    return true;
}

// Logs each configured name with its mark; false at the first unmarked.
bool all_marked(const std::vector<std::string> &configured, const std::vector<bool> &marked) {
    // An empty list passes, because there is nothing left unmarked.
    for (size_t i = 0; i < configured.size(); ++i) {
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t\t%s", configured[i].c_str());
        ver_log_pass_fail(marked[i]);
        if (!marked[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Splits text in place: strtok_r overwrites separators with terminators, and the array entries
// point into text, which must therefore outlive them. Runs of spaces yield no empty words. At most
// size entries are stored, with no null entry after them; "a b c" with size 2 returns 2 and leaves
// out "c".
int make_array_of_strings(char **array, int size, char *text) {
    int n = 0;
    char *save = nullptr;
    for (char *w = strtok_r(text, " ", &save); w != nullptr && n < size; w = strtok_r(nullptr, " ", &save))
        array[n++] = w;
    return n;
}

// Returns 0 when all is found, 1 for the DLC, 2 for a port, 3 for a link station and -1 for
// malformed collector data. The steps build on each other: ports must belong to the DLC and
// stations to the ports, so the first failure ends the check.
int check_sna_config(int k, ORVEXsna *link, global_data *gd) {
    char line[MONDRA_CONN_LINE];
    bool dlc = false;
    // dlc is tested before each read, so reading stops at the first match.
    for (int off = 0; !dlc && (off = mondra_dgets(gd, line, off, sizeof line, k, COLLECTOR_COMMAND_QUERY_SNA_DLCS)) > 0;)
        dlc = same(line, link->dlc);
    ver_logmsg(MONDRA_MSG_NOENTRY2, "\t\t%s", link->dlc);
    ver_log_pass_fail(dlc);
    if (!dlc) return 1;
    std::vector<std::string> ports = words(link->ports), stations = words(link->link_stations);
    std::vector<bool> port_marks(ports.size()), station_marks(stations.size());
    std::string own_dlc = link->dlc;
    // A port counts only when its line names this link's own DLC; the same port name under another
    // DLC stays unmarked.
    if (!mark_pairs(gd, k, COLLECTOR_COMMAND_QUERY_SNA_PORTS, ports, port_marks,
                    [&](const std::string &d) { return d == own_dlc; }))
        return -1;
    if (!all_marked(ports, port_marks)) return 2;
    // A station is accepted on any of the link's ports, all of which were confirmed just above.
    // With ports "p1 p2", the line "s1:p2" marks s1, while "s1:p9" does not.
    if (!mark_pairs(gd, k, COLLECTOR_COMMAND_QUERY_SNA_LINKS, stations, station_marks,
                    [&](const std::string &p) { return has_word(ports, p); }))
        return -1;
    if (!all_marked(stations, station_marks)) return 3;
    return 0;
}

void ver_chk_hacommlink(global_data *gd) {
    MondraObjects<ORVEXresource> rows("ORVEXresource", "name = COMMUNICATION_LINKS");
    // Without any COMMUNICATION_LINKS row there is nothing to verify, and the function ends
    // without a log entry.
    if (rows.count == 0) return;
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    MondraObjects<ORVEXcommlink> links("ORVEXcommlink", nullptr);
    MondraObjects<ORVEXsna> snas("ORVEXsna", nullptr);
    MondraObjects<ORVEXx25> x25s("ORVEXx25", nullptr);
    ver_logmsg(710, "\nVerifying that all communication link resources are defined in ORVEX\n");
    for (int i = 0; i < rows.count; ++i) {
        const ORVEXresource &r = rows.list[i];
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s", r.value);
        bool defined = find_link(links, r.value) != nullptr;
        ver_log_pass_fail(defined);
        if (!defined)
            ver_error(346, "Highly Available Communication Link: %1$s not properly defined \nin the ORVEXcommlink "
                           "VYR.\n\n",
                      r.value);
        bool single = true;
        // Starting after row i reports each pair of rows once. A link in groups g1, g2 and g3
        // gives g1 with g2 and g1 with g3 from its first row, then g2 with g3 from its second.
        for (int j = i + 1; j < rows.count; ++j)
            if (same(rows.list[j].value, r.value)) {
                single = false;
                ver_error(347, "Communication Link %1$s is included in multiple resource \ngroups %2$s and %3$s.\n",
                          r.value, r.group, rows.list[j].group);
            }
        ver_logmsg(711, "\tCommunication link in only one resource group");
        ver_log_pass_fail(single);
    }
    for (const ORVEXgroup &g : groups) {
        std::vector<std::string> nodes;
        if (!mondra_conn::group_nodes(g.group, &nodes)) continue;
        for (const std::string &name : nodes) {
            const char *node = name.c_str();
            // k is the node's position in the collected data, which the checks below use to read
            // its output. A negative value means that the node has no entry there, so it is
            // skipped.
            int k = mondra_node_position(gd, node);
            if (k < 0) continue;
            for (const ORVEXcommlink &l : links) {
                bool named = false;
                // A link is examined for this group only when a single row holds both the group
                // and the link name.
                for (const ORVEXresource &r : rows) named = named || (same(r.group, g.group) && same(r.value, l.link_name));
                if (!named) continue;
                ver_logmsg(71, "Verifying Highly Available Communication Link: %1$s on Node %2$s.\n", l.link_name,
                           node);
                // Only the first three characters are compared, so "snalan" is treated as SNA too;
                // every other type is looked up in ORVEXx25.
                bool sna = std::strncmp(l.svc_type, "sna", 3) == 0;
                // Stays null when the link has no object in the class for its type, which leads to
                // the "not properly defined" error below. An empty file name is different:
                // check_app_svc_file accepts it silently.
                const char *file = nullptr;
                if (sna) {
                    const ORVEXsna *s = find_link(snas, l.link_name);
                    if (s != nullptr) {
                        ver_logmsg(712, "\tAll SNA DLCs, ports, and link stations for link %s exist\n", l.link_name);
                        // check_sna_config takes a pointer to a non-const object, whereas s points
                        // to a const one, so a local copy is passed.
                        ORVEXsna copy = *s;
                        switch (check_sna_config(k, &copy, gd)) {
                        case 1: ver_error(348, "The DLC %1$s is not defined to Tarnel on node %2$s\n", s->dlc, node); break;
                        case 2:
                            ver_error(349, "One of the ports (%1$s) is not defined to Tarnel on node %2$s.\n", s->ports,
                                      node);
                            break;
                        case 3:
                            ver_error(350, "One of the links (%1$s) is not defined to Tarnel on node %2$s.\n",
                                      s->link_stations, node);
                            break;
                        case -1: bad_data("ver_chk_hacommlink", node); break;
                        default: break;
                        }
                        // Set whatever the configuration check returned, so the service file is
                        // still examined after a DLC, port or station error.
                        file = s->app_svc_file;
                    }
                } else {
                    const ORVEXx25 *x = find_link(x25s, l.link_name);
                    if (x != nullptr) file = x->app_svc_file;
                }
                if (file == nullptr)
                    ver_error(346, "Highly Available Communication Link: %1$s not properly defined \nin the "
                                   "ORVEXcommlink VYR.\n\n",
                              l.link_name);
                else
                    check_app_svc_file(l.link_name, file, sna, node, k, gd);
            }
        }
    }
}

void ver_resource_chk_commadapters(global_data *gd) {
    int count = 0;
    // The rows are read directly here, so that a failed read (-1) can be told from an empty class:
    // the first is an error, the second ends the check quietly.
    char *read = get_vyr("ORVEXresource", "name=COMMUNICATION_LINKS", &count);
    if (read != reinterpret_cast<char *>(-1) && count == 0) {
        std::free(read);
        return;
    }
    ver_logmsg(93, "\nVerifying Highly Available Communication Adapters...\n");
    ver_logmsg(MONDRA_MSG_NOENTRY2, "------------------------------------------------\n");
    if (read == reinterpret_cast<char *>(-1)) {
        ver_error(160, "Failure reading VYRs for HA communications adapter verification.\n");
        return;
    }
    MondraObjects<ORVEXresource> rows(read, count);
    int nl = 0, na = 0;
    char *lread = get_vyr("ORVEXcommlink", nullptr, &nl);
    MondraObjects<ORVEXcommlink> links(lread, nl);
    char *aread = get_vyr("ORVEXcommadapter", nullptr, &na);
    MondraObjects<ORVEXcommadapter> adapters(aread, na);
    // Each entry is the name of a class whose read failed, or null. The first failure is reported
    // and ends the check, so when both reads fail only ORVEXcommlink is named.
    for (const char *failed : {lread == reinterpret_cast<char *>(-1) ? "ORVEXcommlink" : nullptr,
                               aread == reinterpret_cast<char *>(-1) ? "ORVEXcommadapter" : nullptr})
        if (failed != nullptr) {
            ver_error(10, "Can't vyrget %s, error = %d\n\n", failed, -1);
            return;
        }
    // Looks up an adapter by exact name and returns the first match, or null when none is defined.
    // The pointer refers to an entry of adapters.
    auto adapter_named = [&](const std::string &a) -> const ORVEXcommadapter * {
        for (const ORVEXcommadapter &x : adapters)
            if (a == x.name) return &x;
        return nullptr;
    };
    if (links.count > 0)
        ver_logmsg(767, "\nVerifying that communication adapters specified for use in \nhighly available communication "
                        "links exist, and are configured correctly.\n");
    for (int i = 0; i < links.count; ++i) {
        const ORVEXcommlink &l = links.list[i];
        // Links of type "snalan" skip all the adapter tests in this loop, including the one for
        // each node.
        if (same(l.svc_type, "snalan")) continue;
        ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s\n", l.link_name);
        std::vector<std::string> names = words(l.adapter_names);
        ver_logmsg(768, "\t\tLink has communication adapters");
        if (names.empty()) {
            ver_log_pass_fail(0);
            ver_error(161, "No HA communication adapters specified for link %1$s.\n", l.link_name);
            continue;
        }
        ver_log_pass_fail(1);
        for (const std::string &a : names) {
            const ORVEXcommadapter *x = adapter_named(a);
            if (x == nullptr) {
                ver_log_pass_fail(0);
                ver_error(162, "HA communication adapter %1$s specified for link %2$s \nis not defined.\n", a.c_str(),
                          l.link_name);
                continue;
            }
            ver_log_pass_fail(1);
            // An adapter that may serve several links needs no search for a second use.
            if (x->multiple_links_allowed != 0) continue;
            ver_logmsg(770, "\t\tAdapter %s is in multiple links", a.c_str());
            const ORVEXcommlink *other = nullptr;
            // Only later links are searched, and the search stops at the first one found. If links
            // A, B and C all use the same single-link adapter, A is reported with B, B with C, and
            // C with none.
            for (int m = i + 1; m < links.count && other == nullptr; ++m)
                if (has_word(words(links.list[m].adapter_names), a)) other = &links.list[m];
            ver_log_pass_fail(other == nullptr);
            if (other != nullptr)
                ver_error(163, "HA communication adapter %1$s is not a multilink adapter, \nbut it is present in more "
                               "than one HA communication link: %2$s and %3$s.\n",
                          a.c_str(), l.link_name, other->link_name);
        }
        // The nodes of the link's group; a link without a row or a group
        // has none to examine, and the next link follows.
        const ORVEXgroup *group = nullptr;
        for (const ORVEXresource &r : rows) {
            if (!same(r.value, l.link_name)) continue;
            // Only the first row naming the link is used: the break below ends the row loop even
            // when group_basic has no entry for that row's group, and group then stays null.
            for (int g = 0; g < count_group && group == nullptr; ++g)
                if (same(group_basic[g].group, r.group)) group = &group_basic[g];
            break;
        }
        if (group == nullptr) continue;
        std::vector<std::string> gnodes = words(group->nodes);
        // Nodes beyond CL_MAX_GROUP_NODES are dropped, so they are not examined.
        if (gnodes.size() > CL_MAX_GROUP_NODES) gnodes.resize(CL_MAX_GROUP_NODES);
        for (const std::string &node : gnodes) {
            ver_logmsg(771, "\t\tNode %s has communication adapter", node.c_str());
            bool has = false;
            for (const std::string &a : names) {
                const ORVEXcommadapter *x = adapter_named(a);
                // One adapter of the link on this node is enough. An undefined adapter has already
                // been reported above and simply counts as no match here.
                has = has || (x != nullptr && node == x->nodename);
            }
            ver_log_pass_fail(has);
            if (!has)
                ver_error(164, "HA communication link %1$s specified in resource group %2$s \ncontains no adapters "
                               "associated with node %3$s.\n",
                          l.link_name, group->group, node.c_str());
        }
    }
    ver_logmsg(772, "\nVerifying that all communication links specified in ORVEXcommadapter exist\n");
    // This goes the opposite way to the loop above: from the links each adapter allows back to the
    // link objects, so adapters that no link names are covered as well.
    for (const ORVEXcommadapter &x : adapters)
        for (const std::string &link : words(x.allowable_links)) {
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s:%s", x.name, link.c_str());
            bool found = find_link(links, link.c_str()) != nullptr;
            ver_log_pass_fail(found);
            if (!found)
                ver_error(162, "HA communication adapter %1$s specified for link %2$s \nis not defined.\n", link.c_str(),
                          x.name);
        }
    ver_logmsg(773, "\nVerifying that all node/driver pairs specified in ORVEXcommadapter exist\n");
    for (const ORVEXcommadapter &x : adapters) {
        // Set once the adapter's node is found among the nodes with driver data. It also ends the
        // search, so the output of the nodes after it is not read for this adapter.
        bool met = false;
        for (int k = 0; k < gd->number_of_nodes && !met; ++k) {
            const char *node = gd->nodedata[k]->nodename;
            std::string drivers;
            char line[MONDRA_CONN_LINE];
            for (int off = 0;
                 (off = mondra_dgets(gd, line, off, sizeof line, k, COLLECTOR_COMMAND_QHWENUM_CC_DRIVER_HDLC_TWD)) > 0;)
                drivers += std::string(line) + " ";
            if (words(drivers).empty()) {
                ver_error(13, "Internal Error\nNo data collected from node: %s\n", node);
                continue;
            }
            if (!same(node, x.nodename)) continue;
            met = true;
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\t%s:%s", node, x.driver_name);
            // Whole words are compared, so a driver "drv" is not satisfied by a collected "drv2".
            bool there = has_word(words(drivers), x.driver_name);
            ver_log_pass_fail(there);
            if (!there)
                ver_error(166, "Driver %1$s defined as HA communication adapter %2$s does not \nexist on node %3$s.\n",
                          x.driver_name, x.name, node);
        }
        // A missing node and a missing driver are separate errors: met is set before the driver
        // test, so an absent driver does not also bring up this message.
        if (!met)
            ver_error(167, "Node %1$s specified for HA communication adapter %2$s does not exist.\n", x.nodename,
                      x.name);
    }
}

}  // extern "C"
