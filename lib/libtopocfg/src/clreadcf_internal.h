// Shared inside the definition loader: object lists, field helpers and the
// load-time checks.  Not installed; no C linkage.
#ifndef CL_CLREADCF_INTERNAL_H
#define CL_CLREADCF_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "cl_field.h"
#include "cl_definition.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace cldef {

// Every object of a class as the database's own list (no copy): 0, or -1
// after get_objects' message.  *list is NULL when the class is empty; a
// list is freed with vyr_free_list.  `expect` is the database's size hint:
// room for that many objects is taken at once.
int read_list(Class *cls, void **list, int *count, int expect = 256);

// The objects of one class, freed with the list.
template <typename T>
class ObjList {
public:
    ObjList() = default;
    ~ObjList() {
        if (obj_ != nullptr) vyr_free_list(obj_, nullptr);
    }
    ObjList(const ObjList &) = delete;
    ObjList &operator=(const ObjList &) = delete;

    // Reads every object of cls; false when the read fails (the list is
    // then empty and get_objects has printed the reason).  `expect` as for
    // read_list.
    bool read(Class *cls, int expect = 256);

    // Frees the objects; the list is then empty.
    void reset() {
        if (obj_ != nullptr) vyr_free_list(obj_, nullptr);
        obj_ = nullptr;
        n_ = 0;
    }

    T *begin() { return obj_; }
    T *end() { return obj_ + n_; }
    const T *begin() const { return obj_; }
    const T *end() const { return obj_ + n_; }
    T &operator[](int i) { return obj_[i]; }
    const T &operator[](int i) const { return obj_[i]; }
    int size() const { return n_; }
    bool empty() const { return n_ == 0; }

private:
    T *obj_ = nullptr;
    int n_ = 0;
};

using clfield::put;
using clfield::text;

template <typename T>
bool ObjList<T>::read(Class *cls, int expect) {
    reset();
    int count = 0;
    void *list = nullptr;
    if (read_list(cls, &list, &count, expect) != 0) return false;
    obj_ = static_cast<T *>(list);
    n_ = list != nullptr ? count : 0;
    return true;
}

// Attribute bits of a network type ("public", "private", "serial") and of
// an interface function ("service", "shared", "boot", "standby"); 0 for any
// other text (the comparison is exact).
inline uint8_t nettype_bits(std::string_view type) {
    if (type == "public") return IFS_ATTR_PUBLIC;
    if (type == "private") return IFS_ATTR_PRIVATE;
    if (type == "serial") return IFS_ATTR_SERIAL;
    return 0;
}
inline uint8_t iftype_bits(std::string_view function) {
    if (function == "service") return IFS_ATTR_SERVICE;
    if (function == "shared") return IFS_ATTR_SERVICE | IFS_ATTR_SHARED;
    if (function == "boot") return IFS_ATTR_BOOT;
    if (function == "standby") return IFS_ATTR_STANDBY;
    return 0;
}

// general.cat, set 1.
const char *gmsg(int number, const char *text);

// Puts the configuration directory in place: the one in use, or the
// default when that is empty or a single character.  False when the
// database refuses the directory.
bool select_repository();

// Cluster objects: 0, or -1 after the message of the first fault.
int check_cluster(const ObjList<ORVEXcluster> &clusters);

// Site objects, sorted by name on the way: 0 or -1.
int check_sites(ObjList<ORVEXsite> &sites);

// Network objects, sorted by name afterwards (their positions are the
// network indexes): 0 or -1.
int check_networks(ObjList<ORVEXnetwork> &networks);

// The classes the interface checks read; networks sorted by name.
struct InterfaceInput {
    const ObjList<ORVEXnetwork> &networks;
    const ObjList<ORVEXnim> &nims;
    std::span<const ORVEXadapter> adapters;
    const ObjList<ORVEXresource> &resources;
};


// The records as the checks make them, in working memory, in the order the
// checks need them; the load copies them into list order in the block.
// The area is cleared as a whole when it is set up.
struct RecordArea {
    IFSnode *base = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;

    // A cleared record (ifs_network -1, ifs_attr 0); nullptr when the area
    // is full, which the size of the block rules out.
    IFSnode *make() {
        if (used == capacity) return nullptr;
        IFSnode *rec = &base[used++];
        rec->ifs_network = -1;
        return rec;
    }
};

// Checks every adapter and places its records, made in `area`, at the
// front of the lists of cd's nodes (cd_md sorted by name, list heads in
// place).  0, 1 (warnings) or -1.
int check_interfaces(CDnode *cd, InterfaceInput in, RecordArea &area);

}  // namespace cldef

#endif
