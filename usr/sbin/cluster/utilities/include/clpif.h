// The interface iteration over a loaded definition (cl_definition.h):
// every boot interface, service label, standby interface and persistent
// label of every node, in one fixed order.
//
// Order: node by node; within a node boot interfaces, service labels,
// standby interfaces, persistent labels; within one kind network by
// network; within a network in list order.
#ifndef CLPIF_H
#define CLPIF_H

#include <vector>

#include "cl_definition.h"

namespace clpif {

enum IfaceType { kBoot = 0, kService = 1, kStandby = 2, kPersistent = 3 };

// One row, or a cursor: valid is 1 while it stands on an interface.
struct nodeTypeAndPIF {
    int valid = 0;
    int node = 0;
    int network = 0;
    int ifaceType = kBoot;
    IFSnode *pif = nullptr;
};

// The rows of every interface of a definition, in iteration order.
struct pifTable {
    int npifs = 0;
    std::vector<nodeTypeAndPIF> base;
};

// Networks of every node: md_nnets of node 0, or 0 without nodes.
int network_count(const CDnode *cd);

// Head of one list of node `node` on network `network`; NULL when the list
// is empty, or (after "getPIFlist: program error!\n" on standard error)
// for a type outside 0 to 3 or a node or network out of range.
IFSnode *getPIFlist(const CDnode *cd, int node, int network, int ifaceType);

// Name j of the network-name list `nets` of `count` names; "" when out of
// range.
const char *network_name(char **nets, int count, int j);
// Name of node i; "" when out of range.
const char *node_name(CDnode *cd, int i);
// The network record named `name`, or NULL.
const HA_Network *find_network(const CDnode *cd, const char *name);

// The colon record of node i on network j in the network listings, on
// standard output: ":<node>", ":<label>" for each of its service labels and
// standby interfaces on j, then "::".
void print_node_labels(CDnode *cd, int i, int j);

nodeTypeAndPIF getFirstPIF(const CDnode *cd);
nodeTypeAndPIF getNextPIF(const CDnode *cd, const nodeTypeAndPIF &cursor);
pifTable collectPIFs(const CDnode *cd);

}  // namespace clpif

#endif
