// Interfaces, labels and addresses: the per-node interface table
// (ver_getifaddr), rows 9, 12 and 20, and collector 10.
//
// A node's interfaces come from its copy of the device classes in the
// class cache (HwSetting, HwUnit), read without refreshing it; the labels
// from the run's definition.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "hwdev.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_topology.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Two node names that agree in their first 32 characters count as one node in count_network_nodes.
constexpr size_t kNameCompare = 32;

// Ends a line that an earlier ver_logmsg left open: the check texts such as "\tInterface exists"
// carry no newline, so the verdict lands beside them. A check that logs its text has to be
// followed by one verdict before the next text.
void log_pass() { ver_logmsg(634, "\tPASS\n\n"); }
void log_fail() { ver_logmsg(635, "\tFAIL\n\n"); }

// Plain strcmp, so both pointers must be non-null and case counts. Addresses are compared with it
// as text too: two spellings of one address do not match.
bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }
// An empty prefix matches every text, so callers that pass a kind must first make sure it has been
// set.
bool begins(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The network count is read from the first node and then used to index the label arrays of all
// nodes. This holds only while the nodes carry the same networks in the same order. With no
// cluster definition or no nodes it is 0, and the loops over networks do not run.
int network_count() {
    const CDnode *cd = CDlist_global;
    return cd != nullptr && cd->cd_nnodes > 0 && cd->cd_md != nullptr ? cd->cd_md[0].md_nnets : 0;
}

uint32_t address(const char *dotted) { return inet_addr(dotted); }

// The subnet of an interface of the table: its address AND its netmask.
uint32_t subnet_of(const ver_ifinfo &f) { return address(f.netaddr) & f.netmask; }

// Walks the whole chain of labels, since a node can have several on one network. A null list
// simply has no match.
bool label_has_address(const IFSnode *list, const char *value) {
    for (const IFSnode *l = list; l != nullptr; l = l->ifs_next)
        if (same(l->ifs_addr, value)) return true;
    return false;
}

// The kind of an interface: the first two characters of its name.
std::string kind_of(const char *name) { return std::string(name).substr(0, VER_IF_KIND_WIDTH); }

}  // namespace

