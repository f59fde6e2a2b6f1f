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
// bounds the record part.  The checks build the head and make the records
// in the thread's working memory; the block is taken once they have passed
// and the objects read are freed, and gets the head and the records in list
// order, each list's records consecutive: a load allocates nothing per
// record.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

// Where the parts of the head of a definition (everything before the
// records) lie in memory laid out from `base`.
struct HeadLayout {
    CDnode *cd;
    MDsite *site;
    MDnode *md;
    IFSnode **heads;
};

HeadLayout lay_out(void *base, std::size_t nsites, std::size_t nnodes) {
    HeadLayout l;
    l.cd = static_cast<CDnode *>(base);
    l.site = reinterpret_cast<MDsite *>(l.cd + 1);
    l.md = reinterpret_cast<MDnode *>(l.site + nsites);
    l.heads = reinterpret_cast<IFSnode **>(l.md + nnodes);
    return l;
}

// Points the CDnode at its sites and nodes and each node at its four arrays
// of list heads, all inside the head the layout describes.
void link_heads(const HeadLayout &l, std::size_t nsites, std::size_t nnodes, std::size_t nnets) {
    l.cd->cd_site = nsites > 0 ? l.site : nullptr;
    l.cd->cd_md = l.md;
    for (std::size_t k = 0; k < nnodes; ++k) {
        IFSnode **h = l.heads + k * 4 * nnets;
        l.md[k].md_boot_ifs = h;
        l.md[k].md_svc_ifs = h + nnets;
        l.md[k].md_stby_ifs = h + 2 * nnets;
        l.md[k].md_persistent_ifs = h + 3 * nnets;
    }
}

// The working memory of the loads of one thread: the head of the definition
// and the records as the checks make them.  Kept from one load to the next,
// so a load takes no fresh memory for it; the load clears what it uses.
struct Workspace {
    void *head = nullptr;
    IFSnode *records = nullptr;

    // Room for a head of `head_size` bytes and `nrecords` records; false
    // when memory is short.
    bool reserve(std::size_t head_size, std::size_t nrecords) {
        struct Room {
            std::unique_ptr<uint64_t[]> head;  // 8-byte alignment for the head's parts
            std::size_t head_words = 0;
            std::unique_ptr<IFSnode[]> records;
            std::size_t nrecords = 0;
        };
        static thread_local Room room;
        const std::size_t words = (head_size + 7) / 8;
        if (room.head_words < words) {
            room.head.reset(new (std::nothrow) uint64_t[words]);
            room.head_words = room.head != nullptr ? words : 0;
        }
        if (room.nrecords < nrecords) {
            room.records.reset(new (std::nothrow) IFSnode[nrecords]);
            room.nrecords = room.records != nullptr ? nrecords : 0;
        }
        if (room.head_words < words || room.nrecords < nrecords) {
            errno = ENOMEM;
            return false;
        }
        head = room.head.get();
        records = room.records.get();
        return true;
    }
};

