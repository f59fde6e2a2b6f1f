// Node and network id assignment.
#include "cl_ids.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_stage.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "tuq.h"
#include "vyr.h"

namespace {

constexpr const char *kGroupServices = "dravsvcs";
constexpr int kStatReply = 2118;
constexpr int kStatTypeOffset = 218;
constexpr int kStatStatusOffset = 220;
constexpr int16_t kSubsystemRecord = 17;
constexpr int16_t kRunning = 1;

struct Lists {
    std::vector<Name_Id> common, deleted, fresh;
};

// Makes `dir` the directory that later object calls read and write, and it stays selected until
// the next call. vyr_set_path returns the earlier path as an allocated string, freed here, or -1
// cast to a pointer on failure, so that value must be tested before the free.
bool select_dir(const char *dir) {
    char *prev = vyr_set_path(dir);
    if (prev == reinterpret_cast<char *>(-1)) return false;
    std::free(prev);
    return true;
}

// The struct starts zeroed and at most size - 1 bytes are copied, so the name is terminated even
// when it has to be cut. New names are entered with id 0, which cl_pick_ids later overwrites.
Name_Id entry(const char *name, int32_t id) {
    Name_Id e{};
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.id = id;
    return e;
}

// Keeps the first entry of every name, in order.
void remove_duplicates(std::vector<Name_Id> &v) {
    // The scan is quadratic but keeps the order, which decides who gets which id: cl_pick_ids
    // hands out ids from the front of the list.
    std::vector<Name_Id> kept;
    for (const Name_Id &e : v)
        if (std::none_of(kept.begin(), kept.end(), [&](const Name_Id &k) { return std::strcmp(k.name, e.name) == 0; }))
            kept.push_back(e);
    v.swap(kept);
}

// Copies the allocated array from get_objects into `out` and frees it, so callers have nothing to
// release. A null array counts as failure and leaves `out` as it was.
template <typename Obj>
bool read_all(Class *cls, const char *criteria, std::vector<Obj> &out) {
    int count = 0;
    auto *objs = static_cast<Obj *>(get_objects(cls, criteria, &count));
    if (objs == nullptr) return false;
    out.assign(objs, objs + count);
    std::free(objs);
    return true;
}

// The classifications return 1, 0 when the active directory cannot be
// selected, -1 on another failure.
int classify_nodes(Lists &l) {
    // The active directory is selected just to find out whether it can be, which separates result
    // 0 from -1. The nodes themselves are read from the default directory, selected right after.
    if (!select_dir(CL_ACTIVE_VYRDIR)) return 0;
    if (!select_dir(CL_DEFAULT_VYRDIR)) return -1;
    std::vector<ORVEXnode> nodes;
    if (!read_all(&ORVEXnode_CLASS, "object = VERBOSE_LOGGING", nodes)) return -1;
    // Ids are handed out in list order, so sorting by name makes the assignment independent of the
    // order in which the objects are stored.
    std::sort(nodes.begin(), nodes.end(), [](const ORVEXnode &a, const ORVEXnode &b) { return nodecmp(&a, &b) < 0; });
    // Every node gets a fresh id at every assignment; node ids are never
    // released.
    for (const ORVEXnode &n : nodes) l.fresh.push_back(entry(n.name, 0));
    return 1;
}

// Compares the networks of the active directory with the caller's `data`. A name in both is common
// and keeps its active id, a name missing from `data` is deleted, and a name found just in `data`
// is fresh. The caller's array is left sorted by name when the comparison runs.
int classify_networks(ORVEXnetwork *data, int num, Lists &l) {
    std::string active_class = std::string(CL_ACTIVE_VYRDIR) + "/ORVEXnetwork";
    bool active_has = ::access(active_class.c_str(), F_OK) == 0;
    if (!select_dir(CL_ACTIVE_VYRDIR)) return 0;
    auto by_name = [](const ORVEXnetwork &a, const ORVEXnetwork &b) { return networkcmp(&a, &b) < 0; };
    std::vector<ORVEXnetwork> nets;
    // Without the class file in the active directory there are no earlier ids to keep, so every
    // network of the default directory is fresh and nothing is common or deleted. `data` is not
    // consulted on this path.
    if (!active_has) {
        if (!select_dir(CL_DEFAULT_VYRDIR) || !read_all(&ORVEXnetwork_CLASS, nullptr, nets)) return -1;
        std::sort(nets.begin(), nets.end(), by_name);
        for (const ORVEXnetwork &n : nets) l.fresh.push_back(entry(n.name, 0));
        return 1;
    }
    if (!read_all(&ORVEXnetwork_CLASS, nullptr, nets)) return -1;
    std::sort(nets.begin(), nets.end(), by_name);
    std::sort(data, data + num, by_name);
    for (const ORVEXnetwork &a : nets) {
        bool kept = false;
        for (int i = 0; i < num; ++i)
            if (std::strcmp(data[i].name, a.name) == 0) l.common.push_back(entry(a.name, a.network_id)), kept = true;
        // The id of a removed network is recorded because give_ids still treats it as in use, and
        // store writes it to the cluster object as released.
        if (!kept) l.deleted.push_back(entry(a.name, a.network_id));
    }
    for (int i = 0; i < num; ++i)
        if (std::none_of(nets.begin(), nets.end(), [&](const ORVEXnetwork &a) { return std::strcmp(a.name, data[i].name) == 0; }))
            l.fresh.push_back(entry(data[i].name, 0));
    return 1;
}

// The cluster object of the directory that the running group services use.
int read_cluster_for_ids(ORVEXcluster &cluster) {
    char reply[kStatReply] = {};
    short len = sizeof reply;
    int cont = TUQ_NEWREQUEST;
    // The reply is a raw byte buffer. The two fields are copied out with memcpy because their
    // offsets promise no alignment for an int16_t.
    if (tuqstat(nullptr, kGroupServices, 0, &len, reply, &cont) != 0) return -1;
    int16_t type = 0, status = 0;
    std::memcpy(&type, reply + kStatTypeOffset, sizeof type);
    std::memcpy(&status, reply + kStatStatusOffset, sizeof status);
    // A running subsystem selects the active directory, any other status the default one. When the
    // record type differs, no selection is made and the cluster object comes from whichever
    // directory was selected last.
    if (type == kSubsystemRecord && !select_dir(status == kRunning ? CL_ACTIVE_VYRDIR : CL_DEFAULT_VYRDIR))
        return -1;
    void *r = vyr_get_first(&ORVEXcluster_CLASS, nullptr, &cluster);
    return r == nullptr || r == reinterpret_cast<void *>(-1) ? -1 : 0;
}

// Gives each distinct fresh name an id and leaves in `cluster` the object that was read, with its
// highest id raised as needed. Ids of common and deleted entries are both blocked: if network 7 is
// removed in this run, no new network can take 7 in the same run.
int give_ids(int type, Lists &l, ORVEXcluster &cluster) {
    remove_duplicates(l.fresh);
    remove_duplicates(l.deleted);
    std::vector<int32_t> in_use;
    for (const Name_Id &e : l.deleted) in_use.push_back(e.id);
    for (const Name_Id &e : l.common) in_use.push_back(e.id);
    if (read_cluster_for_ids(cluster) != 0) return -1;
    bool node = type == CL_IDS_NODE;
    if (!node && type != CL_IDS_NETWORK) return -1;
    // This return has to follow the read of the cluster object, because the callers go on to store
    // or hand back `cluster` even when no name is new.
    if (l.fresh.empty()) return 0;
    int32_t *highest = node ? &cluster.highest_node_id : &cluster.highest_network_id;
    int n = static_cast<int>(l.fresh.size());
    // Nodes draw from 1 to 256 and networks from 0 to 65535. The count written back to `n` can be
    // dropped, since l.fresh has no duplicates left to remove.
    return cl_pick_ids(node ? 1 : 0, node ? 256 : 65535, in_use.data(), static_cast<int>(in_use.size()),
                       node ? cluster.last_node_ids : cluster.last_network_ids, highest, l.fresh.data(), &n);
}

// The pointer refers into `v` and holds until the vector changes; null means the name is not
// listed.
const Name_Id *find(const std::vector<Name_Id> &v, const char *name) {
    for (const Name_Id &e : v)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// Rewrites `cls` with the caller's objects and the cluster object, in the
// default directory, as one staged step.
template <typename Obj>
int store(Class *cls, Obj *data, int num, const ORVEXcluster &given, bool node, const Lists &l) {
    if (!select_dir(CL_DEFAULT_VYRDIR)) return -1;
    clstage::Stage stage;
    // Both classes are named because both are rewritten below. Each failure return leaves before
    // commit(), so the stage is committed only after all deletes and adds have succeeded.
    if (stage.begin({cls, &ORVEXcluster_CLASS}) != 0) return -1;
    ORVEXcluster current{};
    void *r = vyr_get_first(&ORVEXcluster_CLASS, nullptr, &current);
    // The present cluster object must be read before the class is emptied further down, as its
    // identity fields are carried over. With num 0 the add is skipped and `cls` ends up empty.
    if (r == nullptr || r == reinterpret_cast<void *>(-1) || del_objects(cls, nullptr) != 0 ||
        (num > 0 && add_objects(cls, num, data) != 0))
        return -1;
    // `given` may come from the active directory, while this object belongs in the default one.
    // Its id, handle, names and the fields of the other kind of id are therefore taken from
    // `current`, so that assigning node ids does not disturb the network counters, and the
    // reverse.
    ORVEXcluster out = given;
    out.id = current.id;
    out.handle = current.handle;
    std::memcpy(out.name, current.name, sizeof out.name);
    std::memcpy(out.nodename, current.nodename, sizeof out.nodename);
    out.reserved1 = current.reserved1;
    out.reserved2 = current.reserved2;
    std::memcpy(out.kfq_subdir, current.kfq_subdir, sizeof out.kfq_subdir);
    // Builds a list such as "4,9" from the deleted entries, the form cl_pick_ids reads back. It
    // replaces the previous list, so an id released in an earlier run stops being blocked once a
    // later store no longer lists it. For nodes the list is empty, as classify_nodes records no
    // deletions.
    std::string released;
    for (const Name_Id &e : l.deleted) released += (released.empty() ? "" : ",") + std::to_string(e.id);
    if (node) {
        std::memcpy(out.last_network_ids, current.last_network_ids, sizeof out.last_network_ids);
        out.highest_network_id = current.highest_network_id;
        std::memset(out.last_node_ids, 0, sizeof out.last_node_ids);
        std::strncpy(out.last_node_ids, released.c_str(), sizeof out.last_node_ids - 1);
    } else {
        std::memcpy(out.sec_level, current.sec_level, sizeof out.sec_level);
        std::memcpy(out.last_node_ids, current.last_node_ids, sizeof out.last_node_ids);
        out.highest_node_id = current.highest_node_id;
        std::memset(out.last_network_ids, 0, sizeof out.last_network_ids);
        std::strncpy(out.last_network_ids, released.c_str(), sizeof out.last_network_ids - 1);
    }
    if (del_objects(&ORVEXcluster_CLASS, nullptr) != 0 || add_objects(&ORVEXcluster_CLASS, 1, &out) != 0) return -1;
    return stage.commit();
}

}  // namespace

extern "C" {

// A null array or negative count reads as an empty list, which lets callers pass the data() of an
// empty vector.
int previously_used(int id, const int32_t *ids, int count) {
    if (ids == nullptr || count < 0) return 0;
    for (int i = 0; i < count; ++i)
        if (ids[i] == id) return 1;
    return 0;
}

// Searches upward from *highest and wraps to `smallest` past the end. With range 1 to 256,
// *highest 3, ids 1 and 3 in use and "4" released, two new names get 5 and 6 and *highest becomes
// 6. Returns -1 when the range is too full, before anything of the caller's is changed.
int cl_pick_ids(int smallest, int largest, const int32_t *in_use, int count, const char *released,
                int32_t *highest, Name_Id *new_entries, int *num_new) {
    std::vector<Name_Id> fresh(new_entries, new_entries + *num_new);
    remove_duplicates(fresh);
    std::vector<int32_t> used(in_use, in_use + std::max(count, 0));
    for (const char *p = released != nullptr ? released : ""; *p != '\0';) {
        char *end = nullptr;
        long v = std::strtol(p, &end, 10);
        // strtol consumes nothing at a separator, so one character is skipped and the read tried
        // again. "3,7" yields 3, then steps over the comma, then yields 7.
        if (end == p) {
            ++p;
            continue;
        }
        used.push_back(static_cast<int32_t>(v));
        p = end;
    }
    // Distinct ids in the range: the free ones are what is left of it.
    std::vector<int32_t> distinct;
    for (int32_t id : used)
        if (id >= smallest && id <= largest && !previously_used(id, distinct.data(), static_cast<int>(distinct.size())))
            distinct.push_back(id);
    // This check is what makes the search below end: with at least one free id per new name, the
    // wrapping loop must meet one. Duplicates and ids outside the range are left out of
    // `distinct`, as counting them would refuse assignments that fit.
    if (static_cast<long>(fresh.size()) > static_cast<long>(largest) - smallest + 1 - static_cast<long>(distinct.size()))
        return -1;
    int32_t candidate = *highest;
    for (Name_Id &e : fresh) {
        // A stored highest id outside the range, such as 0 for nodes, starts the search at
        // `smallest`.
        if (candidate < smallest || candidate > largest) candidate = smallest;
        while (previously_used(candidate, used.data(), static_cast<int>(used.size())))
            candidate = candidate >= largest ? smallest : candidate + 1;
        e.id = candidate;
        used.push_back(candidate);
        // After a wrap the ids are below *highest, which then stays put. With *highest 256 and 256
        // in use, the next name gets 1 if it is free and *highest remains 256.
        if (candidate > *highest) *highest = candidate;
    }
    std::copy(fresh.begin(), fresh.end(), new_entries);
    *num_new = static_cast<int>(fresh.size());
    return 0;
}

int nodecmp(const void *a, const void *b) {
    return std::strcmp(static_cast<const ORVEXnode *>(a)->name, static_cast<const ORVEXnode *>(b)->name);
}

int networkcmp(const void *a, const void *b) {
    return std::strcmp(static_cast<const ORVEXnetwork *>(a)->name, static_cast<const ORVEXnetwork *>(b)->name);
}

// Returns 1 for unusable arguments, -1 on failure and 0 on success. The ids are written into
// `data` before store runs, so the caller's array is already changed if storing fails.
int cl_assign_node_ids(struct ORVEXnode *data, int num) {
    if (data == nullptr || num < 0) return 1;
    Lists l;
    ORVEXcluster cluster{};
    if (classify_nodes(l) != 1 || give_ids(CL_IDS_NODE, l, cluster) != 0) return -1;
    // Entries that share a node name get the same id, in both node_id and node_handle. An entry
    // whose name is not among the fresh ones keeps its values.
    for (int i = 0; i < num; ++i)
        if (const Name_Id *e = find(l.fresh, data[i].name)) data[i].node_id = data[i].node_handle = e->id;
    return store(&ORVEXnode_CLASS, data, num, cluster, true, l) == 0 ? 0 : -1;
}

// Same results as cl_assign_node_ids. Networks already in the active directory are set back to
// their active id, whatever `data` held, and the array comes back sorted by name if that
// comparison took place.
int cl_assign_network_ids(struct ORVEXnetwork *data, int num) {
    if (data == nullptr || num < 0) return 1;
    Lists l;
    ORVEXcluster cluster{};
    if (classify_networks(data, num, l) != 1 || give_ids(CL_IDS_NETWORK, l, cluster) != 0) return -1;
    for (int i = 0; i < num; ++i) {
        if (const Name_Id *e = find(l.fresh, data[i].name)) data[i].network_id = e->id;
        if (const Name_Id *e = find(l.common, data[i].name)) data[i].network_id = e->id;
    }
    return store(&ORVEXnetwork_CLASS, data, num, cluster, false, l) == 0 ? 0 : -1;
}

// The classic entry points over the same functions: lists in the callers'
// arrays (CL_IDS_MAX_NAMES entries each), exit status 1 on every failure.
namespace {

[[noreturn]] void ids_fail(const char *trace) {
    debug_fprintf(trace);
    std::exit(1);
}

void put_list(const std::vector<Name_Id> &v, Name_Id *out, int *count) {
    // The size is tested before the copy because the caller's array has room for just
    // CL_IDS_MAX_NAMES entries.
    if (v.size() > CL_IDS_MAX_NAMES) ids_fail("classify: Too many names.\n");
    std::copy(v.begin(), v.end(), out);
    *count = static_cast<int>(v.size());
}

// Ends the process on a negative result. Result 0, an active directory that cannot be selected, is
// passed on with three empty lists.
int classified(int rc, const Lists &l, Name_Id *common, int *num_common, Name_Id *deleted, int *num_deleted,
               Name_Id *new_entries, int *num_new) {
    if (rc < 0) ids_fail("classify: Cannot classify the members.\n");
    put_list(l.common, common, num_common);
    put_list(l.deleted, deleted, num_deleted);
    put_list(l.fresh, new_entries, num_new);
    return rc;
}

}  // namespace

int classify_node_members(struct ORVEXnode *data, int num, Name_Id *common, int *num_common, Name_Id *deleted,
                          int *num_deleted, Name_Id *new_entries, int *num_new) {
    (void)data;
    (void)num;
    *num_common = *num_deleted = *num_new = 0;
    Lists l;
    return classified(classify_nodes(l), l, common, num_common, deleted, num_deleted, new_entries, num_new);
}

int classify_network_members(struct ORVEXnetwork *data, int num, Name_Id *common, int *num_common,
                             Name_Id *deleted, int *num_deleted, Name_Id *new_entries, int *num_new) {
    *num_common = *num_deleted = *num_new = 0;
    Lists l;
    return classified(classify_networks(data, std::max(num, 0), l), l, common, num_common, deleted, num_deleted,
                      new_entries, num_new);
}

// Works on copies of the caller's arrays, with negative counts taken as 0, and returns 1 on
// success. Any failure of give_ids ends the process, including a cluster object that cannot be
// read. The counts are passed by value, so the caller does not learn of a shrunken list.
int get_ids(int type, Name_Id *deleted, int num_deleted, Name_Id *currently_used, int num_curr_used,
            Name_Id *new_entries, int num_new_entries, struct ORVEXcluster *new_cluster) {
    if (type != CL_IDS_NODE && type != CL_IDS_NETWORK)
        ids_fail("get_ids():Fatal error: Ivalid type parameter.Cannot assign ids.\n");
    Lists l;
    l.deleted.assign(deleted, deleted + std::max(num_deleted, 0));
    l.common.assign(currently_used, currently_used + std::max(num_curr_used, 0));
    l.fresh.assign(new_entries, new_entries + std::max(num_new_entries, 0));
    ORVEXcluster cluster{};
    if (give_ids(type, l, cluster) != 0) ids_fail("get_ids(): Do not have enough ids to assign\n");
    // The lists shrink in place when names repeat; entries past the kept
    // ones repeat kept names, so a lookup from the front finds the kept one.
    std::copy(l.deleted.begin(), l.deleted.end(), deleted);
    std::copy(l.fresh.begin(), l.fresh.end(), new_entries);
    *new_cluster = cluster;
    return 1;
}

int assign_node_ids(struct ORVEXnode *data, int num) {
    // Result 1, for a null array or negative count, goes back to the caller; a negative result
    // ends the process.
    int rc = cl_assign_node_ids(data, num);
    if (rc < 0) {
        debug_fprintf("assign_node_ids(): Cannot assign Node Ids.\n");
        std::exit(1);
    }
    return rc;
}

int assign_network_ids(struct ORVEXnetwork *data, int num) {
    int rc = cl_assign_network_ids(data, num);
    if (rc < 0) {
        debug_fprintf("assign_network_ids(): Cannot assign Network Ids.\n");
        std::exit(1);
    }
    return rc;
}

}  // extern "C"
