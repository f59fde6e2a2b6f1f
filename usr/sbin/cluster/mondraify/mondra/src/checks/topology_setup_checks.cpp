// The topology rows' shared state: row 3 opens it, row 8 fills the per-node
// tables, row 29 releases everything.
#include <cstdio>
#include <cstdlib>

#include "cl_objects.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_topology.h"

extern "C" {

// Released with std::free in ver_topology_deallocate, so it may only ever hold memory that can be
// freed that way.
char *global_this_nodename = nullptr;
char global_security_mode[MONDRA_SEC_MODE_WIDTH] = "";
// This array and the three after it run in parallel: index i means the same node in all of them,
// and each count belongs to the table beside it.
ver_ifinfo **global_ver_ifs = nullptr;
int *global_ifs_count = nullptr;
ver_ttyinfo **global_ver_tty = nullptr;
int *global_tty_count = nullptr;

}  // extern "C"

namespace {

// Entries of the four per-node arrays while they are reserved.
int g_table_nodes = 0;

void release_tables() {
    // Invariant after this: no count is positive without its table, so a
    // reader after row 29 finds every node empty instead of freed memory.
    for (int i = 0; i < g_table_nodes; ++i) {
        // The outer arrays are tested because a reservation that failed halfway also ends up here,
        // with some of them still null. Entries never filled are null from calloc, which free
        // accepts.
        if (global_ver_ifs != nullptr) std::free(global_ver_ifs[i]);
        if (global_ver_tty != nullptr) std::free(global_ver_tty[i]);
    }
    std::free(global_ver_ifs);
    std::free(global_ifs_count);
    std::free(global_ver_tty);
    std::free(global_tty_count);
    global_ver_ifs = nullptr;
    global_ifs_count = nullptr;
    global_ver_tty = nullptr;
    global_tty_count = nullptr;
    g_table_nodes = 0;
}

}  // namespace

extern "C" {

// Old tables go first, so a repeated call neither leaks nor mixes two sizes. Returns 0 on success,
// also for zero or fewer nodes, where no tables exist; on -1 everything has been released again.
int ver_topology_reserve_tables(int nodes) {
    release_tables();
    if (nodes <= 0) return 0;
    size_t n = static_cast<size_t>(nodes);
    global_ver_ifs = static_cast<ver_ifinfo **>(std::calloc(n, sizeof(ver_ifinfo *)));
    global_ifs_count = static_cast<int *>(std::calloc(n, sizeof(int)));
    global_ver_tty = static_cast<ver_ttyinfo **>(std::calloc(n, sizeof(ver_ttyinfo *)));
    global_tty_count = static_cast<int *>(std::calloc(n, sizeof(int)));
    g_table_nodes = nodes;
    // It is all four arrays or none: if one allocation fails the others are given back, so readers
    // never meet a partial set.
    if (global_ver_ifs == nullptr || global_ifs_count == nullptr || global_ver_tty == nullptr ||
        global_tty_count == nullptr) {
        release_tables();
        return -1;
    }
    return 0;
}

const ver_ifinfo *ver_topology_node_ifs(int node, int *count) {
    *count = 0;
    // The upper bound is the reserved number of nodes, so any index is allowed from the caller. A
    // missing table or a count not above zero gives null together with a count of 0.
    if (node < 0 || node >= g_table_nodes || global_ver_ifs == nullptr || global_ifs_count == nullptr ||
        global_ver_ifs[node] == nullptr || global_ifs_count[node] <= 0)
        return nullptr;
    *count = global_ifs_count[node];
    return global_ver_ifs[node];
}

// Follows the same rules as ver_topology_node_ifs. The pointer leads into the shared table and is
// valid only until the tables are reserved anew or released.
const ver_ttyinfo *ver_topology_node_ttys(int node, int *count) {
    *count = 0;
    if (node < 0 || node >= g_table_nodes || global_ver_tty == nullptr || global_tty_count == nullptr ||
        global_ver_tty[node] == nullptr || global_tty_count[node] <= 0)
        return nullptr;
    *count = global_tty_count[node];
    return global_ver_tty[node];
}

void ver_topology_initialize(global_data *) {
    ver_msg(87, "\nVerifying Cluster Topology...\n\n");
    mondra_set_text(&global_this_nodename, mondra_local_nodename());
    ver_logmsg(821, "Local node name is %s\n", global_this_nodename != nullptr ? global_this_nodename : "");
    char mode[64] = "";
    ver_get_secmode(mode);
    static_assert(sizeof global_security_mode == 16, "the cut below is the mode's width");
    // The precision of 15 leaves one of the 16 bytes for the terminating zero, so a longer mode is
    // cut and not run over the end.
    std::snprintf(global_security_mode, sizeof global_security_mode, "%.15s", mode);
    ver_logmsg(822, "Security mode is %s\n", global_security_mode);
}

// Every pointer is set to null after its release, so a second call finds nothing left to free.
void ver_topology_deallocate(global_data *) {
    std::free(global_this_nodename);
    global_this_nodename = nullptr;
    release_tables();
}

}  // extern "C"
