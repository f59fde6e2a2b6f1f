// mondra: the verification program.
//
// The entry as far as the remote role needs it: the settings, the options
// and the hand-over to the remote role (-d).  The verification run itself
// is not built yet: without -d the usage text is printed with status 255.
#include <getopt.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_err_msg.h"
#include "cluster_paths.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "vyr.h"

namespace {

const char kOptions[] = "TDNa:lV:e:o:R:ASrtsbcvOdx:w:m:f:C:G:";

[[noreturn]] void usage(const char *name) {
    std::fprintf(stderr,
                 mondra_catgets(MONDRA_MSG_SET, 28,
                                "%1$s\t[-e error_count] [-R output_file] [-o vyrdir] [-x QEN vyrdir] [-r] [-b] [-c] "
                                "[-s] [-m]\n\t[-V normal | modified ] [-v] [-C yes | interactive ] [-A] [-w]\n"),
                 name);
    std::exit(255);
}

int isWebPANURunning() { return std::getenv("QUERY_STRING") != nullptr || std::getenv("REQUEST_URI") != nullptr; }

}  // namespace

int main(int argc, char **argv) {
    max_error = 0;
    mondra_report_only_warnings_and_errors = 0;
    std::setlocale(LC_ALL, "");
    progname = argv[0];
    global_verify_mode.webpanu = isWebPANURunning();
    mondra_set_text(&QENvyrdir, CL_OS_VYRDIR);
    const char *vyrdir = std::getenv(CL_ENV_VYRDIR);
    mondra_set_text(&HAvyrdir, vyrdir ? vyrdir : QENvyrdir);
    std::string line = argv[0];
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    if (mondra_set_text(&cmdline, line.c_str()) != 0) {
        std::fputs("ERROR: Out of memory\n", stderr);
        return 1;
    }
    for (int c; (c = getopt(argc, argv, kOptions)) != -1;) {
        switch (c) {
        case 'T':
            global_trace = 1;
            break;
        case 'D':
            global_debug = 1;
            global_verify_mode.verbose_mode = 1;
            break;
        case 'd':
            mondraify_daemon = 1;
            break;
        case 'o':
            snapshot = 1;
            mondra_set_text(&HAvyrdir, optarg);
            break;
        case 'x':
            mondra_set_text(&QENvyrdir, optarg);
            break;
        case '?':
            usage(argv[0]);
        default:
            break;  // the run's options come with the run
        }
    }
    char *was = vyr_set_path(HAvyrdir);
    if (was == reinterpret_cast<char *>(-1)) vyr_err();
    std::free(was);
    global_verify_mode.mondra_daemon = mondraify_daemon ? 1 : 0;
    global_verify_mode.topology = global_verify_mode.resource = 0;
    global_verify_mode.custom = global_verify_mode.harvestIP = 0;
    if (mondraify_daemon) return start_mondra() != 0 ? 1 : 0;
    usage(argv[0]);
}
