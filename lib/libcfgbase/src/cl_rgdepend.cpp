// Resource-group dependency rules: parent/child chains and the node,
// anti- and site-collocation sets.
#include "cl_rgdepend.h"
#include "cl_msgcat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cl_err_msg.h"
#include "cl_get_nodes.h"
#include "cluster_paths.h"
#include "log_text.h"
#include "lookups_internal.h"

using namespace cfgbase::lookups;

namespace {

// Walk state of validate.
char g_top[33] = "";
// Counts the calls of the current walk. It is 1 only while the starting group's own rows are
// handled before any descent, so the heading is printed once.
int g_first = 0;

// Turns a VYR error number into text for a %s; a null result becomes an empty string.
const char *vyr_text(int number) {
    char *text = nullptr;
    vyr_err_msg(number, &text);
    return text != nullptr ? text : "";
}

// Equal texts within a field width (fields need not be terminated).
bool same(const char *a, const char *b, size_t width) {
    // The lengths are bounded first, so a field filled to its last byte is never read past its
    // end. Both the length and the bytes must agree: "rg1" and "rg10" differ.
    size_t la = strnlen(a, width), lb = strnlen(b, width);
    return la == lb && std::memcmp(a, b, la) == 0;
}

// The message's text with the list of groups ("\nname\nname...") put in
// at its one %s: each name escaped as a screen shows it, a line of its own.
void print_group_list(const char *text, const char *list) {
    // Splits at each newline, escapes the pieces and joins them again. "\nrg1\nrg2" yields an
    // empty piece, "rg1" and "rg2", so the leading line break survives.
    std::string names;
    for (const char *p = list; *p != '\0';) {
        const char *end = std::strchr(p, '\n');
        const std::string name(p, end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p));
        names += logtext::shown(name.c_str());
        if (end == nullptr) break;
        names += '\n';
        p = end + 1;
    }
    std::string out(text);
    // The text is searched and replaced, not used as a printf format, so a percent sign in the
    // message or a name prints as it stands. A text without %s is printed without the list.
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, names);
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Linear search over the first n names. The walks use it to print a group once, and find_parents
// also relies on it to stop.
bool shown_has(char shown[][33], int n, const char *name) {
    for (int i = 0; i < n; ++i)
        if (same(shown[i], name, 33)) return true;
    return false;
}

// Adds a name to the shown-list; false when the list is full, after the
// error naming what could not be listed and checked.
bool shown_add(char shown[][33], int *n, const char *name) {
    // The limit equals the size of the array validate passes in, so the write below stays within
    // it.
    if (*n >= CL_DEP_MAX_GROUPS) {
        clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 434, "ERROR: Dependencies for RG '%s'\nMore than %d resource groups "
                                     "to walk, not checked: %s\n",
                     g_top, CL_DEP_MAX_GROUPS, name);
        return false;
    }
    std::snprintf(shown[*n], 33, "%s", name);
    ++*n;
    return true;
}

// Returns a pointer into the caller's array, or null when the name is absent.
const ORVEXgroup *find_group(const ORVEXgroup *groups, int n, const char *name) {
    for (int i = 0; i < n; ++i)
        if (same(groups[i].group, name, sizeof groups[i].group)) return &groups[i];
    return nullptr;
}

// Existence of every new group and no group twice among the new rows.
bool new_groups_ok(ORVEXgroup *groups, int ngroups, const ORVEXrg_loc_dependency *deps, int total,
                   int stored, bool resource_catalogue) {
    // In all these checks, rows 0 to stored - 1 come from the configuration and rows stored to
    // total - 1 are the new ones. With stored 4 and total 6, rows 4 and 5 are examined. Success
    // here guarantees that find_group is non-null for every new row, and the callers dereference
    // its result on that ground.
    for (int i = stored; i < total; ++i) {
        if (find_group_in_vyr(const_cast<char *>(deps[i].group_name), groups, ngroups) != 0)
            return false;
        // Comparing with earlier new rows only looks at each pair once. A group that also occurs
        // in a stored row is no duplicate here.
        for (int j = stored; j < i; ++j)
            if (same(deps[i].group_name, deps[j].group_name, sizeof deps[i].group_name)) {
                const char *text = "ERROR: Resource group %s cannot be configured twice.\n";
                const std::string name(deps[i].group_name, strnlen(deps[i].group_name, sizeof deps[i].group_name));
                if (resource_catalogue)
                    clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 38, text, name.c_str());
                else
                    clmsg::print(stderr, CL_UTILITIES_CAT, 19, 38, text, name.c_str());
                return false;
            }
    }
    return true;
}

