// quota_admin {-l | -a CONFIG=name} [-d vyrdir]: lists or sets the workload-
// manager configuration the cluster uses (ORVEXcluster kfq_subdir; empty
// means "HA_KFQ_config").  A name is taken only when its directory
// "/etc/kfq/<name>/classes" exists; a name that is not one path component
// is refused the same way.  The directory comes from -d only (VYRDIR is not
// read).  Statuses: 0; 1 for usage, refusals and database failures.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "clcmd.h"
#include "orvex_classes.h"

namespace {

constexpr const char *kDefaultConfig = "HA_KFQ_config";
constexpr size_t kNameMax = sizeof(ORVEXcluster::kfq_subdir) - 1;  // 256

void print_usage(const char *progname) {
    clcmd::fprintf_shown(stderr, "%s: usage:\n", progname);
    clcmd::fprintf_shown(stderr, "\t%s {-l or -a <NAME=value>} -d <vyr directory>\n", progname);
}

// A configuration name that stands for one directory below CL_KFQ_DIR.
bool one_component(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int run(clcmd::Command &cmd) {
    enum { none, list, set } action = none;
    std::string name, dir = CL_DEFAULT_VYRDIR;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'l': action = list; break;
            case 'a': {
                std::string arg = o.arg;
                size_t eq = arg.find('=');
                if (eq == std::string::npos) {
                    clcmd::fprintf_shown(stderr, "%s: bad attribute: %s\n", cmd.progname(), o.arg);
                    return cmd.usage();
                }
                if (arg.substr(0, eq) != "CONFIG") {
                    clcmd::fprintf_shown(stderr, "%s: unrecognized attribute: %s\n", cmd.progname(), o.arg);
                    return cmd.usage();
                }
                name = arg.substr(eq + 1);
                action = set;
                break;
            }
            case 'd': dir = o.arg; break;
            default: return cmd.usage();
        }
    }
    if (action == none || !cmd.operands().empty()) return cmd.usage();

    ORVEXcluster cluster{};
    void *got = clcmd::select_repository(dir) ? vyr_get_obj(&ORVEXcluster_CLASS, nullptr, &cluster, 1) : nullptr;
    if (got == nullptr || got == reinterpret_cast<void *>(-1)) {
        clcmd::usay(stdout, 12, 2, "%1$s: no cluster defined.\n", cmd.progname());
        return clcmd::kInvalid;
    }
    if (action == list) {
        std::string current = clcmd::text_of(cluster.kfq_subdir);
        clcmd::printf_shown("#kfq_subdir:\n%s:\n", current.empty() ? kDefaultConfig : current.c_str());
        return clcmd::kOk;
    }
    struct stat st {};
    if (name.size() > kNameMax || !one_component(name) ||
        ::stat((std::string(CL_KFQ_DIR) + "/" + name + "/classes").c_str(), &st) != 0) {
        clcmd::usay(stdout, 12, 1, "%1$s: invalid KFQ configuration %2$s.\nThe configuration must be created and "
                                "contain classes before it\ncan be selected for use by ORVEX.\n",
                    cmd.progname(), name.c_str());
        return clcmd::kInvalid;
    }
    clcmd::put(cluster.kfq_subdir, name);
    if (vyr_change_obj(&ORVEXcluster_CLASS, &cluster) != 0) {
        clcmd::fprintf_shown(stderr, "%s: failure changing VYR object\n", cmd.progname());
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"quota_admin", run}},
    .purpose = "Lists or sets the workload-manager configuration the cluster uses.",
    .options = "la:d:",
    .repository = clcmd::kRepoSelected,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
})
