// Topology rows on names and system files: user-defined object names (4),
// the aliasing topology and the service-label subnets (13), the security
// row (14, which checks nothing), reserved words (23), each node's host
// table (24) and client host list (25), and the user groups every node must
// have (28).
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cl_objects.h"
#include "cluster_paths.h"
#include "mondra_ca.h"
#include "mondra_collectors.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_topology.h"

namespace {

// The user groups every node must define in its "/etc/group".
const char *const chk_groups[] = {"orvex"};

constexpr int kGroupLine = 4096;  // a longer "/etc/group" line comes in pieces
constexpr int kLine = 1024;       // host-table and client-list lines
// The first two widths cut host-table addresses and names before they are compared or stored; the
// third bounds the whole alias string sent with a corrective action, blanks included.
constexpr size_t kAddressWidth = 63, kNameWidth = 127, kAliasWidth = 4095;

void log_pass() { ver_logmsg(634, "\tPASS\n\n"); }
void log_fail() { ver_logmsg(635, "\tFAIL\n\n"); }

// The offset that mondra_dgets returns is fed back in as the place to read next, so off must start
// at 0 and be left alone between calls. A result of 0 or less ends the loop. Each line is copied
// into its own string because buf is overwritten by the next read.
std::vector<std::string> lines_of(global_data *gd, int node, int collector) {
    std::vector<std::string> out;
    char buf[kLine];
    for (int off = 0; (off = mondra_dgets(gd, buf, off, sizeof buf, node, collector)) > 0;) out.push_back(buf);
    return out;
}

// The type is copied into a local string because isIPAdapter takes a writable pointer, and the
// caller's object must stay unchanged.
bool is_ip_type(const char *type) {
    std::string t = type;
    return isIPAdapter(t.data()) != 0;
}

// The length handed over is the text without its terminating NUL.
void pack(int id, const std::string &value) { CA_pack_data(id, value.data(), static_cast<int>(value.size())); }

// One pass of row 4 over a class: every object's name against the rule.
template <typename T, typename Name, typename Report>
void name_pass(const char *cls, const char *criteria, Name name_of, int ignore_hyphen, Report report) {
    // Message texts differ by class, so the caller supplies name_of to pick the field and report
    // to raise the error; this pass only loops and logs. The object list belongs to this call and
    // is gone when it returns.
    MondraObjects<T> objects(cls, criteria);
    for (int i = 0; i < objects.count; ++i) {
        // A private copy gives the rule check a writable buffer. It also keeps the name alive for
        // report, which gets a pointer into it.
        std::string name = name_of(objects.list[i]);
        ver_logmsg(999999, "%s", name.c_str());
        // Zero means the name is accepted. Any other result logs FAIL first and then raises the
        // class's own error, so the verdict stands next to the name logged above.
        if (ver_chk_user_defined_names(name.data(), ignore_hyphen) == 0) {
            log_pass();
        } else {
            log_fail();
            report(name.c_str());
        }
    }
}

// Row 4 runs once a process.
int first = 1;

// With this size fgets stores at most 254 characters at a time.
constexpr int kReservedLine = 255;  // a reserved-words line and its NUL

bool same_text(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// A dotted address or netmask as a 32-bit number (all ones when it is none).
uint32_t number_of(const char *dotted) { return inet_addr(dotted); }

// The first entry over all nodes of one list on network index n; a later
// node's entry replaces an earlier one.
IFSnode *last_node_first_entry(const CDnode *cd, int n, IFSnode **MDnode::*list) {
    IFSnode *found = nullptr;
    // There is no break after a hit, which is what lets a later node win. With entries on nodes 0
    // and 2 the result is the entry of node 2.
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        const MDnode &md = cd->cd_md[i];
        // The caller's index comes from the first node's network count, so it is tested again
        // against this node's own count before the table is read. A node without the table, or
        // with an empty slot, leaves the earlier find in place.
        if (md.*list != nullptr && n < md.md_nnets && (md.*list)[n] != nullptr) found = (md.*list)[n];
    }
    // Null means that no node has an entry on this network; callers must test for it.
    return found;
}

// One reserved word against the names of one class copy.
template <typename T, typename Name>
void reserved_pass(const char *word, const T *objects, int count, Name name_of, int error) {
    // Every object gets its own verdict, and a match does not end the loop, so a word used by two
    // objects is reported twice.
    for (int i = 0; i < count; ++i) {
        const char *name = name_of(objects[i]);
        ver_logmsg(999999, "\t\t%s", name);
        // The match is on the whole name and is case-sensitive: the word "node" does not match
        // "node1" or "Node".
        if (!same_text(word, name)) {
            log_pass();
            continue;
        }
        log_fail();
        // The error number also selects the text. Only 170 and 171 are tested for; any other value
        // ends up as the node message 172, so a new class needs its own case here.
        switch (error) {
            case 170: ver_error(170, "Reserved word is used for calling network: %1$s.\n", word); break;
            case 171:
                ver_error(171, "Reserved word is used for calling communication interface \nor service IP label: %1$s.\n",
                          word);
                break;
            default: ver_error(172, "Reserved word is used for calling node: %1$s.\n", word); break;
        }
    }
}

}  // namespace

