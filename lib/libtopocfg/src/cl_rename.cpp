// A node's rename or removal carried into the classes that name it: the
// sites' node lists, the communication adapters and the cluster's
// automatic-verification node.
#include "cl_rename.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cl_msgcat.h"
#include "cl_objects.h"
#include "clnodecfg_internal.h"
#include "clreadcf_internal.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"

using cldef::gmsg;
using cldef::put;
using cldef::text;
using clnodecfg::Read;
using clnodecfg::read_objects;

namespace {

// The communication adapters are a class of the programs; the library
// carries its own descriptor of the same layout to follow node renames.
ClassElem g_commadapter_elems[] = {
    {const_cast<char *>("name"), VYR_CHAR, offsetof(ORVEXcommadapter, name), sizeof(ORVEXcommadapter::name),
     nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("nodename"), VYR_CHAR, offsetof(ORVEXcommadapter, nodename),
     sizeof(ORVEXcommadapter::nodename), nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("driver_name"), VYR_CHAR, offsetof(ORVEXcommadapter, driver_name),
     sizeof(ORVEXcommadapter::driver_name), nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("port_number"), VYR_CHAR, offsetof(ORVEXcommadapter, port_number),
     sizeof(ORVEXcommadapter::port_number), nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("multiple_links_allowed"), VYR_SHORT, offsetof(ORVEXcommadapter, multiple_links_allowed), 2,
     nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("allowable_links"), VYR_CHAR, offsetof(ORVEXcommadapter, allowable_links),
     sizeof(ORVEXcommadapter::allowable_links), nullptr, nullptr, 0, nullptr, -1, 0},
};
// The element count is computed from the table above, so a new field needs an entry there and no
// change here. The size must stay that of ORVEXcommadapter, whose offsets the table uses.
Class g_commadapter_class = {VYR_BEGIN_MAGIC,
                             const_cast<char *>("ORVEXcommadapter"),
                             static_cast<int32_t>(sizeof(ORVEXcommadapter)),
                             static_cast<int32_t>(sizeof g_commadapter_elems / sizeof g_commadapter_elems[0]),
                             g_commadapter_elems,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             0,
                             nullptr,
                             0,
                             {0},
                             0,
                             VYR_END_MAGIC};

}  // namespace

extern "C" {

// Rewrites each site's node list with the new name in place of the old. Without a new name nothing
// happens, so a removal leaves the site lists alone.
void reconfigureSites(char *oldname, char *newname) {
    if (oldname == nullptr || newname == nullptr) return;
    std::vector<ORVEXsite> sites;
    if (read_objects(&ORVEXsite_CLASS, nullptr, sites) != Read::ok) return;
    const char *failed = gmsg(20, "ERROR: Failed to %s node %s for %s %s\n");
    for (ORVEXsite &site : sites) {
        // Tests whether the list still fits, with its terminator, after one replacement. The old
        // length is added on the right because subtracting unsigned values could wrap. For a
        // 256-byte field, a list of 250, an old name of 3 and a new one of 10, 261 > 259 refuses
        // the change.
        if (std::strlen(site.nodelist) + std::strlen(newname) + 1 > sizeof site.nodelist + std::strlen(oldname)) {
            std::fprintf(stderr, failed, "Update", newname, "site", site.name);
            return;
        }
        std::istringstream words(std::string(text(site.nodelist)));
        std::string list;
        bool changed = false;
        for (std::string w; words >> w;) {
            // Whole words are compared, so renaming node1 leaves node10 untouched.
            if (w == oldname) {
                w = newname;
                changed = true;
            }
            if (!list.empty()) list += ' ';
            list += w;
        }
        // Sites that do not name the node are not written back, and keep their original spacing.
        if (!changed || list.empty()) continue;
        put(site.nodelist, list);
        // The first failed write ends the loop; sites handled before it keep the new name.
        if (vyr_change_obj(&ORVEXsite_CLASS, &site) != 0) {
            std::fprintf(stderr, failed, "Update", newname, "site", site.name);
            return;
        }
    }
}

// A null newname means the node is going away, and its adapters are deleted; otherwise each of
// them is moved to the new name.
void reconfigureCommAdapters(char *oldname, char *newname) {
    if (oldname == nullptr) return;
    const char *failed = gmsg(20, "ERROR: Failed to %s node %s for %s %s\n");
    std::string criteria = vyr::crit_equal("nodename", oldname);
    if (newname == nullptr) {
        // A missing class means there are no adapters to remove, so that error stays silent.
        if (vyr_rm_obj(&g_commadapter_class, criteria.c_str()) < 0 && vyrerrno != VYR_E_NOCLASS)
            std::fprintf(stderr, failed, "Remove", oldname, "communication adapters", "");
        return;
    }
    std::vector<ORVEXcommadapter> adapters;
    if (read_objects(&g_commadapter_class, criteria.c_str(), adapters) != Read::ok) return;
    for (ORVEXcommadapter &a : adapters) {
        put(a.nodename, newname);
        // Unlike in the site update, a failure is reported and the remaining adapters are still
        // tried.
        if (vyr_change_obj(&g_commadapter_class, &a) != 0)
            std::fprintf(stderr, failed, "Update", newname, "communication adapter", a.name);
    }
}

// Follows the node chosen for automatic verification: a rename is carried over, and a removal
// clears the choice.
void reconfigureAutoMondraify(char *oldname, char *newname) {
    if (oldname == nullptr) return;
    std::vector<ORVEXcluster> clusters;
    // An empty class is reported just like a failed read, since there is no cluster object to
    // update.
    if (read_objects(&ORVEXcluster_CLASS, nullptr, clusters) != Read::ok || clusters.empty()) {
        clmsg::print(stderr, "general.cat", 1, 19, "ERROR: Unable to read VYR class %s.\n", "ORVEXcluster");
        return;
    }
    ORVEXcluster &c = clusters.front();
    // Nothing is written when automatic verification is switched off or another node is the chosen
    // one.
    if (c.noautoverification != 0 || text(c.mondranodename) != oldname) return;
    if (newname == nullptr) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 1, 385, "Node %s was specified to perform automatic cluster verification. This setting will "
                               "be changed to default.\n",
                     oldname);
        // Clears the whole field, so no part of the old name is stored behind the terminator.
        std::memset(c.mondranodename, 0, sizeof c.mondranodename);
    } else {
        put(c.mondranodename, newname);
    }
    if (vyr_change_obj(&ORVEXcluster_CLASS, &c) != 0)
        std::fputs("Problems replacing ORVEXcluster object with updated mondranode parameter!\n", stderr);
}

}  // extern "C"
