// selfaudit_schedule [-e | -d] [-n node] [-h hour] [-t]
// Switches the daily automatic verification on or off, with the node that
// runs it and its hour (the cluster object of "/etc/kw/objrepos"); -t
// registers its timer service from the stored settings and ends.  Every
// run first removes the registered timer service, so an enable or disable
// leaves the verification unscheduled until a later -t.
// Statuses: 0; 1 usage and a bad hour; 255 the database (or a failed
// registration with -t), which leaves the directory as it was.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clcmd.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"

namespace {

constexpr size_t kNodeMax = sizeof(ORVEXcluster::mondranodename) - 1;  // 32

void print_usage(const char *progname) {
    clcmd::fprintf_shown(stderr, "Error: Usage: %s -d/-e [-n nodename] [-h hour].\n", progname);
}

// The hour: decimal, hexadecimal after 0x, octal after 0; 0 to 23 with
// nothing after the number.
bool parse_hour(const char *text, int &hour) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0 || v < 0 || v > 23) return false;
    hour = static_cast<int>(v);
    return true;
}

// The timer calls refuse a default directory that does not exist with a
// message of their own.
bool default_directory_exists() {
    struct stat st {};
    return ::stat(CL_DEFAULT_VYRDIR, &st) == 0 && S_ISDIR(st.st_mode);
}

// What the options ask, once the timer service is removed.
int schedule(clcmd::Command &cmd, char *name) {
    ORVEXcluster cluster{};
    void *got = vyr_get_first(&ORVEXcluster_CLASS, nullptr, &cluster);
    if (got == reinterpret_cast<void *>(-1)) return cmd.db_failed();
    bool disabled = false;
    std::string node;
    int hour = 0;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'e': disabled = false; break;
            case 'd': disabled = true; break;
            case 'n':
                node = o.arg;
                if (node.size() > kNodeMax) {
                    clcmd::fprintf_shown(stderr, "%s: Node name %s is too long!\n", cmd.progname(), o.arg);
                    node.resize(kNodeMax);
                }
                break;
            case 'h':
                if (!parse_hour(o.arg, hour)) {
                    clcmd::fprintf_shown(stderr,
                                 "%s: Error: Invalid hour is specified %s. Please specify the numeric variable "
                                 "between 0 and 23.\n",
                                 cmd.progname(), o.arg);
                    return clcmd::kInvalid;
                }
                break;
            case 't': {
                if (got == nullptr || cluster.noautoverification != 0) return clcmd::kOk;
                char start[] = "00:00:00";
                start[0] = static_cast<char>('0' + (cluster.mondrahour / 10) % 10);
                start[1] = static_cast<char>('0' + cluster.mondrahour % 10);
                char command[] = CL_SELFAUDIT_RUN_PROG;
                char args[] = "";
                return cl_add_timer(name, 0, start, nullptr, command, args, 0) == 0 ? clcmd::kOk : clcmd::kFailed;
            }
            default: return cmd.usage();
        }
    }
    if (got == nullptr) return cmd.db_failed();
    if (disabled) {
        node.clear();
        hour = 0;
    }
    cluster.noautoverification = disabled ? 1 : 0;
    clcmd::put(cluster.mondranodename, node);
    cluster.mondrahour = hour;
    if (vyr_change_obj(&ORVEXcluster_CLASS, &cluster) != 0) return cmd.db_failed();
    return clcmd::kOk;
}

// The removal of the timer service and what the run then stores (a new
// timer service or the settings) are one write of the default directory,
// where the timer calls work: a run killed between them would leave the
// verification unscheduled with its settings unchanged.  A refused option
// still stores the removal; a database failure stores nothing.
int run(clcmd::Command &cmd) {
    char name[] = CL_SELFAUDIT_TIMER;
    // A missing directory is reported by the timer call.
    clstage::Stage scope;
    if (default_directory_exists() &&
        (!clcmd::select_repository(CL_DEFAULT_VYRDIR) ||
         scope.begin(clcmd::present_classes(CL_DEFAULT_VYRDIR, {&ORVEXtimersvc_CLASS, &ORVEXcluster_CLASS})) != 0))
        return cmd.db_failed();
    if (cl_remove_timer(name, 0, nullptr, nullptr, 0) != 0) return clcmd::kFailed;
    const int status = schedule(cmd, name);
    if (status == clcmd::kFailed) return status;
    return scope.commit() == 0 ? status : cmd.db_failed();
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"selfaudit_schedule", run}},
    .purpose = "Switches the daily automatic verification on or off.",
    .options = "detn:h:",
    .repository = clcmd::kRepoEnvDefault,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
})
