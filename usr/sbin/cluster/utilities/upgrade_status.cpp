// upgrade_status [argument]: exits with what the migration check reports for
// its first argument (0: no version migration in progress); prints nothing.
#include "clcmd.h"
#include "migcheck.h"

namespace {

int run(clcmd::Command &cmd) {
    std::string first = cmd.operands().empty() ? std::string() : cmd.operands().front();
    return migration_check(cmd.operands().empty() ? nullptr : first.data());
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"upgrade_status", run}},
    .purpose = "Tells whether a version migration is in progress.",
    .options = "",
    .permute = true,
    .repository = clcmd::kRepoSelected,
})
