// Text form of a loaded cluster definition, for people and golden tests.
#ifndef CL_TESTS_CLDEF_PRINT_H
#define CL_TESTS_CLDEF_PRINT_H

#include <string>

#include "cl_definition.h"

// Every loaded field of cd: the cluster, its sites, each node with its
// interface lists per network index, the network records in list order and
// the network-name list.  cd and net may be NULL.
std::string cldef_format(const CDnode *cd, char **net);

#endif
