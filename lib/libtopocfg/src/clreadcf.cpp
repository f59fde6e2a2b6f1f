// The cluster definition loader and the process-wide cached definition.
//
// Block layout of a definition with nodes (one allocation, cd_size bytes):
//
//   CDnode | MDsite x cd_nsites | MDnode x cd_nnodes
//   | per node: boot, service, standby, persistent list heads (nnets each)
//   | IFSnode x (A + B * S)
//
// A adapters, B of them boot interfaces, S of them shared (no node name).
// Only a shared service label is ever listed more than once (one record per
// node with a boot interface on its network, so at most B), which is what
// bounds the record part.  The records are made in the record part while
// the adapters are checked and put into list order in place at the end,
// each list's records consecutive: a load allocates nothing per record.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cl_msgcat.h"
#include "cl_edit.h"
#include "clreadcf.h"
#include "clreadcf_internal.h"
#include "clwritecf.h"
#include "cluster_paths.h"
#include "dbprint.h"

extern "C" {
int Ignore_NoCluster = 0;
}

namespace cldef {

bool select_repository() {
    char *const failed = reinterpret_cast<char *>(-1);
    char *current = vyr_set_path(nullptr);
    if (current == failed) return true;  // go on with the database's own
    bool fallback = current == nullptr || strnlen(current, 2) < 2;
    char *previous = vyr_set_path(fallback ? CL_DEFAULT_VYRDIR : current);
    std::free(current);
    if (previous == failed) return false;
    std::free(previous);
    return true;
}

}  // namespace cldef

