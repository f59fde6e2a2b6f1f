// The definition writer: whole-definition checks, then the cluster,
// network and adapter objects (and the resource-group tables) written as
// one staged step.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cl_msgcat.h"
#include "cl_procutil.h"
#include "cl_resgroup.h"
#include "cl_hosttable.h"
#include "cl_stage.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "clwritecf.h"
#include "dbprint.h"

extern "C" {
// The network removal of the editing operations may define it as well; the
// weak definition gives way to theirs.
__attribute__((weak)) int removednetwork = 0;
// Holds one borrowed record whose type bits are to win for its network in the next check;
// get_network_attr_adapt empties it on reading.
IFSnode *_cl_network_attr_adapt = nullptr;
}

namespace {

// What one write gathers between its checks and its store step. There is a single instance, so two
// writes cannot overlap, and write_core clears it on the way in and on the way out.
struct WriteState {
    // 0 means the type is not known yet. The first record met on the network, or the attribute
    // record, then fixes it for the nodes that follow.
    std::vector<unsigned char> networks;  // network-type bits per network index
    // Borrowed pointers into the node lists, so those lists must outlive the store step. A shared
    // label found on several nodes has one entry.
    std::vector<IFSnode *> spifs;         // records to store, in check order
    int status = 0;
    bool active = false;
    clhosts::Table hosts;  // read once per write: every label is looked up

