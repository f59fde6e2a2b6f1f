// What the site commands (zone_create, zone_edit, zone_show) share: the
// limits and value tables of ORVEXsite, the node list of a site, and the
// reads they all make.  Their messages go to standard output.
#ifndef CLZONE_H
#define CLZONE_H

#include <sstream>
#include <string>
#include <vector>

#include "clcmd.h"
#include "orvex_classes.h"

namespace clzone {

inline constexpr int kMaxSites = 2;          // site ids are 1 and 2
inline constexpr size_t kMaxName = 32;       // site and node names (field width less one)
inline constexpr size_t kMaxNodes = 8;       // nodes of a site: the cluster's node limit

inline constexpr const char *kDominance[] = {"yes", "no"};
inline constexpr const char *kProtection[] = {"SGN", "DBFS", "NONE"};

template <size_t N>
bool one_of(const char *value, const char *const (&table)[N]) {
    for (const char *v : table)
        if (std::strcmp(value, v) == 0) return true;
    return false;
}

// The early step of the site commands: -h shows the command's usage on
// standard output and ends with 0 at once, whatever else is given; -1 lets
// the command go on.
template <void (*PrintUsage)(const char *)>
int help_first(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == 'h') {
            PrintUsage(cmd.progname());
            return clcmd::kOk;
        }
    return -1;
}

// "%s: Site name `%s' is too long (%d max)\n" with the given number; true
// when the name is too long.
inline bool name_too_long(const char *progname, const char *name, int number) {
    if (std::strlen(name) <= kMaxName) return false;
    clcmd::usay(stdout, 1, number, "%s: Site name `%s' is too long (%d max)\n", progname, name,
                static_cast<int>(kMaxName));
    return true;
}

// The names of a blank-separated node list.
inline std::vector<std::string> words(const std::string &list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The nodes of a new node list, refused (with a message, false) when they
// have no room in a site: more than 8, a name over 32 characters, or a
// list longer than the stored field.
inline bool fits(const char *progname, const std::string &list, std::vector<std::string> &nodes) {
    nodes = words(list);
    if (nodes.size() > kMaxNodes) {
        clcmd::printf_shown("%s: ERROR: A site holds at most %d nodes.\n", progname, static_cast<int>(kMaxNodes));
        return false;
    }
    for (const std::string &n : nodes)
        if (n.size() > kMaxName) {
            clcmd::printf_shown("%s: ERROR: Node name %s is too long (%d max)\n", progname, n.c_str(),
                        static_cast<int>(kMaxName));
            return false;
        }
    if (list.size() >= sizeof(ORVEXsite::nodelist)) {
        clcmd::printf_shown("%s: ERROR: The node list is too long (%d max)\n", progname,
                    static_cast<int>(sizeof(ORVEXsite::nodelist) - 1));
        return false;
    }
    return true;
}

// True when the site's node list holds node.
inline bool holds(const ORVEXsite &site, const std::string &node) {
    for (const std::string &w : words(clcmd::text_of(site.nodelist)))
        if (w == node) return true;
    return false;
}

// True when some ORVEXnode row names node; -1 when the class cannot be read.
inline int node_defined(const std::string &node) {
    std::vector<ORVEXnode> rows;
    if (clcmd::read_objects(&ORVEXnode_CLASS, vyr::crit_equal("name", node).c_str(), rows) != 0) return -1;
    return rows.empty() ? 0 : 1;
}

// Repeated -n options joined with one blank.
inline void join(std::string &list, bool &given, const char *more) {
    if (given) list += ' ';
    list += more;
    given = true;
}

}  // namespace clzone

#endif
