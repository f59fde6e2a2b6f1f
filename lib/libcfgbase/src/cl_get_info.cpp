// Storage listings: no data source on this platform, so every listing is
// empty and every comparison finds nothing in common.
#include "cl_get_info.h"
#include "cl_msgcat.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "lookups_internal.h"

using cfgbase::lookups::res_msg;

namespace {

// Applied before the list is split, so a name crossing the limit is cut. Eight names of 32
// characters with seven blanks between them just fit: 8 * 32 + 7 = 263.
constexpr size_t kNodeListMax = 263;  // characters of a node list examined
constexpr int kMaxNodes = 8;

// What differs between the listings that share show(): the name used in messages, two message
// numbers of set 1 with their built-in texts, and the test that asks one node.
struct ShowKind {
    const char *who;
    int per_node_number;
    const char *per_node;
    int none_number;
    const char *none;
    bool (*yields)(char *node);  // entries for the node?
};

// A writable array because the information calls take a plain char *, which a string literal
// cannot be passed as.
char kConfigDir[] = CL_DEFAULT_VYRDIR;

bool fs_yields(char *node) {
    int n = 0;
    return simp_get_fsinfo(node, kConfigDir, &n) != nullptr && n > 0;
}

bool disk_yields(char *node) {
    int n = 0;
    return get_diskinfo(node, kConfigDir, &n) != nullptr && n > 0;
}

// Produces its result as messages on standard error; the returned pointer is null on every path.
// The count pointer is tested first because the later paths store 0 through it.
char *show(const ShowKind &k, int *count, const char *nodes) {
    if (count == nullptr) {
        std::fprintf(stderr, "%s(): No mem allocated for first parameter\n", k.who);
        return nullptr;
    }
    std::string list = nodes != nullptr ? std::string(nodes).substr(0, kNodeListMax) : std::string();
    if (list.empty()) {
        std::fprintf(stderr, "%s(): Node list empty\n", k.who);
        *count = 0;
        return nullptr;
    }
    std::vector<std::string> names = cfgbase::lookups::words(list.c_str());
    // Names after the eighth are dropped without a message: of nine names the last is never asked
    // for.
    if (names.size() > static_cast<size_t>(kMaxNodes)) names.resize(kMaxNodes);
    int yielding = 0;
    for (std::string &n : names) {
        if (k.yields(n.data())) {
            ++yielding;
            continue;
        }
        clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, k.per_node_number, k.per_node, n.c_str());
    }
    // With entries from some node the common ones would be listed here;
    // no node ever yields any on this platform.
    (void)yielding;
    // Printed once after the per-node lines, so a list of two nodes without entries gives three
    // lines in all.
    std::fputs(res_msg(1, k.none_number, k.none), stderr);
    *count = 0;
    return nullptr;
}

}  // namespace

extern "C" {

// These calls leave the count argument untouched, so a caller has to set it beforehand, as
// fs_yields and disk_yields do with n = 0.
diskinfo *get_diskinfo(char *, char *, int *) { return nullptr; }
vginfo *get_vginfo(char *, char *, int *) { return nullptr; }
void *simp_get_lvinfo(char *, char *, int *) { return nullptr; }
fsinfo *get_fsinfo(char *, char *, int *) { return nullptr; }
simp_fsinfo *simp_get_fsinfo(char *, char *, int *) { return nullptr; }

void *comp_diskinfo(void *, int, void *, int, int *, int) { return nullptr; }
void *comp_sh_diskinfo(void *, int, void *, int, int *, int) { return nullptr; }
void *comp_fsinfo(void *, int, void *, int, int *, int) { return nullptr; }
void *comp_lvinfo(void *, int, void *, int, int *, int) { return nullptr; }

// Orders by pvid and settles ties by name. The field sizes bound both comparisons, so a field
// filled to its last byte without a NUL is not read past its end.
int diskcmp(const void *a, const void *b) {
    const auto *x = static_cast<const diskinfo *>(a);
    const auto *y = static_cast<const diskinfo *>(b);
    int r = std::strncmp(x->pvid, y->pvid, sizeof x->pvid);
    return r != 0 ? r : std::strncmp(x->name, y->name, sizeof x->name);
}

// Treats every pair as equal, so a sort that uses it promises no particular order.
int vgcmp(const void *, const void *) { return 0; }

char *diskpool_show(int *, char *) { return nullptr; }

int checkGeoSite(char *) { return 0; }

char *mount_show(int *count, char *nodes) {
    static const ShowKind k{"mount_show", 274, "Unable to retrieve filesystems from node %s.\n", 275,
                            "No filesystems retrieved.\n", fs_yields};
    return show(k, count, nodes);
}

char *drive_show(int *count, char *nodes) {
    static const ShowKind k{"drive_show", 271, "Unable to retrieve disks from node %s.\n", 272,
                            "No disks retrieved.\n", disk_yields};
    return show(k, count, nodes);
}

}  // extern "C"
