// What the node priority policy commands (hostrank_create, hostrank_edit,
// hostrank_delete, hostrank_show) share: the limits of ORVEXnpp, the name
// check and the criteria.  Messages go to standard error.
#ifndef CLHOSTRANK_H
#define CLHOSTRANK_H

#include <string>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace clhostrank {

// Field widths (a value holds one less).
inline constexpr int kNameWidth = sizeof(ORVEXnpp::name);                    // 1025
inline constexpr int kDescriptionWidth = sizeof(ORVEXnpp::description);      // 1025
inline constexpr int kVariableWidth = sizeof(ORVEXnpp::resource_variable);   // 65
inline constexpr int kConditionWidth = sizeof(ORVEXnpp::condition);          // 65

// The resource kind of the group rows that use a policy.
inline constexpr const char *kPolicyRows = "NODE_PRIORITY_POLICY";

// A policy name: it fits and passes cl_name_invalid (which prints its own
// texts); else the invalid-characters text and false.
inline bool name_ok(const char *progname, const char *name) {
    if (!clcmd::fits(progname, name, kNameWidth)) return false;
    if (cl_name_invalid(name) == 0) return true;
    clcmd::rsay(stderr, 0, "%1$s: Dynamic Node Priority Policy %2$s contains invalid characters.\n",
                 progname, name);
    return false;
}

// The optional values of create and edit fit their fields.
inline bool values_fit(const char *progname, const char *description, const char *variable, const char *condition) {
    return (description == nullptr || clcmd::fits(progname, description, kDescriptionWidth)) &&
           (variable == nullptr || clcmd::fits(progname, variable, kVariableWidth)) &&
           (condition == nullptr || clcmd::fits(progname, condition, kConditionWidth));
}

inline std::string policy_crit(const char *name) { return vyr::crit_equal("name", name); }

// The policy's stored rows: 0 (out may be empty), -1 when the read failed.
inline int read_policy(const char *name, std::vector<ORVEXnpp> &out) {
    return clcmd::read_objects(&ORVEXnpp_CLASS, policy_crit(name).c_str(), out);
}

inline void already_exists(const char *progname, const char *name) {
    clcmd::rsay(stderr, 0, "%1$s: Dynamic Node Priority Policy %2$s already exists.  Duplicate entries not "
                                "allowed.\n",
                 progname, name);
}

}  // namespace clhostrank

#endif
