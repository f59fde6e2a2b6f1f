// Shared by the editing units: ownership of what editing adds to a
// definition, walks over a node's lists, and the released-id lists.  Not
// installed.
#ifndef CL_EDIT_INTERNAL_H
#define CL_EDIT_INTERNAL_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cl_definition.h"
#include "clreadcf_internal.h"
#include "dbprint.h"

namespace cledit {

// Records the allocation p (malloc'ed) as part of definition cd: it is
// freed when cd is released.  Recording the same pointer twice is harmless.
// False when memory is short (p is then not recorded).
bool adopt(const CDnode *cd, void *p);

// A malloc'ed copy of rec owned by cd (ifs_next NULL); nullptr when memory
// is short (reported).
IFSnode *owned_copy(const CDnode *cd, const IFSnode &rec);

// The four list heads of node md at network index ni, in the order service,
// boot, standby, persistent.
struct Slot {
    IFSnode **heads[4];
};
inline Slot slot_svc_first(MDnode &md, int ni) {
    return {{&md.md_svc_ifs[ni], &md.md_boot_ifs[ni], &md.md_stby_ifs[ni], &md.md_persistent_ifs[ni]}};
}

// Calls f(record) for every record of every node whose ifs_netname is
// netname, each slot's lists in the order service, boot, standby,
// persistent.  f returns false to stop the walk; then false.
template <typename F>
bool for_each_ifs_of(CDnode *cd, std::string_view netname, F f) {
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        MDnode &md = cd->cd_md[k];
        for (int ni = 0; ni < md.md_nnets; ++ni)
            for (IFSnode **head : slot_svc_first(md, ni).heads)
                for (IFSnode *r = *head; r != nullptr; r = r->ifs_next)
                    if (cldef::text(r->ifs_netname) == netname && !f(*r, head == &md.md_svc_ifs[ni]))
                        return false;
    }
    return true;
}

// Appends id to an id list ("%d", else "%s,%d") when the result fits;
// else a message and false (the list unchanged).
template <std::size_t N>
bool append_id(char (&ids)[N], int id, const char *what) {
    char buf[N + 16];
    int len = ids[0] == '\0' ? std::snprintf(buf, sizeof buf, "%d", id)
                             : std::snprintf(buf, sizeof buf, "%.*s,%d", static_cast<int>(N), ids, id);
    if (len < 0 || static_cast<std::size_t>(len) >= N) {
        dbprintf(0, "Error: The list of %s ids has no room for id %d.\n", what, id);
        return false;
    }
    std::memcpy(ids, buf, static_cast<std::size_t>(len) + 1);
    return true;
}

}  // namespace cledit

#endif
