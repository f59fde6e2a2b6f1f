// mondra: the verification program.
//
// The engine (run data, check table, messages, logs) is in place; the
// program's options, its remote role and the run are not built yet, so
// every call is answered with the usage text and status 255.
#include <cstdio>

#include "mondra_msg.h"

int main(int argc, char **argv) {
    (void)argc;
    std::fprintf(stderr,
                 mondra_catgets(MONDRA_MSG_SET, 28,
                         "%1$s\t[-e error_count] [-R output_file] [-o vyrdir] [-x QEN vyrdir] [-r] [-b] [-c] [-s] [-m]\n\t[-V normal | modified ] [-v] [-C yes | interactive ] [-A] [-w]\n"),
                 argv[0]);
    return 255;
}
