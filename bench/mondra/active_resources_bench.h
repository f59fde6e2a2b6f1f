// Row 75's part of the verification benchmark (active_resources_bench.cpp).
#ifndef MONDRA_ACTIVE_RESOURCES_BENCH_H
#define MONDRA_ACTIVE_RESOURCES_BENCH_H

#include "clustersim.h"

// Measures row 75 on the running cluster of `nodes` nodes and prints its
// figures; false when its set-up failed.
bool active_resources_bench(clustersim::Cluster &c, int nodes, int runs);

#endif