extern "C" {

// The passes run in a fixed order: cluster, nodes, resource groups, networks, then interfaces and
// service labels. None stops the next, so one run reports the bad names of all five classes.
void ver_topology_chk_names(global_data *) {
    if (first == 0) return;
    // The flag is cleared before any check, so a later call in the same process returns without
    // logging or raising anything, whatever the first call found.
    first = 0;
    ver_logmsg(798, "\nVerifying cluster name\n");
    name_pass<ORVEXcluster>("ORVEXcluster", nullptr, [](const ORVEXcluster &o) { return std::string(o.name); }, 0,
                            [](const char *n) {
                                ver_error(102,
                                          "Invalid Cluster Name: %1$s.\nCluster names cannot be blank, the first "
                                          "character must be \na letter and the remaining characters must belong to "
                                          "the set \nalpha numeric or '-' and '_'.\n\n",
                                          n);
                            });
    ver_logmsg(799, "\nVerifying node names\n");
    // The criterion limits the pass to objects whose object field is VERBOSE_LOGGING. Without it,
    // a node with several ORVEXnode objects would have its name checked and reported once for
    // each.
    name_pass<ORVEXnode>("ORVEXnode", "object = 'VERBOSE_LOGGING'", [](const ORVEXnode &o) { return std::string(o.name); },
                         0, [](const char *n) {
                             ver_error(103,
                                       "Invalid node name: %1$s. \nNode names cannot be blank, the first character must "
                                       "be a \nletter and the remaining characters must belong to the set \nalpha "
                                       "numeric or '-' and '_'.\n\n",
                                       n);
                         });
    ver_logmsg(801, "\nVerifying resource group names\n");
    name_pass<ORVEXgroup>("ORVEXgroup", nullptr, [](const ORVEXgroup &o) { return std::string(o.group); }, 0,
                          [](const char *n) {
                              ver_error(104,
                                        "Invalid resource group name: %1$s. \nResource group names cannot be blank, the "
                                        "first character must be a \nletter and the remaining characters must belong "
                                        "to the set \nalpha numeric or '-' and '_'.\n\n",
                                        n);
                          });
    ver_logmsg(800, "\nVerifying network names\n");
    name_pass<ORVEXnetwork>("ORVEXnetwork", nullptr, [](const ORVEXnetwork &o) { return std::string(o.name); }, 0,
                            [](const char *n) {
                                ver_error(105,
                                          "Invalid Network Name: %1$s. \nNetwork names cannot be blank, the first "
                                          "character must be a \nletter and the remaining characters must belong to "
                                          "the set alpha \nnumeric or '-' and '_'.\n\n",
                                          n);
                            });
    ver_logmsg(802, "\nVerifying communication interface and service IP label names\n");
    // This is the one pass that sets ignore_hyphen to 1; the other four pass 0.
    name_pass<ORVEXadapter>("ORVEXadapter", nullptr, [](const ORVEXadapter &o) { return std::string(o.ip_label); }, 1,
                            [](const char *n) {
                                ver_error(106,
                                          "Invalid Communication Interface Name or Service IP Label: %1$s. "
                                          "\nCommunication interface names and service IP labels cannot be blank, "
                                          "\nthe first character must be a letter and the remaining characters \nmust "
                                          "belong to the set alpha numeric or '-' and '_'.\n\n",
                                          n);
                            });
}

// The two parts are independent: a failing audit program raises error 138, and the subnet test
// below still runs.
void ver_topology_chk_alias(global_data *) {
    // The sibling program could not be started when it is not there to run.
    if (access(CL_PULSEADDR_AUDIT_PROG, X_OK) != 0 || ver_log_script(CL_PULSEADDR_AUDIT_PROG) != 0)
        ver_error(138, "Problems encountered while verifying cluster topology for IPAT using\n IP aliasing.\n\n");
    const CDnode *cd = CDlist_global;
    // The first node's network count bounds the loop below, so a definition without nodes has to
    // be turned away here.
    if (cd == nullptr || cd->cd_nnodes <= 0 || cd->cd_md == nullptr) return;
    for (int n = 0; n < cd->cd_md[0].md_nnets; ++n) {
        IFSnode *svc = last_node_first_entry(cd, n, &MDnode::md_svc_ifs);
        IFSnode *boot = last_node_first_entry(cd, n, &MDnode::md_boot_ifs);
        // A subnet comparison needs both a service and a boot entry; a network with only one of
        // them has nothing to compare.
        if (svc == nullptr || boot == nullptr) continue;
        // The monitoring method is looked up through the boot entry, before any address is worked
        // on.
        if (same_text(network_monitor_method(cd->list_of_networks, boot), "hb_over_alias")) {
            // Only this network's subnet test is skipped: later networks
            // are still examined.
            ver_logmsg(999999,
                       "Network %s appears to be configured for heartbeat via aliasing, skip subnet check in "
                       "ver_topology_chk_alias()\n",
                       boot->ifs_netname);
            continue;
        }
        uint32_t svc_subnet = number_of(svc->ifs_addr) & number_of(svc->ifs_netmask);
        uint32_t boot_subnet = number_of(boot->ifs_addr) & number_of(boot->ifs_netmask);
        if (svc_subnet != boot_subnet && !same_text(svc->ifs_alias, "1"))
            ver_error(35,
                      "Service label: %s configured on network: %s uses IP address takeover,\nthis label is "
                      "incorrectly using a different subnet as interface '%s'.\nPlease place the service label '%s' "
                      "on the same subnet as the configured\ninterface: %s on network: %s.\n\n\n",
                      svc->ifs_name, svc->ifs_netname, boot->ifs_name, svc->ifs_name, boot->ifs_name,
                      svc->ifs_netname);
    }
}

void ver_topology_chk_security(global_data *) {}

void ver_topology_chk_reserved_words(global_data *) {
    // The "e" in the mode asks for close-on-exec, so a program started while the file is open does
    // not inherit the descriptor.
    FILE *f = std::fopen(CL_RESERVED_WORDS_FILE, "re");
    if (f == nullptr) {
        ver_error(169, "Can't open the file containing the reserved words: %1$s.\n", CL_RESERVED_WORDS_FILE);
        return;
    }
    ver_logmsg(754, "\nVerifying that network, interface, IP label, and node names\nare not reserved words.\n");
    char line[kReservedLine];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // When the piece read has no newline, strcspn gives the text length and the write just
        // replaces the NUL already there.
        line[std::strcspn(line, "\n")] = '\0';
        rem_spaces(line);
        // A line that starts with a slash is not taken as a word.
        if (line[0] == '/') continue;
        ver_logmsg(755, "\tRESERVED WORD: %s\n", line);
        // The three class copies and their counts are globals that this function only reads; they
        // must be loaded before the row runs. The last argument picks the error text in
        // reserved_pass.
        reserved_pass(line, network_basic, count_network, [](const ORVEXnetwork &o) { return o.name; }, 170);
        reserved_pass(line, adapter_basic, count_adapter, [](const ORVEXadapter &o) { return o.ip_label; }, 171);
        reserved_pass(line, node_basic, count_node, [](const ORVEXnode &o) { return o.name; }, 172);
    }
    std::fclose(f);
}

