// duration_edit [-e seconds -g seconds]: shows or changes the cluster's
// event duration (reserved1) and group duration (reserved2).
//
// Without options: "#Event Duration:Group Duration" and "<event>:<group>".
// With either option both are checked together (event >= 1, group >= 0, a
// whole number each: "abc" is refused, not read as 0), then stored in the
// first cluster object with its handle reset, as one write.  Usage and refused values:
// status 255; a directory the database refuses: 1.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

constexpr long kAbsent = -1;

// The value of a duration option: a whole number that fits the stored
// 32-bit field, else a value below every allowed one.
long duration(const char *arg) {
    int32_t v = 0;
    return clcmd::whole_number(arg, v) ? v : LONG_MIN;
}

int modify_failed() {
    clcmd::usay(stderr, 13, 7, "Failed to modify ORVEXcluster VYR. vyrerrno=%d\n", vyrerrno);
    return clcmd::kFailed;
}

int run(clcmd::Command &cmd) {
    long event = kAbsent, group = kAbsent;
    bool change = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'e': event = duration(o.arg); change = true; break;
            case 'g': group = duration(o.arg); change = true; break;
            default: return cmd.usage();
        }
    }
    if (change) {
        if (event < 1) {
            clcmd::usay(stderr, 13, 1, "%s: Event Duration can not be less than 1 second.\n",
                         cmd.progname());
            return clcmd::kFailed;
        }
        if (group < 0) {
            clcmd::usay(stderr, 13, 2, "%s: Group Duration can not be less than 0 second.\n",
                         cmd.progname());
            return clcmd::kFailed;
        }
    }

    // A change is the new durations and the handle reset in one write:
    // read, changed and reset inside one write scope, under the
    // repository's lock.  A scope that cannot be opened still lets the
    // read below run in the repository itself, so that a class that cannot
    // be read is reported as a failed read, as without a scope; what can
    // be read then cannot be written.
    clstage::Stage scope;
    const bool staged = change && scope.begin({&ORVEXcluster_CLASS}) == 0;
    ORVEXcluster cluster{};
    void *got = vyr_get_first(&ORVEXcluster_CLASS, nullptr, &cluster);
    if (got == nullptr || got == reinterpret_cast<void *>(-1)) {
        // No cluster object is no duration to show or change.
        clcmd::usay(stderr, 13, 5, "Failed to read ORVEXcluster VYR. vyrerrno=%d\n",
                     got == nullptr ? 0 : vyrerrno);
        return clcmd::kFailed;
    }
    if (!change) {
        clcmd::usay(stdout, 13, 0, "#Event Duration:Group Duration\n%ld:%ld\n",
                    static_cast<long>(cluster.reserved1), static_cast<long>(cluster.reserved2));
        return clcmd::kOk;
    }

    if (!staged) return modify_failed();
    cluster.reserved1 = static_cast<int32_t>(event);
    cluster.reserved2 = static_cast<int32_t>(group);
    if (vyr_change_obj(&ORVEXcluster_CLASS, &cluster) != 0) return modify_failed();
    if (clresetClusterHandle() != 0) {
        clcmd::uputs(stderr, 13, 0, "ORVEXcluster handle reset was not successful.\n");
        return cmd.db_failed();
    }
    if (scope.commit() != 0) return modify_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"duration_edit", run}},
    .purpose = "Shows or changes the cluster's event and group durations.",
    .options = "e:g:",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_UTILITIES_CAT, 13, 3, "Usage: %s: [-e <event_duration> -g <group_duration>]\n"},
    .usage_status = clcmd::kFailed,
    .path_error = {CL_UTILITIES_CAT, 13, 4, "%s: Cannot set VYR path to %s.\n"},
    .path_status = clcmd::kInvalid,
})
