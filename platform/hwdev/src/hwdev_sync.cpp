// hwdev_sync: rewrites the device classes HwSetting and HwUnit of
// "/etc/objrepos" from the kernel's interfaces (see hwdev.h).  No options.
// Exit status 0, 1 for a usage error, 2 when a class could not be rewritten.
#include <cstdio>

#include "hwdev.h"

int main(int argc, char **argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 1;
    }
    return hwdev_sync_repository(nullptr) == 0 ? 0 : 2;
}
