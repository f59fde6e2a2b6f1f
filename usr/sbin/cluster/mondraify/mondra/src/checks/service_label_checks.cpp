// Row 31: service labels of the groups against the topology and the
// policies of their groups, with the home-node conflict table, mixed
// takeover methods and the site-specific labels; the active-label test of
// the start-up check; collector 34's address lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "log_text.h"
#include "mondra_collectors.h"
#include "mondra_group_checks.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// The largest group count that passes without error 996. Going over it is only reported:
// `ip_check_resource` still runs the other checks on the whole list.
constexpr int kMaxGroups = 16;           // error 996
constexpr size_t kConflictName = 32;     // widest name in a conflict row
constexpr int kCollectorLine = 1024;     // collector 34 line buffer

// Exact, case-sensitive comparison. Both pointers must be non-null, so callers that may hold a
// null test for it first, as `mondra_answered_node` does with its node argument.
bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The first service-list entry named like the label: network slots from 0
// up, nodes in definition order within a slot.
struct LabelHit {
    // Points into the lists of `CDlist_global`, which keeps ownership. While it is null, `slot` is
    // -1 and must not be used as an index, so callers test `ifs` first.
    const IFSnode *ifs = nullptr;
    int slot = -1;
};

// Takes the number of network slots from the first node and gives 0 when there is no topology, so
// loops bounded by it never touch `CDlist_global` in that case. Other nodes may have fewer slots,
// which is why the loops test `md_nnets` again for each node.
int slot_count() {
    if (CDlist_global == nullptr || CDlist_global->cd_nnodes <= 0) return 0;
    return CDlist_global->cd_md[0].md_nnets;
}

// The hit decides both how a label is treated (aliased or replacement) and which slot is tested on
// the other nodes, so the search order matters: a label in slot 0 of the second node wins over the
// same name in slot 1 of the first.
LabelHit find_service_label(const char *label) {
    LabelHit hit;
    const int slots = slot_count();
    for (int k = 0; k < slots; ++k)
        for (int j = 0; j < CDlist_global->cd_nnodes; ++j) {
            const MDnode &md = CDlist_global->cd_md[j];
            // Must come before `md_svc_ifs[k]` is read, because `k` is bounded by the first node's
            // slot count and not by this node's.
            if (k >= md.md_nnets) continue;
            for (const IFSnode *s = md.md_svc_ifs[k]; s != nullptr; s = s->ifs_next)
                if (same(s->ifs_name, label)) {
                    hit.ifs = s;
                    hit.slot = k;
                    return hit;
                }
        }
    return hit;
}

// Returns a pointer into `CDlist_global`, or null when the name belongs to no cluster node or
// there is no topology. Callers use the null as the sign of an unconfigured node.
const MDnode *definition_node(const char *name) {
    if (CDlist_global == nullptr) return nullptr;
    for (int j = 0; j < CDlist_global->cd_nnodes; ++j)
        if (same(CDlist_global->cd_md[j].md_name, name)) return &CDlist_global->cd_md[j];
    return nullptr;
}

// The result points into `groups` and is valid only as long as that object lives. Null means that
// a resource row names a group that has no group entry.
const ORVEXgroup *find_group(const MondraObjects<ORVEXgroup> &groups, const char *name) {
    for (const ORVEXgroup &g : groups)
        if (same(g.group, name)) return &g;
    return nullptr;
}

// These two startup preferences share two rules: a replacement label needs a standby interface on
// the nodes after the first, and a non-shared replacement label is accepted only in such a group.
bool cascading(const ORVEXgroup &g) { return same(g.startup_pref, "OHN") || same(g.startup_pref, "OFAN"); }
// Only the exact text "1" means aliasing. Any other value, an empty one included, makes the label
// a replacement label.
bool aliased(const IFSnode &s) { return same(s.ifs_alias, "1"); }

// Step 3: every node of a group is a cluster node.
void check_group_node_names(const MondraObjects<ORVEXgroup> &groups) {
    for (const ORVEXgroup &g : groups) {
        std::vector<std::string> nodes;
        // A node list that can't be read costs only this group its check. The loop goes on, so one
        // bad group doesn't hide errors in the others.
        if (!group_node_names(g.group, &nodes)) {
            ver_error(178, "Unable to retrieve list of node names from resource group: %1$s.\n\n", g.group);
            continue;
        }
        ver_logmsg(656, "\nVerifying that all nodes in resource groups exist in cluster\n");
        for (const std::string &n : nodes) {
            ver_logmsg(MONDRA_MSG_NOENTRY2, "%s", n.c_str());
            if (definition_node(n.c_str()) != nullptr) continue;
            ver_log_pass_fail(0);
            ver_error(179, "Node: %1$s, participating in resource group: %2$s, is not configured.\n\n", n.c_str(),
                      g.group);
        }
    }
}