namespace {

using namespace cldef;
using std::string_view;

int FindCluster = 0;

// Room the database takes at once for the adapter objects: as many as this
// thread's last load read, so that a list of the usual size is neither grown
// nor shrunk on the way.
thread_local int adapter_hint = 256;

// The parse_cf cache.
CDnode *cached_cd = nullptr;
char **cached_net = nullptr;

constexpr string_view kDominant = "yes";
constexpr string_view kProtectDbfs = "DBFS";
constexpr string_view kProtectSgn = "SGN";
constexpr string_view kBoot = "boot";

const char *umsg(int number, const char *text) {
    return catgets(get_catd("utilities.cat"), 1, number, text);
}

// total += count * each, refusing anything that would not fit cd_size.
bool add_bytes(std::size_t &total, std::size_t count, std::size_t each) {
    constexpr std::size_t limit = INT32_MAX;
    if (each != 0 && count > (limit - total) / each) return false;
    total += count * each;
    return true;
}

void free_networks(HA_Network *net) {
    while (net != nullptr) {
        HA_Network *next = net->next;
        std::free(net);
        net = next;
    }
}

void free_names(char **names) {
    if (names == nullptr) return;
    for (char **p = names; *p != nullptr; ++p) std::free(*p);
    std::free(names);
}

// The network names in index order, NULL-terminated; NULL when memory is
// short (reported).
char **make_name_list(const ObjList<ORVEXnetwork> &networks) {
    auto names = static_cast<char **>(std::calloc(networks.size() + 1, sizeof(char *)));
    if (names == nullptr) {
        dbperror(0, "malloc");
        return nullptr;
    }
    for (int i = 0; i < networks.size(); ++i) {
        string_view name = text(networks[i].name);
        names[i] = static_cast<char *>(std::malloc(name.size() + 1));
        if (names[i] == nullptr) {
            dbperror(0, "malloc");
            free_names(names);
            return nullptr;
        }
        std::memcpy(names[i], name.data(), name.size());
        names[i][name.size()] = '\0';
    }
    return names;
}

// The cluster object's settings, as both kinds of definition carry them.
void fill_cluster(CDnode *cd, const ORVEXcluster &c) {
    put(cd->cd_name, text(c.name));
    put(cd->cd_seclevel, text(c.sec_level));
    put(cd->cd_seclevel_msg, text(c.sec_level_msg));
    put(cd->cd_sec_encryption, text(c.sec_encryption));
    put(cd->cd_sec_persistent, text(c.sec_persistent));
    cd->cd_id = c.id;
    put(cd->cd_last_node_ids, text(c.last_node_ids));
    cd->cd_highest_node_id = c.highest_node_id;
    put(cd->cd_last_network_ids, text(c.last_network_ids));
    cd->cd_highest_network_id = c.highest_network_id;
    cd->cd_handle = c.handle;
    cd->cd_cluster_version = c.cluster_version;
    cd->cd_reserved1 = c.reserved1;
    cd->cd_reserved2 = c.reserved2;
    cd->cd_settling_time = c.settling_time;
    put(cd->rg_distribution_policy, text(c.rg_distribution_policy));
}

// Builds one HA_Network per network object, each put at the head of
// list_of_networks (so the list runs in reverse order).  A network whose
// interface module is unknown fails the build: a definition missing some of
// the stored networks would lose them at the next write.
int build_networks(CDnode *cd, const ObjList<ORVEXnetwork> &networks, const ObjList<ORVEXnim> &nims) {
    for (const ORVEXnetwork &src : networks) {
        const ORVEXnim *nim = nullptr;
        for (const ORVEXnim &m : nims)
            if (text(m.name) == text(src.nimname)) {
                nim = &m;
                break;
            }
        if (nim == nullptr) {
            dbprintf(0, gmsg(107, "Error: Network's network type %s is not known.\n"), src.nimname);
            return -1;
        }
        auto net = static_cast<HA_Network *>(std::calloc(1, sizeof(HA_Network)));
        if (net == nullptr) {
            dbperror(0, "malloc");
            return -1;
        }
        put(net->name, text(src.name));
        put(net->attr, text(src.attr));
        net->network_id = src.network_id;
        put(net->globalname, text(src.globalname));
        put(net->nimname, text(src.nimname));
        net->addrtype = nim->addrtype;
        put(net->alias, text(src.alias));
        put(net->monitor_method, text(src.monitor_method));
        put(net->alias_hb_addr, text(src.alias_hb_addr));
        put(net->alias_hb_netmask, text(src.alias_hb_netmask));
        put(net->netmask, text(src.netmask));
        net->next = cd->list_of_networks;
        cd->list_of_networks = net;
    }
    return 0;
}

// The definition of a cluster without nodes: a lone CDnode and the
// networks in the order read.  2, or -1.
int load_without_nodes(const ORVEXcluster &cluster, CDnode **cd_list) {
    auto cd = static_cast<CDnode *>(std::calloc(1, sizeof(CDnode)));
    if (cd == nullptr) {
        dbperror(0, "malloc");
        return -1;
    }
    fill_cluster(cd, cluster);
    ObjList<ORVEXnim> nims;
    nims.read(&ORVEXnim_CLASS);
    ObjList<ORVEXnetwork> networks;
    if (networks.read(&ORVEXnetwork_CLASS) && build_networks(cd, networks, nims) < 0) {
        cl_release_definition(cd, nullptr);
        return -1;
    }
    *cd_list = cd;
    return CL_LOAD_NO_NODES;
}

// Node id of each name of a site's node list, at most CL_SITE_MAX_NODES.
void fill_site(MDsite &site, const ORVEXsite &src, const std::vector<const ORVEXnode *> &nodes) {
    put(site.site_name, text(src.name));
    site.site_id = src.id;
    site.site_flags = 0;
    if (text(src.dominance) == kDominant) site.site_flags |= SITE_FLAG_DOMINANT;
    if (text(src.protect_type) == kProtectDbfs)
        site.site_flags |= SITE_FLAG_DBFS;
    else if (text(src.protect_type) == kProtectSgn)
        site.site_flags |= SITE_FLAG_SGN;

    string_view list = text(src.nodelist);
    std::size_t pos = 0;
    while (site.site_nnodes < CL_SITE_MAX_NODES) {
        pos = list.find_first_not_of(" \t", pos);
        if (pos == string_view::npos) break;
        std::size_t end = list.find_first_of(" \t", pos);
        string_view name = list.substr(pos, end == string_view::npos ? string_view::npos : end - pos);
        pos = end;
        auto it = std::lower_bound(nodes.begin(), nodes.end(), name,
                                   [](const ORVEXnode *n, string_view v) { return text(n->name) < v; });
        int32_t id = -1;
        if (it != nodes.end() && text((*it)->name) == name)
            id = (*it)->node_id;
        else
            dbprintf(0, "Can't find node id for node %s", std::string(name).c_str());
        site.site_handles[site.site_nnodes++] = id;
        if (end == string_view::npos) break;
    }
}

// Puts the records into their final order in place: for each node, each
// network index, its boot, service, standby and persistent lists, each
// list's records one after another in list order, each linked to the next.
// Records that no list took go last, cleared.  False if a record sits in
// two lists, which placement never does on a load that succeeds.
bool order_records(CDnode *cd, RecordArea &area) {
    constexpr uint32_t kUnset = UINT32_MAX;
    IFSnode *const rec = area.base;
    std::vector<uint32_t> target(area.used, kUnset);
    uint32_t next = 0;
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        MDnode &node = cd->cd_md[k];
        for (int ni = 0; ni < node.md_nnets; ++ni) {
            struct {
                IFSnode **heads;
                int32_t *count;
            } lists[] = {{node.md_boot_ifs, &node.md_nboot},
                         {node.md_svc_ifs, &node.md_nsvc},
                         {node.md_stby_ifs, &node.md_nstby},
                         {node.md_persistent_ifs, &node.md_npersistent}};
            for (auto &list : lists) {
                IFSnode *cur = list.heads[ni];
                if (cur != nullptr) list.heads[ni] = rec + next;
                // Links are rewritten to the final positions: the records
                // of one list end up consecutive.
                while (cur != nullptr) {
                    uint32_t &t = target[cur - rec];
                    if (t != kUnset) return false;
                    t = next++;
                    IFSnode *following = cur->ifs_next;
                    cur->ifs_next = following != nullptr ? rec + next : nullptr;
                    cur->ifs_orig = &node;
                    ++*list.count;
                    cur = following;
                }
            }
        }
    }
    const uint32_t listed = next;
    for (uint32_t &t : target)
        if (t == kUnset) t = next++;
    // Position p receives the record now at source[p].  Each cycle of the
    // permutation is rotated through one spare record, so that every record
    // is copied once.
    std::vector<uint32_t> source(area.used);
    for (uint32_t i = 0; i < target.size(); ++i) source[target[i]] = i;
    for (uint32_t start = 0; start < source.size(); ++start) {
        if (source[start] == start) continue;
        const IFSnode spare = rec[start];
        uint32_t at = start;
        for (uint32_t from = source[at]; from != start; from = source[at]) {
            rec[at] = rec[from];
            source[at] = at;
            at = from;
        }
        rec[at] = spare;
        source[at] = at;
    }
    std::memset(static_cast<void *>(rec + listed), 0, (area.used - listed) * sizeof(IFSnode));
    return true;
}

