// Shared by the editing units: ownership of what editing adds to a
// definition, and walks over a node's lists.  Not installed.
#ifndef CL_EDIT_INTERNAL_H
#define CL_EDIT_INTERNAL_H

#include <string_view>

#include "cl_definition.h"
#include "clreadcf_internal.h"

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

}  // namespace cledit

#endif