// Step 4: every label is in the topology and every node of its group can
// take it over.
void check_labels_in_topology(const MondraObjects<ORVEXgroup> &groups, const MondraObjects<ORVEXresource> &labels) {
    for (const ORVEXresource &row : labels) {
        ver_logmsg(657, "\nVerifying that service IP label is in topology: %s", row.value);
        LabelHit hit = find_service_label(row.value);
        if (hit.ifs == nullptr) {
            ver_log_pass_fail(0);
            ver_error(286, "The service IP label: %1$s associated with %2$s can not be \nfound in the cluster "
                           "topology.\n\n",
                      row.value, row.group);
            continue;
        }
        ver_log_pass_fail(1);
        const ORVEXgroup *g = find_group(groups, row.group);
        // Without a group entry there is neither a node list nor a startup preference to test
        // against, so the label is left after its topology result.
        if (g == nullptr) continue;
        std::vector<std::string> nodes;
        if (!group_node_names(g->group, &nodes)) {
            ver_error(178, "Unable to retrieve list of node names from resource group: %1$s.\n\n", g->group);
            continue;
        }
        ver_logmsg(658, "\nVerifying that each node in RG has interface for service IP label\n");
        for (size_t i = 0; i < nodes.size(); ++i) {
            const MDnode *md = definition_node(nodes[i].c_str());
            // No message here: `check_group_node_names` runs first over the same groups and has
            // already reported such a node with error 179.
            if (md == nullptr) continue;
            ver_logmsg(MONDRA_MSG_NOENTRY2, "%s", nodes[i].c_str());
            IFSnode *const *list = md->md_boot_ifs;
            // Chooses the interface list to test. Boot interfaces serve aliased labels, groups
            // that aren't cascading, and the first node. With a replacement label in an OHN group
            // on n1, n2 and n3, n1 is tested against `md_boot_ifs`, while n2 and n3 are tested
            // against `md_stby_ifs`.
            if (!aliased(*hit.ifs) && cascading(*g) && i != 0) {
                // A label whose interface name contains this text passes on the later nodes
                // without a look at their standby lists.
                if (std::strstr(hit.ifs->ifs_interfacename, "kfx") != nullptr) {
                    ver_log_pass_fail(1);
                    continue;
                }
                list = md->md_stby_ifs;
            }
            // The slot found on one node is used as the index on every other node, so slot numbers
            // must mean the same network throughout the topology. The bound test has to stay on
            // the left, since it keeps a node with fewer slots from being read past its end.
            bool has = hit.slot < md->md_nnets && list[hit.slot] != nullptr;
            ver_log_pass_fail(has);
            if (!has)
                ver_error(287, "Node: %1$s has no available communication interface for takeover of \nservice IP "
                               "label: %2$s, and will never acquire its resource group.\n\n",
                          nodes[i].c_str(), row.value);
        }
    }
}

// Labels warned as in no group, compared as whole labels.
bool warned_before(const std::vector<std::string> &warned, const char *label) {
    return std::find(warned.begin(), warned.end(), label) != warned.end();
}

}  // namespace

// Fills `out` with the group's nodes in the order `get_nodes` gives them. Callers treat entry 0 as
// the home node, so that order must be kept. On failure the result is false and `out` is left
// unchanged; on success its former contents are replaced.
bool group_node_names(const char *group, std::vector<std::string> *out) {
    char names[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH] = {};
    int count = 0;
    // A private copy, because `get_nodes` is handed a writable pointer and `group` is const.
    std::string g = group;
    int rc;
    {
        // The inner block limits the guard to the `get_nodes` call, so it is already destroyed
        // when the return code is looked at.
        VyrDirGuard guard;
        rc = get_nodes(g.data(), names, HAvyrdir, &count);
    }
    if (rc != 0) return false;
    out->assign(names, names + count);
    return true;
}

