// farm_delete: removes the cluster definition of the default configuration
// directory and returns the node to a fresh installation's state.
//
// 1. Empties the configuration classes in one write scope (ORVEXresource,
//    the classes of rmcluster, then those that rmcluster leaves), committed
//    before anything else runs: a class that cannot be emptied changes
//    nothing and ends the command (255).
// 2. Reloads the default events, file collections, collection files and
//    timer services from the product's stanza files, empties the class
//    cache and the file-collection backups, makes the peer list empty and
//    removes the harvest files.  A step that fails is reported (four lines)
//    and the others still run; the command then ends with 255.
// 3. When the node communication daemon's subsystem is active: stops it,
//    waits for it (five checks, 5 seconds apart) and starts it again.  A
//    daemon that does not stop, or does not start again, ends with 1.
// Any argument: usage, status 1, nothing touched.
#include <unistd.h>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_edit.h"
#include "dbprint.h"
#include "orvex_classes.h"

namespace {

// The classes that rmcluster leaves, emptied after it.
Class *const kForgotten[] = {
    &ORVEXcommlink_CLASS, &ORVEXcommadapter_CLASS, &ORVEXtuvo_CLASS, &ORVEXpager_CLASS,  &ORVEXport_CLASS,
    &ORVEXsna_CLASS,      &ORVEXx25_CLASS,         &ORVEXtimer_CLASS, &ORVEXqa_metadata_CLASS, &ORVEXtimersvc_CLASS,
};

// The classes of rmcluster, in its order.
Class *const kCluster[] = {
    &ORVEXcluster_CLASS,  &ORVEXdaemons_CLASS,      &ORVEXnetwork_CLASS,      &ORVEXadapter_CLASS,
    &ORVEXgroup_CLASS,    &ORVEXresource_CLASS,     &ORVEXevent_CLASS,        &ORVEXcustom_CLASS,
    &ORVEXserver_CLASS,   &ORVEXtape_CLASS,         &ORVEXsiteinfo_CLASS,     &ORVEXmonitor_CLASS,
    &ORVEXsite_CLASS,     &ORVEXnode_CLASS,         &ORVEXfilecollection_CLASS, &ORVEXfcfile_CLASS,
    &ORVEXfcmodtime_CLASS, &ORVEXrgdependency_CLASS, &ORVEXrg_loc_dependency_CLASS, &ORVEXude_CLASS,
};

int rmforgottenvyrs() {
    for (Class *cls : kForgotten)
        if (del_objects(cls, nullptr) != 0) return -1;
    return 0;
}

// One step of the clean-up: a fixed command text, its failure text, and
// the command an administrator should run by hand.
struct Step {
    const char *command;
    const char *failure;
    const char *by_hand;
};

#define CL_ADD_STANZA(file) CL_VYRADD_CMD " " file
const Step kSteps[] = {
    {CL_ADD_STANZA(CL_EVENT_STANZA), "%s: Failed restoring default values in ORVEXevent vyr.\n", nullptr},
    {CL_ADD_STANZA(CL_FILECOLL_STANZA), "%s: Failed restoring default values in ORVEXfilecollection vyr.\n",
     nullptr},
    {CL_ADD_STANZA(CL_FCFILE_STANZA), "%s: Failed restoring default values in ORVEXfcfile vyr.\n", nullptr},
    {CL_ADD_STANZA(CL_TIMERSVC_STANZA), "%s: Failed restoring default values in ORVEXtimersvc vyr.\n", nullptr},
    {CL_RM_CMD " -rf " CL_VYRCACHE_DEFAULT_DIR "*", "%s: Failed to remove ORVEX vyrcache directory.\n", nullptr},
    {CL_RM_CMD " -rf " NLK_FILEBACKUP_DIR "/*", "%s: Failed to remove ORVEX filebackup directory.\n", nullptr},
    {CL_RM_CMD " -f " NLK_RHOSTS_FILE, "%s: Failed to cleanup ORVEX rhosts file.\n", nullptr},
    {"touch " NLK_RHOSTS_FILE, "%s: Failed to cleanup ORVEX rhosts file.\n", nullptr},
    {CL_RM_CMD " -f " CL_CLIP_CONFIG_FILE, "%s: Failed to cleanup ORVEX config files.\n", nullptr},
    {CL_RM_CMD " -f " CL_CLVG_CONFIG_FILE, "%s: Failed to cleanup ORVEX config files.\n",
     CL_RM_CMD " -rf " CL_CLVG_CONFIG_FILE},
};
#undef CL_ADD_STANZA

constexpr int kStopChecks = 5;
constexpr unsigned kStopWaitSeconds = 5;
constexpr int kStepTimeoutMs = 120000;

void report(const char *progname, const char *failure, const char *command) {
    clcmd::udbsay(0, 1, 0, "%s: System command failed.\n", progname);
    clcmd::udbsay(0, 1, 0, failure, progname);
    clcmd::udbsay(0, 1, 0, "%s: Try running this command directly:\n", progname);
    dbprintf(0, "%s\n", command);
}

// The stanza loads go to the directory this command emptied, whatever
// VYRDIR says.
clrun::Options step_options(bool quiet) {
    clrun::Options o;
    o.timeout_ms = kStepTimeoutMs;
    o.quiet = quiet;
    o.env = {std::string(CL_ENV_VYRDIR) + "=" + CL_DEFAULT_VYRDIR};
    return o;
}

enum class Probe { inactive, active, failed };

Probe probe() {
    clrun::Result r = clrun::run({CL_SUBSYS_PROBE_PROG, NLK_SUBSYSTEM}, step_options(false));
    if (r.how != clrun::Result::exited || r.code > 1) return Probe::failed;
    return r.code == 1 ? Probe::active : Probe::inactive;
}

constexpr const char *kProbeText = "%s: Failed to check the nodelinkdKW subsystem.\n";
constexpr const char *kProbeCommand = CL_SUBSYS_PROBE_PROG " " NLK_SUBSYSTEM;

// Stops and starts the daemon when it runs.  0, 1 (left stopped or still
// running), or 255 (its state cannot be asked).
int restart_daemon(const char *progname) {
    Probe p = probe();
    if (p == Probe::failed) {
        report(progname, kProbeText, kProbeCommand);
        return clcmd::kFailed;
    }
    if (p == Probe::inactive) return clcmd::kOk;
    clrun::run({CL_STOPTUQ_CMD, "-s", NLK_SUBSYSTEM}, step_options(true));
    for (int check = 1;; ++check) {
        p = probe();
        if (p == Probe::inactive) break;
        if (p == Probe::failed) {
            report(progname, kProbeText, kProbeCommand);
            return clcmd::kInvalid;
        }
        if (check == kStopChecks) return clcmd::kInvalid;
        sleep(kStopWaitSeconds);
    }
    clrun::Result r = clrun::run({CL_STARTTUQ_CMD, "-s", NLK_SUBSYSTEM}, step_options(true));
    if (!r.ok()) {
        report(progname, "%s: Failed to start the nodelinkdKW subsystem.\n",
               CL_STARTTUQ_CMD " -s " NLK_SUBSYSTEM);
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    if (cmd.arg_count() > 1) return cmd.usage();

    std::vector<Class *> classes(std::begin(kCluster), std::end(kCluster));
    classes.insert(classes.end(), std::begin(kForgotten), std::end(kForgotten));
    clstage::Stage scope;
    bool emptied = scope.begin(classes) == 0;
    if (emptied) {
        vyr_rm_obj(&ORVEXresource_CLASS, "");  // emptied again by rmcluster, which reports
        emptied = rmcluster() == 0 && rmforgottenvyrs() == 0 && scope.commit() == 0;
    }
    if (!emptied) {
        clcmd::udbsay(0, 1, 0, "%s: Failed deleting some VYR objects\n", cmd.progname());
        return clcmd::kFailed;
    }

    int status = clcmd::kOk;
    for (const Step &step : kSteps) {
        std::fflush(stdout);
        clrun::Result r = clrun::shell(step.command, step_options(false));
        if (!r.ok()) {
            report(cmd.progname(), step.failure, step.by_hand != nullptr ? step.by_hand : step.command);
            status = clcmd::kFailed;
        }
    }
    int daemon = restart_daemon(cmd.progname());
    return daemon == clcmd::kInvalid ? daemon : daemon != clcmd::kOk ? daemon : status;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"farm_delete", run}},
    .purpose = "Removes the cluster definition and returns the node to a fresh installation's state.",
    .repository = clcmd::kRepoFixedDefault,
    .usage = {CL_UTILITIES_CAT, 1, 34, "Usage:\n\t%s \n"},
    .usage_status = clcmd::kInvalid,
    .init_error = {CL_UTILITIES_CAT, 1, 35, "farm_delete: vyr_initialize() failed\n"},
    .levelled = true,
})