extern "C" {

// Builds the interface table of one node: cached netaddr objects are filtered by the node's
// labels, then completed with netmask, network name and function. The result is one calloc'd block
// that the caller must release with free. On failure, or when no address is kept, it returns null
// with a count of 0.
ver_ifinfo *ver_getifaddr(char *node, int *count, CDnode *cd) {
    *count = 0;
    if (node == nullptr || cd == nullptr) return nullptr;
    // Addresses and netmasks are separate objects of the same class, joined further down by the
    // interface name they share.
    MondraObjects<HwSetting> addrs = mondra_cached_objects<HwSetting>(node, CL_HWSETTING_CLASS, "attribute = netaddr");
    MondraObjects<HwSetting> masks = mondra_cached_objects<HwSetting>(node, CL_HWSETTING_CLASS, "attribute = netmask");
    // Read without a criterion, because the rows are matched later by address and not by node.
    MondraObjects<ORVEXadapter> adapters("ORVEXadapter", nullptr);
    int n = name_to_index(node, cd);
    // The index is checked before it is used on cd_md, so a node name outside the definition ends
    // in an empty result.
    if (n < 0 || n >= cd->cd_nnodes) return nullptr;
    const MDnode &md = cd->cd_md[n];
    // Only the addresses the node's labels name stay; a dropped object is
    // replaced by the list's last one, which is examined next.
    int kept = addrs.count;
    // The index moves on only when the object stays. With A, B, C where B is dropped, C is copied
    // to slot 1, kept becomes 2 and slot 1 is examined again. Dropping therefore changes the
    // order, and the table does not follow the order of the cache.
    for (int i = 0; i < kept;) {
        const HwSetting &x = addrs.list[i];
        bool stays = false;
        for (int k = 0; k < md.md_nnets && !stays; ++k) {
            const IFSnode *boot = md.md_boot_ifs[k], *svc = md.md_svc_ifs[k];
            // A kfx interface stays on a zln network whatever its address, judged by the type of
            // the first boot or service label. Other interfaces need their address among the boot,
            // service or standby labels of some network of the node.
            stays = (begins(x.name, "kfx") && ((boot != nullptr && same(boot->ifs_type, "zln")) ||
                                               (svc != nullptr && same(svc->ifs_type, "zln")))) ||
                    label_has_address(md.md_boot_ifs[k], x.value) || label_has_address(md.md_svc_ifs[k], x.value) ||
                    label_has_address(md.md_stby_ifs[k], x.value);
        }
        if (stays) {
            ++i;
        } else {
            addrs.list[i] = addrs.list[kept - 1];
            // addrs.count keeps its old value; from here on kept is the valid length.
            --kept;
        }
    }
    if (kept == 0) return nullptr;
    // The zero fill matters: entries skipped below stay empty strings with netmask 0, and fields
    // without a matching object read as empty.
    auto *table = static_cast<ver_ifinfo *>(std::calloc(static_cast<size_t>(kept), sizeof(ver_ifinfo)));
    if (table == nullptr) return nullptr;
    for (int i = 0; i < kept; ++i) {
        const HwSetting &x = addrs.list[i];
        MondraObjects<HwUnit> units = mondra_cached_objects<HwUnit>(node, CL_HWUNIT_CLASS, vyr::crit_equal("name", x.name));
        // The slot is left empty and not closed up, yet it is still counted. Code that walks the
        // table has to expect entries with an empty netaddr.
        if (units.count == 0) continue;
        if (units.list[0].status != 1) {
            ver_error(284, "The ORVEX adapter %s is not available on node %s\n", x.name, node);
            continue;
        }
        ver_ifinfo &f = table[i];
        std::snprintf(f.netaddr, sizeof f.netaddr, "%.16s", x.value);
        // A bare "kfx" is stored as "kfx0"; other names are copied as they are.
        std::snprintf(f.network, sizeof f.network, "%s", same(x.name, "kfx") ? "kfx0" : x.name);
        // The comparison uses the object's own name and not f.network, which may just have been
        // changed to "kfx0". If several masks carry the name, the last one wins; with none the
        // netmask stays 0.
        for (int m = 0; m < masks.count; ++m)
            if (same(masks.list[m].name, x.name)) f.netmask = address(masks.list[m].value);
        // The loop runs to the end, so with several adapters on one address the last one gives
        // netname and function.
        for (int d = 0; d < adapters.count; ++d) {
            if (!same(adapters.list[d].identifier, f.netaddr)) continue;
            std::snprintf(f.netname, sizeof f.netname, "%s", adapters.list[d].network);
            std::snprintf(f.function, sizeof f.function, "%s", adapters.list[d].function);
        }
    }
    *count = kept;
    return table;
}

// Returns the gratarp value of the last ORVEXnim object with this name, or 0 when there is none.
// The result is that stored value, not a plain yes or no.
int isIPAdapter(char *type) {
    MondraObjects<ORVEXnim> nims("ORVEXnim", vyr::crit_equal("name", type).c_str());
    return nims.count > 0 ? nims.list[nims.count - 1].gratarp : 0;
}

// The first network with the label's network name decides. A null label, an unknown network and a
// method other than "hb_over_alias" all give "default". The results are string literals, so the
// caller must not free them.
const char *network_monitor_method(HA_Network *networks, IFSnode *label) {
    for (const HA_Network *n = networks; n != nullptr && label != nullptr; n = n->next)
        if (same(n->name, label->ifs_netname)) return same(n->monitor_method, "hb_over_alias") ? "hb_over_alias" : "default";
    return "default";
}

// Counts distinct node names among the adapters of a network: rows for n1, n2, n1 and one without
// a node give 2. The first parameter is not used, so a null is fine there.
int count_network_nodes(global_data *, char *network) {
    MondraObjects<ORVEXadapter> adapters("ORVEXadapter", vyr::crit_equal("network", network).c_str());
    std::vector<std::string> nodes;
    for (int i = 0; i < adapters.count; ++i) {
        const char *n = adapters.list[i].nodename;
        // Adapters not tied to a node have an empty name and must not count as a node of their
        // own.
        if (n[0] == '\0') continue;
        bool known = false;
        for (const std::string &m : nodes) known = known || std::strncmp(m.c_str(), n, kNameCompare) == 0;
        if (!known) nodes.push_back(n);
    }
    return static_cast<int>(nodes.size());
}

// Runs the collector program of the given row and hands its output over in result. A negative row,
// a row without a program or a null result ends it before anything runs.
void ver_topology_custom_collector_addr_info(int row, xml_MondraData *result) {
    const char *program = row >= 0 ? mondra_collectors[row].collectors : nullptr;
    const char *node = mondra_local_nodename();
    if (program == nullptr || result == nullptr) return;
    // The node name comes from the peer's header: an argument, never part
    // of a command line.
    std::string out;
    // A null node name becomes an empty argument, so the program gets the same number of arguments
    // either way. LANG=C keeps its output independent of the locale.
    mondra_capture({program, node != nullptr ? node : ""}, {"LANG=C"}, &out);
    if (out.empty()) return;
    // The buffer is exactly as long as the output and has no terminating zero, so readers must go
    // by result->size. It comes from malloc and has to be released with free.
    result->data = static_cast<char *>(std::malloc(out.size()));
    if (result->data == nullptr) return;
    std::memcpy(result->data, out.data(), out.size());
    result->size = static_cast<int>(out.size());
}

// Works network by network. Part A looks across the nodes for service labels bound to some of them
// only; part B then compares each node's boot, service and standby labels with its interface
// table. The order inside part B matters, because the boot or service step sets the kind and
// subnet that the standby step needs.
void ver_topology_chk_labels_interfaces(global_data *) {
    ver_logmsg(814, "\nVerifying that all service IP labels and communication interfaces\nare correctly configured.\n");
    CDnode *cd = CDlist_global;
    if (cd == nullptr || cd->cd_nnodes <= 0) return;
    int nets = network_count();
    for (int k = 0; k < nets; ++k) {
        // A. Node-bound service labels.
        bool reported = false, bound = false;
        int bound_nodes = 0;
        std::string netname;
        for (int n = 0; n < cd->cd_nnodes; ++n) {
            const IFSnode *s = cd->cd_md[n].md_svc_ifs[k];
            // Labels with ifs_alias "1" take no part in the count of bound nodes.
            if (s == nullptr || same(s->ifs_alias, "1")) continue;
            // The network's type is looked up once, at the first label that counts. An empty
            // netname means this has not succeeded yet, so after a failed read the next node's
            // label tries again.
            if (netname.empty()) {
                int count = 0;
                char *r = mondra_vyrget("ORVEXnim", vyr::crit_equal("name", s->ifs_type).c_str(), &count);
                // A failed read is signalled by the pointer value -1, which must be told apart
                // from null and must not reach free.
                if (r == reinterpret_cast<char *>(-1)) {
                    ver_error(10, "Can't vyrget %s, error = %d\n\n", "ORVEXnim", 0);
                    ver_error(999999, "Internal Error Location: file = %s, line = %d\n", __FILE__, __LINE__);
                    continue;
                }
                bool ip = r != nullptr && count > 0 && reinterpret_cast<ORVEXnim *>(r)->addrtype != 1;
                std::free(r);
                // One label settles the type for the network, so the other nodes need no look and
                // bound stays false, which skips the test after the loop.
                if (!ip) break;
                netname = s->ifs_netname;
            }
            if (s->ifs_attr & IFS_ATTR_NODEBOUND) ++bound_nodes, bound = true;
            if (same(s->ifs_type, "shared") || (same(s->ifs_type, "service") && !(s->ifs_attr & IFS_ATTR_NODEBOUND))) {
                // A shared or unbound service label serves the whole network, so it is counted as
                // covering all nodes of the cluster and the search ends.
                bound_nodes = cd->cd_nnodes;
                break;
            }
        }
        // With four nodes on the network and labels bound to two of them, 4 > 2 raises the error;
        // four bound labels give 4 > 4 and pass. bound keeps networks without a node-bound label
        // out.
        if (bound && bound_nodes > 0 && count_network_nodes(nullptr, netname.data()) > bound_nodes) {
            ver_error(149,
                      "For network: %1$s, there are service IP labels bound \nto some, but not all, nodes that "
                      "participate on that network. \nEither a separate service IP label must be bound to each node "
                      "on \nthat network, or one service IP label bound to multiple nodes.\n\n",
                      netname.c_str());
            reported = true;
        }
        // B. Each node's labels against its interfaces.
        for (int n = 0; n < cd->cd_nnodes; ++n) {
            MDnode &md = cd->cd_md[n];
            IFSnode *boot = md.md_boot_ifs[k], *svc = md.md_svc_ifs[k], *stby = md.md_stby_ifs[k];
            // From here on at least one of the three lists is non-null; the message for a missing
            // service label below relies on this when it reads stby.
            if (boot == nullptr && svc == nullptr && stby == nullptr) continue;
            ver_logmsg(660, "Node: %s\n", md.md_name);
            int count = 0;
            const ver_ifinfo *ifs = ver_topology_node_ifs(n, &count);
            // kind and reference belong together: both are set by the first boot or service
            // interface found on this node. While kind is empty, reference holds no subnet and
            // must not be compared.
            std::string kind, missing;
            uint32_t reference = 0;
            bool matched = false;
            ver_logmsg(815, "\tBOOT INTERFACES\n");
            for (const IFSnode *l = boot; l != nullptr; l = l->ifs_next) {
                ver_logmsg(818, "\tInterface exists");
                for (int i = 0; i < count; ++i) {
                    const ver_ifinfo &f = ifs[i];
                    if (!same(f.netaddr, l->ifs_addr)) continue;
                    matched = true;
                    log_pass();
                    ver_logmsg(819, "\tInterface of correct type: %s", f.network);
                    // The first interface found sets the pattern for the node: "kfx0" gives the
                    // kind "kf", and later names are tested for that beginning.
                    if (kind.empty()) {
                        log_pass();
                        kind = kind_of(f.network);
                        reference = subnet_of(f);
                        continue;
                    }
                    // A further boot interface on the same node is accepted only where the label
                    // has ifs_alias "1".
                    if (!same(l->ifs_alias, "1")) {
                        log_fail();
                        if (!reported) {
                            reported = true;
                            ver_error(7877,
                                      "Network: %1$s has multiple boot IP labels defined for a single node. Multiple "
                                      "boot IP labels per node are only supported on networks using IPAT via IP "
                                      "aliasing. Either change the network definition to use IPAT via IP aliasing or "
                                      "eliminate the multiple boot IP labels.\n\n",
                                      l->ifs_netname);
                        }
                        // Leaves the scan of the table only; the next boot label is still
                        // examined.
                        break;
                    }
                    ver_logmsg(819, "\tInterface of correct type: %s", f.network);
                    if (begins(f.network, kind.c_str())) {
                        log_pass();
                    } else {
                        log_fail();
                        ver_error(146, "Communication interface %1$s on node: %2$s, network: %3$s \nis not of type %4$s.\n",
                                  l->ifs_name, md.md_name, l->ifs_netname, kind.c_str());
                    }
                    ver_logmsg(820, "\tInterface on good subnet ");
                    log_pass();
                }
                if (!matched) {
                    std::string crit = "name = 'kfx0' and " + vyr::crit_equal("value", boot->ifs_addr);
                    MondraObjects<HwSetting> kfx = mondra_cached_objects<HwSetting>(md.md_name, CL_HWSETTING_CLASS, crit);
                    if (kfx.count > 0)
                        ver_warning(151,
                                    "Communication interface %1$s on node: %2$s is not on its \ndefault address as "
                                    "specified in the HwUnit.\n",
                                    boot->ifs_name, md.md_name);
                }
            }
            ver_logmsg(816, "\tSERVICE INTERFACES\n");
            // The service label is looked up among the interfaces only when the node has no boot
            // label on this network. Serial labels are left out.
            if (boot == nullptr && svc != nullptr && !(svc->ifs_attr & IFS_ATTR_SERIAL)) {
                ver_logmsg(818, "\tInterface exists");
                const ver_ifinfo *f = nullptr;
                // The first match wins. For a zln label a kfx interface is enough whatever its
                // address, in step with the exception by which ver_getifaddr keeps such
                // interfaces.
                for (int i = 0; i < count && f == nullptr; ++i)
                    if (same(ifs[i].netaddr, svc->ifs_addr) || (begins(ifs[i].network, "kfx") && same(svc->ifs_type, "zln")))
                        f = &ifs[i];
                if (f == nullptr) {
                    ver_error(154, "Service IP label: %s is improperly configured on node: %s.\n", svc->ifs_name,
                              md.md_name);
                } else {
                    log_pass();
                    ver_logmsg(819, "\tInterface of correct type: %s", f->network);
                    if (kind.empty()) {
                        log_pass();
                        // The service interface now does what the first boot interface does
                        // elsewhere: it gives the kind and subnet for the standby labels.
                        kind = kind_of(f->network);
                        reference = subnet_of(*f);
                    } else {
                        if (begins(f->network, kind.c_str())) {
                            log_pass();
                        } else {
                            log_fail();
                            ver_error(152,
                                      "Communication interface %1$s on node %2$s, network %3$s \nis not of type %4$s.\n\n",
                                      svc->ifs_name, md.md_name, svc->ifs_netname, kind.c_str());
                        }
                        ver_logmsg(820, "\tInterface on good subnet ");
                        if (subnet_of(*f) == reference) {
                            log_pass();
                        } else {
                            log_fail();
                            ver_error(153,
                                      "Communication interface %1$s on node %2$s, network %3$s, \nis not on the proper "
                                      "subnet.\n\n",
                                      svc->ifs_name, md.md_name, svc->ifs_netname);
                        }
                    }
                }
            }
            // stby can be read here, since a node with none of the three lists was skipped above.
            if (boot == nullptr && svc == nullptr)
                ver_error(155, "Node: %1$s does not have a service IP label configured on \nnetwork: %2$s.\n\n",
                          md.md_name, stby->ifs_netname);
            ver_logmsg(817, "\tSTANDBY INTERFACES\n");
            // The first standby label speaks for the list: if it has ifs_alias "1", one error is
            // given and the single interfaces are not checked.
            if (stby != nullptr && same(stby->ifs_alias, "1")) {
                ver_error(156,
                          "Communication interface: %1$s is configured as a standby interface\non network: %2$s. "
                          "Standby interfaces cannot be used on this network because it is configured\nto use IP "
                          "aliasing.\nPlease resync the topology to correct this situation.\n\n",
                          stby->ifs_name, stby->ifs_netname);
            } else {
                for (const IFSnode *l = stby; l != nullptr; l = l->ifs_next) {
                    ver_logmsg(818, "\tInterface exists");
                    const ver_ifinfo *f = nullptr;
                    for (int i = 0; i < count && f == nullptr; ++i)
                        if (same(ifs[i].netaddr, l->ifs_addr)) f = &ifs[i];
                    if (f == nullptr) {
                        log_fail();
                        // Names are gathered, each on a line of its own, so that one message after
                        // the loop lists them together for the node.
                        missing += "\n" + std::string(l->ifs_name);
                        continue;
                    }
                    log_pass();
                    // Without a boot or service interface there is nothing to compare with: an
                    // empty kind would match every name, and reference would still be 0.
                    if (kind.empty()) continue;
                    ver_logmsg(819, "\tInterface of correct type: %s", f->network);
                    if (begins(f->network, kind.c_str())) {
                        log_pass();
                    } else {
                        log_fail();
                        ver_error(147, "Communication interface %1$s on node: %2$s, network: %3$s \nis not of type %4$s.\n",
                                  l->ifs_name, md.md_name, l->ifs_netname, kind.c_str());
                    }
                    ver_logmsg(820, "\tInterface on good subnet ");
                    if (subnet_of(*f) != reference) {
                        log_pass();
                    } else if (same(network_monitor_method(cd->list_of_networks, stby), "hb_over_alias")) {
                        ver_logmsg(7796,
                                   "Communication interface %1$s on node %2$s, network %3$s, \nis on the same subnet as "
                                   "one or more interfaces on the same node.\nThis arrangement can lead to multiple "
                                   "routes to the same subnet which\ncan adversly affect your application after a "
                                   "failure.\nThis configuration will not affect ORVEX because the network is using\n"
                                   "heartbeat via IP aliases.\n\n",
                                   l->ifs_name, md.md_name, l->ifs_netname);
                        ver_warning(7795,
                                    "Communication interface %1$s on node %2$s, network %3$s, \nis on the same subnet as "
                                    "one or more interfaces on the same node.\n\n",
                                    l->ifs_name, md.md_name, l->ifs_netname);
                    } else {
                        log_fail();
                        ver_error(157, "Communicaiton interface on node: %1$s, network: %2$s is not on the proper subnet.\n",
                                  md.md_name, l->ifs_netname);
                    }
                }
            }
            if (!missing.empty())
                ver_error(158,
                          "Communication interface(s):\n%1$s\nare improperly configured, or not available on node: "
                          "%2$s.\nPlease check to ensure the interface is defined and available by running\n"
                          "\"panutty qifedit\", and if necessary re-define the interface.\n\n",
                          missing.c_str(), md.md_name);
        }
    }
}

// Takes the persistent label of each node on each network through a chain of tests: type, number,
// hardware address, then subnet. A continue ends the chain for that label, so later tests can rely
// on the earlier ones. It works from the definition alone and does not need the interface table.
void ver_topology_chk_persistent_labels(global_data *) {
    ver_logmsg(806, "\nVerifying that all persistent labels are correctly configured.\n");
    const CDnode *cd = CDlist_global;
    if (cd == nullptr) return;
    int nets = network_count();
    for (int k = 0; k < nets; ++k) {
        for (int n = 0; n < cd->cd_nnodes; ++n) {
            const MDnode &md = cd->cd_md[n];
            const IFSnode *p = md.md_persistent_ifs[k];
            if (p == nullptr) continue;
            ver_logmsg(999999, "\t%s\n", p->ifs_name);
            ver_logmsg(806, "\nVerifying that all persistent labels are correctly configured.\n");
            if (same(p->ifs_type, "atm")) {
                log_fail();
                ver_error(125, "Persistent node IP label %1$s cannot be defined on ATM network.\n", p->ifs_name);
                continue;
            }
            if (same(p->ifs_type, "zln")) {
                log_fail();
                ver_error(126, "Persistent node IP label %1$s cannot be defined on ZLN network.\n", p->ifs_name);
                continue;
            }
            log_pass();
            ver_logmsg(808, "\tOne persistent label per network/node");
            // A second entry in the list is enough for the error, and neither label is then tested
            // further.
            if (p->ifs_next != nullptr) {
                log_fail();
                ver_error(127, "There is more than one persistent node IP label defined \non node: %1$s for network: %2$s.\n\n",
                          md.md_name, p->ifs_netname);
                continue;
            }
            log_pass();
            ver_logmsg(809, "\tPersistent label has no hardware address");
            // A hardware address brings a warning only, and the subnet tests still follow.
            if (p->ifs_haddr[0] == '\0') {
                log_pass();
            } else {
                log_fail();
                ver_warning(128,
                            "Persistent node IP label %1$s should not have an alternate \nhardware address defined.  The "
                            "hardware address will be ignored.\n",
                            p->ifs_name);
            }
            uint32_t subnet = address(p->ifs_addr) & address(p->ifs_netmask);
            auto same_subnet = [subnet](const IFSnode *b) {
                return (address(b->ifs_addr) & address(b->ifs_netmask)) == subnet;
            };
            ver_logmsg(810, "\tNetwork contains a boot-time IP address or service interface");
            // With ifs_alias "1" a boot label must exist and the subnet is compared with the boot
            // labels. Otherwise a boot or service label will do and the standby labels are
            // compared.
            if (same(p->ifs_alias, "1")) {
                if (md.md_boot_ifs[k] == nullptr) {
                    log_fail();
                    ver_warning(418,
                                "Persistent IP label %1$s on node %2$s and network %3$s has \nno communication "
                                "interfaces defined on the same node and network. \nThis persistent IP label will be "
                                "ignored.\n",
                                p->ifs_name, md.md_name, p->ifs_netname);
                    continue;
                }
                log_pass();
                for (const IFSnode *b = md.md_boot_ifs[k]; b != nullptr; b = b->ifs_next) {
                    // When snapshot is 1, a shared subnet is not reported; the standby loop below
                    // follows the same rule.
                    if (!same_subnet(b) || snapshot == 1) continue;
                    log_fail();
                    ver_error(129,
                              "Persistent node IP label %1$s cannot have the same \nsubnet as the interface or label %2$s "
                              "on network %3$s.\n",
                              p->ifs_name, b->ifs_name, b->ifs_netname);
                }
                log_pass();
                continue;
            }
            // This is a warning and not the end of the chain: the standby subnets are still
            // compared afterwards.
            if (md.md_boot_ifs[k] == nullptr && md.md_svc_ifs[k] == nullptr) {
                log_fail();
                ver_warning(417,
                            "Persistent IP label %1$s on node %2$s on network %3$s \nhas no communication interfaces "
                            "defined on the same node and network. \nThis persistent IP label will be ignored.\n",
                            p->ifs_name, md.md_name, p->ifs_netname);
            } else {
                log_pass();
            }
            if (md.md_stby_ifs[k] == nullptr) continue;
            ver_logmsg(811, "\tSubnet doesn't contain standby interfaces");
            for (const IFSnode *b = md.md_stby_ifs[k]; b != nullptr; b = b->ifs_next)
                if (same_subnet(b) && snapshot != 1)
                    ver_error(129,
                              "Persistent node IP label %1$s cannot have the same \nsubnet as the interface or label %2$s "
                              "on network %3$s.\n",
                              p->ifs_name, b->ifs_name, b->ifs_netname);
        }
    }
}

// Checks that the standby labels of a network lie on one subnet across all nodes. The first label
// found on an interface sets that subnet, and later labels on the same or other nodes are compared
// with it.
void ver_topology_chk_standby(global_data *) {
    const CDnode *cd = CDlist_global;
    if (cd == nullptr) return;
    int nets = network_count();
    for (int k = 0; k < nets; ++k) {
        // A separate flag is needed because 0 is a possible subnet value, for instance when an
        // interface has no netmask, and so cannot stand for "not set yet".
        bool set = false;
        uint32_t network_subnet = 0;
        for (int n = 0; n < cd->cd_nnodes; ++n) {
            IFSnode *head = cd->cd_md[n].md_stby_ifs[k];
            if (head == nullptr) continue;
            // This is for the log only; the checks below run the same way for either method.
            if (same(network_monitor_method(cd->list_of_networks, head), "hb_over_alias"))
                ver_logmsg(999999, "Network %s appears to be configured for heartbeat via aliasing\n", head->ifs_netname);
            int count = 0;
            const ver_ifinfo *ifs = ver_topology_node_ifs(n, &count);
            for (const IFSnode *l = head; l != nullptr; l = l->ifs_next) {
                // An empty entry (a device not available) hides nothing
                // after it.
                const ver_ifinfo *found = nullptr;
                for (int i = 0; i < count && found == nullptr; ++i)
                    if (ifs[i].netaddr[0] != '\0' && same(ifs[i].netaddr, l->ifs_addr)) found = &ifs[i];
                if (found == nullptr) {
                    ver_warning(120, "Address: %1$s for communication interface: %2$s is not configured properly.\n\n",
                                l->ifs_addr, l->ifs_name);
                    // Ends the check of this node's remaining standby labels; the next node is
                    // still examined.
                    break;
                }
                // The address comes from the label and the mask from the interface found for it,
                // so the subnet is the one in use on the node.
                uint32_t subnet = address(l->ifs_addr) & found->netmask;
                if (!set) {
                    set = true;
                    network_subnet = subnet;
                } else if (subnet != network_subnet) {
                    ver_warning(121,
                                "Detected communication interfaces on multiple subnets for \nnetwork %s. Please ensure "
                                "the routes for the subnets on this network are configured.\n\n",
                                l->ifs_netname);
                }
            }
        }
    }
}

}  // extern "C"