// Skips leading blanks and cuts at the next one: " en0\tup" gives "en0". A line that is empty or
// all blanks gives an empty string, and a word that runs to the end of the line is returned whole.
std::string first_word(const std::string &line) {
    size_t b = line.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = line.find_first_of(" \t\r\n", b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// ---- The home-node conflict table -----------------------------------------

void conflict_table_select(std::vector<ConflictRow> *rows) {
    // Each (group, label) once; keep the rows whose home node and network
    // more than one group shares.
    std::vector<ConflictRow> unique;
    // `check_labels_and_groups` adds a row for each node that lists a label, so the same group and
    // label can arrive several times. The first row is kept, and its home and network stand for
    // the pair.
    for (const ConflictRow &r : *rows) {
        bool seen = std::any_of(unique.begin(), unique.end(),
                                [&](const ConflictRow &u) { return u.group == r.group && u.label == r.label; });
        if (!seen) unique.push_back(r);
    }
    std::vector<ConflictRow> kept;
    for (const ConflictRow &r : unique) {
        // The other row must come from a different group. Rows (n1, net1, rgA, s1) and (n1, net1,
        // rgB, s2) keep each other, while (n1, net2, rgA, s3) is dropped if no other group has a
        // label there. Two labels of one group on one network don't count as a conflict here;
        // `check_mixed_labels` handles that case.
        bool other = std::any_of(unique.begin(), unique.end(), [&](const ConflictRow &u) {
            return u.home == r.home && u.network == r.network && u.group != r.group;
        });
        if (other) kept.push_back(r);
    }
    *rows = kept;
}

namespace {

// One grouping pass over rows [from, to): for each row, later rows with
// the same key are swapped up next to it while the row after it differs.
template <typename Key>
void group_pass(std::vector<ConflictRow> &rows, size_t from, size_t to, Key key) {
    // Brings equal keys together without sorting them. Keys A B A C B become A A B C B at i = 0
    // and A A B B C at i = 2. The inner loop stops as soon as the neighbour matches. Because rows
    // are swapped and not shifted, the order of the remaining rows can change.
    for (size_t i = from; i + 1 < to; ++i)
        for (size_t j = i + 2; j < to && key(rows[i + 1]) != key(rows[i]); ++j)
            if (key(rows[j]) == key(rows[i])) std::swap(rows[i + 1], rows[j]);
}

}  // namespace

// Groups by home first and then by network inside each run of equal homes. The second pass must
// stay within its run, or it would pull rows of different homes together again.
// `conflict_table_line` compares a row only with the one before it, so it relies on equal names
// being adjacent.
void conflict_table_order(std::vector<ConflictRow> *rows) {
    std::vector<ConflictRow> &r = *rows;
    group_pass(r, 0, r.size(), [](const ConflictRow &x) { return x.home; });
    for (size_t start = 0; start < r.size();) {
        size_t end = start + 1;
        while (end < r.size() && r[end].home == r[start].home) ++end;
        group_pass(r, start, end, [](const ConflictRow &x) { return x.network; });
        start = end;
    }
}

// Builds one printed row, leaving out a home or network name that equals the one in `previous`.
// Null for `previous` marks the first row, which shows both names.
std::string conflict_table_line(const ConflictRow &row, const ConflictRow *previous) {
    // Stored names are shown as a screen shows them (a tab kept), and laid
    // out as they are shown.
    auto shown = [](const std::string &name) { return logtext::shown(name.c_str()); };
    std::string t;
    if (previous == nullptr || previous->home != row.home) t = shown(row.home);
    // The network column starts at position 19, as in the printed heading. A home of 5 characters
    // gets 14 spaces; one of 16 or more gets 3, so a long name pushes the network to the right but
    // never touches it.
    t += t.size() < 16 ? std::string(19 - t.size(), ' ') : std::string(3, ' ');
    if (previous == nullptr || previous->network != row.network) t += shown(row.network);
    // The same rule for the group column at position 38. Because the whole text so far is
    // measured, a long home name is absorbed here if the text is still shorter than 35.
    t += t.size() < 35 ? std::string(38 - t.size(), ' ') : std::string(3, ' ');
    t += shown(row.group) + " (" + shown(row.label) + ")";
    std::string out;
    int column = 0;
    for (char c : t) {
        column = c == '\n' ? 0 : column + 1;
        // The 76th character of a line opens a new line, indented by 38 spaces so that the rest
        // stays under the group column.
        if (column > 75) {
            out += '\n';
            out += std::string(38, ' ');
            column = 0;
        }
        out += c;
    }
    return out + "\n";
}

namespace {

void print_conflict_table(std::vector<ConflictRow> rows) {
    conflict_table_select(&rows);
    // Selection comes before any output, so without a real conflict neither the failure mark nor
    // the heading is printed.
    if (rows.empty()) return;
    conflict_table_order(&rows);
    ver_log_pass_fail(0);
    ver_error(292, "The following restriction pertains to Resource Groups that\ncontain a Service IP Label and have a "
                   "Startup Policy of\n\"Online On Home Node\".\nMultiple Resource Groups cannot have the same "
                   "highest priority node\nand multiple Service IP Labels configured on a Network that does not\nhave "
                   "\"Enable IP Address Takeover via IP Aliasing\" set to \"yes\".\nThe above restriction is violated "
                   "by the following Resource Groups:\n\nHome Node          Network            Resource Groups "
                   "(Service IP Labels)\n------------------|------------------|-----------------------------------\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        std::fputs(conflict_table_line(rows[i], i == 0 ? nullptr : &rows[i - 1]).c_str(), stdout);
        std::fflush(stdout);
    }
    ver_msg(293, "\nEither enable IP Address Takeover via IP aliasing on the above networks,\nor ensure that all "
                 "Resource Groups with \"Online On Home Node\" have a\nunique highest priority node.\n\n");
}

// Step 5: each label of a node with a boot interface in its slot belongs to
// exactly one group whose policies suit it.  Supplies the conflict rows;
// false when a name too long for the table ended the check.
bool check_labels_and_groups(const MondraObjects<ORVEXgroup> &groups, const MondraObjects<ORVEXresource> &labels,
                             std::vector<ConflictRow> *conflicts) {
    ver_logmsg(659, "\nVerifying that all service IP labels are configured correctly\n");
    std::vector<std::string> warned;
    const int slots = slot_count();
    for (int k = 0; k < slots; ++k)
        for (int j = 0; j < CDlist_global->cd_nnodes; ++j) {
            const MDnode &md = CDlist_global->cd_md[j];
            if (k >= md.md_nnets) continue;
            ver_logmsg(660, "Node: %s\n", md.md_name);
            // Without a boot interface in this slot, only the first service entry is tested, and
            // the rule is reversed: the label passes when no resource row names it. The first
            // matching row supplies the group for error 288.
            if (md.md_boot_ifs[k] == nullptr) {
                const IFSnode *s = md.md_svc_ifs[k];
                if (s == nullptr) continue;
                ver_logmsg(662, "\tService label with no interface is not in RG: %s", s->ifs_name);
                const ORVEXresource *row = nullptr;
                for (const ORVEXresource &r : labels)
                    if (row == nullptr && same(r.value, s->ifs_name)) row = &r;
                ver_log_pass_fail(row == nullptr);
                if (row != nullptr)
                    ver_error(288, "The service IP label associated with %1$s is defined without \na communication "
                                   "interface on the same subnet, therefore it can not be \nconfigured as part of a "
                                   "resource group.\n\n",
                              row->group);
                continue;
            }
            for (const IFSnode *s = md.md_svc_ifs[k]; s != nullptr; s = s->ifs_next) {
                ver_logmsg(661, "\tService IP Label: %s\n", s->ifs_name);
                ver_logmsg(663, "\t\tIs the label in only one RG");
                int rows = 0;
                const ORVEXresource *last = nullptr;
                for (const ORVEXresource &r : labels)
                    if (same(r.value, s->ifs_name)) {
                        ++rows;
                        last = &r;
                    }
                // A label in no group is only a warning. The same label can be listed on several
                // nodes, so `warned` holds the names already reported and later nodes skip it
                // without a second message.
                if (rows == 0) {
                    if (warned_before(warned, s->ifs_name)) continue;
                    ver_log_pass_fail(0);
                    ver_warning(439, "The service IP label: %1$s is not configured\nto be part of a resource group. "
                                     "It will not be acquired and\nused as a service address by any node.\n\n",
                                s->ifs_name);
                    warned.push_back(s->ifs_name);
                    continue;
                }
                if (rows > 1) {
                    ver_log_pass_fail(0);
                    ver_error(289, "The service IP label: %1$s on node: %2$s is configured to be \npart of multiple "
                                   "resource groups. \nA service IP label may be part of only one resource group.\n\n",
                              s->ifs_name, md.md_name);
                    continue;
                }
                ver_log_pass_fail(1);
                const ORVEXgroup *g = find_group(groups, last->group);
                // The rules below concern replacement labels only. An aliased label is finished
                // once it is known to belong to one group, and so never gets into the conflict
                // rows.
                if (g == nullptr || aliased(*s)) continue;
                if (s->ifs_attr & IFS_ATTR_SHARED) {
                    ver_logmsg(664, "\t\tShared label in distributed RG");
                    // A shared label needs the startup preference OUDP. Either way it ends here,
                    // because the home-node rules below apply only to non-shared labels.
                    bool ok = same(g->startup_pref, "OUDP");
                    ver_log_pass_fail(ok);
                    if (!ok)
                        ver_error(290, "The shared service IP label %1$s on node: %2$s is not associated \nwith a "
                                       "distributed resource group.  Shared service IP labels are \nallowed for use "
                                       "only in a distributed \nresource group configuration.\n\n",
                                  s->ifs_name, md.md_name);
                    continue;
                }
                ver_logmsg(665, "\t\tNon-shared label in cascading RG");
                if (!cascading(*g)) {
                    ver_log_pass_fail(0);
                    ver_error(291, "The non-shared service IP label: %1$s on node: %2$s is not \nassociated with a "
                                   "resource group. Non-shared service IP \nlabels are allowed for use only in a "
                                   "resource group configuration.\n\n",
                              s->ifs_name, md.md_name);
                    continue;
                }
                ver_log_pass_fail(1);
                std::vector<std::string> nodes;
                // Stays empty when the group's node list can't be read or has no entries. The
                // first node is taken as the one with the highest priority.
                std::string home;
                if (group_node_names(g->group, &nodes) && !nodes.empty()) home = nodes[0];
                ConflictRow c{home, s->ifs_netname, g->group, s->ifs_name};
                // All four names are measured before the row is stored. A name of 32 characters
                // still fits; one of 33 reports the error and ends the whole step, and
                // `ip_check_resource` then skips the table and all the checks after it.
                for (const std::string *name : {&c.home, &c.network, &c.group, &c.label})
                    if (name->size() > kConflictName) {
                        ver_error(9999, "%s\n", std::strerror(ENAMETOOLONG));
                        return false;
                    }
                conflicts->push_back(c);
                ver_logmsg(667, "\t\tHighest priority node owns label");
                // The node that lists the label must be the group's first node. If n2 lists the
                // label and the group's order is n1, n2, error 294 asks for n2 as the highest
                // priority node and names n1 as the current one.
                bool owns = home == md.md_name;
                ver_log_pass_fail(owns);
                if (!owns)
                    ver_error(294, "The service IP label: %1$s, belonging to node: %2$s is \nassociated with resource "
                                   "group: %3$s. of the \nparticipating nodes in the resource group, the highest "
                                   "\npriority node must therefore be set to %4$s. \n(It is currently set to "
                                   "%5$s.)\n\n",
                              s->ifs_name, md.md_name, g->group, md.md_name, home.c_str());
            }
        }
    return true;
}

// The site-label parts print their read failures as perror does.
void read_failed(const char *part, const char *what) {
    std::string text = std::string(part) + ": " + what;
    std::perror(text.c_str());
}

}  // namespace

extern "C" {

// Returns the node's index in `nodedata`, or -1 when it has no entry there. A null argument also
// gives -1, because the loop condition tests both pointers before the count is read.
int mondra_answered_node(const global_data *gd, const char *node) {
    for (int i = 0; gd != nullptr && node != nullptr && i < gd->number_of_nodes; ++i)
        if (same(gd->nodedata[i]->nodename, node)) return i;
    return -1;
}

// Works in place: `to` never gets ahead of `from`, so nothing is overwritten before it is read.
// Only the space character goes; "a b\tc" becomes "ab\tc" with its tab.
void remove_spaces(char *text) {
    if (text == nullptr) return;
    char *to = text;
    for (const char *from = text; *from != '\0'; ++from)
        if (*from != ' ') *to++ = *from;
    *to = '\0';
}

// Looks up each group's labels in the topology and judges the group as a whole, reporting at most
// one error for it. Mixed methods are tested first, so a group with both faults gets 7645 and not
// 7646.
void check_mixed_labels(const ORVEXgroup *groups, int group_count, const ORVEXresource *labels, int label_count) {
    ver_logmsg(94, "\nVerifying that no resource group has both aliased and replacement labels.\n");
    for (int g = 0; g < group_count; ++g) {
        const char *group = groups[g].group;
        ver_logmsg(531, "\tgroup: %s\n", group);
        bool any_aliased = false, any_replacement = false, shared_slot = false;
        std::vector<int> replacement_slots;
        for (int r = 0; r < label_count; ++r) {
            if (!same(labels[r].group, group)) continue;
            LabelHit hit = find_service_label(labels[r].value);
            // A label outside the topology has no known takeover method and can't count for either
            // side. In the run of `ip_check_resource`, error 286 has already reported it.
            if (hit.ifs == nullptr) continue;
            ver_logmsg(532, "\t\t\tlabel: %s", labels[r].value);
            if (aliased(*hit.ifs)) {
                ver_logmsg(533, " -> aliased\n");
                any_aliased = true;
                continue;
            }
            ver_logmsg(534, " -> replacement\n");
            ver_logmsg(535, "This service label belongs to IPAT via replacement network (network id = [%d])\n",
                       hit.ifs->ifs_network);
            any_replacement = true;
            // Two replacement labels in the same slot are on the same network. Labels in slots 0
            // and 1 pass; a second one in slot 1 sets the flag. Aliased labels have left the loop
            // by now and don't take up a slot.
            if (std::find(replacement_slots.begin(), replacement_slots.end(), hit.slot) != replacement_slots.end())
                shared_slot = true;
            replacement_slots.push_back(hit.slot);
        }
        ver_logmsg(536, "\t\tgroup: %s: ", group);
        if (any_aliased && any_replacement) {
            ver_log_pass_fail(0);
            ver_error(7645, "\n\nResource Group \"%1$s\" contains service IP labels that use both\nIP Address Takeover "
                            "via Aliasing and IP Address Takeover via Replacement.\nAll service IP labels in a "
                            "Resource Group must use the same method for\nIP Address Takeover.\n\n",
                      group);
        } else if (shared_slot) {
            ver_log_pass_fail(0);
            ver_error(7646, "\n\nResource Group \"%1$s\" contains multiple service IP labels\nfrom the same IP Address "
                            "Takeover via the Replacement network. A resource\ngroup may contain multiple service IP "
                            "labels that use IP Address Takeover via\nReplacement only if the service IP labels are "
                            "configured on different ORVEX\nnetworks.\n\n",
                      group);
        } else {
            ver_log_pass_fail(1);
        }
    }
}

// The site-label parts read the cluster's own configuration directory (the
// run's), never the operating system's, and leave the current directory
// as it was.
void chk_ipat_site_labels(void) {
    static const char part[] = "chk_ipat_site_labels";
    MondraObjects<ORVEXnetwork> networks("ORVEXnetwork", "");
    if (networks.failed) return read_failed(part, "ORVEXnetwork");
    MondraObjects<ORVEXresource> labels("ORVEXresource", "name=SERVICE_LABEL");
    if (labels.failed) return read_failed(part, "ORVEXresource");
    MondraObjects<ORVEXsite> sites("ORVEXsite", "");
    if (sites.failed) return read_failed(part, "ORVEXsite");
    // The part handles at most two sites and ends with a message when there are more.
    if (sites.count >= 3) return read_failed(part, "Too many sites");
    for (const ORVEXnetwork &net : networks) {
        // Despite the wider checks elsewhere, only networks whose alias field is exactly "1" are
        // examined here.
        if (!same(net.alias, "1")) continue;
        int matches = 0;
        for (const ORVEXresource &r : labels) {
            std::vector<std::string> missing;
            for (const ORVEXsite &site : sites) {
                MondraObjects<ORVEXresource> rows(
                    "ORVEXresource", ("name=SERVICE_LABEL and " + vyr::crit_equal("group", r.group)).c_str());
                if (rows.failed) return read_failed(part, "ORVEXresource");
                bool matched = false;
                for (const ORVEXresource &row : rows) {
                    MondraObjects<ORVEXadapter> shared(
                        "ORVEXadapter", (vyr::crit_equal("type", net.nimname) + " and function=shared and " +
                                         vyr::crit_equal("network", net.name) + " and " +
                                         vyr::crit_equal("ip_label", row.value))
                                            .c_str());
                    // A failed adapter read is reported but doesn't end the part, unlike the
                    // failed reads above.
                    if (shared.failed) read_failed(part, "ORVEXadapter");
                    for (const ORVEXadapter &a : shared) matched = matched || same(a.sitename, site.name);
                }
                if (matched)
                    ++matches;
                else if (missing.size() < 2)
                    missing.push_back(site.name);
            }
            if (matches != 1) continue;
            std::fputs("WARNING: To make your applications highly available in case of complete site down, define a "
                       "site-specific service IP label for the following sites: ",
                       stderr);
            for (const std::string &s : missing) logtext::fprint_shown(stderr, "%s (%s) ", s.c_str(), r.group);
            std::fputs("\n", stderr);
        }
    }
}

void chk_labels_per_site_within_rg(void) {
    static const char part[] = "chk_labels_per_site_within_rg";
    MondraObjects<ORVEXnetwork> networks("ORVEXnetwork", "");
    if (networks.failed) return read_failed(part, "ORVEXnetwork");
    MondraObjects<ORVEXresource> all("ORVEXresource", "");
    if (all.failed) return read_failed(part, "ORVEXresource");
    std::vector<std::string> groups;
    // Collects each group name once, in order of first appearance. The names come from all
    // resource rows, so groups without a service label are included; they find no rows below and
    // give no hint.
    for (const ORVEXresource &r : all)
        if (std::find(groups.begin(), groups.end(), r.group) == groups.end()) groups.push_back(r.group);
    MondraObjects<ORVEXsite> sites("ORVEXsite", "");
    if (sites.failed) return read_failed(part, "ORVEXsite");
    // Only the first network is looked at: this part gives a hint only.
    if (networks.count == 0 || !same(networks.list[0].alias, "1")) return;
    const ORVEXnetwork &net = networks.list[0];
    for (const std::string &g : groups) {
        MondraObjects<ORVEXresource> rows("ORVEXresource",
                                          ("name=SERVICE_LABEL and " + vyr::crit_equal("group", g)).c_str());
        if (rows.failed) return read_failed(part, "ORVEXresource");
        int count = 0;
        for (const ORVEXsite &site : sites)
            for (const ORVEXresource &row : rows) {
                MondraObjects<ORVEXadapter> shared(
                    "ORVEXadapter", ("type=QJ_data and function=shared and " + vyr::crit_equal("network", net.name) +
                                     " and " + vyr::crit_equal("ip_label", row.value))
                                        .c_str());
                if (shared.failed) read_failed(part, "ORVEXadapter");
                // Only the first adapter row found for the label decides which site it belongs to.
                if (shared.count > 0 && same(shared.list[0].sitename, site.name)) ++count;
            }
        // Zero means that the group has no site-specific label at all, which is accepted silently.
        // With two sites and one label bound to the first, the count is 1 and the hint is printed;
        // with one label for each site it is 2 and nothing is printed.
        if (count > 0 && count < sites.count)
            std::fputs("There should be site-specific service IP labels for both sites included in the resource "
                       "group.\n",
                       stderr);
    }
}

void chk_data_net(void) {
    // Both parts read the networks again themselves. This read comes first so that a failure ends
    // the work with one message under this name.
    MondraObjects<ORVEXnetwork> networks("ORVEXnetwork", "");
    if (networks.failed) return read_failed("chk_data_net", "ORVEXnetwork");
    chk_ipat_site_labels();
    chk_labels_per_site_within_rg();
}

// Runs the steps in a fixed order: node names before labels, because the label step passes over
// unknown nodes in silence, and the conflict rows before the table made from them. Without a
// topology it stops early, and the site-label parts don't run either.
void ip_check_resource(global_data *) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "");
    if (groups.count > kMaxGroups)
        ver_error(996, "The maximum number of resource groups %d has been exceeded.\nThe current cluster configuration "
                       "has %d resource groups defined.\nPlease remove %d resource group(s).\n\n",
                  kMaxGroups, groups.count, groups.count - kMaxGroups);
    MondraObjects<ORVEXresource> labels("ORVEXresource", "name = SERVICE_LABEL");
    if (CDlist_global == nullptr || CDlist_global->cd_nnodes <= 0) {
        ver_logmsg(639, "\nNothing to verify for this check\n");
        return;
    }
    check_group_node_names(groups);
    check_labels_in_topology(groups, labels);
    std::vector<ConflictRow> conflicts;
    if (!check_labels_and_groups(groups, labels, &conflicts)) return;
    print_conflict_table(conflicts);
    check_mixed_labels(groups.list, groups.count, labels.list, labels.count);
    chk_data_net();
}

// Returns 1 at the first address of the group's service labels found in the node's collected
// address lines, after a warning with the group's state. It returns 0 when nothing is found, and
// also when an argument is null or the node gave no output, so 0 doesn't prove that the label is
// inactive.
int check_IP_service_label_active(global_data *gd, const char *node, const char *group) {
    if (gd == nullptr || node == nullptr || group == nullptr) return 0;
    char state[MONDRA_RG_STATE_WIDTH];
    get_res_state(group, node, state, sizeof state);
    int at = mondra_answered_node(gd, node);
    // Collector numbers start at 1 and `retdata` at 0, hence the subtraction. The index test must
    // come first, since -1 would read outside `nodedata`.
    if (at < 0 || gd->nodedata[at]->retdata[COLLECTOR_COMMAND_NETSTAT_IN - 1]->size == 0) return 0;
    MondraObjects<ORVEXadapter> adapters("ORVEXadapter", "function!='boot' AND function!='standby'");
    MondraObjects<ORVEXresource> labels("ORVEXresource",
                                        ("name = SERVICE_LABEL AND " + vyr::crit_equal("group", group)).c_str());
    for (const ORVEXadapter &a : adapters) {
        if (a.nodebound == 1) continue;
        bool in_group = false;
        for (const ORVEXresource &r : labels) in_group = in_group || same(r.value, a.ip_label);
        if (!in_group || a.identifier[0] == '\0') continue;
        // The spaces on both sides make the search match a whole field: an address ending in .1
        // isn't found inside one ending in .10. The lines must therefore have a space on each side
        // of the address, as `interface_address_lines` writes them.
        const std::string address = std::string(" ") + a.identifier + " ";
        char line[kCollectorLine];
        // `mondra_dgets` returns the offset for the next call, and the loop ends when that is no
        // longer positive. Each adapter starts again at offset 0 and searches the whole output.
        for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, at, COLLECTOR_COMMAND_NETSTAT_IN)) > 0;) {
            if (std::strstr(line, address.c_str()) == nullptr) continue;
            // The interface is the line's whole first word.
            std::string iface(line, std::strcspn(line, " \t"));
            ver_warning(7827, "%1$s has an active aliased service IP label %2$s \nattached to physical interface: "
                              "%3$s. This service IP label \nis part of resource group %4$s, which is in the %5$s "
                              "state\non node %6$s.\n",
                        node, a.ip_label, iface.c_str(), group, state, node);
            return 1;
        }
    }
    return 0;
}

