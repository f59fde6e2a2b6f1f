// Test client of the corrective actions (not installed): asks a node for
// one action exactly as a check does, with corrective actions on, and
// prints what the verifying side prints (standard error), then the line
// "result=<invocation result> errors=<error count> restart=<0|1>" on
// standard output.
//
//   mondra_ca_client [-m] [-E] NODE ACTION [ID=VALUE ...]
//
// -m asks through the action's verifying-side function (CA_invoke_main)
// instead of CA_invoke_client; -E first reports one correctable error
// (180, for NODE), as a check would before it asks for the repair.  Each
// ID=VALUE is packed as it stands, in the order given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_objects.h"
#include "cluster_paths.h"
#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "vyr.h"

int main(int argc, char **argv) {
    bool main_side = false, error_first = false;
    int opt;
    while ((opt = getopt(argc, argv, "mE")) != -1) {
        if (opt == 'm') main_side = true;
        else if (opt == 'E') error_first = true;
        else return 2;
    }
    if (argc - optind < 2) {
        std::fputs("usage: mondra_ca_client [-m] [-E] NODE ACTION [ID=VALUE ...]\n", stderr);
        return 2;
    }
    const char *node = argv[optind];
    int action = std::atoi(argv[optind + 1]);
    CA_enabled = 1;
    CA_interactive = 0;
    char *was = vyr_set_path(CL_DEFAULT_VYRDIR);
    if (was != reinterpret_cast<char *>(-1)) std::free(was);
    char mode[64] = "";
    ver_get_secmode(mode);
    std::snprintf(sec_mode, sizeof sec_mode, "%.15s", mode);
    if (error_first) ver_error(180, "Node %s is missing entry '%s %s' in the file /etc/hosts.\n", node, "-", "-");
    for (int i = optind + 2; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (eq == nullptr) return 2;
        CA_pack_data(std::atoi(argv[i]), eq + 1, static_cast<int>(std::strlen(eq + 1)));
    }
    int result = main_side ? static_cast<int>(CA_invoke_main(action, 0)) : CA_invoke_client(action, node);
    CA_run(nullptr);
    int restart = CA_isRestartRequired();
    std::fflush(stderr);
    std::printf("result=%d errors=%d restart=%d\n", result, current_error, restart);
    return 0;
}
