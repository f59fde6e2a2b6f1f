// searchdirs_print [all]: prints the product's directory component, or with
// "all" the command search path with the product's directories in front
// (once: a PATH that already holds them is printed as it is); no newline.
// Exit 0, or 2 with the usage text for any other argument.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clcmd.h"

namespace {

constexpr const char *kDefaultDir = "kw";
constexpr const char *kDefaultPath =
    "/usr/kw/sbin/cluster:/usr/kw/sbin/cluster/utilities:/usr/kw/sbin/cluster/events:"
    "/usr/kw/sbin/cluster/events/utils:/usr/kw/sbin/cluster/events/cmd:/usr/kw/sbin/cluster/diag:"
    "/usr/kw/sbin/cluster/etc:/usr/kw/sbin/cluster/sbin:/usr/kw/sbin/cluster/velqo:"
    "/usr/kw/sbin/cluster/conversion:/usr/kw/sbin/cluster/events/emulate:"
    "/usr/kw/sbin/cluster/events/emulate/driver:/usr/kw/sbin/cluster/events/emulate/utils:"
    "/usr/kw/sbin/cluster/tguides/bin:/usr/kw/sbin/cluster/tguides/classes:"
    "/usr/kw/sbin/cluster/tguides/images:/usr/kw/sbin/cluster/tguides/scripts:"
    "/usr/kw/sbin/cluster/vorp/utils:/usr/kw/sbin/cluster/zeda";
// The search path when PATH is not set.
constexpr const char *kFallbackPath =
    "/sbin:/usr/sbin:/usr/local/sbin:/root/bin:/usr/local/bin:/usr/bin:/usr/X11R6/bin:/bin:/usr/games:"
    "/opt/gnome/bin:/opt/kde3/bin:/usr/lib/java/jre/bin";

void print_usage(const char *progname) {
    clcmd::usay(stderr, 7, 1, "%s: USAGE: %s [ all ]\n", progname, progname);
}

int run(clcmd::Command &cmd) {
    const auto &words = cmd.operands();
    if (!cmd.options().empty() || words.size() > 1 || (words.size() == 1 && words[0] != "all")) return cmd.usage();
    if (words.empty()) {
        std::fputs(kDefaultDir, stdout);
        return clcmd::kOk;
    }
    const char *env = std::getenv("PATH");
    std::string path = env != nullptr ? env : kFallbackPath;
    if (path.find(kDefaultPath) == std::string::npos) path = std::string(kDefaultPath) + ":" + path;
    std::fputs(path.c_str(), stdout);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"searchdirs_print", run}},
    .purpose = "Prints the product's directory, or the command search path with it in front.",
    .options = "",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 7, 1, "%s: USAGE: %s [ all ]\n"},
    .usage_status = 2,
    .print_usage = print_usage,
})
