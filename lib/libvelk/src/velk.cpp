// libvelk: records of the running cluster from the configuration and the
// local cluster manager's component-state answer.
#include "velk.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cl_definition.h"
#include "cl_field.h"
#include "cl_ipc.h"
#include "cl_vyrget.h"
#include "clcompstat.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "vyr.h"
#include "orvex_classes.h"

namespace {

// The component-state answer of the local manager, fetched once.
struct Answer {
    bool fetched = false;
    // Stays false after a request that failed or came back with the wrong length, so every later
    // lookup in this process treats the manager as silent.
    bool ok = false;
    componentsState states{};
};

// Reached through a function so the record is built on first use. The pointer is never deleted, so
// no destructor runs on it at exit and pointers into its states stay valid as long as the process
// runs.
Answer &answer() {
    static auto *a = new Answer();  // lives for the process
    return *a;
}

// Asks the local manager (request 9, a body of one 0); false when it does
// not answer with a whole record.
bool fetch_states() {
    Answer &a = answer();
    if (a.fetched) return a.ok;
    // Set before the request goes out, so a failure is remembered like a success: the manager is
    // asked once, and a second call returns the stored ok without waiting again.
    a.fetched = true;
    int32_t zero = 0;
    void *reply = nullptr;
    int length = 0;
    int rc = cl_ipc(nullptr, CLIPC_INACTIVECOMPONENTS, &zero, sizeof zero, &reply, &length);
    // The length must match exactly, because the copy below reads a full componentsState from the
    // reply; a shorter reply would be read past its end.
    if (rc == 0 && reply != nullptr && length == static_cast<int>(sizeof(componentsState))) {
        std::memcpy(&a.states, reply, sizeof a.states);
        a.ok = true;
    }
    // Runs on each path, also after a failed call or a reply of the wrong length; free accepts the
    // null that reply starts with.
    std::free(reply);
    return a.ok;
}

using clfield::put;
using clfield::text_of;

// Component-state numbers and the record states they stand for, one table:
// nodes, networks and labels report 1 up and 0 down; groups report the
// group-state words.
struct StateRow {
    int component;
    cls_state state;             // of a node, network or label
    cl_resource_states resource; // of a group
};

// Each row is read through one of its two state columns, depending on what is looked up: component
// 2 is CL_RS_ONLINE for a group but CLS_UNKNOWN for a node, and component 1 is CLS_UP for a node
// but CL_RS_INVALID for a group.
const StateRow kComponentStates[] = {
    {0, CLS_DOWN, CL_RS_INVALID},
    {1, CLS_UP, CL_RS_INVALID},
    {2, CLS_UNKNOWN, CL_RS_ONLINE},
    {4, CLS_UNKNOWN, CL_RS_OFFLINE},
    {8, CLS_UNKNOWN, CL_RS_INVALID},
    {16, CLS_UNKNOWN, CL_RS_ACQUIRING},
    {32, CLS_UNKNOWN, CL_RS_RELEASING},
    {64, CLS_UNKNOWN, CL_RS_ERROR},
    {128, CLS_UNKNOWN, CL_RS_TEMP_ERROR},
    {256, CLS_UNKNOWN, CL_RS_ONLINE_SECONDARY},
    {1024, CLS_UNKNOWN, CL_RS_ACQUIRING_SECONDARY},
    {4096, CLS_UNKNOWN, CL_RS_RELEASING_SECONDARY},
    {16384, CLS_UNKNOWN, CL_RS_ERROR_SECONDARY},
    {32768, CLS_UNKNOWN, CL_RS_TEMP_ERROR_SECONDARY},
    // Offline for a reason, and unmanaged: offline to the report.
    {65536, CLS_UNKNOWN, CL_RS_OFFLINE},
    {131072, CLS_UNKNOWN, CL_RS_OFFLINE},
    {262144, CLS_UNKNOWN, CL_RS_OFFLINE},
    {524288, CLS_UNKNOWN, CL_RS_OFFLINE},
    {1048576, CLS_UNKNOWN, CL_RS_OFFLINE},
};

// Matches the whole number, not single bits: 3 has no row although 1 and 2 have one, so it gives
// null and the callers fall back to their own default.
const StateRow *state_row(int component) {
    for (const StateRow &r : kComponentStates)
        if (r.component == component) return &r;
    return nullptr;
}

cls_state component_state(int component) {
    const StateRow *r = state_row(component);
    return r != nullptr ? r->state : CLS_UNKNOWN;
}

// A number without a row gives CL_RS_INVALID, which keeps it apart from the rows that mean
// offline, such as 4 or 65536.
cl_resource_states group_state(int component) {
    const StateRow *r = state_row(component);
    return r != nullptr ? r->resource : CL_RS_INVALID;
}

// The answer's entry of a node, or NULL.
const nodeState *node_entry(const std::string &name) {
    // The first lookup of the process triggers the request here. Null therefore has two causes, no
    // usable answer or a node the answer does not list, and callers see no difference between
    // them.
    if (!fetch_states()) return nullptr;
    const componentsState &cs = answer().states;
    // The count comes from another process, so it is held within the array: -1 becomes 0 and the
    // loop does not run, and a count past CS_MAX_NODES stops at the last entry.
    int count = std::clamp<int32_t>(cs.nodecount, 0, CS_MAX_NODES);
    for (int i = 0; i < count; ++i)
        if (text_of(cs.node[i].name) == name) return &cs.node[i];
    return nullptr;
}

cls_state node_state(const std::string &name) {
    const nodeState *n = node_entry(name);
    return n != nullptr ? component_state(n->state) : CLS_UNKNOWN;
}

// Accepts a null node so that the result of node_entry can be passed on unchecked; the null then
// travels on to listed_state, which turns it into CLS_UNKNOWN.
const networkState *network_entry(const nodeState *n, const std::string &net) {
    if (n == nullptr) return nullptr;
    int count = std::clamp<int32_t>(n->networkcount, 0, CS_MAX_NETWORKS);
    for (int i = 0; i < count; ++i)
        if (text_of(n->localnetwork[i].name) == net) return &n->localnetwork[i];
    return nullptr;
}

// Searches the node's networks one after another and returns the first interface with this label,
// so the caller need not know which network it belongs to. Both counts are clamped for the same
// reason as in node_entry.
const interfaceState *label_entry(const nodeState *n, const std::string &label) {
    if (n == nullptr) return nullptr;
    int nets = std::clamp<int32_t>(n->networkcount, 0, CS_MAX_NETWORKS);
    for (int i = 0; i < nets; ++i) {
        const networkState &net = n->localnetwork[i];
        int ifs = std::clamp<int32_t>(net.ifscount, 0, CS_MAX_IFS);
        for (int k = 0; k < ifs; ++k)
            if (text_of(net.ifs[k].label) == label) return &net.ifs[k];
    }
    return nullptr;
}

// Listed: its own state; not listed: down when the node answered.
cls_state listed_state(const nodeState *n, int32_t state, bool listed) {
    // The state argument counts only when listed is true; callers pass 0 as a filler otherwise.
    // With a node entry but no label entry the result is CLS_DOWN, and without a node entry it is
    // CLS_UNKNOWN.
    if (listed) return component_state(state);
    return n != nullptr ? CLS_DOWN : CLS_UNKNOWN;
}

// The configuration directory: the one the process selected, except that
// the operating system's directory, which the node communication daemon
// gives the commands it runs, stands for the cluster's default one.
void select_repository() {
    static bool done = false;
    if (done) return;
    // The replacement is tried on the first call only; a directory the process selects after that
    // is left as it is.
    done = true;
    char *current = vyr_set_path(nullptr);
    // The comparison with -1 has to come before strcmp, since that value is an error mark and not
    // a string that can be read.
    if (current != nullptr && current != reinterpret_cast<char *>(-1) && std::strcmp(current, CL_OS_VYRDIR) == 0)
        std::free(vyr_set_path(CL_DEFAULT_VYRDIR));
    if (current != reinterpret_cast<char *>(-1)) std::free(current);
}

// The common entry to the configuration for the calls below. The directory is settled before
// parse_cf reads from it, and a definition with a negative cd_id counts as no cluster, so callers
// test for null alone.
CDnode *definition() {
    select_repository();
    CDnode *cd = parse_cf();
    return cd != nullptr && cd->cd_id >= 0 ? cd : nullptr;
}

// Returns -1 for a name the definition lacks; the group map uses that to drop such a name from a
// node list.
int node_id_of(const CDnode *cd, const std::string &name) {
    for (int i = 0; i < cd->cd_nnodes; ++i)
        if (text_of(cd->cd_md[i].md_name) == name) return cd->cd_md[i].md_node_id;
    return -1;
}

// Every interface record of a node with its role, in the order boot,
// service, standby, persistent and by network.
std::vector<std::pair<const IFSnode *, cl_interface_role>> interfaces(const MDnode &md) {
    // Holds pointers into the definition, not copies, so the result may be used only while the
    // definition lives. Its order matters to the node map: the position becomes cli_interfaceid,
    // and records past CLV_MAX_IFS are cut from the end, persistent ones first.
    std::vector<std::pair<const IFSnode *, cl_interface_role>> out;
    const std::pair<IFSnode **, cl_interface_role> lists[] = {
        {md.md_boot_ifs, CL_INTERFACE_BOOT},
        {md.md_svc_ifs, CL_INTERFACE_SERVICE},
        {md.md_stby_ifs, CL_INTERFACE_STANDBY},
        {md.md_persistent_ifs, CL_INTERFACE_PERSISTENT},
    };
    // Each list is an array of chain heads, one per network. With two networks the result starts
    // with the boot chain of network 0, then the boot chain of network 1, before the first service
    // record.
    for (const auto &[heads, role] : lists) {
        if (heads == nullptr) continue;
        for (int k = 0; k < md.md_nnets; ++k)
            for (const IFSnode *i = heads[k]; i != nullptr; i = i->ifs_next) out.emplace_back(i, role);
    }
    return out;
}

// The node whose manager reports the label up, for a service label that
// moves; 0 when none does.
int active_node(const CDnode *cd, const std::string &label) {
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        const nodeState *n = node_entry(text_of(cd->cd_md[i].md_name));
        const interfaceState *l = label_entry(n, label);
        // The first node in definition order wins if several report the label up. A null node
        // entry passes through label_entry as null and the node is skipped.
        if (l != nullptr && component_state(l->state) == CLS_UP) return cd->cd_md[i].md_node_id;
    }
    return 0;
}