// Steps after the cluster object is known to be sound.
int load(const ORVEXcluster &cluster, ObjList<ORVEXsite> &sites, ObjList<ORVEXnode> &node_objects,
         CDnode **cd_list, char ***ppc_net) {
    // One entry per node name, the first object of each name.
    std::vector<const ORVEXnode *> nodes;
    nodes.reserve(node_objects.size());
    for (const ORVEXnode &n : node_objects) nodes.push_back(&n);
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const ORVEXnode *a, const ORVEXnode *b) { return text(a->name) < text(b->name); });
    nodes.erase(std::unique(nodes.begin(), nodes.end(),
                            [](const ORVEXnode *a, const ORVEXnode *b) { return text(a->name) == text(b->name); }),
                nodes.end());

    ObjList<ORVEXnetwork> networks;
    if (!networks.read(&ORVEXnetwork_CLASS)) return -1;
    if (check_networks(networks) < 0) return -1;
    char **names = make_name_list(networks);

    ObjList<ORVEXnim> nims;
    ObjList<ORVEXadapter> adapter_list;
    ObjList<ORVEXresource> resources;
    if (!nims.read(&ORVEXnim_CLASS) || !adapter_list.read(&ORVEXadapter_CLASS, adapter_hint)) {
        free_names(names);
        return -1;
    }
    adapter_hint = std::max(adapter_list.size(), 1);
    std::size_t boots = 0, shared = 0;
    for (const ORVEXadapter &a : adapter_list) {
        if (text(a.function) == kBoot) ++boots;
        if (text(a.nodename).empty()) ++shared;
    }
    // The database's list goes before anything else is taken, so that the
    // block below reuses its memory.
    std::span<const ORVEXadapter> adapters;
    if (!keep_adapters(adapter_list, &adapters)) {
        free_names(names);
        return -1;
    }
    resources.read(&ORVEXresource_CLASS);
    const std::size_t nnodes = nodes.size(), nnets = networks.size(), nsites = sites.size();
    const std::size_t nrecords_max = adapters.size() + boots * shared;
    std::size_t size = 0;
    bool fits = add_bytes(size, 1, sizeof(CDnode)) && add_bytes(size, nsites, sizeof(MDsite)) &&
                add_bytes(size, nnodes, sizeof(MDnode)) &&
                add_bytes(size, nnodes * 4, nnets * sizeof(IFSnode *)) &&
                add_bytes(size, nrecords_max, sizeof(IFSnode));
    // Not calloc: the record part is cleared record by record as records are
    // made and the rest of it once at the end, so the block's largest part
    // is written once rather than twice.
    auto block = fits ? static_cast<char *>(std::malloc(size)) : nullptr;
    if (block == nullptr) {
        if (!fits) errno = ENOMEM;
        dbperror(0, "malloc");
        free_names(names);
        return -1;
    }
    auto cd = reinterpret_cast<CDnode *>(block);
    auto site = reinterpret_cast<MDsite *>(block + sizeof(CDnode));
    auto md = reinterpret_cast<MDnode *>(site + nsites);
    auto heads = reinterpret_cast<IFSnode **>(md + nnodes);
    auto records = reinterpret_cast<IFSnode *>(heads + nnodes * 4 * nnets);
    std::memset(block, 0, static_cast<std::size_t>(reinterpret_cast<char *>(records) - block));

    fill_cluster(cd, cluster);
    put(cd->cd_nodename, text(cluster.nodename));
    cd->cd_nnodes = static_cast<int32_t>(nnodes);
    cd->cd_nifs = static_cast<int32_t>(adapters.size());
    cd->cd_size = static_cast<int32_t>(size);
    cd->cd_node_id = -1;
    cd->cd_nsites = static_cast<int32_t>(nsites);
    cd->cd_site = nsites > 0 ? site : nullptr;
    cd->cd_md = md;
    for (std::size_t s = 0; s < nsites; ++s) fill_site(site[s], sites[static_cast<int>(s)], nodes);

    for (std::size_t k = 0; k < nnodes; ++k) {
        put(md[k].md_name, text(nodes[k]->name));
        md[k].md_nnets = static_cast<int32_t>(nnets);
        md[k].md_node_id = nodes[k]->node_id;
        IFSnode **h = heads + k * 4 * nnets;
        md[k].md_boot_ifs = h;
        md[k].md_svc_ifs = h + nnets;
        md[k].md_stby_ifs = h + 2 * nnets;
        md[k].md_persistent_ifs = h + 3 * nnets;
    }
    cd->list_of_networks = nullptr;
    cd->list_of_subnets = nullptr;

    RecordArea area{records, nrecords_max};
    int status = build_networks(cd, networks, nims);
    if (status == 0) status = check_interfaces(cd, {networks, nims, adapters, resources}, area);
    std::memset(static_cast<void *>(area.base + area.used), 0, (area.capacity - area.used) * sizeof(IFSnode));
    if (status >= 0) {
        for (std::size_t k = 0; k < nnodes; ++k)
            if (text(md[k].md_name) == text(cd->cd_nodename)) {
                cd->cd_node_id = md[k].md_node_id;
                break;
            }
        if (!order_records(cd, area)) status = -1;
    }

    if (status < 0) {
        cl_release_definition(cd, names);
        return -1;
    }
    *cd_list = cd;
    *ppc_net = names;
    return status;
}

}  // namespace