// For each node the collected host table becomes a list of address and name pairs, and each IP
// interface object is then looked up in that list. The outcome is one of four: an exact match, a
// label under another address, an address without the label, or neither.
void ver_topology_chk_etc_hosts(global_data *gd) {
    MondraObjects<ORVEXadapter> adapters("ORVEXadapter", "");
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const char *node = gd->nodedata[i]->nodename;
        struct Pair {
            std::string address, name;
        };
        std::vector<Pair> pairs;
        // Collector numbers start at 1 and the retdata array at 0, hence the subtraction. An empty
        // result does not skip the node: the pair list then stays empty and each IP interface is
        // reported as missing below.
        if (gd->nodedata[i]->retdata[COLLECTOR_COMMAND_ETC_HOSTS - 1]->size == 0) {
            ver_warning(221, "No entries in /etc/hosts on node: %s.\n", node);
            mondra_collector_cause(gd, i, COLLECTOR_COMMAND_ETC_HOSTS);
        }
        for (const std::string &line : lines_of(gd, i, COLLECTOR_COMMAND_ETC_HOSTS)) {
            std::vector<std::string> fields;
            for (size_t at = 0; at <= line.size();) {
                size_t end = line.find(':', at);
                if (end == std::string::npos) end = line.size();
                if (end > at) fields.push_back(line.substr(at, end - at));
                // After the last field end equals the line length, so this step moves past it and
                // ends the loop.
                at = end + 1;
            }
            if (fields.empty()) continue;
            std::string address = fields[0].substr(0, kAddressWidth);
            // The first field is the address. A later field that merely repeats it is no host name
            // and makes no pair.
            for (size_t f = 1; f < fields.size(); ++f)
                if (fields[f] != fields[0]) pairs.push_back({address, fields[f].substr(0, kNameWidth)});
        }
        for (int a = 0; a < adapters.count; ++a) {
            const ORVEXadapter &ad = adapters.list[a];
            if (!is_ip_type(ad.type)) continue;
            // The flag present means that the label is settled, whether by a match or by a
            // reported conflict. The flag mapped means that the address was seen, but so far only
            // with other names.
            bool present = false, mapped = false;
            for (const Pair &p : pairs) {
                if (p.address == ad.identifier && p.name == ad.ip_label) {
                    present = true;
                    break;
                }
                if (p.name == ad.ip_label) {
                    ver_error(183,
                              "IP Label %s associated with IP address '%s' in the ORVEX\nconfiguration has "
                              "conflicting IP Addresses specified in /etc/hosts:\n\tNode %s has IP Address '%s'\n",
                              ad.ip_label, ad.identifier, node, p.address.c_str());
                    // A conflicting label counts as present, so no corrective action is started
                    // for it; only the error is raised.
                    present = true;
                    break;
                }
                // The scan goes on after this, because a later pair may hold the same address with
                // the right label.
                if (p.address == ad.identifier) mapped = true;
            }
            if (present) continue;
            if (!mapped) {
                ver_error(180, "Node %s is missing entry '%s %s' in the file /etc/hosts.\n", node, ad.identifier,
                          ad.ip_label);
                // The fields are packed before CA_invoke_client is called for this node. The type
                // "missing" goes with a single address and label.
                pack(CA_PACKED_ETC_HOSTS_IP_ADDRESS, ad.identifier);
                pack(CA_PACKED_ETC_HOSTS_HOSTNAME, ad.ip_label);
                pack(CA_PACKED_ETC_HOSTS_TYPE, "missing");
                CA_invoke_client(CORRECTIVE_ACTION_UPDATE_ETC_HOSTS, node);
                continue;
            }
            std::string aliases;
            for (const Pair &p : pairs)
                if (p.address == ad.identifier && aliases.size() + p.name.size() + 1 <= kAliasWidth)
                    aliases += p.name + " ";
            if (aliases.size() + std::strlen(ad.ip_label) <= kAliasWidth) aliases += ad.ip_label;
            ver_error(184, "/etc/hosts on node %s contains IP address '%s', but it does\nnot map to IP label '%s'.\n",
                      node, ad.identifier, ad.ip_label);
            // Here the address already has a row, so the type differs and the full name list is
            // packed along with the single label.
            pack(CA_PACKED_ETC_HOSTS_IP_ADDRESS, ad.identifier);
            pack(CA_PACKED_ETC_HOSTS_TYPE, "missinghostname");
            pack(CA_PACKED_ETC_HOSTS_HOSTNAMES, aliases);
            pack(CA_PACKED_ETC_HOSTS_HOSTNAME, ad.ip_label);
            CA_invoke_client(CORRECTIVE_ACTION_UPDATE_ETC_HOSTS, node);
            // The node's other interfaces are still examined.
        }
    }
}

