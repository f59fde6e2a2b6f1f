// The references' main: the commands make their changes inside a write
// scope whose changes join one transaction per class file, so a reference
// batches its changes the same way and commits them once at the end.
// Header only; returns the mode's status, 255 when the batch fails.
#ifndef BENCH_CMD_BATCHED_MAIN_H
#define BENCH_CMD_BATCHED_MAIN_H

#include <cstdlib>

#include "vyr.h"

namespace benchref {

inline int batched_main(int argc, char **argv, int (*run_mode)(int, char **)) {
    char *repo = vyr_set_path(nullptr);
    if (repo == nullptr || repo == reinterpret_cast<char *>(-1) || vyr_batch_begin(repo) != 0) return 255;
    std::free(repo);
    const int rc = run_mode(argc, argv);
    if (vyr_batch_end(rc == 0 ? 1 : 0) != 0 && rc == 0) return 255;
    return rc;
}

}  // namespace benchref

#endif