// Copies the records, made in `area` and listed from `work`, into `out` in
// their final order: for each node, each network index, its boot, service,
// standby and persistent lists, each list's records one after another in
// list order, each linked to the next and to its node in `cd`, whose heads
// and counts are set here.  The rest of `out`, room for area.capacity
// records, is cleared.  False if a record sits in two lists, which
// placement never does on a load that succeeds.
bool copy_records(const CDnode *work, CDnode *cd, const RecordArea &area, IFSnode *out) {
    std::vector<bool> taken(area.used, false);
    std::size_t next = 0;
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        const MDnode &from = work->cd_md[k];
        MDnode &node = cd->cd_md[k];
        for (int ni = 0; ni < node.md_nnets; ++ni) {
            struct {
                IFSnode *const *work_heads;
                IFSnode **heads;
                int32_t *count;
            } lists[] = {{from.md_boot_ifs, node.md_boot_ifs, &node.md_nboot},
                         {from.md_svc_ifs, node.md_svc_ifs, &node.md_nsvc},
                         {from.md_stby_ifs, node.md_stby_ifs, &node.md_nstby},
                         {from.md_persistent_ifs, node.md_persistent_ifs, &node.md_npersistent}};
            for (auto &list : lists) {
                const IFSnode *cur = list.work_heads[ni];
                list.heads[ni] = cur != nullptr ? out + next : nullptr;
                for (; cur != nullptr; cur = cur->ifs_next) {
                    std::vector<bool>::reference seen = taken[static_cast<std::size_t>(cur - area.base)];
                    if (seen) return false;
                    seen = true;
                    IFSnode &rec = out[next++];
                    rec = *cur;
                    rec.ifs_next = cur->ifs_next != nullptr ? out + next : nullptr;
                    rec.ifs_orig = &node;
                    ++*list.count;
                }
            }
        }
    }
    std::memset(static_cast<void *>(out + next), 0, (area.capacity - next) * sizeof(IFSnode));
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
    resources.read(&ORVEXresource_CLASS);
    const std::span<const ORVEXadapter> adapters(adapter_list.begin(), adapter_list.end());

    std::size_t boots = 0, shared = 0;
    for (const ORVEXadapter &a : adapters) {
        if (text(a.function) == kBoot) ++boots;
        if (text(a.nodename).empty()) ++shared;
    }
    const std::size_t nnodes = nodes.size(), nnets = networks.size(), nsites = sites.size();
    const std::size_t nrecords_max = adapters.size() + boots * shared;
    std::size_t head_size = 0;
    bool fits = add_bytes(head_size, 1, sizeof(CDnode)) && add_bytes(head_size, nsites, sizeof(MDsite)) &&
                add_bytes(head_size, nnodes, sizeof(MDnode)) &&
                add_bytes(head_size, nnodes * 4, nnets * sizeof(IFSnode *));
    std::size_t size = head_size;
    fits = fits && add_bytes(size, nrecords_max, sizeof(IFSnode));
    // The checks build the definition in working memory, and the block is
    // taken only once they have passed and the objects read are freed: a
    // load never holds the adapter objects beside the block, so that the
    // memory it hands back stays small enough for the allocator to keep
    // rather than give back to the system and fault in again next time.
    Workspace work;
    if (!fits || !work.reserve(head_size, nrecords_max)) {
        if (!fits) errno = ENOMEM;
        dbperror(0, "malloc");
        free_names(names);
        return -1;
    }
    HeadLayout wl = lay_out(work.head, nsites, nnodes);
    CDnode *const wcd = wl.cd;
    std::memset(work.head, 0, head_size);

    fill_cluster(wcd, cluster);
    put(wcd->cd_nodename, text(cluster.nodename));
    wcd->cd_nnodes = static_cast<int32_t>(nnodes);
    wcd->cd_nifs = static_cast<int32_t>(adapters.size());
    wcd->cd_size = static_cast<int32_t>(size);
    wcd->cd_node_id = -1;
    wcd->cd_nsites = static_cast<int32_t>(nsites);
    for (std::size_t s = 0; s < nsites; ++s) fill_site(wl.site[s], sites[static_cast<int>(s)], nodes);
    for (std::size_t k = 0; k < nnodes; ++k) {
        put(wl.md[k].md_name, text(nodes[k]->name));
        wl.md[k].md_nnets = static_cast<int32_t>(nnets);
        wl.md[k].md_node_id = nodes[k]->node_id;
    }
    link_heads(wl, nsites, nnodes, nnets);
    wcd->list_of_networks = nullptr;
    wcd->list_of_subnets = nullptr;

    if (nrecords_max > 0) std::memset(static_cast<void *>(work.records), 0, nrecords_max * sizeof(IFSnode));
    RecordArea area{work.records, nrecords_max};
    int status = build_networks(wcd, networks, nims);
    if (status == 0) status = check_interfaces(wcd, {networks, nims, adapters, resources}, area);
    if (status >= 0) {
        for (std::size_t k = 0; k < nnodes; ++k)
            if (text(wl.md[k].md_name) == text(wcd->cd_nodename)) {
                wcd->cd_node_id = wl.md[k].md_node_id;
                break;
            }
    }
    adapter_list.reset();
    resources.reset();
    nims.reset();
    char *block = status >= 0 ? static_cast<char *>(std::malloc(size)) : nullptr;
    if (status >= 0 && block == nullptr) {
        dbperror(0, "malloc");
        status = -1;
    }
    CDnode *cd = nullptr;
    if (status >= 0) {
        std::memcpy(block, work.head, head_size);
        HeadLayout bl = lay_out(block, nsites, nnodes);
        link_heads(bl, nsites, nnodes, nnets);
        cd = bl.cd;
        if (!copy_records(wcd, cd, area, reinterpret_cast<IFSnode *>(block + head_size))) {
            std::free(block);
            cd = nullptr;
            status = -1;
        }
    }
    if (status < 0) {
        free_networks(wcd->list_of_networks);
        free_names(names);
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
