// cldef_show [-d directory]
//
// Developer tool: loads the cluster definition of a configuration directory
// (-d, else $VYRDIR, else the default) and prints the load's result and
// what was loaded.  The loader's errors and warnings go to standard error.
// Exit status 0 when the load did not fail, 1 when it did, 2 on a usage
// error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cldef_print.h"
#include "clreadcf.h"
#include "dbprint.h"
#include "vyr.h"

int main(int argc, char **argv) {
    int opt;
    while ((opt = getopt(argc, argv, "d:")) != -1) {
        if (opt != 'd') {
            std::fprintf(stderr, "Usage: %s [-d directory]\n", argv[0]);
            return 2;
        }
        char *previous = vyr_set_path(optarg);
        if (previous == reinterpret_cast<char *>(-1)) {
            std::fprintf(stderr, "%s: %s: not a usable directory\n", argv[0], optarg);
            return 2;
        }
        std::free(previous);
    }
    if (optind != argc) {
        std::fprintf(stderr, "Usage: %s [-d directory]\n", argv[0]);
        return 2;
    }
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    CDnode *cd = nullptr;
    char **net = nullptr;
    int rc = parse_config_file(&cd, &net);
    std::printf("result %d\n%s", rc, cldef_format(cd, net).c_str());
    cl_release_definition(cd, net);
    dbprint_exit();
    return rc < 0 ? 1 : 0;
}