// Value of the group's last row of resource `name`; a single blank when none.
std::string resource_value(const ORVEXresource *res, int n, const char *group, const char *name) {
    // A missing row gives " " while a row with an empty value gives "", so the two compare as
    // different. Whoever wants to know whether a value is set has to test for both.
    std::string v = " ";
    for (int i = 0; i < n; ++i)
        if (same(res[i].group, group, sizeof res[i].group) && same(res[i].name, name, sizeof res[i].name))
            v = res[i].value;
    return v;
}

// Drops one blank at most, so "n1 n2 " and "n1 n2" compare equal.
std::string without_trailing_blank(const char *text) {
    std::string s = text;
    if (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool is_type(const ORVEXrg_loc_dependency &d, const char *type) {
    return same(d.loc_dep_type, type, sizeof d.loc_dep_type);
}

// Returns true so that a validator can write "return err(...)" and yield 1, its failure result.
bool err(const char *text) {
    std::fputs(text, stderr);
    return true;
}

}  // namespace

extern "C" {

// Walks down from group depth first and returns the number of violations. Entry describes group
// itself and its prev links lead back to the starting group, so each call first checks its own
// path and then descends. Because only the path is checked, a group reached by two different
// branches is legal and is walked twice.
int find_children(ORVEXrgdependency *deps, int count, char *group, list_struct *entry, int mode,
                  char shown[][33], int *nshown) {
    ++g_first;
    std::string chain = group;
    int levels = 1;
    // Starts at entry->prev because entry is the group itself. For A over B over C over A, the
    // fourth call has group A and builds "A->C->B->A", finding the match at the last step. The
    // text therefore reads from the child upwards.
    for (list_struct *a = entry != nullptr ? entry->prev : nullptr; a != nullptr; a = a->prev) {
        chain += "->";
        chain += a->rg;
        if (std::strcmp(a->rg, group) == 0) {
            clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 430, "ERROR: Dependencies for RG '%s'\nCircular list is detected: %s\n",
                         g_top, chain.c_str());
            return 1;
        }
        // The count starts at 1 for the group itself, so a path of exactly CL_DEP_MAX_LEVELS
        // groups passes and one more is an error. This also bounds the recursion.
        if (++levels > CL_DEP_MAX_LEVELS) {
            clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 431, "ERROR: Dependencies for RG '%s'\nToo many levels, number of "
                                         "supported levels = %d\nList is: %s\n",
                         g_top, CL_DEP_MAX_LEVELS, chain.c_str());
            return 1;
        }
    }
    int violations = 0;
    for (int i = 0; i < count; ++i) {
        if (!same(deps[i].group_parent, group, sizeof deps[i].group_parent)) continue;
        char *child = deps[i].group_child;
        if (mode == CL_DEP_LIST_CHILDREN) {
            if (g_first == 1)
                clmsg::print(stdout, CL_CLRESOURCE_CAT, 1, 432, "Resource group '%s' has the following child resource groups\n",
                            g_top);
            // The list only suppresses repeated output; the descent below happens even for a child
            // already printed, so that every path is checked.
            if (!shown_has(shown, *nshown, child)) {
                // A full list ends this level, counting as one violation on top of those found so
                // far; the calls above carry on with their remaining rows.
                if (!shown_add(shown, nshown, child)) return violations + 1;
                logtext::fprint_shown(stdout, "%s\n", child);
            }
        }
        // The link lives in this stack frame, which outlasts the recursive call that reads it, so
        // nothing has to be freed.
        list_struct below{child, entry};
        violations += find_children(deps, count, child, &below, mode, shown, nshown);
    }
    return violations;
}

