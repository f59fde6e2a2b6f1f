// mondra: the verification program.  Without -d it verifies the cluster
// from this node; with -d it is a node's remote role, started by the node
// communication daemon for one request.
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_err_msg.h"
#include "cl_get_label.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "mondra_run.h"
#include "vyr.h"

namespace {

// A restart runs this very program again, whatever name started it.
void restart(char **argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::fflush(nullptr);
    execv(self, argv);
}

}  // namespace

int main(int argc, char **argv) {
    max_error = 0;
    in_synchronization = 0;
    mondra_report_only_warnings_and_errors = 0;
    std::setlocale(LC_ALL, "");
    progname = argv[0];
    global_verify_mode.webpanu = isWebPANURunning();
    mondra_set_text(&QENvyrdir, CL_OS_VYRDIR);
    const char *vyrdir = std::getenv(CL_ENV_VYRDIR);
    // The cluster's configuration lives in the object database's default
    // repository, apart from the operating-system classes.
    mondra_set_text(&HAvyrdir, vyrdir && *vyrdir ? vyrdir : CL_DEFAULT_VYRDIR);
    const std::string log_class_dir = HAvyrdir;
    std::string line = argv[0];
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    if (mondra_set_text(&cmdline, line.c_str()) != 0) {
        std::fputs("ERROR: Out of memory\n", stderr);
        return 1;
    }
    if (int rc = mondra_parse_options(argc, argv); rc >= 0) return rc;

    char *was = vyr_set_path(HAvyrdir);
    if (was == reinterpret_cast<char *>(-1)) vyr_err();
    std::free(was);
    global_verify_mode.mondra_daemon = mondraify_daemon ? 1 : 0;
    global_verify_mode.topology = global_verify_mode.resource = 0;
    global_verify_mode.custom = global_verify_mode.harvestIP = 0;
    if (mondraify_daemon) return start_mondra() != 0 ? 1 : 0;

    if (global_verify_mode.webpanu) printQDXHeader();
    if (global_debug) mondra_list_all_checks();
    if (mondra_isAlreadyRunning() == 1) return 1;

    if (!mondra_option_discovery) {
        if (mondra_modified_mode) mondra_vyr_modified_map();
        if (open_logfile(HAvyrdir, log_class_dir.c_str(), global_verify_mode.verbose_mode) < 0) return 1;
    }
    if (!mondra_option_topology && !mondra_option_resource && !mondra_option_none && !mondra_option_discovery)
        mondra_option_topology = mondra_option_resource = 1;
    if (mondra_option_topology || mondra_option_resource) {
        ver_msg(29, "Verification to be performed on the following:\n");
        if (mondra_option_topology) ver_msg(30, "\tCluster Topology\n");
        if (mondra_option_resource) ver_msg(31, "\tCluster Resources\n");
        if (CA_enabled && CA_interactive)
            ver_msg(215, "\nVerification will interactively correct verification errors.\n\n");
        else if (CA_enabled)
            ver_msg(214, "\nVerification will automatically correct verification errors.\n\n");
        ver_logmsg(32, "\nReading Cluster Topology Configuration...\n");
        ver_get_ndlayout(&CDlist_global);
        set_cdnode(CDlist_global);
    }
    if (mondra_option_discovery)
        std::fputs(mondra_catgets(MONDRA_DISCOVERY_SET, 1, "Discovering IP Network Connectivity\n"), stderr);

    global_verify_mode.mondra_daemon = 0;
    global_verify_mode.topology = mondra_option_topology;
    global_verify_mode.resource = mondra_option_resource;
    global_verify_mode.custom = mondra_option_custom;
    global_verify_mode.harvestIP = mondra_option_discovery;
    mondra_disable_unspecified_checks(mondra_option_topology, mondra_option_resource, mondra_option_discovery,
                                      mondra_option_custom);

    int rc = start_mondra();
    if (rc == MONDRA_RUN_RESTART) restart(argv);  // returns only when it failed
    if (rc < 0) {
        if (!mondra_option_discovery) verlog_current_to_fail();
        return 1;
    }
    if (mondra_option_discovery) discoverIP_exit();
    ver_exit(1);
    return 0;
}
