// The event scripts' view of a group's replicated resources
// (mirrorvars_emit): the sibling node lists and the resource runs as pure
// functions, so that tables of cases drive them without a repository.
//
// The output is shell text that the event scripts evaluate as root: every
// value stands inside double quotes with '\', '"', '$' and '`' escaped
// (clcmd::dquote_inner).  Ordinary values print byte for byte.
#ifndef CLMIRROR_H
#define CLMIRROR_H

#include <string>
#include <vector>

#include "orvex_classes.h"

namespace clmirror {

// The resource kinds of the five replication types, in their order.
inline constexpr const char *kKinds[] = {"WMX_REP_RESOURCE", "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE",
                                         "JOXTOLB_REP_RESOURCE", "DRVG_REP_RESOURCE"};

// The nodes that could take the group's sibling instance and are not busy
// with it: each node of the site (in the site's order) that takes part in
// the group and is neither a sibling nor acquiring nor releasing it.
std::vector<std::string> nonowner_nodes(const std::vector<std::string> &site_nodes,
                                        const std::vector<std::string> &participating,
                                        const std::vector<std::string> &siblings,
                                        const std::vector<std::string> &acquiring,
                                        const std::vector<std::string> &releasing);

// NAME="n1 n2"\n: the nodes separated by one blank.
std::string node_assignment(const char *name, const std::vector<std::string> &nodes);
// SIBLING_NONOWNER_NODES: each node followed by one blank, or the empty
// assignment when there is none.
std::string nonowner_assignment(const std::vector<std::string> &nodes);

// One assignment for each run of consecutive rows of one of the five
// kinds (a kind may so come more than once), then the empty assignment of
// each kind without rows.  Within a run a blank stands before every value
// after the first that is not empty.
std::string resource_assignments(const std::vector<ORVEXresource> &rows);

}  // namespace clmirror

#endif