// Walks upwards and returns 1 only when the list of names is full; a loop is not an error here.
// The list serves as the visited set, so names are recorded even in CL_DEP_CHECK mode, where
// nothing is printed. The starting group is not entered beforehand: if A and B are each other's
// parent, listing A prints B and then A, and stops when B turns up again.
int find_parents(ORVEXrgdependency *deps, int count, char *group, int mode, char shown[][33],
                 int *nshown) {
    ++g_first;
    for (int i = 0; i < count; ++i) {
        if (!same(deps[i].group_child, group, sizeof deps[i].group_child)) continue;
        char *parent = deps[i].group_parent;
        if (mode != CL_DEP_CHECK && g_first == 1)
            clmsg::print(stdout, CL_CLRESOURCE_CAT, 1, 433, "Resource group '%s' has the following parent resource groups\n",
                        g_top);
        if (shown_has(shown, *nshown, parent)) continue;  // also ends a loop in the rows
        if (!shown_add(shown, nshown, parent)) return 1;
        if (mode != CL_DEP_CHECK) logtext::fprint_shown(stdout, "%s\n", parent);
        if (find_parents(deps, count, parent, mode, shown, nshown) != 0) return 1;
    }
    return 0;
}

// Runs one walk from each distinct group named in the rows and returns the sum of the violations.
// A loop is reported once per group that leads into it: A, B and C in a ring give 3, and a further
// parent D above A makes it 4. No rows means no violations.
int validate(ORVEXrgdependency *deps, int count, int mode) {
    if (deps == nullptr || count <= 0) return 0;
    std::vector<std::string> groups, left_out;
    // Keeps each name once, in order of first appearance. Names beyond CL_DEP_MAX_GROUPS go to a
    // second list, so that they can be reported instead of silently dropped.
    auto collect = [&](const char *name) {
        std::string n(name, strnlen(name, 33));
        if (std::find(groups.begin(), groups.end(), n) != groups.end() ||
            std::find(left_out.begin(), left_out.end(), n) != left_out.end())
            return;
        (groups.size() < CL_DEP_MAX_GROUPS ? groups : left_out).push_back(n);
    };
    for (int i = 0; i < count; ++i) {
        collect(deps[i].group_parent);
        collect(deps[i].group_child);
    }
    int violations = 0;
    for (const std::string &g : groups) {
        // The walk functions read these two globals, so both must be set afresh before each start;
        // otherwise messages would name the previous group and the heading would be missing.
        std::snprintf(g_top, sizeof g_top, "%s", g.c_str());
        g_first = 0;
        char shown[CL_DEP_MAX_GROUPS][33] = {};
        int nshown = 0;
        char name[33];
        std::snprintf(name, sizeof name, "%s", g.c_str());
        if (mode == CL_DEP_LIST_PARENTS) {
            violations += find_parents(deps, count, name, mode, shown, &nshown);
        } else {
            // The starting group is the end of the prev chain. Without this entry, a loop back to
            // it would not be recognised on the first return.
            list_struct top{name, nullptr};
            violations += find_children(deps, count, name, &top, mode, shown, &nshown);
        }
    }
    // All the groups left out together count as one violation, which keeps the result from being 0
    // when part of the rows went unchecked.
    if (!left_out.empty()) {
        std::string names;
        for (const std::string &n : left_out) names += (names.empty() ? "" : " ") + n;
        clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 435, "ERROR: More than %d resource groups have dependencies, not "
                                     "checked: %s\n",
                     CL_DEP_MAX_GROUPS, names.c_str());
        ++violations;
    }
    return violations;
}

// Returns 0 when the group exists and 1, after a message, when it does not; a null name counts as
// not found. Callers must therefore test for non-zero as the failure.
int find_group_in_vyr(char *name, ORVEXgroup *groups, int count) {
    if (name != nullptr && find_group(groups, count, name) != nullptr) return 0;
    clmsg::print(stderr, CL_UTILITIES_CAT, 19, 51, "Cannot find Resource Group '%s' in ORVEXgroup VYR\n",
                 name != nullptr ? name : "");
    return 1;
}

