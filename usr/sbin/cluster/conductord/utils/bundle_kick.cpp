// bundle_kick [operation]
//
// Asks the local cluster manager to process resources (IPC request 6,
// operation "ProcessResources" unless one is given) and prints the text it
// returns.  Exit status 0, or 1 when the request fails or more than one
// word is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl_ipc.h"
#include "clrm_client.h"
#include "clrm_records.h"

namespace {
char progname[clrm::kProgNameSize];
}

int main(int argc, char **argv) {
    clrm::set_progname(progname, argc > 0 ? argv[0] : nullptr);
    // Two words would leave the operation unset: refused, as candidate_query
    // refuses its surplus words.
    if (argc > 2) {
        std::fprintf(stderr, "%s: too many arguments specified\n", progname);
        return 1;
    }
    clrmRgpaData body;
    std::memset(&body, 0, sizeof body);
    body.env_size = CLRM_RGPA_ENV_SIZE;
    const char *operation = argc == 2 ? argv[1] : "ProcessResources";
    std::memcpy(body.operation, operation, strnlen(operation, sizeof body.operation - 1));

    void *reply = nullptr;
    int length = 0;
    int rc = cl_ipc(nullptr, CLIPC_RGPA, &body, sizeof body, &reply, &length);
    if (rc != 0) {
        std::free(reply);
        cl_ipc_perror(rc, nullptr);
        return 1;
    }
    std::printf("%.*s\n", reply != nullptr ? length : 0, reply != nullptr ? static_cast<const char *>(reply) : "");
    std::free(reply);
    return 0;
}
