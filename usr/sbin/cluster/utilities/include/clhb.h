// What the heartbeat-module and tuning commands (hbdriver_create,
// hbdriver_show, hbdriver_delete, hbtune_show) and the heartbeat-layer
// export (topo_export) share: the predefined values of the known network
// interface modules, the failure detection rate of a module's values, and
// the listing of the topology daemon's tuning object.
#ifndef CLHB_H
#define CLHB_H

#include <cstdint>

#include "clcmd.h"
#include "orvex_classes.h"

namespace clhb {

// One row of the predefined module values; intervals in microseconds.
struct nim_default_values_struct {
    const char *name;
    const char *desc;
    int addrtype;
    const char *path;
    const char *para;
    int grace;
    int fast_heartbeat, norm_heartbeat, slow_heartbeat;
    int fast_fail_cycle, norm_fail_cycle, slow_fail_cycle;
    int gratarp;
    const char *entry_type;
    const char *next_generic_type;
    const char *next_generic_name;
    int src_routing;
};

// The 16 known modules and the end row (name NULL, everything else 0).
inline constexpr int kNimDefaultRows = 16;
extern const nim_default_values_struct nim_default_values[kNimDefaultRows + 1];

// The row of the module `name` (searched in row order up to the end row),
// or NULL.
const nim_default_values_struct *nim_defaults(const char *name);

// Failure detection rates.
inline constexpr int kRateCustom = 0, kRateFast = 1, kRateNormal = 2, kRateSlow = 3;

// The interval (microseconds) and cycle of rate 1..3 of a row; false for
// another rate.
bool rate_values(const nim_default_values_struct &row, int rate, int32_t &hbrate, int32_t &cycle);

// The predefined rate whose interval and cycle both equal the module's,
// tested fast, normal, slow in that order; 0 when none does or row is NULL.
int exact_rate(const nim_default_values_struct *row, int32_t hbrate, int32_t cycle);

// The predefined rate nearest below the module's detection product
// hbrate x cycle (1 when at most the fast product; between two rates the
// upper one past their midpoint); 0 when row is NULL.
int closest_rate(const nim_default_values_struct *row, int32_t hbrate, int32_t cycle);

// The heartbeat interval in seconds, and the failure detection time
// (cycle x interval x 2) in seconds.
double interval_seconds(int32_t hbrate);
double detection_seconds(int32_t hbrate, int32_t cycle);

// The tuning object on standard output: the spaced form, or the colon form
// after its header line when `header`.
void print_tuning(const ORVEXwulksvcs &tuning, bool colon, bool header);

// Ends a module change: resets the cluster handle inside the open scope,
// then commits it.  0; 255 after the database's text when the commit fails,
// or after "ORVEXcluster handle reset was not successful." when the reset
// failed (the scope is dropped: nothing is stored).
int commit_with_reset(clcmd::Command &cmd, clstage::Stage &stage);

// The heading line of the colon listing of the modules.
inline constexpr const char *kNimColonHeader =
    "#name:desc:addrtype:path:para:grace:hbrate:cycle:custom_hbrate:gratarp:entry_type:next_generic_type:"
    "next_generic_name:src_routing\n";

// The message of an empty or unreadable tuning class.
inline constexpr const char *kNoTuning = "Either ORVEXwulksvcs VYR does not exist or is empty.\n";

}  // namespace clhb

#endif