// Checks whether the new groups can share a node. The first error ends it with 1; the ZEDA message
// at the end is a warning and leaves the result 0. The resources are read up front because three
// of the later policies are stored there and not in the group.
int validate_nodecolocation(ORVEXgroup *groups, int ngroups, ORVEXrg_loc_dependency *deps, int total,
                            int stored) {
    Objects<ORVEXresource> res(&ORVEXresource_CLASS, "");
    if (res.failed()) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 19, 53, "Cannot read ORVEXresource VYR, error = %s\n",
                     vyr_text(vyrerrno));
        return 1;
    }
    if (!new_groups_ok(groups, ngroups, deps, total, stored, true)) return 1;
    // Dereferenced without a null test, which holds only for new rows and only after new_groups_ok
    // has passed.
    auto grp = [&](int i) { return find_group(groups, ngroups, deps[i].group_name); };
    auto oaan = [&](int i) { return same(grp(i)->startup_pref, "OAAN", 33); };

    // One OAAN group may join the set, the second is refused. The pairwise comparison below skips
    // that one group, so its node list and policies need not match the others.
    int concurrent = 0;
    for (int i = stored; i < total; ++i)
        if (oaan(i) && ++concurrent > 1)
            return err(util_msg(19, 20, "ERROR: Only one concurrent resource group can be configured to "
                                        "be on the same node.\n"));

    for (int i = stored; i < total; ++i) {
        if (oaan(i)) continue;
        const ORVEXgroup *a = grp(i);
        if (same(a->startup_pref, "OUDP", 33)) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 19, 23, "ERROR: The resource group %1$s has \"Online Using Distribution "
                                          "Policy\" as the startup policy. The resource groups with this "
                                          "startup policy cannot be configured to be on the same node.\n",
                         a->group);
            return 1;
        }
        // Each pair of new groups is compared once, and the first difference decides which message
        // appears.
        for (int j = i + 1; j < total; ++j) {
            if (oaan(j)) continue;
            const ORVEXgroup *b = grp(j);
            // The lists are compared as text, so the order of the nodes counts: "n1 n2" and "n2
            // n1" are different.
            if (without_trailing_blank(a->nodes) != without_trailing_blank(b->nodes))
                return err(util_msg(19, 22, "ERROR: For resource groups to be activated on the same node, "
                                            "they must have identical participating nodes list. Please "
                                            "change the participating nodes list of the selected resource "
                                            "groups and try again.\n"));
            if (!same(a->startup_pref, b->startup_pref, 33))
                return err(util_msg(19, 24, "ERROR: To activate resource groups on the same node requires "
                                            "resource groups to have the same startup policy. Please change "
                                            "the startup policy for the selected resource groups and try "
                                            "again.\n"));
            if (!same(a->fallover_pref, b->fallover_pref, 33))
                return err(util_msg(19, 25, "ERROR: To activate resource groups on the same node requires "
                                            "resource groups to have the same fallover policy. Please change "
                                            "the fallover policy for the selected resource groups and try "
                                            "again.\n"));
            if (!same(a->fallback_pref, b->fallback_pref, 33))
                return err(util_msg(19, 26, "ERROR: To activate resource groups on the same node requires "
                                            "resource groups to have the same fallback policy. Please change "
                                            "the fallback policy for the selected resource groups and try "
                                            "again.\n"));
            // Testing a alone is enough, since the fallover policies were found equal just above.
            if (same(a->fallover_pref, "FUDNP", 33) &&
                resource_value(res.data, res.size(), a->group, "NODE_PRIORITY_POLICY") !=
                    resource_value(res.data, res.size(), b->group, "NODE_PRIORITY_POLICY"))
                return err(util_msg(19, 27, "ERROR: The resource groups configured to be on same node are "
                                            "required to have same Dynamic Node Priority policy for all "
                                            "resource groups.Please change the Dynamic Node Priority Policy "
                                            "and try again.\n"));
            // Two groups without this resource both give " " and so agree; one with a timer and
            // one without do not.
            if (resource_value(res.data, res.size(), a->group, "FALLBACK_AT") !=
                resource_value(res.data, res.size(), b->group, "FALLBACK_AT"))
                return err(util_msg(19, 28, "ERROR: The resource groups configured to be on same node are "
                                            "required to have same Fallback Timer Policy for all resource "
                                            "groups. Please change the Fallback Timer Policy and try "
                                            "again.\n"));
        }
    }

    int pairs = 0;
    for (int i = stored; i < total; ++i)
        for (int s = 0; s < stored; ++s)
            if (is_type(deps[s], "ANTICOLLOCATION") && same(deps[s].group_name, deps[i].group_name, 33))
                ++pairs;
    if (pairs >= 2)
        return err(util_msg(19, 29, "ERROR: The selected resource groups are already configured to be on "
                                    "different nodes. You may not include those resource groups to be on "
                                    "the same node.\n"));

    // Both the missing row and the empty value mean that the group is not ZEDA enabled.
    for (int i = stored; i < total; ++i)
        if (resource_value(res.data, res.size(), deps[i].group_name, "ZEDA_NAME") != " " &&
            !resource_value(res.data, res.size(), deps[i].group_name, "ZEDA_NAME").empty())
            clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 59, "WARNING: Resource group %1$s is ZEDA enabled. Resource groups that "
                                        "are collocated with it will not be able to share resources with it "
                                        "such as files and shared memory.\n",
                         deps[i].group_name);
    return 0;
}

