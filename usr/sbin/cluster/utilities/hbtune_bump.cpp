// hbtune_bump: raises the instance number of the topology daemon's tuning
// (the first ORVEXwulksvcs object) by one, which tells the heartbeat layer
// that its tuning changed.  Always in "/etc/kw/objrepos", whatever VYRDIR
// says; arguments are ignored.
//
// The read and the store run in one write scope, under the repository's
// lock, so concurrent runs each count.  Statuses: 0; 1 when the directory,
// the read or the store fails.
#include <cstdint>
#include <vector>

#include "clcmd.h"
#include "orvex_classes.h"

namespace {

int run(clcmd::Command &) {
    clstage::Stage stage;
    std::vector<ORVEXwulksvcs> tuning;
    if (stage.begin({&ORVEXwulksvcs_CLASS}) != 0 ||
        clcmd::read_objects(&ORVEXwulksvcs_CLASS, "", tuning) != 0 || tuning.empty()) {
        std::fputs("Error getting objects from ORVEXwulksvcs VYR\n", stderr);
        return clcmd::kInvalid;
    }
    ORVEXwulksvcs &first = tuning.front();
    // Wraps at the top of the 32-bit field instead of overflowing.
    first.instanceNum = static_cast<int32_t>(static_cast<uint32_t>(first.instanceNum) + 1u);
    if (vyr_change_obj(&ORVEXwulksvcs_CLASS, &first) != 0 || stage.commit() != 0) {
        std::fputs("Error updating objects in ORVEXwulksvcs VYR\n", stderr);
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

}  // namespace

// Options and operands are never looked at: no argument is refused.
CLCMD_PROGRAM({
    .names = {{"hbtune_bump", run}},
    .purpose = "Tells the heartbeat layer that its tuning changed.",
    .options = "",
    .repository = clcmd::kRepoFixedDefault,
    .path_error = {nullptr, 0, 0, "Error setting VYR path for ORVEXwulksvcs VYR\n"},
    .path_status = clcmd::kInvalid,
})
