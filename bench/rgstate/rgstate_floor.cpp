// The floor of the state-query benchmark: the same IPC requests as
// `bundlestate_show -s` (active nodes, then one current-level state request
// per group named on the command line), nothing read from the repository
// beyond what the IPC client reads, nothing printed.
#include <cstdlib>
#include <cstring>

#include "cl_ipc.h"
#include "clrm_records.h"

int main(int argc, char **argv) {
    void *out = nullptr;
    int size = 0;
    if (cl_ipc(nullptr, CLIPC_GETACTIVENODES, nullptr, 0, &out, &size) != 0) return 1;
    std::free(out);
    for (int i = 1; i < argc; ++i) {
        clrm_rginfo_request req{};
        std::memcpy(req.version_string, CLRM_VERSION_STRING, sizeof CLRM_VERSION_STRING - 1);
        req.version = CLRM_REQUEST_CURRENT;
        std::memcpy(req.rgname, argv[i], strnlen(argv[i], CLRM_NAME_SIZE - 1));
        out = nullptr;
        if (cl_ipc(nullptr, CLIPC_RGINFO, &req, sizeof req, &out, &size) != 0) return 1;
        std::free(out);
    }
    return 0;
}