// Checks whether the new groups can be kept on different nodes: first the groups themselves, then
// their parent/child priorities, then the stored sets they already belong to. It returns 1 at the
// first error.
int validate_anticolocation(ORVEXgroup *groups, int ngroups, ORVEXrg_loc_dependency *deps, int total,
                            int stored) {
    if (total - stored == 1)
        return err(util_msg(19, 19, "ERROR: You must select at least two resource groups to perform this "
                                    "configuration.\n"));
    if (!new_groups_ok(groups, ngroups, deps, total, stored, false)) return 1;
    auto grp = [&](int i) { return find_group(groups, ngroups, deps[i].group_name); };

    for (int i = total - 1; i >= stored; --i) {
        const ORVEXgroup *a = grp(i);
        if (same(a->startup_pref, "OAAN", 33))
            return err(util_msg(19, 37, "ERROR: Concurrent resource group(s) cannot be configured to be on "
                                        "the different node.\n"));
        // Only groups with the OHN startup policy are tied to their first node, so only pairs of
        // these can collide.
        if (!same(a->startup_pref, "OHN", 33)) continue;
        for (int j = i - 1; j >= stored; --j) {
            const ORVEXgroup *b = grp(j);
            // The home node is the first word of the node list. "n1 n2" and "n1 n3" clash on n1,
            // while "n1 n2" and "n2 n1" are accepted.
            if (same(b->startup_pref, "OHN", 33) && first_word(a->nodes) == first_word(b->nodes)) {
                clmsg::print(stderr, CL_UTILITIES_CAT, 19, 39, "Home node should be different for resource group %1$s and "
                                              "resource group %2$s, since the startup policy for these "
                                              "resource groups are \"Online On Home Node Only\".\n",
                             a->group, b->group);
                return 1;
            }
        }
    }

    Objects<ORVEXrgdependency> pc(&ORVEXrgdependency_CLASS, "");
    if (pc.failed()) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 19, 41, "Cannot read ORVEXrgdependency VYR, error = %s\n",
                     vyr_text(vyrerrno));
        return 1;
    }
    // Takes each parent/child row whose child is a new group. The parent is looked for among
    // stored and new rows alike; one that occurs in neither is not compared.
    for (const ORVEXrgdependency &r : pc) {
        for (int i = total - 1; i >= stored; --i) {
            if (!same(deps[i].group_name, r.group_child, 33)) continue;
            for (int p = 0; p < total; ++p) {
                if (!same(deps[p].group_name, r.group_parent, 33)) continue;
                // A smaller number means a higher priority. Child 1 under parent 2 is refused,
                // child 2 under parent 1 passes, and so do equal numbers.
                if (deps[i].priority < deps[p].priority) {
                    clmsg::print(stderr, CL_UTILITIES_CAT, 19, 30, "ERROR: The resource group %1$s is configured as a CHILD "
                                                  "of %2$s. The resource group in the CHILD role should "
                                                  "have the lower priority than the resource group in the "
                                                  "PARENT role. Please change the priorities and try "
                                                  "again.\n",
                                 r.group_child, r.group_parent);
                    return 1;
                }
                break;
            }
        }
    }

    // Stored sets: same-node sets may hold at most one of the new groups;
    // same-site sets need equal priorities for the new groups they hold.
    for (int s = 0; s < stored; ++s) {
        // This and the inner loop detect a set by a change of set_id, so the stored rows of one
        // set must lie side by side; a scattered set would be handled in pieces.
        if (s > 0 && deps[s].set_id == deps[s - 1].set_id) continue;  // one pass per set
        int members = 0, priority = 0;
        bool mixed = false;
        for (int t = s; t < stored && deps[t].set_id == deps[s].set_id; ++t)
            for (int i = stored; i < total; ++i) {
                if (!same(deps[t].group_name, deps[i].group_name, 33)) continue;
                // The first match fixes the priority the rest are measured against. New groups
                // with priorities 2, 2 and 5 give three members and set mixed.
                if (members++ == 0)
                    priority = deps[i].priority;
                else if (deps[i].priority != priority)
                    mixed = true;
            }
        if (is_type(deps[s], "NODECOLLOCATION") && members >= 2)
            return err(util_msg(19, 31, "ERROR: The selected resource groups are already configured to be "
                                        "on same node. You may not include those resource groups to be on "
                                        "different nodes.\n"));
        if (is_type(deps[s], "SITECOLLOCATION") && mixed)
            return err(util_msg(19, 35, "ERROR: Priorities are not same for the selected resource groups.\n"));
    }
    return 0;
}