// Copies the rows of a class into a vector so the list can be freed at once. T must be the plain
// record type belonging to cls, since the rows are copied as bytes with sizeof(T) as their stride.
// A null or -1 result gives an empty vector, the same as a class without rows.
template <typename T>
std::vector<T> read_class(const char *cls) {
    int count = 0;
    char *list = vyrget(const_cast<char *>(cls), const_cast<char *>(""), &count);
    std::vector<T> out;
    if (list == nullptr || list == reinterpret_cast<char *>(-1)) return out;
    out.resize(static_cast<size_t>(count));
    if (count > 0) std::memcpy(static_cast<void *>(out.data()), list, sizeof(T) * static_cast<size_t>(count));
    std::free(list);
    return out;
}

struct PolicyWord {
    const char *word;
    cl_rg_policies policy;
};

const PolicyWord kPolicyWords[] = {
    {"OHN", CL_RGP_ONLINE_HOME},      {"OFAN", CL_RGP_ONLINE_FIRST_AVAILABLE},
    {"OUDP", CL_RGP_ONLINE_DISTRIBUTED}, {"OAAN", CL_RGP_ONLINE_ALL},
    {"FNPN", CL_RGP_FALLOVER_PRIORITY}, {"FUDNP", CL_RGP_FALLOVER_DYNAMIC},
    {"BO", CL_RGP_BRING_OFFLINE},     {"NFB", CL_RGP_NEVER_FALLBACK},
    {"FBHPN", CL_RGP_FALLBACK_HIGHER}, {"PPS", CL_RGP_PREFER_PRIMARY_SITE},
    {"OES", CL_RGP_EITHER_SITE},      {"OBS", CL_RGP_BOTH_SITES},
    {"ignore", CL_RGP_IGNORE_SITES},
};

