// Paging-space choices.  This system allocates paging space on demand only:
// the modes that merely state a preference are accepted, those that demand
// an allocation cannot be honoured.
#include "dae_internal.h"

int dae_psalloc__INTERNAL__(const dae_parent_entry &entry) {
    if (!(entry.flags & DAE_F_PSALLOC)) return 0;
    switch (entry.psalloc_mode) {
        case DAE_A_DONT_CARE:
        case DAE_A_LATE_TRY:
        case DAE_A_EARLY_TRY: return 0;
        case DAE_A_LATE:
        case DAE_A_EARLY:
            DAE_DETAIL_ERROR("DAE_EM_NOPSALLOC");
            return DAE_E_NOPSALLOC;
        default:
            DAE_DETAIL_ERROR("DAE_EM_AINVALID");
            return DAE_E_AINVALID;
    }
}