// Checks whether the new groups can be kept on one site. Sites must exist, the groups must agree
// in site policy and home site, and the stored same-node and different-node sets must fit the
// selection. The first error returns 1.
int validate_sitecolocation(ORVEXgroup *groups, int ngroups, ORVEXrg_loc_dependency *deps, int total,
                            int stored) {
    Objects<ORVEXsite> sites(&ORVEXsite_CLASS, "");
    if (sites.failed()) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 19, 54, "Cannot read ORVEXsite VYR, error = %s\n", vyr_text(vyrerrno));
        return 1;
    }
    if (sites.size() == 0)
        return err(util_msg(19, 32, "ERROR: ORVEX sites are not configured in the cluster configuration. "
                                    "Please configure the ORVEX sites and try again.\n"));
    if (!new_groups_ok(groups, ngroups, deps, total, stored, false)) return 1;
    auto grp = [&](int i) { return find_group(groups, ngroups, deps[i].group_name); };
    for (int i = stored; i < total; ++i) {
        const ORVEXgroup *a = grp(i);
        if (same(a->stype, "ignore", 33)) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 19, 33, "ERROR: Resource group %1$s has site policy as \"ignore\". This "
                                          "resource group cannot be configured to be on the same site. "
                                          "Change the site policy of the resource group to one of valid "
                                          "site policies and try again.\n",
                         a->group);
            return 1;
        }
        // Comparing with the first new group suffices, because equality to one common value makes
        // them all equal.
        if (i > stored && !same(a->stype, grp(stored)->stype, 33))
            return err(util_msg(19, 34, "ERROR: All resource groups selected to be on the same site should "
                                        "have the same site policy. Please change the site policy for the "
                                        "selected resource groups and try again.\n"));
    }
    // The callee is not told the size of this buffer; it writes up to CL_RG_LIST_SIZE bytes, so
    // the array must have that size.
    char list[CL_RG_LIST_SIZE] = "";
    // The test for new rows matters: with a count of 0, chk_rg_loc_dependencies would check the
    // stored rows instead.
    if (total > stored && chk_rg_loc_dependencies(nullptr, deps + stored, total - stored, list) != 0) {
        print_group_list(util_msg(19, 40, "If \"Preferred Primary Site\" is specified for groups having the same "
                                          "\n\"Online on Same Site\" policy, then the home nodes must be on the "
                                          "same \nsite for the groups to be able to start. \nOne or more "
                                          "resource groups from the list below will not start due \nto the above "
                                          "conflict: %s\nPlease change the node list, change the Site Policy on "
                                          "the Resource \nGroup, or groups participating in the \"Online on the "
                                          "Same Site\" policy. \n"),
                         list);
        return 1;
    }
    // A same-node set must be selected as a whole. If a stored set holds rg1 and rg2 and the new
    // groups are rg1 and rg3, the error names rg2, the member left out. The search for members
    // covers all stored rows, so here their order does not matter.
    for (int i = stored; i < total; ++i)
        for (int s = 0; s < stored; ++s) {
            if (!is_type(deps[s], "NODECOLLOCATION") || !same(deps[s].group_name, deps[i].group_name, 33))
                continue;
            for (int t = 0; t < stored; ++t) {
                if (deps[t].set_id != deps[s].set_id) continue;
                bool selected = false;
                for (int j = stored; j < total; ++j)
                    if (same(deps[t].group_name, deps[j].group_name, 33)) selected = true;
                if (!selected) {
                    clmsg::print(stderr, CL_UTILITIES_CAT, 19, 36, "ERROR: Resource Group %1$s is configured to be on the "
                                                  "same node. All the resource groups from this "
                                                  "dependency should be selected to be configured on the "
                                                  "same site.\n",
                                 deps[t].group_name);
                    return 1;
                }
            }
        }
    // The flag marks whether a priority has been taken yet, so no number has to be reserved for
    // "none".
    bool first = true;
    int priority = 0;
    for (int s = 0; s < stored; ++s) {
        if (!is_type(deps[s], "ANTICOLLOCATION")) continue;
        for (int i = stored; i < total; ++i) {
            if (!same(deps[s].group_name, deps[i].group_name, 33)) continue;
            if (first) {
                // The priorities compared here are those of the stored rows, not the ones given
                // with the new groups.
                priority = deps[s].priority;
                first = false;
            } else if (deps[s].priority != priority) {
                return err(util_msg(19, 35, "ERROR: Priorities are not same for the selected resource "
                                            "groups.\n"));
            }
        }
    }
    return 0;
}

