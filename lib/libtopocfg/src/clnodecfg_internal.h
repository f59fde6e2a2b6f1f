// Helpers shared by the node configuration and the interface import.
#ifndef CL_CLNODECFG_INTERNAL_H
#define CL_CLNODECFG_INTERNAL_H

#include <cstdlib>
#include <string>
#include <vector>

#include "vyr.h"
#include "vyr_crit.h"

namespace clnodecfg {

enum class Read { ok, no_class, failed };

// The matching objects of cls in the configuration directory in use.  A
// class that the directory does not have reads as empty (no_class); any
// other failure leaves `out` empty.
template <typename T>
Read read_objects(Class *cls, const char *criteria, std::vector<T> &out) {
    out.clear();
    listinfo info{};
    void *list = vyr_get_list(cls, criteria, &info, 16, 1);
    if (list == reinterpret_cast<void *>(-1)) return vyrerrno == VYR_E_NOCLASS ? Read::no_class : Read::failed;
    if (list != nullptr) {
        const T *objects = static_cast<const T *>(list);
        out.assign(objects, objects + info.num);
        vyr_free_list(list, &info);
    }
    return Read::ok;
}

}  // namespace clnodecfg

#endif
