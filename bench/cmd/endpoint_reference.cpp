// endpoint_reference: the reference of endpoint_bench.  Loads the cluster
// definition of VYRDIR through the core library and writes it back with
// write_config_file: the work of an interface command without its options,
// its checks and the refresh.
#include <cstdio>
#include <cstdlib>

#include "clreadcf.h"
#include "clwritecf.h"
#include "cluster_paths.h"
#include "vyr.h"

int main() {
    const char *dir = std::getenv(CL_ENV_VYRDIR);
    if (vyr_initialize() != 0 || dir == nullptr) return 255;
    char *previous = vyr_set_path(dir);
    if (previous == reinterpret_cast<char *>(-1)) return 255;
    std::free(previous);
    CDnode *cd = nullptr;
    char **nets = nullptr;
    if (parse_config_file(&cd, &nets) < 0) {
        cl_release_definition(cd, nets);
        return 255;
    }
    int rc = write_config_file(cd, nets) < 0 ? 255 : 0;
    cl_release_definition(cd, nets);
    vyr_terminate();
    return rc;
}
