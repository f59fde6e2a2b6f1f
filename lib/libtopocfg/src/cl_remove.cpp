// Removing a node from a loaded definition and deleting a cluster's objects
// from the configuration classes.
#include "cl_edit.h"
#include "cl_edit_internal.h"
#include "cl_objects.h"
#include "orvex_classes.h"

using cledit::append_id;

extern "C" {

// Takes a node out of a definition in memory, or empties the cluster's classes in the database;
// the two functions are independent of each other. rmnode closes the gap by moving later nodes
// down: removing index 1 of 4 moves 2 and 3 to 1 and 2. Pointers to nodes behind the removed one
// therefore refer to other nodes afterwards.
int rmnode(int nid, CDnode *cdlist) {
    if (cdlist == nullptr || nid < 0 || nid >= cdlist->cd_nnodes) return -1;
    // Done before the shift, which overwrites this slot; a failure here leaves the node array as
    // it was.
    if (!append_id(cdlist->cd_last_node_ids, cdlist->cd_md[nid].md_node_id, "node")) return -1;
    for (int k = nid; k + 1 < cdlist->cd_nnodes; ++k) {
        cdlist->cd_md[k] = cdlist->cd_md[k + 1];
        MDnode &md = cdlist->cd_md[k];
        // The records name the node they are listed under.
        for (int ni = 0; ni < md.md_nnets; ++ni)
            for (IFSnode *head : {md.md_boot_ifs[ni], md.md_svc_ifs[ni], md.md_stby_ifs[ni], md.md_persistent_ifs[ni]})
                for (IFSnode *r = head; r != nullptr; r = r->ifs_next) r->ifs_orig = &md;
    }
    --cdlist->cd_nnodes;
    return 0;
}

// Stops at the first class that fails, with the earlier ones already emptied.
int rmcluster(void) {
    Class *classes[] = {&ORVEXcluster_CLASS,        &ORVEXdaemons_CLASS,       &ORVEXnetwork_CLASS,
                        &ORVEXadapter_CLASS,        &ORVEXgroup_CLASS,         &ORVEXresource_CLASS,
                        &ORVEXevent_CLASS,          &ORVEXcustom_CLASS,        &ORVEXserver_CLASS,
                        &ORVEXtape_CLASS,           &ORVEXsiteinfo_CLASS,      &ORVEXmonitor_CLASS,
                        &ORVEXsite_CLASS,           &ORVEXnode_CLASS,          &ORVEXfilecollection_CLASS,
                        &ORVEXfcfile_CLASS,         &ORVEXfcmodtime_CLASS,     &ORVEXrgdependency_CLASS,
                        &ORVEXrg_loc_dependency_CLASS, &ORVEXude_CLASS};
    for (Class *cls : classes)
        if (del_objects(cls, nullptr) != 0) return -1;
    return 0;
}

}  // extern "C"
