// Topology rows on networks and network interface modules: 5, 6, 7, 10,
// 11, 19, 21, 26 and 27.  They read the run's definition and configuration
// classes; row 19 reads the per-node interface tables of row 8.
//
// Tables that are shown as message lines (rows 11 and 19) are built in
// memory and every line goes out as the argument of "%s": names from the
// configuration never become formats, and nothing is written to a shared
// directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_topology.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

// Declared here for the module name check below, which takes a nonzero result as an invalid name.
extern "C" int cl_isname_invalid_relaxed(const char *str);

namespace {

constexpr size_t kNameCompare = 32;  // node names are compared on 32 characters

void log_pass() { ver_logmsg(634, "\tPASS\n\n"); }
void log_fail() { ver_logmsg(635, "\tFAIL\n\n"); }

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Exact, case-sensitive match against a short fixed list; value must not be null.
bool one_of(const char *value, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (same(value, n)) return true;
    return false;
}

// The network count: md_nnets of the definition's first node.
int network_count() {
    // Without a definition or nodes the count is 0, so loops over networks do not run. The rows
    // use this one count to index every node's tables, so those tables must be at least as long as
    // the first node's.
    const CDnode *cd = CDlist_global;
    return cd != nullptr && cd->cd_nnodes > 0 && cd->cd_md != nullptr ? cd->cd_md[0].md_nnets : 0;
}

const char *network_name(int k) {
    if (ppc_networks == nullptr) return "";
    // The list ends with a null pointer and carries no length, so every slot up to k is tested
    // before slot k is read. An index past the end gives an empty name.
    for (int i = 0; i <= k; ++i)
        if (ppc_networks[i] == nullptr) return "";
    return ppc_networks[k];
}

// A linear search by exact name. Null covers both a missing definition and an unknown name, so
// callers must test the result.
const HA_Network *ha_network(const char *name) {
    if (CDlist_global == nullptr) return nullptr;
    for (const HA_Network *n = CDlist_global->list_of_networks; n != nullptr; n = n->next)
        if (same(n->name, name)) return n;
    return nullptr;
}

// The index k must be below the network count and the node's three tables must exist; neither is
// tested here.
bool has_ip_labels(const MDnode &node, int k) {
    return node.md_boot_ifs[k] != nullptr || node.md_svc_ifs[k] != nullptr || node.md_stby_ifs[k] != nullptr;
}

// The text left-aligned in a field of width characters ("%-*s").
std::string pad(const std::string &text, size_t width) {
    // Text that already fills the field is returned whole, never cut, so a long name pushes the
    // next column to the right. "net_a" in a width of 8 gets three blanks.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void show_lines(const std::vector<std::string> &lines) {
    for (const std::string &l : lines) ver_msg(9999, "%s", l.c_str());
}

// The exit status of a program run with its argument vector (no shell),
// its standard error discarded, its standard output the run's; -1 when it
// cannot be started.
int run_status(const char *path, const char *arg) {
    // The child writes to the same standard output. Flushing first keeps text logged earlier ahead
    // of the program's own output when both go to one file or pipe.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open(CL_DEV_NULL, O_WRONLY);
        // If the null device cannot be opened, the program still runs with its standard error
        // unchanged.
        if (null >= 0) dup2(null, 2);
        execl(path, path, arg, static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit leaves without running the parent's exit handlers
        // or flushing its copied buffers, and the caller receives 127 as an ordinary exit status.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A program ended by a signal has no exit status and is also reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

extern "C" {

void ver_topology_chk_nim(global_data *) {
    ver_logmsg(786, "\nVerifying that all NIMs are correctly configured\n");
    MondraObjects<ORVEXnim> nims("ORVEXnim", nullptr);
    for (int i = 0; i < nims.count; ++i) {
        const ORVEXnim &m = nims.list[i];
        // Each module gets one verdict. The first problem logs FAIL through failed(), later ones
        // add only their errors, and PASS is logged at the end if failed() was never called.
        bool clean = true;
        auto failed = [&clean]() {
            if (clean) log_fail();
            clean = false;
        };
        if (m.name[0] == '\0') ver_error(109, "The network module %1$s does not have a name defined.\n", m.name);
        ver_logmsg(999999, "\t%s\t%s", m.name, m.desc);
        if (cl_isname_invalid_relaxed(m.name) != 0) {
            failed();
            ver_error(110,
                      "One Network Interface Module name (%1$s) is not valid.  \nNIM names must be constructed from "
                      "the following character set alphanumeric characters '.', '-' and '_'.\n",
                      m.name);
        }
        if (m.desc[0] == '\0') {
            failed();
            ver_error(111, "Network Interface Module named %1$s does not have a description.\n", m.name);
        }
        // Zero is valid for this and the three numeric fields below. The value is turned into text
        // because the message takes it as a string argument.
        if (m.addrtype < 0) {
            failed();
            ver_error(112,
                      "Address type for %1$s Network Interface Module is not valid, \ncurrent value is %2$s (must be "
                      "greater than or equal to zero).\n",
                      m.name, std::to_string(m.addrtype).c_str());
        }
        if (m.grace < 0) {
            failed();
            ver_error(113,
                      "Grace period for %1$s Network Interface Module is not valid, \ncurrent value is %2$s (must be "
                      "greater than or equal to zero).\n",
                      m.name, std::to_string(m.grace).c_str());
        }
        if (m.hbrate < 0) {
            failed();
            ver_error(114,
                      "Heart beat rate for %1$s Network Interface Module is not valid, \ncurrent value is %2$s (must "
                      "be greater than or equal to zero).\n",
                      m.name, std::to_string(m.hbrate).c_str());
        }
        if (m.cycle < 0) {
            failed();
            ver_error(115,
                      "Failure cycle for %1$s Network Interface Module is not valid, \ncurrent value is %2$s (must be "
                      "greater than or equal to zero).\n",
                      m.name, std::to_string(m.cycle).c_str());
        }
        if (clean) log_pass();
    }
}

void ver_topology_chk_mixed_static_dynamic_service_on_network(global_data *) {
    ver_logmsg(784, "\nVerifying that no networks have both dynamic and static service IP labels\n");
    const CDnode *cd = CDlist_global;
    if (cd == nullptr || cd->cd_nnodes <= 0) return;
    int nets = network_count();
    for (int k = 0; k < nets; ++k) {
        // Finds the first node with a service label on network k. The first label on that node
        // becomes the reference for the rest of the network.
        int first = 0;
        while (first < cd->cd_nnodes && cd->cd_md[first].md_svc_ifs[k] == nullptr) ++first;
        // No node has a service label on this network, so there is nothing to mix.
        if (first == cd->cd_nnodes) continue;
        const IFSnode *ref = cd->cd_md[first].md_svc_ifs[k];
        // Earlier nodes have no labels here, so the scan can start at the reference node. Its
        // first comparison is the reference with itself, which passes.
        for (int n = first; n < cd->cd_nnodes; ++n) {
            const MDnode &node = cd->cd_md[n];
            for (const IFSnode *l = node.md_svc_ifs[k]; l != nullptr; l = l->ifs_next) {
                ver_logmsg(999999, "\t%s:%s:%s", node.md_name, network_name(k), l->ifs_name);
                if (l->ifs_attr == ref->ifs_attr) {
                    log_pass();
                    continue;
                }
                log_fail();
                // The first label named is always the shared one.
                bool ref_shared = (ref->ifs_attr & IFS_ATTR_SHARED) != 0;
                // Message 117 has fixed places for a shared and a non-shared label. If the
                // reference is shared, it is named first and l second; otherwise the two swap, and
                // the last argument swaps with them.
                const IFSnode *shared = ref_shared ? ref : l, *other = ref_shared ? l : ref;
                ver_error(117,
                          "On network %1$s, the service IP label associated with (%2$s) \nis shared, while the service "
                          "IP label (%3$s) associated with \nnetwork %4$s is non-shared.  \nOnly one type of service "
                          "IP label may be configured per network.\n",
                          ref->ifs_netname, shared->ifs_name, other->ifs_name,
                          ref_shared ? l->ifs_netname : ref->ifs_netname);
                // Leaves only this node's label list. The following nodes are still compared, so a
                // network can give one error for each node.
                break;
            }
        }
    }
}

void ver_topology_chk_globnets(global_data *) {
    const CDnode *cd = CDlist_global;
    int nets = network_count();
    // This is only a warning; the checks below still cover all configured networks.
    if (nets > VER_MAX_NETWORKS)
        ver_warning(99999,
                    "There are %1$d networks configured while the maximum recommended\nlimit for the networks is %2$d. "
                    "The cluster may not handle networks properly if\nthe number of networks configured is greater "
                    "than the maximum recommended limit.\n",
                    nets, VER_MAX_NETWORKS);
    ver_logmsg(780, "\nVerifying that all global networks are properly configured.\n");
    if (cd == nullptr) return;
    for (int k = 0; k < nets; ++k) {
        // A network is examined if it has a global name or if its nimname is one of the three
        // listed. A network index without a known name or definition is passed over.
        const HA_Network *net = ha_network(network_name(k));
        if (net == nullptr ||
            (net->globalname[0] == '\0' && !one_of(net->nimname, {"Geo_Primary", "QJ_data", "QJ_ip"})))
            continue;
        ver_logmsg(999999, "\t%s\n", net->globalname);
        // These flags are gathered over all nodes, so a boot label on one node and a service label
        // on another together count as address takeover.
        bool boot = false, service = false, standby = false;
        for (int n = 0; n < cd->cd_nnodes; ++n) {
            boot = boot || cd->cd_md[n].md_boot_ifs[k] != nullptr;
            service = service || cd->cd_md[n].md_svc_ifs[k] != nullptr;
            standby = standby || cd->cd_md[n].md_stby_ifs[k] != nullptr;
        }
        ver_logmsg(781, "\tNetwork does not use address takeover");
        // Boot labels alone, or service labels without boot labels, pass. The error depends on the
        // kind of network: Geo_Primary has its own message and an ordinary global network gets
        // 118.
        if (boot && (service || standby)) {
            if (same(net->nimname, "Geo_Primary")) {
                log_fail();
                ver_error(999999,
                          "Geo_Primary network %s is configured for IP address takeover\nIPAT is not supported on "
                          "Geo_Primary networks.\n",
                          net->name);
            } else if (!one_of(net->nimname, {"QJ_data", "QJ_ip"})) {
                log_fail();
                ver_error(118,
                          "Network %1$s contains a service IP label. Networks with \nservice IP labels may not be "
                          "included in global networks.\n",
                          net->name);
            }
        } else {
            log_pass();
        }
        ver_logmsg(782, "\tEach node has only one interface on net");
        bool failed = false;
        // Starting at k + 1 looks at each pair of networks once. If networks 0 and 2 share a
        // global name and a node has labels on both, the error appears while k is 0 and is not
        // repeated when k is 2.
        for (int l = k + 1; l < nets; ++l) {
            const HA_Network *other = ha_network(network_name(l));
            // The other network must have a global name of its own. Without this test, two
            // networks with empty global names would compare as equal and be treated as one global
            // network.
            if (other == nullptr || other->globalname[0] == '\0' || !same(other->globalname, net->globalname))
                continue;
            for (int n = 0; n < cd->cd_nnodes; ++n) {
                if (!has_ip_labels(cd->cd_md[n], k) || !has_ip_labels(cd->cd_md[n], l)) continue;
                // FAIL is logged once per network k, while error 119 is raised for every node and
                // network pair that breaks the rule.
                if (!failed) log_fail();
                failed = true;
                ver_error(119,
                          "Node %1$s has communication interfaces on network (%2$s) \nand (%3$s). Both of these "
                          "networks are part of global network (%4$s). \nNo node can have adapters on more than one "
                          "network that is part of \nthe same global network.\n",
                          cd->cd_md[n].md_name, net->name, other->name, net->globalname);
            }
        }
        if (!failed) log_pass();
    }
}

void ver_topology_chk_ipaddr_map(global_data *) {}

void ver_topology_chk_single_node_network(global_data *) {
    if (CDlist_global == nullptr) return;
    std::vector<std::string> lines;
    for (const HA_Network *net = CDlist_global->list_of_networks; net != nullptr; net = net->next) {
        // Only networks whose nimname is "ether" or "token" are examined.
        if (!one_of(net->nimname, {"ether", "token"})) continue;
        ver_logmsg(825, "Verifying IP network %s has at least two nodes.\n\n", net->name);
        std::string crit = vyr::crit_equal("network", net->name);
        MondraObjects<ORVEXadapter> adapters("ORVEXadapter", crit.c_str());
        std::vector<std::string> held;
        // Two different nodes are enough to pass, so the search stops there; held never grows
        // beyond two names.
        for (int i = 0; i < adapters.count && held.size() < 2; ++i) {
            const char *node = adapters.list[i].nodename;
            // Comparing with held[0] alone is enough, because the loop ends as soon as a second
            // name is stored. Interfaces without a node name do not count.
            if (node[0] == '\0' || (!held.empty() && held[0] == node)) continue;
            ver_logmsg(823, "\tNode %s configured on network\n\n", node);
            held.push_back(node);
        }
        ver_logmsg(824, "\tNetwork %s:\t", net->name);
        if (held.size() < 2) {
            log_fail();
            // A network with no node at all is listed too, with the second column blank.
            lines.push_back("    " + pad(net->name, 32) + "   " + pad(held.empty() ? "" : held[0], 32) + "\n");
        } else {
            log_pass();
        }
    }
    // Offending networks are collected first so that the warning and its table heading appear
    // once, above all the rows.
    if (lines.empty()) return;
    ver_warning(9999,
                "For ORVEX to perform monitoring over a network at least\ntwo interfaces that reside on separate "
                "nodes must be defined to a\nnetwork. The following network(s) only contain interface(s) from a\n"
                "single node:\n\n    Network:                           Single Node:\n    "
                "--------------------------------   --------------------------------\n");
    show_lines(lines);
}

void ver_topology_chk_network_netmasks(global_data *) {
    const CDnode *cd = CDlist_global;
    MondraObjects<ORVEXnetwork> networks("ORVEXnetwork", nullptr);
    ver_logmsg(813, "\nVerifying that all ORVEX interfaces on the same network use the same netmask.\n");
    int nodes = cd != nullptr ? cd->cd_nnodes : 0;
    std::vector<std::string> too_few;
    for (int w = 0; w < networks.count; ++w) {
        const ORVEXnetwork &net = networks.list[w];
        char name[kNameCompare + 1];
        // Keeps the first 32 characters of the network name. This shortened form is what the
        // interfaces' netname is compared with and what the messages show.
        std::snprintf(name, sizeof name, "%s", net.name);
        bool inconsistent = false;
        std::vector<std::string> table;
        // Marks of the interfaces already in this network's table.
        std::vector<std::vector<char>> listed(static_cast<size_t>(nodes));
        // The marks are sized from each node's interface count. They are made anew for every
        // network, because the table they guard is new as well.
        for (int i = 0; i < nodes; ++i) {
            int count = 0;
            ver_topology_node_ifs(i, &count);
            listed[static_cast<size_t>(i)].assign(static_cast<size_t>(count), 0);
        }
        // Adds one interface to the table unless it is already there. The loops below come back to
        // the same interface many times, and the mark keeps it to a single row.
        auto show = [&](int node, const ver_ifinfo *ifs, int at) {
            char &mark = listed[static_cast<size_t>(node)][static_cast<size_t>(at)];
            if (mark) return;
            mark = 1;
            in_addr mask{};
            mask.s_addr = ifs[at].netmask;
            char line[256];
            // inet_ntoa returns a shared static buffer, so its text is used at once, and only one
            // such call may stand in this statement. The row is cut if it would exceed the 255
            // characters that fit in line.
            std::snprintf(line, sizeof line, "   %-4s   %-32s %-16s %s\n", ifs[at].network, cd->cd_md[node].md_name,
                          ifs[at].netaddr, inet_ntoa(mask));
            table.push_back(line);
        };
        for (int i = 0; i < nodes; ++i) {
            int count = 0;
            const ver_ifinfo *ifs = ver_topology_node_ifs(i, &count);
            if (ifs == nullptr) continue;
            int boot = 0;
            for (int a = 0; a < count; ++a)
                if (same(ifs[a].function, "boot") && same(ifs[a].netname, name)) ++boot;
            // Only a count of exactly one is reported. The network must also have its alias field
            // set to "1" and not be of a listed type; a node with no boot interface on the network
            // is left out.
            if (boot == 1 && same(net.alias, "1") && !one_of(net.nimname, {"QJ_data", "QJ_ip", "fddi", "ib", "hfs"}))
                too_few.push_back("    " + pad(cd->cd_md[i].md_name, 32) + "     " + pad(name, 32) + "\n");
            // Each interface of the network is compared with all interfaces of that network on
            // every node, itself included, which does no harm since its own mask is equal.
            for (int a = 0; a < count; ++a) {
                if (!same(ifs[a].netname, name)) continue;
                show(i, ifs, a);
                char kind[VER_IF_KIND_WIDTH + 1];
                // Takes the leading characters of the interface name, at most VER_IF_KIND_WIDTH of
                // them. Different masks count as inconsistent only when the other interface name
                // begins with the same characters.
                std::snprintf(kind, sizeof kind, "%.*s", VER_IF_KIND_WIDTH, ifs[a].network);
                for (int j = 0; j < nodes; ++j) {
                    int other_count = 0;
                    const ver_ifinfo *others = ver_topology_node_ifs(j, &other_count);
                    for (int b = 0; b < other_count; ++b) {
                        if (!same(others[b].netname, name)) continue;
                        show(j, others, b);
                        if (others[b].netmask != ifs[a].netmask &&
                            std::strncmp(others[b].network, kind, std::strlen(kind)) == 0)
                            inconsistent = true;
                    }
                }
            }
        }
        // The table was built for every network but is shown only for one with a mismatch. It then
        // lists all interfaces of the network, not just those that differ.
        if (!inconsistent) continue;
        ver_error(7902,
                  "The netmask applied to interfaces defined within\nnetwork %s is inconsistent:\n\nInterface Node      "
                  "                       IP Address       Netmask\n--------- -------------------------------- "
                  "---------------- -------------\n",
                  name);
        show_lines(table);
        ver_msg(7903, "\nAll interfaces defined within a network are required\nto use the same netmask.\n\n");
    }
    if (too_few.empty()) return;
    ver_msg(9999, "\n");
    ver_warning(7904,
                "Multiple communication interfaces are recommended for networks that\nuse IP aliasing in order to "
                "prevent the communication interface from\nbecoming a single point of failure. There are fewer than "
                "the recommended\nnumber of communication interfaces defined on the following node(s) for\nthe "
                "given network(s):\n\n    Node:                                Network:\n    "
                "----------------------------------   ----------------------------------\n");
    show_lines(too_few);
    ver_msg(9999, "\n");
}

void ver_topology_chk_gavo_topology(global_data *) {
    // Any nonzero result leads to the error: a failure reported by the program, 127 when it could
    // not be executed, and -1 when fork or the wait failed or a signal ended it.
    if (run_status(CL_WULKSVCS_PROG, "-v") != 0)
        ver_error(283,
                  "Verification of Cluster Topology for GAVO failed.\nSee \"/var/ha/log/wulksvcs.default\" for "
                  "detailed information.\n");
}

// Treats nodes as points and serial networks as links, then gathers the nodes that can reach each
// other. If the first group holds every node the row passes; otherwise each separate group is
// printed on a line of its own.
void ver_topology_chk_no_non_ip_between_nodes(global_data *gd) {
    // The edges: the two nodes of every serial network with exactly two
    // interface objects.
    std::vector<std::pair<std::string, std::string>> edges;
    for (const HA_Network *net = CDlist_global != nullptr ? CDlist_global->list_of_networks : nullptr;
         net != nullptr; net = net->next) {
        if (!same(net->attr, "serial")) continue;
        std::string crit = vyr::crit_equal("network", net->name);
        MondraObjects<ORVEXadapter> adapters("ORVEXadapter", crit.c_str());
        // A serial network with one interface object, or with three or more, makes no link.
        if (adapters.count == 2) edges.emplace_back(adapters.list[0].nodename, adapters.list[1].nodename);
    }
    auto same_node = [](const std::string &a, const std::string &b) {
        return std::strncmp(a.c_str(), b.c_str(), kNameCompare) == 0;
    };
    // A linear search that uses the same 32-character comparison as the rest of this row, so
    // membership and links agree on what counts as one node.
    auto in = [&](const std::vector<std::string> &names, const std::string &name) {
        for (const std::string &n : names)
            if (same_node(n, name)) return true;
        return false;
    };
    std::vector<std::string> run;
    for (int i = 0; i < gd->number_of_nodes && i < MONDRA_MAX_NODES; ++i) run.push_back(gd->nodedata[i]->nodename);
    std::vector<std::string> done;
    bool warned = false;
    for (;;) {
        // Picks the first node that is not yet in a printed group. The pointer refers into run,
        // which must not change while it is in use.
        const std::string *start = nullptr;
        for (const std::string &n : run)
            if (start == nullptr && !in(done, n)) start = &n;
        if (start == nullptr) break;
        std::vector<std::string> group = {*start};
        // The group grows while it is being walked, so nodes added here have their own links
        // followed later. The index stays valid when push_back moves the vector's storage, which
        // an iterator would not.
        for (size_t m = 0; m < group.size() && group.size() < run.size(); ++m) {
            for (const auto &[a, b] : edges) {
                // A link works in both directions: if either end is the current node, the other
                // end is the neighbour. The pointer refers into edges, so adding to group cannot
                // invalidate it.
                const std::string *neighbour = same_node(group[m], a) ? &b : same_node(group[m], b) ? &a : nullptr;
                // Only a node of this run can join a group.
                if (neighbour != nullptr && !in(group, *neighbour) && in(run, *neighbour) &&
                    group.size() < run.size())
                    group.push_back(*neighbour);
            }
        }
        // Only the first group can hold all nodes. With nodes A, B, C and D and links A-B and B-C,
        // the first group is A, B, C; its size of 3 is not 4, so it is printed as A<->B<->C, and D
        // follows alone.
        if (group.size() == run.size()) {
            log_pass();
            return;
        }
        log_fail();
        // The explanation is given once, ahead of the first group; FAIL is logged for every group.
        if (!warned) {
            warned = true;
            ver_msg(9999, "\n");
            ver_warning(487,
                        "To prevent the IP stack from being a single-point-of-failure,\nORVEX recommends a non-IP "
                        "network topology in which each node\nin the cluster can use non-IP networks to reach all "
                        "other nodes\nin the cluster, either directly or via other nodes. This topology\nshould be in "
                        "addition to any configured IP-based networks.\nThe following node(s) or sets of \"non-IP "
                        "connected\" nodes violate\nthis recommendation:\n");
        }
        for (size_t m = 0; m < group.size(); ++m) {
            if (m > 0) ver_msg(0, "<->");
            ver_msg(0, "%s", group[m].c_str());
            // Marking the members as done lets the outer loop end: each round adds at least its
            // start node, so no group is found twice.
            done.push_back(group[m]);
        }
        ver_msg(0, "\n");
    }
    ver_msg(488,
            "It is recommended that these nodes or sets of nodes be inter-connected\nvia additional non-IP networks, "
            "such as RS-232, shared disks for disk\nheartbeating, etc.\n\n");
}

void ver_chk_autoverify(global_data *) {
    MondraObjects<ORVEXcluster> clusters("ORVEXcluster", nullptr);
    // The row passes when there is nothing to verify: no cluster object, automatic verification
    // switched off by a nonzero noautoverification, or no node chosen. The count is tested first,
    // since list[0] may be read only when an object exists.
    if (clusters.count == 0 || clusters.list[0].noautoverification != 0 || clusters.list[0].mondranodename[0] == '\0') {
        log_pass();
        return;
    }
    // This points into the cluster object, so clusters must stay alive until the last message has
    // used it.
    const char *node = clusters.list[0].mondranodename;
    std::string crit = vyr::crit_equal("name", node);
    MondraObjects<ORVEXnode> nodes("ORVEXnode", crit.c_str());
    // The chosen node is looked up by name among the ORVEXnode objects; no match means that the
    // setting names a node the cluster does not have.
    if (nodes.count == 0) {
        log_fail();
        ver_error(870,
                  "Node %s selected to automatically verify the cluster configuration, is not a part of the cluster. "
                  "Please change the node name to one of the cluster nodes in Automatic Cluster Configuration "
                  "Monitoring settings.\n",
                  node);
        return;
    }
    log_pass();
}

}  // extern "C"