// Sets the result to empty before the text goes in, so no old pointer or size is left in it. The
// number argument isn't used.
void ver_resource_custom_collector_netstat_in(int, xml_MondraData *result) {
    if (result == nullptr) return;
    result->data = nullptr;
    result->size = 0;
    mondra_collector_set_text(result, interface_address_lines());
}

}  // extern "C"

// Writes one line for each IPv4 address, so an interface with several addresses appears several
// times. The text is empty when the interface list can't be read.
std::string interface_address_lines() {
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    // Needed only for the MTU query. If it can't be opened, the lines are still written, with 0 as
    // the MTU.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string text;
    for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        // `getifaddrs` may return entries without an address, so the null test must come before
        // the family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr) continue;
        in_addr addr = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr;
        in_addr mask{};
        if (i->ifa_netmask != nullptr) mask = reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr;
        // Both values are in network byte order, so they can be combined directly. A host ending
        // in .37 with a 24-bit mask gives a network ending in .0; without a netmask the network is
        // all zeros.
        in_addr net{addr.s_addr & mask.s_addr};
        int mtu = 0;
        if (sock >= 0) {
            struct ifreq req {};
            // At most `IFNAMSIZ - 1` characters are copied into a zeroed structure, so the name
            // always ends with a zero byte.
            std::strncpy(req.ifr_name, i->ifa_name, IFNAMSIZ - 1);
            if (ioctl(sock, SIOCGIFMTU, &req) == 0) mtu = req.ifr_mtu;
        }
        char a[INET_ADDRSTRLEN], n[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr, a, sizeof a);
        inet_ntop(AF_INET, &net, n, sizeof n);
        // The field order is a contract with `check_IP_service_label_active`, which takes the
        // first word as the interface and looks for the address between spaces. The trailing zeros
        // also give the address its space on the right.
        text += std::string(i->ifa_name) + " " + std::to_string(mtu) + " " + n + " " + a + " 0 0 0 0 0\n";
    }
    if (sock >= 0) close(sock);
    // The names and addresses used in the loop point into this list, so it can be freed only after
    // the text is complete.
    freeifaddrs(list);
    return text;
}
