// The references' main: the commands make their changes inside a write
// scope whose changes join one transaction per class file, so a reference
// batches its changes the same way and commits them once at the end.
// Header only; returns the mode's status, 255 when the batch fails.
#ifndef BENCH_CMD_BATCHED_MAIN_H
#define BENCH_CMD_BATCHED_MAIN_H

#include <cstdlib>

#include "vyr.h"

namespace benchref {

// Runs `run` inside one batch of the process's repository; `fail()` gives
// the status when the batch cannot begin or end.
template <class Run, class Fail>
int in_batch(Run run, Fail fail) {
    char *repo = vyr_set_path(nullptr);
    if (repo == nullptr || repo == reinterpret_cast<char *>(-1)) return fail();
    const int begun = vyr_batch_begin(repo);
    std::free(repo);
    if (begun != 0) return fail();
    const int rc = run();
    if (vyr_batch_end(rc == 0 ? 1 : 0) != 0 && rc == 0) return fail();
    return rc;
}

inline int batched_main(int argc, char **argv, int (*run_mode)(int, char **)) {
    return in_batch([&] { return run_mode(argc, argv); }, [] { return 255; });
}

}  // namespace benchref

#endif