// Returns the id of the first site whose node list contains the node as a word, and 0 when there
// is none or an argument is null.
int get_site_id(ORVEXsite *sites, int nsites, char *node) {
    if (sites == nullptr || node == nullptr) return 0;
    for (int i = 0; i < nsites; ++i)
        if (has_word(sites[i].nodelist, node)) return sites[i].id;
    return 0;
}

// The site of the group's first node. A null group, an empty node list and a node outside every
// site all give 0.
int get_home_site(ORVEXsite *sites, int nsites, ORVEXgroup *grp) {
    if (grp == nullptr) return 0;
    std::string home = first_word(grp->nodes);
    return home.empty() ? 0 : get_site_id(sites, nsites, home.data());
}

// Sorts by set and then by group name, which puts the cells of a set next to each other for the
// linking in chk_rg_loc_dependencies. The set ids are compared instead of subtracted, so large
// values cannot overflow; the result is 1 or -1.
int policy_cmp(const void *a, const void *b) {
    const auto *x = static_cast<const policy_cell *>(a);
    const auto *y = static_cast<const policy_cell *>(b);
    if (x->set_id != y->set_id) return (x->set_id > y->set_id) - (x->set_id < y->set_id);
    return std::strcmp(x->group_name, y->group_name);
}

// Looks for a set whose PPS groups have home nodes on different sites. It returns 1 at the first
// such set, writing its PPS groups to buf if one is given, and 0 otherwise, leaving buf untouched.
// Without rows from the caller it examines the stored SITECOLLOCATION rows. The first parameter is
// not used.
int chk_rg_loc_dependencies(void *, ORVEXrg_loc_dependency *rows, int count, char *buf) {
    // Declared at function level because rows, and later the names in the cells, point into the
    // objects it owns.
    std::unique_ptr<Objects<ORVEXrg_loc_dependency>> stored_rows;
    if (rows == nullptr || count <= 0) {
        stored_rows = std::make_unique<Objects<ORVEXrg_loc_dependency>>(&ORVEXrg_loc_dependency_CLASS,
                                                                        "loc_dep_type = SITECOLLOCATION");
        rows = stored_rows->data;
        count = stored_rows->size();
    }
    Objects<ORVEXgroup> pps(&ORVEXgroup_CLASS, "stype = PPS");
    Objects<ORVEXsite> sites(&ORVEXsite_CLASS, "");
    // Without rows, PPS groups or sites there can be no conflict.
    if (count <= 0 || pps.size() == 0 || sites.size() == 0) return 0;

    std::vector<policy_cell> cells(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) cells[i] = policy_cell{rows[i].set_id, rows[i].group_name, 0, 0, nullptr, nullptr};
    // Sorting has to come before the linking: qsort moves the cells, and pointers set earlier
    // would then lead to the wrong ones. For the same reason the vector must not grow afterwards.
    std::qsort(cells.data(), cells.size(), sizeof(policy_cell), policy_cmp);
    for (policy_cell &c : cells)
        for (ORVEXgroup &g : pps)
            if (same(g.group, c.group_name, sizeof g.group)) {
                c.has_pps = 1;
                // Cells whose group is not PPS keep has_pps at 0 and are ignored in the comparison
                // and in the list.
                c.startup_site_id = get_home_site(sites.data, sites.size(), &g);
            }
    // Chain the cells of one set and the first cells of the sets.
    for (size_t i = 0; i + 1 < cells.size(); ++i)
        if (cells[i + 1].set_id == cells[i].set_id) cells[i].next = &cells[i + 1];
    // With set ids 1, 1 and 3, the first cell's next is the second cell and its next_set is the
    // third; the other links stay null.
    policy_cell *prev_head = nullptr;
    for (size_t i = 0; i < cells.size(); ++i)
        if (i == 0 || cells[i].set_id != cells[i - 1].set_id) {
            if (prev_head != nullptr) prev_head->next_set = &cells[i];
            prev_head = &cells[i];
        }

    for (policy_cell *head = cells.empty() ? nullptr : &cells[0]; head != nullptr; head = head->next_set) {
        // -1 means that no PPS group has been seen yet. 0 cannot serve, since get_home_site
        // returns it for a node without a site.
        int site = -1;
        bool conflict = false;
        for (policy_cell *c = head; c != nullptr; c = c->next) {
            if (!c->has_pps) continue;
            // The first PPS group sets the site for its set. Home sites 1, 1 and 2 make the third
            // one a conflict; a set with a single PPS group has none.
            if (site == -1)
                site = c->startup_site_id;
            else if (c->startup_site_id != site)
                conflict = true;
        }
        if (!conflict) continue;
        if (buf != nullptr) {
            size_t used = 0;
            buf[0] = '\0';
            for (policy_cell *c = head; c != nullptr; c = c->next) {
                if (!c->has_pps) continue;
                // Room for the line break and the name. The comparison uses >= to leave a byte for
                // the terminating zero; the first name that does not fit ends the list, which is
                // then shorter but still well formed.
                size_t need = 1 + strnlen(c->group_name, 33);
                if (used + need >= CL_RG_LIST_SIZE) break;
                // The leading line break gives the "\nname\nname" form that print_group_list takes
                // apart.
                used += static_cast<size_t>(
                    std::snprintf(buf + used, CL_RG_LIST_SIZE - used, "\n%.32s", c->group_name));
            }
        }
        return 1;
    }
    return 0;
}

}  // extern "C"