void ver_topology_chk_roster_client(global_data *gd) {
    MondraObjects<ORVEXadapter> adapters("ORVEXadapter", "");
    const char *path = CL_ROSTER_CLIENT_FILE;
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const char *node = gd->nodedata[i]->nodename;
        // Both flags start afresh for each node: warned keeps warning 223 to one per node, and
        // had_entries tells a short list from an empty one.
        bool warned = false, had_entries = true;
        auto warn = [&]() {
            ver_warning(223,
                        "There are IP labels known to ORVEX and not listed in file %s on node: %s. Mondraify can "
                        "automatically populate this file to be used on a client node, if executed in auto-corrective "
                        "mode.\n",
                        path, node);
            warned = true;
        };
        // An empty file is warned about at once, even before a label is found missing. Clearing
        // had_entries then holds back the message 181 lines, which would otherwise name every
        // label.
        if (gd->nodedata[i]->retdata[COLLECTOR_COMMAND_ROSTER_CLIENT - 1]->size == 0) {
            warn();
            ver_logmsg(222, "No entries in %s on node: %s.\n", path, node);
            had_entries = false;
        }
        // Every line counts: a label listed late in a long file is there.
        std::vector<std::string> entries = lines_of(gd, i, COLLECTOR_COMMAND_ROSTER_CLIENT);
        std::string missing;
        for (int a = 0; a < adapters.count; ++a) {
            const ORVEXadapter &ad = adapters.list[a];
            // Standby interfaces are not expected in the client list and are passed over, as are
            // types that are not IP.
            if (!is_ip_type(ad.type) || std::strcmp(ad.function, "standby") == 0) continue;
            bool listed = false;
            // An entry counts when the whole line equals either the address or the label.
            for (const std::string &e : entries) listed = listed || e == ad.identifier || e == ad.ip_label;
            if (listed) continue;
            if (!warned) warn();
            if (had_entries)
                ver_logmsg(181, "Node: %s is missing entry '%s %s' in file %s.\n", node, ad.identifier, ad.ip_label,
                           path);
            missing += std::string(ad.identifier) + "\t#" + ad.ip_label + "\n";
        }
        // An empty file with no label to add leaves missing empty, and then no corrective action
        // is started.
        if (warned && !missing.empty()) {
            pack(CA_PACKED_ROSTER_CLIENT_ENTRY, missing);
            CA_invoke_client(CORRECTIVE_ACTION_UPDATE_ROSTER_CLIENT, node);
        }
    }
}

void ver_chk_etc_group(global_data *gd) {
    for (const char *group : chk_groups) {
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            // The search starts over for each pair of group and node, and ends at the first line
            // that names the group.
            bool found = false;
            std::vector<char> line(kGroupLine);
            for (int off = 0;
                 !found && (off = mondra_dgets(gd, line.data(), off, kGroupLine, i, COLLECTOR_FILE_ETC_GROUP)) > 0;) {
                // The group name is the text before the first colon; a line without one cannot
                // name a group.
                const char *colon = std::strchr(line.data(), ':');
                if (colon == nullptr) continue;
                // The whole name is compared, so a group "orvex2" does not satisfy "orvex".
                found = std::string(line.data(), static_cast<size_t>(colon - line.data())) == group;
            }
            // The error is all that happens here; no corrective action is packed for a missing
            // group.
            if (!found)
                ver_error(530,
                          "Node: %s does not have the user group \"%s\"\ndefined in /etc/group.\nPlease add the user "
                          "group \"%s\" to /etc/group.\n",
                          gd->nodedata[i]->nodename, group, group);
        }
    }
}

}  // extern "C"