    // The status is left alone; write_core resets it itself. The active table is withdrawn before
    // it is emptied, so that no lookup is sent to a table being cleared.
    void clear() {
        networks.clear();
        spifs.clear();
        active = false;
        clhosts::set_active(nullptr);
        hosts.clear();
    }
};
WriteState g_write;
// The last write failed after it had changed the copies of an open write
// scope that it joined (cl_write_left_partial).
bool g_left_partial = false;

// A configuration error after which the one-shot commands exit 1.
constexpr int kConfigError = -2;

const char *gmsg(int number, const char *text) { return catgets(get_catd("general.cat"), 1, number, text); }

// A null string counts as an empty one, so optional fields can be compared without a test first.
bool same(const char *a, const char *b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// Longer text is cut to N - 1 characters and a null source gives an empty field. In an array of 8,
// a name of 10 characters keeps its first 7.
template <size_t N>
void put(char (&dst)[N], const char *src) {
    std::strncpy(dst, src != nullptr ? src : "", N - 1);
    dst[N - 1] = '\0';
}

unsigned char type_bits(const IFSnode *r) { return r->ifs_attr & IFS_ATTR_NETTYPE; }
// Gives an empty string for bits without a word, so the result can go straight to a %s or to put.
const char *type_word(unsigned char bits) {
    const char *w = clattr_to_nettype(bits);
    return w != nullptr ? w : "";
}

const HA_Network *network_named(const CDnode *cd, const char *name) {
    for (const HA_Network *n = cd->list_of_networks; n != nullptr; n = n->next)
        if (same(n->name, name)) return n;
    return nullptr;
}

// The names end with a null pointer and carry no count, so the walk starts at the front. With two
// names and j = 5 it stops at entry 2 and gives null instead of reading past the end.
const char *net_entry(char **ppc_net, int j) {
    if (ppc_net == nullptr) return nullptr;
    for (int i = 0; i < j; ++i)
        if (ppc_net[i] == nullptr) return nullptr;
    return ppc_net[j];
}

// Checks one record against those already accepted and then adds it, so each pair is compared
// once, when the later one arrives. The caller must have set ifs_network first, because it is
// compared here.
int record_check(IFSnode *r) {
    if (r->ifs_name[0] == '\0') {
        dbputs(0, gmsg(272, "Error: No interface/label name\n"));
        return -1;
    }
    // Type 0 is an IP label: its address is looked up from the label and replaces what the record
    // held. Any other type must bring its own device file, as there is nothing to derive it from.
    if (r->ifs_addrtype == 0) {
        char text[INET_ADDRSTRLEN] = "";
        if (g_write.hosts.ipv4_of(r->ifs_name, text, sizeof text) != 0) {
            dbprintf(0, gmsg(273, "Error: Address not found for %s.\n"), r->ifs_name);
            return -1;
        }
        put(r->ifs_addr, text);
    } else if (r->ifs_addr[0] == '\0') {
        dbprintf(0, gmsg(274, "Error: Device file is not specified for %s.\n"), r->ifs_name);
        return -1;
    }
    if (r->ifs_haddr[0] != '\0' && !(r->ifs_attr & IFS_ATTR_SERVICE)) {
        dbprintf(0, gmsg(275, "Error: Communication Interface %s cannot have a hardware address.\n"), r->ifs_name);
        return -1;
    }
    bool shared_again = false;
    for (const IFSnode *t : g_write.spifs) {
        if (same(t->ifs_name, r->ifs_name)) {
            // A label may come back only as a shared one with exactly the same attribute byte. The
            // tests below then require the hardware address, the address or device file, and the
            // network to agree as well, since a single object will stand for all of them.
            if (t->ifs_attr != r->ifs_attr || !(r->ifs_attr & IFS_ATTR_SHARED)) {
                dbprintf(0, gmsg(276, "Error: Duplicate interface/label %s.\n"), r->ifs_name);
                return -1;
            }
            if (!same(t->ifs_haddr, r->ifs_haddr)) {
                dbprintf(0, gmsg(277, "Error: Shared service IP labels %s have different hardware addresses.\n"),
                         r->ifs_name);
                return -1;
            }
            if (!same(t->ifs_addr, r->ifs_addr)) {
                if (r->ifs_addrtype == 0)
                    dbprintf(0, gmsg(278, "Error: Shared service IP labels %s have different IP addresses\n"),
                             r->ifs_name);
                else
                    dbprintf(0, gmsg(279, "Error: Shared service IP labels %s have different device file.\n"),
                             r->ifs_name);
                return -1;
            }
            if (t->ifs_network != r->ifs_network) {
                dbprintf(0, gmsg(280, "Error: Shared service IP labels %s on different networks.\n"), r->ifs_name);
                return -1;
            }
            // This compares the pointers, not the text of the names; a record without a node name
            // is not tested.
            if (t->ifs_misc != nullptr && t->ifs_misc == r->ifs_misc) {
                dbprintf(0, gmsg(281, "Error: Shared service IP label %s already defined on node %s.\n"), r->ifs_name,
                         static_cast<const char *>(t->ifs_misc));
                return -1;
            }
            shared_again = true;
        } else {
            // Different labels may not share an IP address. Device files are not compared here, so
            // two labels of another type can name the same one.
            if (r->ifs_addrtype == 0 && t->ifs_addrtype == 0 && same(r->ifs_addr, t->ifs_addr)) {
                dbprintf(0, gmsg(282, "Error: Duplicate IP address [%s] on %s and %s.\n"), r->ifs_addr, r->ifs_name,
                         t->ifs_name);
                return -1;
            }
            if (r->ifs_haddr[0] != '\0' && same(r->ifs_haddr, t->ifs_haddr)) {
                dbprintf(0, gmsg(283, "Error: Duplicate hardware address [%s] on %s and %s.\n"), r->ifs_haddr,
                         r->ifs_name, t->ifs_name);
                return -1;
            }
        }
    }
    // A repeated shared label has passed the checks but adds nothing: one label on three nodes
    // gives one entry and later one adapter object.
    if (!shared_again) g_write.spifs.push_back(r);
    return 0;
}

// Brings one record to the network's type, names its node and checks it.
int take_record(CDnode *cd, int n, int j, IFSnode *r, bool correct_shared, bool name_shared) {
    unsigned char want = g_write.networks[j];
    bool shared = r->ifs_attr & IFS_ATTR_SHARED;
    // The service list passes correct_shared as false, so a shared service label keeps its own
    // type bits; the other lists have even shared records corrected.
    if ((correct_shared || !shared) && type_bits(r) != want) {
        // Only the type bits are exchanged; service, shared and the other function bits stay. The
        // write goes on, but its result becomes 1.
        r->ifs_attr = static_cast<uint8_t>((r->ifs_attr & ~IFS_ATTR_NETTYPE) | want);
        dbprintf(1, gmsg(291, "Warning: Setting network attribute on %s to %s\n"), r->ifs_name, type_word(want));
        g_write.status = 1;
    }
    // Node name and network index must be in place before record_check, which compares both with
    // the earlier records.
    if (name_shared || !shared) r->ifs_misc = index_to_name(n, cd);
    r->ifs_network = j;
    return record_check(r);
}

int check_service_list(CDnode *cd, int n, int j, char **ppc_net) {
    const MDnode &node = cd->cd_md[n];
    IFSnode *f = node.md_svc_ifs[j];
    if (f == nullptr) return 0;
    const HA_Network *net = network_named(cd, f->ifs_netname);
    bool priv = net != nullptr && same(net->attr, "private");
    // Without a type from the attribute record or an earlier node, the first service record
    // decides, and take_record brings the others into line with it.
    if (g_write.networks[j] == 0) g_write.networks[j] = type_bits(f);
    const char *name = net_entry(ppc_net, j);
    if (name == nullptr) name = f->ifs_netname;
    // The first two records decide here. Nodebound labels are an error unless the network is
    // private, a serial network is an error in any case, and a pair that is not shared on both
    // sides just prints a warning.
    if (const IFSnode *second = f->ifs_next) {
        if (((f->ifs_attr | second->ifs_attr) & IFS_ATTR_NODEBOUND) && !priv) {
            dbprintf(0, gmsg(99999, "Error: Multiple nodebound service labels on network %s\n"), name);
            return -1;
        }
        if ((f->ifs_attr | second->ifs_attr) & IFS_ATTR_SERIAL) {
            dbprintf(0, gmsg(99999, "Error: Multiple service labels on serial network %s\n"), name);
            return -1;
        }
        if (!(f->ifs_attr & IFS_ATTR_SHARED) || !(second->ifs_attr & IFS_ATTR_SHARED))
            dbprintf(0,
                     gmsg(99999, "Warning: Multiple service labels defined for network %s\nwhich uses IP Replacement "
                                 "for IPAT. Some but not all of the labels\nhave been included in cascading resource "
                                 "groups. All labels should\nbe included in cascading resource groups, or the "
                                 "additional labels\nshould be removed before cluster verification/synchronization.\n"),
                     name);
    }
    // A service label that is neither serial nor nodebound needs a boot interface on the same node
    // and network to be placed on. Private networks are exempt.
    if (!(f->ifs_attr & (IFS_ATTR_SERIAL | IFS_ATTR_NODEBOUND)) && node.md_boot_ifs[j] == nullptr && !priv) {
        dbprintf(0,
                 gmsg(250, "Error: There is either no node with communication interface defined, or service IP label "
                           "is bound to the node, so this dynamic service IP label (%s) can not associate to any "
                           "node.  Ensure that the service label is on the correct boot adapter subnet and that "
                           "there is a communication interface defined on that node.\n"),
                 f->ifs_name);
        return -1;
    }
    for (IFSnode *r = f; r != nullptr; r = r->ifs_next)
        if (take_record(cd, n, j, r, false, false) != 0) return -1;
    return 0;
}

// Boot, standby and persistent lists share one shape; they differ in the
// message for a serial network and in when a missing service label makes
// the write a warning.
int check_interface_list(CDnode *cd, int n, int j, IFSnode *f, int serial_msg, const char *serial_text,
                         bool boot) {
    if (f == nullptr) return 0;
    const MDnode &node = cd->cd_md[n];
    if (g_write.networks[j] == 0) g_write.networks[j] = type_bits(f);
    // The network's type is tested, not the record's own, so an interface is also refused when an
    // earlier service label or the attribute record made the network serial.
    if (g_write.networks[j] == IFS_ATTR_SERIAL) {
        dbprintf(0, gmsg(serial_msg, serial_text), f->ifs_name);
        return -1;
    }
    // An interface without a service label beside it turns the result into 1. A boot list whose
    // first record has the alias "1" is exempt; the standby and persistent lists are not.
    if (node.md_svc_ifs[j] == nullptr && (!boot || !same(f->ifs_alias, "1"))) g_write.status = 1;
    for (IFSnode *r = f; r != nullptr; r = r->ifs_next)
        if (take_record(cd, n, j, r, true, true) != 0) return -1;
    return 0;
}

// Visits every network slot of every node and fills the network types and the records to store.
// The types carry over from node to node, so the first node with a record on a network usually
// settles it for the rest. The first error ends the walk.
int check_definition(CDnode *cd, char **ppc_net) {
    // Reading the record also clears it, so it is fetched once here and kept for the whole walk.
    IFSnode *attr_record = get_network_attr_adapt();
    int nnetworks = 0;
    for (const HA_Network *n = cd->list_of_networks; n != nullptr; n = n->next) ++nnetworks;
    for (int n = 0; n < cd->cd_nnodes; ++n) {
        MDnode &node = cd->cd_md[n];
        for (int j = 0; j < node.md_nnets; ++j) {
            IFSnode *firsts[] = {node.md_persistent_ifs[j], node.md_stby_ifs[j], node.md_boot_ifs[j],
                                 node.md_svc_ifs[j]};
            // Any record will do to name the network; a slot with four empty lists is skipped and
            // needs no network name.
            IFSnode *first = nullptr;
            for (IFSnode *f : firsts)
                if (first == nullptr) first = f;
            if (first == nullptr) continue;
            // write_core sizes the vector by the number of names given, which is 0 without a list.
            // The checks below index it directly, so it has to reach j first.
            if (static_cast<size_t>(j) >= g_write.networks.size()) g_write.networks.resize(j + 1, 0);
            // A nonzero removednetwork lifts the rule that each used index has a name and lies
            // within the network list.
            if (!removednetwork) {
                const char *name = net_entry(ppc_net, j);
                if (j >= nnetworks || name == nullptr || *name == '\0') {
                    dbprintf(0, gmsg(285, "Error: Network name not defined for network %d\n"), j);
                    return -1;
                }
            }
            if (attr_record != nullptr && same(attr_record->ifs_netname, first->ifs_netname))
                g_write.networks[j] = type_bits(attr_record);
            // The service list goes first, so its type is known when the boot, standby and
            // persistent lists are held against it.
            if (check_service_list(cd, n, j, ppc_net) != 0 ||
                check_interface_list(cd, n, j, node.md_boot_ifs[j], 289,
                                     "Error: Communication interface %s can not be on a serial network\n", true) != 0 ||
                check_interface_list(cd, n, j, node.md_stby_ifs[j], 292,
                                     "Error: Communication Interface (%s) cannot be on a serial network\n", false) != 0 ||
                check_interface_list(cd, n, j, node.md_persistent_ifs[j], 294,
                                     "Error: Persistent (%s) cannot be on a serial network\n", false) != 0)
                return -1;
        }
    }
    return 0;
}

// Works in two passes: networks with a record to store, then the rest of the cluster's list. With
// A, B and C defined and records on A and B alone, C is added by the second pass. The class must
// have been emptied before, as store does.
int add_networks(CDnode *cd, char **ppc_net) {
    std::vector<ORVEXnetwork> objs;
    for (size_t j = 0; j < g_write.networks.size() && net_entry(ppc_net, static_cast<int>(j)) != nullptr; ++j) {
        if (g_write.networks[j] == 0) continue;
        const IFSnode *r = nullptr;
        // The first stored record on the network supplies the name, ids and alias for the network
        // object.
        for (const IFSnode *t : g_write.spifs)
            if (r == nullptr && t->ifs_network == static_cast<int>(j)) r = t;
        if (r == nullptr) continue;
        ORVEXnetwork o{};
        put(o.name, r->ifs_netname);
        o.network_id = r->ifs_network_id;
        put(o.globalname, r->ifs_globalname);
        put(o.nimname, r->ifs_type);
        put(o.alias, r->ifs_alias);
        put(o.attr, type_word(g_write.networks[j]));
        // The network's own settings take precedence. Without an entry in the list the netmask
        // comes from the record, the monitor method is "default", and the heartbeat alias fields
        // stay empty.
        if (const HA_Network *net = network_named(cd, r->ifs_netname)) {
            put(o.netmask, net->netmask);
            put(o.monitor_method, net->monitor_method);
            put(o.alias_hb_addr, net->alias_hb_addr);
            put(o.alias_hb_netmask, net->alias_hb_netmask);
        } else {
            put(o.netmask, r->ifs_netmask);
            put(o.monitor_method, "default");
        }
        objs.push_back(o);
    }
    if (!objs.empty() && add_objects(&ORVEXnetwork_CLASS, static_cast<int>(objs.size()), objs.data()) != 0)
        return -1;

    // Networks without any interface keep their own record.
    int count = 0;
    // Reading the class back shows what the first pass has added, so that a network is not stored
    // twice.
    auto *stored = static_cast<ORVEXnetwork *>(get_objects(&ORVEXnetwork_CLASS, nullptr, &count));
    if (stored == nullptr) return -1;
    std::vector<ORVEXnetwork> rest;
    for (const HA_Network *net = cd->list_of_networks; net != nullptr; net = net->next) {
        bool present = false;
        for (int i = 0; i < count && !present; ++i) present = same(stored[i].name, net->name);
        if (present) continue;
        ORVEXnetwork o{};
        put(o.name, net->name);
        put(o.attr, net->attr);
        o.network_id = net->network_id;
        put(o.globalname, net->globalname);
        put(o.nimname, net->nimname);
        put(o.alias, net->alias);
        put(o.monitor_method, net->monitor_method);
        put(o.alias_hb_addr, net->alias_hb_addr);
        put(o.alias_hb_netmask, net->alias_hb_netmask);
        put(o.netmask, net->netmask);
        rest.push_back(o);
    }
    std::free(stored);
    if (!rest.empty() && add_objects(&ORVEXnetwork_CLASS, static_cast<int>(rest.size()), rest.data()) != 0) return -1;
    return 0;
}

int add_adapters() {
    std::vector<ORVEXadapter> objs;
    for (const IFSnode *r : g_write.spifs) {
        ORVEXadapter o{};
        put(o.type, r->ifs_type);
        put(o.network, r->ifs_netname);
        o.max_aliases = r->ifs_ecount;
        put(o.sitename, r->ifs_sitename);
        // A shared label belongs to no single node, so its node name stays empty unless its alias
        // is "1".
        if ((!(r->ifs_attr & IFS_ATTR_SHARED) || same(r->ifs_alias, "1")) && r->ifs_misc != nullptr)
            put(o.nodename, static_cast<const char *>(r->ifs_misc));
        o.nodebound = (r->ifs_attr & IFS_ATTR_NODEBOUND) ? 1 : 0;
        put(o.ip_label, r->ifs_name);
        // The persistent flag is tested first; the attribute bits name the function only when it
        // is not set.
        const char *function = r->ifs_persistent ? "persistent" : clattr_to_iftype(r->ifs_attr);
        put(o.function, function);
        put(o.identifier, r->ifs_addr);
        put(o.netmask, r->ifs_netmask);
        put(o.haddr, r->ifs_haddr);
        put(o.interfacename, r->ifs_interfacename);
        put(o.hb_alias, r->ifs_hb_alias);
        objs.push_back(o);
    }
    // A definition without adapters is valid, and the class then stays empty.
    if (objs.empty()) return 0;
    return add_objects(&ORVEXadapter_CLASS, static_cast<int>(objs.size()), objs.data());
}

// Steps after the checks, on the staged copies of the classes.
int store(CDnode *cd, char **ppc_net) {
    if (writeResGroupConfigData() != 0) return -1;
    int count = 0;
    // The old cluster object is read before the deletion below, because some of its settings are
    // not held in cd and have to be carried into the new one.
    auto *previous = static_cast<ORVEXcluster *>(get_objects(&ORVEXcluster_CLASS, nullptr, &count));
    if (previous == nullptr) return -1;
    struct Freer {
        void *p;
        ~Freer() { std::free(p); }
    } freer{previous};
    // These classes are replaced as a whole, not merged: whatever the definition lacks is gone
    // afterwards.
    for (Class *cls : {&ORVEXcluster_CLASS, &ORVEXnetwork_CLASS, &ORVEXadapter_CLASS})
        if (del_objects(cls, nullptr) != 0) return -1;
    if (add_cluster_stanza(&cd, count > 0 ? previous : nullptr) != 0) return -1;
    if (add_networks(cd, ppc_net) != 0) return -1;
    return add_adapters();
}

// Runs the write in order: arguments, host table, resource and topology validation, record checks,
// then the staged store. No stage is opened before the checks have passed. The result is 0, 1 for
// warnings, -1, or kConfigError, which the two public entry points treat differently.
int write_core(CDnode *cd, char **ppc_net) {
    g_left_partial = false;
    g_write.clear();
    g_write.status = 0;
    if (cd == nullptr || cd->cd_name[0] == '\0') {
        dbputs(0, gmsg(270, "Error: There is no name for the cluster\n"));
        return -1;
    }
    if (cd->cd_id < 0) {
        dbprintf(0, gmsg(271, "Error: Cluster id %d must be greater than or equal to 0.\n"), cd->cd_id);
        return -1;
    }
    size_t nnames = 0;
    while (ppc_net != nullptr && ppc_net[nnames] != nullptr) ++nnames;
    g_write.networks.assign(nnames, 0);
    // From here on cl_check_label_in_spifs may exchange entries, until the state is cleared.
    g_write.active = true;
    g_write.hosts.load();
    clhosts::set_active(&g_write.hosts);

    ValidateResourceData(cd, ppc_net);
    int rc = cl_validate_topology(cd, ppc_net);
    if (rc == CL_VALIDATE_CONFIG_ERROR) {
        g_write.clear();
        return kConfigError;
    }

    // An upper bound, since repeated shared labels take no entry; reserving it means the vector
    // does not grow during the checks.
    size_t records = 0;
    for (int n = 0; n < cd->cd_nnodes; ++n) {
        const MDnode &node = cd->cd_md[n];
        for (int j = 0; j < node.md_nnets; ++j)
            for (IFSnode **heads : {node.md_svc_ifs, node.md_stby_ifs, node.md_boot_ifs, node.md_persistent_ifs})
                for (const IFSnode *r = heads[j]; r != nullptr; r = r->ifs_next) ++records;
    }
    g_write.spifs.reserve(records);

    if (check_definition(cd, ppc_net) != 0) {
        g_write.clear();
        return -1;
    }

    // Must be asked before this write begins its own stage, so that the answer speaks of the
    // scopes around it.
    const bool joining = clstage::Stage::any_open();
    clstage::Stage stage;
    if (stage.begin({&ORVEXgroup_CLASS, &ORVEXresource_CLASS, &ORVEXcluster_CLASS, &ORVEXnetwork_CLASS,
                     &ORVEXadapter_CLASS}) != 0) {
        g_write.clear();
        return -1;
    }
    if (store(cd, ppc_net) != 0) {
        // A stage of its own drops what was stored; a joined one leaves it
        // to the open scope, which must not commit it.
        g_left_partial = joining;
        stage.abort();
        g_write.clear();
        return -1;
    }
    int committed = stage.commit();
    int status = g_write.status;
    g_write.clear();
    // A failed commit outranks a warning, so 1 still means that the definition was committed.
    return committed == 0 ? status : -1;
}

}  // namespace

extern "C" {

// For callers that must survive: a configuration error comes back as -1 like other failures.
int cl_write_config(CDnode *cd_list, char **ppc_net) {
    int rc = write_core(cd_list, ppc_net);
    return rc == kConfigError ? -1 : rc;
}

// Differs from cl_write_config in one case: a configuration error ends the process with status 1.
// Other failures are returned.
int write_config_file(CDnode *cd_list, char **ppc_net) {
    int rc = write_core(cd_list, ppc_net);
    if (rc == kConfigError) std::exit(1);
    return rc;
}

// Builds the one cluster object from the definition. `cluster` is the previous object or null; it
// supplies the fields copied in the block below, which stay zero or empty without it.
int add_cluster_stanza(CDnode **cd_list, struct ORVEXcluster *cluster) {
    if (cd_list == nullptr || *cd_list == nullptr) return -1;
    const CDnode *cd = *cd_list;
    ORVEXcluster o{};
    o.id = cd->cd_id;
    put(o.name, cd->cd_name);
    put(o.nodename, cd->cd_nodename);
    put(o.sec_level, cd->cd_seclevel);
    put(o.sec_level_msg, cd->cd_seclevel_msg);
    put(o.sec_encryption, cd->cd_sec_encryption);
    put(o.sec_persistent, cd->cd_sec_persistent);
    put(o.last_node_ids, cd->cd_last_node_ids);
    o.highest_node_id = cd->cd_highest_node_id;
    put(o.last_network_ids, cd->cd_last_network_ids);
    o.highest_network_id = cd->cd_highest_network_id;
    o.cluster_version = cd->cd_cluster_version;
    o.reserved1 = cd->cd_reserved1;
    o.reserved2 = cd->cd_reserved2;
    o.settling_time = cd->cd_settling_time;
    put(o.rg_distribution_policy, cd->rg_distribution_policy);
    if (cluster != nullptr) {
        put(o.kfq_subdir, cluster->kfq_subdir);
        o.noautoverification = cluster->noautoverification;
        put(o.mondranodename, cluster->mondranodename);
        o.mondrahour = cluster->mondrahour;
        o.mondrastartupoptions = cluster->mondrastartupoptions;
    }
    // handle 0 marks the configuration as changed since the last
    // synchronisation.
    o.handle = 0;
    return add_objects(&ORVEXcluster_CLASS, 1, &o) == 0 ? 0 : -1;
}

int cl_write_left_partial(void) { return g_left_partial ? 1 : 0; }

void set_network_attr_adapt(IFSnode *adapter) { _cl_network_attr_adapt = adapter; }

// Hands the record over once, so its type is not applied again by a later write.
IFSnode *get_network_attr_adapt(void) {
    IFSnode *r = _cl_network_attr_adapt;
    _cl_network_attr_adapt = nullptr;
    return r;
}

void dbprintNetwork(void) {}

// Swaps the stored pointer for the given record with the same label, so the adapter object is
// built from the new one. The record must therefore live until the write ends. Outside an active
// write, or for a label not yet accepted, the result is -1.
int cl_check_label_in_spifs(IFSnode *record) {
    if (record != nullptr && g_write.active)
        for (IFSnode *&t : g_write.spifs)
            if (same(t->ifs_name, record->ifs_name)) {
                t = record;
                return 0;
            }
    std::fprintf(stderr, "Internal Processing Error: cannot find label %s in spifs table.\n",
                 record != nullptr ? record->ifs_name : "");
    return -1;
}

// The variant for callers that cannot go on: a missing label ends the process with status 1.
void checkLabelInSpifsTable(IFSnode *record) {
    if (cl_check_label_in_spifs(record) != 0) std::exit(1);
}

}  // extern "C"