// Compares the whole word with case: "OHN" gives CL_RGP_ONLINE_HOME, while "ohn" or an empty field
// gives CL_RGP_INVALID.
cl_rg_policies policy_of(const std::string &word) {
    for (const PolicyWord &p : kPolicyWords)
        if (word == p.word) return p.policy;
    return CL_RGP_INVALID;
}

}  // namespace

extern "C" {

int _cl_getlocalcluster5300(int version, cl_cluster *cluster) {
    if (version != CL_VELK_VERSION) return CLE_IVVERSION;
    if (cluster == nullptr) return CLE_SYSERR;
    // Cleared before the checks that can still fail, so after CLE_NOCLUSTER or CLE_NOMANAGER the
    // caller finds zeros, with clc_state at CLS_INVALID, and not leftovers.
    std::memset(cluster, 0, sizeof *cluster);
    CDnode *cd = definition();
    if (cd == nullptr) return CLE_NOCLUSTER;
    // Tested after the definition, so a node without a cluster reports CLE_NOCLUSTER whether or
    // not a manager answers. The maps have no such test: they are filled from the configuration
    // even when the manager is silent, with states that say so.
    if (!fetch_states()) return CLE_NOMANAGER;
    const std::string local = text_of(cd->cd_nodename);
    const nodeState *me = node_entry(local);
    bool up = me != nullptr && component_state(me->state) == CLS_UP;
    cluster->clc_clusterid = cd->cd_id;
    cluster->clc_state = up ? CLS_UP : CLS_DOWN;
    cluster->clc_substate = up ? CLSS_STABLE : CLSS_UNKNOWN;
    put(cluster->clc_primary, local);
    put(cluster->clc_name, text_of(cd->cd_name));
    cluster->clc_number_of_nodes = cd->cd_nnodes;
    cluster->clc_number_of_groups = static_cast<int>(read_class<ORVEXgroup>("ORVEXgroup").size());
    int nets = 0;
    for (const HA_Network *n = cd->list_of_networks; n != nullptr; n = n->next) ++nets;
    cluster->clc_number_of_networks = nets;
    cluster->clc_number_of_sites = cd->cd_nsites;
    cluster->clc_vrmf = CL_VELK_VERSION;
    return CLE_OK;
}

int _cl_alloc_nodemap5300(int version, cl_node **map) {
    if (version != CL_VELK_VERSION || map == nullptr) return -1;
    auto *nodes = static_cast<cl_node *>(std::calloc(CLV_MAX_NODES, sizeof(cl_node)));
    if (nodes == nullptr) return -1;
    for (int i = 0; i < CLV_MAX_NODES; ++i) {
        nodes[i].cln_if = static_cast<cl_netif *>(std::calloc(CLV_MAX_IFS, sizeof(cl_netif)));
        if (nodes[i].cln_if == nullptr) {
            // Works on a half-built map: calloc left the cln_if of the nodes not yet reached null,
            // and freeing null does nothing. *map is not written on this path.
            _cl_free_nodemap5300(version, nodes);
            return -1;
        }
    }
    *map = nodes;
    return 0;
}

int _cl_getnodemap5300(int version, int clusterid, cl_node *map) {
    if (version != CL_VELK_VERSION || map == nullptr) return -1;
    CDnode *cd = definition();
    if (cd == nullptr) return -1;
    int count = std::min(cd->cd_nnodes, CLV_MAX_NODES);
    for (int i = 0; i < count; ++i) {
        const MDnode &md = cd->cd_md[i];
        cl_node &n = map[i];
        // The interface array belongs to the map and its pointer sits inside the record about to
        // be cleared; without saving it the array would be lost. The map must therefore come from
        // _cl_alloc_nodemap5300.
        cl_netif *ifs = n.cln_if;
        std::memset(&n, 0, sizeof n);
        n.cln_if = ifs;
        const std::string name = text_of(md.md_name);
        const nodeState *entry = node_entry(name);
        n.cln_clusterid = clusterid;
        n.cln_nodeid = md.md_node_id;
        put(n.cln_nodename, name);
        n.cln_state = node_state(name);
        n.cln_vrmf = CL_VELK_VERSION;
        for (const auto &[i_rec, role] : interfaces(md)) {
            if (n.cln_nif >= CLV_MAX_IFS) break;
            cl_netif &f = ifs[n.cln_nif];
            std::memset(&f, 0, sizeof f);
            f.cli_clusterid = clusterid;
            f.cli_nodeid = md.md_node_id;
            put(f.cli_nodename, name);
            f.cli_interfaceid = n.cln_nif;
            const std::string label = text_of(i_rec->ifs_name);
            put(f.cli_name, label);
            const interfaceState *l = label_entry(entry, label);
            f.cli_state = listed_state(entry, l != nullptr ? l->state : 0, l != nullptr);
            f.cli_addr.sin_family = AF_INET;
            // With any other address type sin_addr keeps the zeros of the memset, that is 0.0.0.0.
            if (i_rec->ifs_addrtype == 0)
                inet_pton(AF_INET, text_of(i_rec->ifs_addr).c_str(), &f.cli_addr.sin_addr);
            f.cli_role = role;
            // A service label can be up on another node than the one whose record this is, so its
            // holder is looked up across the cluster; 0 means no node reports it up. The other
            // roles stay with their own node.
            f.cli_active_nodeid = role == CL_INTERFACE_SERVICE ? active_node(cd, label) : md.md_node_id;
            f.cli_networkid = i_rec->ifs_network_id;
            f.cli_vrmf = CL_VELK_VERSION;
            ++n.cln_nif;
        }
    }
    return count;
}

int _cl_free_nodemap5300(int version, cl_node *map) {
    // Another version returns -1 and releases nothing, so the caller still owns the map.
    if (version != CL_VELK_VERSION) return -1;
    if (map == nullptr) return 0;
    for (int i = 0; i < CLV_MAX_NODES; ++i) std::free(map[i].cln_if);
    std::free(map);
    return 0;
}

int _cl_alloc_netmap5300(int version, cl_net **map) {
    if (version != CL_VELK_VERSION || map == nullptr) return -1;
    *map = static_cast<cl_net *>(std::calloc(CLV_MAX_NETS, sizeof(cl_net)));
    return *map != nullptr ? 0 : -1;
}

int _cl_getnetmap5300(int version, int clusterid, cl_net *map) {
    if (version != CL_VELK_VERSION || map == nullptr) return -1;
    CDnode *cd = definition();
    if (cd == nullptr) return -1;
    int count = 0;
    for (const HA_Network *h = cd->list_of_networks; h != nullptr && count < CLV_MAX_NETS; h = h->next) {
        cl_net &n = map[count++];
        std::memset(&n, 0, sizeof n);
        const std::string name = text_of(h->name);
        n.clnet_clusterid = clusterid;
        put(n.clnet_name, name);
        n.clnet_id = h->network_id;
        put(n.clnet_type, text_of(h->nimname));
        const std::string attr = text_of(h->attr);
        n.clnet_attr = attr == "public"    ? CL_NET_PUBLIC
                       : attr == "private" ? CL_NET_PRIVATE
                       : attr == "serial"  ? CL_NET_SERIAL
                                           : CL_NET_INVALID;
        // One node that reports the network up is enough to raise this to CLS_UP below. It stays
        // CLS_DOWN otherwise, also when the node states are all CLS_UNKNOWN.
        n.clnet_state = CLS_DOWN;
        n.clnet_vrmf = CL_VELK_VERSION;
        // The nodes with an interface on this network, in node order.
        for (int i = 0; i < cd->cd_nnodes && n.clnet_numnodes < CLV_MAX_NODES; ++i) {
            const MDnode &md = cd->cd_md[i];
            bool on = false;
            // Membership goes by the network's name in the interface records, whatever their role;
            // one matching record is enough, and a node with several is still listed once.
            for (const auto &[rec, role] : interfaces(md)) on = on || text_of(rec->ifs_netname) == name;
            if (!on) continue;
            const nodeState *entry = node_entry(text_of(md.md_name));
            const networkState *ns = network_entry(entry, name);
            cls_state s = listed_state(entry, ns != nullptr ? ns->state : 0, ns != nullptr);
            n.clnet_node_ids[n.clnet_numnodes] = md.md_node_id;
            n.clnet_node_states[n.clnet_numnodes] = s;
            ++n.clnet_numnodes;
            if (s == CLS_UP) n.clnet_state = CLS_UP;
        }
    }
    return count;
}

int _cl_free_netmap5300(int version, cl_net *map) {
    if (version != CL_VELK_VERSION) return -1;
    std::free(map);
    return 0;
}

int _cl_alloc_groupmap5300(int version, cl_group **map) {
    if (version != CL_VELK_VERSION || map == nullptr) return -1;
    *map = static_cast<cl_group *>(std::calloc(CLV_MAX_GROUPS, sizeof(cl_group)));
    return *map != nullptr ? 0 : -1;
}

int _cl_getgroupmap5300(int version, int clusterid, cl_group *map) {
    if (version != CL_VELK_VERSION || map == nullptr) return -1;
    CDnode *cd = definition();
    if (cd == nullptr) return -1;
    const auto groups = read_class<ORVEXgroup>("ORVEXgroup");
    const auto resources = read_class<ORVEXresource>("ORVEXresource");
    int count = 0;
    for (const ORVEXgroup &row : groups) {
        if (count >= CLV_MAX_GROUPS) break;
        cl_group &g = map[count++];
        std::memset(&g, 0, sizeof g);
        const std::string name = text_of(row.group);
        g.clg_clusterid = clusterid;
        g.clg_group_id = static_cast<int>(row.id);
        put(g.clg_name, name);
        g.clg_policy = CL_RGP_INVALID;
        g.clg_startup_policy = policy_of(text_of(row.startup_pref));
        g.clg_fallover_policy = policy_of(text_of(row.fallover_pref));
        g.clg_fallback_policy = policy_of(text_of(row.fallback_pref));
        g.clg_site_policy = policy_of(text_of(row.stype));
        g.clg_vrmf = CL_VELK_VERSION;
        bool online = false;
        std::istringstream nodes(text_of(row.nodes));
        std::string node;
        while (nodes >> node && g.clg_num_nodes < CLV_MAX_NODES) {
            int id = node_id_of(cd, node);
            // Skipped names take no slot, so clg_node_ids and clg_node_states stay parallel and
            // without gaps: for "a x b" with x undefined, b lands in slot 1.
            if (id < 0) continue;
            const nodeState *entry = node_entry(node);
            // The starting value for a node that has an entry but does not report this group is
            // offline; a node without an entry gets CL_RS_INVALID. A matching group entry in the
            // loop below replaces it.
            cl_resource_states s = entry != nullptr ? CL_RS_OFFLINE : CL_RS_INVALID;
            if (entry != nullptr) {
                int rgs = std::clamp<int32_t>(entry->rgcount, 0, CS_MAX_RGS);
                for (int k = 0; k < rgs; ++k)
                    if (text_of(entry->rg[k].name) == name) s = group_state(entry->rg[k].state);
            }
            g.clg_node_ids[g.clg_num_nodes] = id;
            g.clg_node_states[g.clg_num_nodes] = s;
            ++g.clg_num_nodes;
            // Only CL_RS_ONLINE counts; a group that is acquiring, or online as secondary, on its
            // nodes leaves this false.
            online = online || s == CL_RS_ONLINE;
        }
        for (const ORVEXresource &r : resources) {
            if (g.clg_num_resources >= CLV_MAX_RES) break;
            if (text_of(r.group) != name) continue;
            g.clg_resource_id[g.clg_num_resources] = static_cast<int>(r.id);
            // A resource has no state of its own in the answer as used here, so it takes the
            // group's: online on at least one listed node makes all its resources CL_RS_ONLINE,
            // otherwise they are CL_RS_OFFLINE.
            g.clg_res_state[g.clg_num_resources] = online ? CL_RS_ONLINE : CL_RS_OFFLINE;
            ++g.clg_num_resources;
        }
    }
    return count;
}

int _cl_free_groupmap5300(int version, cl_group *map) {
    if (version != CL_VELK_VERSION) return -1;
    std::free(map);
    return 0;
}

}  // extern "C"
