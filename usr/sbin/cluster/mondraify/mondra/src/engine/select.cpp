// Which rows of the check table run, and which rows' collectors are asked
// of the nodes.
#include <cstdio>
#include <cstring>
#include <string>

#include "mondra_checks.h"
#include "mondra_globals.h"

extern "C" {

// Decides which rows of verification_checks are active, through each row's bRun flag and the modes
// in global_verify_mode. Two functions edit the flags: one clears rows outside the wanted modes,
// the other sets or clears rows by which configuration classes changed. The remaining predicates
// only read the flags, and combine them with the mode and the optional file of check names. The
// tables are walked up to an end marker, id 0 or CHECK_TYPE_END, so the marker must stay last.
int get_vyr_map_index(int id) {
    if (id < 1 || id > MONDRA_VYR_MAP_ROWS) return -1;
    for (int i = 0; vyr_id_map[i].id != 0; ++i)
        if (vyr_id_map[i].id == id) return i;
    return -1;
}

int get_check_index_by_name(const char *name) {
    if (name == nullptr) return -1;
    for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i)
        if (verification_checks[i].name && std::strcmp(verification_checks[i].name, name) == 0) return i;
    return -1;
}

// Returns 1 if the name occurs in a line that does not begin with '#'. A file that cannot be
// opened lists nothing, so the answer is 0.
int isCheckInExecuteCheckFile(const char *name) {
    if (file_execute_checks == nullptr || name == nullptr || *name == '\0') return 0;
    FILE *f = std::fopen(file_execute_checks, "r");
    if (f == nullptr) return 0;
    // Whole lines: a name is found wherever it lies in a line, however long.
    char *line = nullptr;
    size_t cap = 0;
    int found = 0;
    // found is tested before getline, so reading stops at the first match. getline reuses and
    // enlarges one buffer, which is why it is freed once, after the loop.
    for (ssize_t n; !found && (n = getline(&line, &cap, f)) >= 0;) {
        if (n > 0 && line[0] == '#') continue;
        // memmem works with the length getline returned, so a zero byte inside the line does not
        // end the search.
        found = memmem(line, static_cast<size_t>(n), name, std::strlen(name)) != nullptr;
    }
    std::free(line);
    std::fclose(f);
    return found;
}

// Only clears bRun and never sets it, so a row that is already off stays off. harvestIP excludes
// the other modes: with topology and harvestIP both set, topology rows are cleared and discovery
// rows are kept.
void mondra_disable_unspecified_checks(int topology, int resource, int harvestIP, int custom) {
    int total = 0, disabled = 0;
    for (verification_check_struct *row = verification_checks; row->check_type != CHECK_TYPE_END; ++row) {
        ++total;
        bool off = false;
        switch (row->check_type) {
        case CHECK_TYPE_TOPOLOGY: off = !(topology && !harvestIP); break;
        case CHECK_TYPE_RESOURCES: off = !(resource && !harvestIP); break;
        case CHECK_TYPE_CUSTOM: off = !(custom && !harvestIP); break;
        case CHECK_TYPE_GENERAL: off = harvestIP != 0; break;
        case CHECK_TYPE_DISCOVERY: off = !harvestIP; break;
        default: break;
        }
        if (!off) continue;
        row->bRun = 0;
        ++disabled;
        if (global_debug) std::fprintf(stderr, "Disabled check %s\n", row->name);
    }
    if (global_debug) std::fprintf(stderr, "Num Checks: %d, Disabled: %d\n", total, disabled);
}