extern "C" {

int parse_config_file(CDnode **cd_list, char ***ppc_net) {
    if (cd_list == nullptr || ppc_net == nullptr) return -1;
    *ppc_net = nullptr;
    *cd_list = nullptr;
    errno = 0;
    if (!select_repository()) return -1;
    // A write interrupted after its commit point is finished first, so the
    // classes read below all belong to one definition.
    if (cl_complete_pending_write(nullptr) != 0) {
        dbprintf(0, "Cannot complete an interrupted write of the cluster definition.\n");
        return -1;
    }

    // A sound definition has one cluster object and at most two sites: the
    // database need not make room for more up front (a list of these large
    // objects sized for its default would be mapped and unmapped afresh on
    // every load).
    ObjList<ORVEXcluster> clusters;
    if (!clusters.read(&ORVEXcluster_CLASS, 1)) return -1;
    if (FindCluster) return clusters.empty() ? -1 : 0;
    if (clusters.empty()) {
        if (!Ignore_NoCluster) dbprintf(1, gmsg(265, "Warning: There is no cluster found.\n"));
        auto placeholder = static_cast<CDnode *>(std::calloc(1, sizeof(CDnode)));
        if (placeholder != nullptr) placeholder->cd_id = -1;
        *cd_list = placeholder;
        errno = ENOENT;
        return -1;
    }
    if (check_cluster(clusters) < 0) return -1;

    // A site class that cannot be read counts as no sites.
    ObjList<ORVEXsite> sites;
    sites.read(&ORVEXsite_CLASS, 2);
    if (check_sites(sites) < 0) return -1;

    ObjList<ORVEXnode> nodes;
    if (!nodes.read(&ORVEXnode_CLASS) || nodes.empty()) return load_without_nodes(clusters[0], cd_list);
    return load(clusters[0], sites, nodes, cd_list, ppc_net);
}

int parse_config_file_ignore_errors(CDnode **cd_list, char ***ppc_net) {
    Ignore_NoCluster = 1;
    int rc = parse_config_file(cd_list, ppc_net);
    Ignore_NoCluster = 0;
    return rc;
}

int parse_config_file_find_cluster(CDnode **cd_list, char ***ppc_net) {
    FindCluster = 1;
    int rc = parse_config_file(cd_list, ppc_net);
    FindCluster = 0;
    return rc;
}

void cl_release_definition(CDnode *cd, char **net) {
    // What editing added lives outside the block.
    cl_release_edits(cd, net);
    if (cd != nullptr) {
        free_networks(cd->list_of_networks);
        std::free(cd);
    }
    free_names(net);
}

CDnode *parse_cf(void) {
    if (cached_cd == nullptr) {
        select_repository();  // a refusal shows in the load itself
        int rc = parse_config_file(&cached_cd, &cached_net);
        if (rc < 0) {
            dbprintf(0, umsg(44, "%s: Error reading configuration\n"), "WARNING");
            cl_release_definition(cached_cd, cached_net);
            cached_cd = nullptr;
            cached_net = nullptr;
            return nullptr;
        }
        free_names(cached_net);
        cached_net = nullptr;
    }
    if (cached_cd->cd_id == -1) {
        dbprintf(0, umsg(4, "%s: No cluster defined\n"), "WARNING");
        freecdnode();
    }
    return cached_cd;
}

void freecdnode(void) {
    cl_release_definition(cached_cd, cached_net);
    cached_cd = nullptr;
    cached_net = nullptr;
}

}  // extern "C"
