// hostrank_show [-n name] [-c] [-s] [-S]: lists the dynamic node priority
// policies in name order: labelled (-s: names only), or with -c the colon
// form with its header.  Other options and operands are ignored.
//
// Statuses: the number of policies listed, capped at 254 so that no count
// reads as success (0) or as a database failure (255); 1 when none is
// selected; 255 a failed read.
#include <algorithm>

#include "clcmd.h"
#include "clhostrank.h"

namespace {

constexpr int kMaxCountStatus = 254;

int run(clcmd::Command &cmd) {
    const char *name = nullptr;
    bool colon = false, short_form = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'n') name = o.arg;
        else if (o.letter == 'c') colon = true;
        else if (o.letter == 's') short_form = true;
    }
    std::vector<ORVEXnpp> policies;
    if (clcmd::read_objects(&ORVEXnpp_CLASS, name != nullptr ? clhostrank::policy_crit(name).c_str() : nullptr,
                            policies) != 0)
        return cmd.db_failed();
    if (policies.empty()) {
        if (name == nullptr)
            clcmd::rputs(stderr, 0, "No Dynamic Node Priority Policies exist.\n");
        else
            clcmd::rsay(stderr, 0, "[%s] does not exist.\n", name);
        return clcmd::kInvalid;
    }
    std::stable_sort(policies.begin(), policies.end(), [](const ORVEXnpp &a, const ORVEXnpp &b) {
        return std::strncmp(a.name, b.name, sizeof a.name) < 0;
    });
    if (colon) std::fputs("#Name:Description:Resource:Condition\n", stdout);
    for (const ORVEXnpp &p : policies) {
        const std::string policy = clcmd::text_of(p.name), description = clcmd::text_of(p.description),
                          variable = clcmd::text_of(p.resource_variable), condition = clcmd::text_of(p.condition);
        if (colon) {
            clcmd::printf_shown("%s:%s:%s:%s\n", policy.c_str(), description.c_str(), variable.c_str(), condition.c_str());
            continue;
        }
        clcmd::printf_shown("%s\n", policy.c_str());
        if (short_form) continue;
        clcmd::rsay(stdout, 0, "Description = [%s]\n", description.c_str());
        clcmd::rsay(stdout, 0, "Resource Variable = [%s]\n", variable.c_str());
        clcmd::rsay(stdout, 0, "condition = [%s]\n", condition.c_str());
    }
    return static_cast<int>(std::min<size_t>(policies.size(), kMaxCountStatus));
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostrank_show", run}},
    .purpose = "Lists the dynamic node priority policies.",
    .options = "sScn:",
    .permute = true,
    .repository = clcmd::kRepoEnvDefault,
    .path_must_exist = true,
})