// Rows without classes are switched on, rows whose classes are all unchanged are switched off, and
// the others keep their flag. Since this can set a flag that mondra_disable_unspecified_checks
// cleared, the order of the two calls matters.
void mondra_apply_changed_classes(void) {
    verification_check_struct *rows = verification_checks;
    for (int r = 0; rows[r].check_type != CHECK_TYPE_END; ++r) {
        int listed = 0, unchanged = 0;
        for (int k = 0; k < MONDRA_CHECK_CLASSES && rows[r].ha_vyr_modified_list[k] != 0; ++k) {
            ++listed;
            int at = get_vyr_map_index(rows[r].ha_vyr_modified_list[k]);
            // A class missing from the map is not counted as unchanged, so it keeps the row from
            // being switched off. With two classes listed and one unchanged, 1 differs from 2 and
            // bRun is left alone.
            if (at >= 0 && vyr_id_map[at].dcd_modified == VYR_MAP_UNCHANGED) ++unchanged;
        }
        if (listed == 0)
            rows[r].bRun = 1;
        else if (unchanged == listed)
            rows[r].bRun = 0;
    }
    // Children are enabled by the rows enabled above, not by rows that a
    // child entry itself enabled on the way.
    int enabled_before[MONDRA_CHECK_ROWS] = {};
    // The snapshot limits enabling to one level. If A enables B, and B was off before, B's own
    // children are not enabled through B. The array needs room for each row before the end marker.
    for (int r = 0; rows[r].check_type != CHECK_TYPE_END; ++r) enabled_before[r] = rows[r].bRun;
    for (int r = 0; rows[r].check_type != CHECK_TYPE_END; ++r) {
        if (!enabled_before[r] || rows[r].children[0] == nullptr) continue;
        for (int c = 0; c < MONDRA_CHECK_CHILDREN; ++c) {
            // An empty child slot or an unknown name gives -1 and is passed over.
            int child = get_check_index_by_name(rows[r].children[c]);
            if (child >= 0) rows[child].bRun = 1;
        }
    }
}

// General and base rows have no mode of their own, so they add no bit here; mondra_type_fits_mask
// treats them separately.
int mondra_mode_mask(void) {
    return (global_verify_mode.topology ? CHECK_TYPE_TOPOLOGY : 0) |
           (global_verify_mode.resource ? CHECK_TYPE_RESOURCES : 0) |
           (global_verify_mode.custom ? CHECK_TYPE_CUSTOM : 0) |
           (global_verify_mode.harvestIP ? CHECK_TYPE_DISCOVERY : 0);
}

// Base rows fit any mask, even 0. General rows need topology or resources, so a mask with only the
// custom bit leaves them out.
int mondra_type_fits_mask(int check_type, int mask) {
    if (check_type == CHECK_TYPE_BASE) return 1;
    if (check_type == CHECK_TYPE_GENERAL) return (mask & (CHECK_TYPE_TOPOLOGY | CHECK_TYPE_RESOURCES)) != 0;
    return (check_type & mask) != 0;
}

int mondra_row_enabled(const verification_check_struct *row) {
    return row != nullptr && row->verification_check_func != nullptr && row->bRun == 1;
}

// Decides whether a check runs here. When a file of names is given, it alone decides for an
// enabled row: the mode is not consulted, and even a base row must be listed.
int mondra_row_runs(const verification_check_struct *row) {
    if (!mondra_row_enabled(row)) return 0;
    if (file_execute_checks != nullptr) return isCheckInExecuteCheckFile(row->name);
    const verify_mode &m = global_verify_mode;
    switch (row->check_type) {
    case CHECK_TYPE_TOPOLOGY: return m.topology && !m.harvestIP;
    case CHECK_TYPE_RESOURCES: return m.resource && !m.harvestIP;
    case CHECK_TYPE_CUSTOM: return m.custom && !m.harvestIP;
    case CHECK_TYPE_GENERAL: return !m.harvestIP && (m.topology || m.resource);
    case CHECK_TYPE_DISCOVERY: return m.harvestIP;
    case CHECK_TYPE_BASE: return 1;
    default: return 0;
    }
}

// Unlike mondra_row_runs, this needs both the mask and the file, if one is given, to agree. A mask
// with topology and discovery bits admits both types, while mondra_row_runs refuses topology rows
// under harvestIP.
int mondra_row_requested(const verification_check_struct *row, int mask) {
    if (!mondra_row_enabled(row)) return 0;
    if (!mondra_type_fits_mask(row->check_type, mask)) return 0;
    return file_execute_checks == nullptr || isCheckInExecuteCheckFile(row->name);
}

}  // extern "C"
