// Participating nodes of a resource group, the sites of nodes and the groups
// of nodes.
#include "vyr_crit.h"
#include "cl_get_nodes.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfgbase_internal.h"
#include "cl_err_msg.h"
#include "cl_msgcat.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "lookups_internal.h"

namespace cfgbase::lookups {

// Separates three outcomes: null with *count -1 is a database failure, null with *count 0 means
// nothing matched, and any other result is a block the caller frees.
void *read_objects(Class *cls, const char *criteria, int *count) {
    // get_objects hands back a block even when nothing matched.
    void *objs = get_objects(cls, criteria, count);
    if (objs == nullptr) {
        *count = -1;
        return nullptr;
    }
    if (*count == 0) {
        std::free(objs);
        return nullptr;
    }
    return objs;
}

// Splits at blanks only, so a tab stays inside its word. Runs of blanks yield no empty words: "  a
// b " gives "a" and "b".
std::vector<std::string> words(const char *text) {
    std::vector<std::string> out;
    if (text == nullptr) return out;
    const char *p = text;
    while (*p != '\0') {
        while (*p == ' ') ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ') ++p;
        // After trailing blanks p has not moved past start; without the test an empty word would
        // be added.
        if (p > start) out.emplace_back(start, p);
    }
    return out;
}

// Compares whole words, so "node1" is not found in "node10 node2". A null list or name gives
// false.
bool has_word(const char *list, const char *name) {
    if (list == nullptr || name == nullptr) return false;
    for (const std::string &w : words(list))
        if (w == name) return true;
    return false;
}

std::string first_word(const char *text) {
    std::vector<std::string> w = words(text);
    return w.empty() ? std::string() : w.front();
}

// Takes the directory from the argument, else from the environment variable; an empty value counts
// as absent in both places. The selection stays in force for later database calls and is not
// undone here. A failure ends the program through vyr_err.
void select_dir_or_exit(const char *dir) {
    if (dir == nullptr || dir[0] == '\0') dir = std::getenv(CL_ENV_VYRDIR);
    if (dir != nullptr && dir[0] == '\0') dir = nullptr;
    char *old = vyr_set_path(dir);
    if (old == reinterpret_cast<char *>(-1)) vyr_err();
    std::free(old);
}

// Calls vyr_set_path with null to learn the directory in use and frees the string it gets. An
// empty result means that none could be obtained.
std::string current_dir() {
    char *cur = vyr_set_path(nullptr);
    if (cur == nullptr || cur == reinterpret_cast<char *>(-1)) return std::string();
    std::string out = cur;
    std::free(cur);
    return out;
}

const char *res_msg(int set, int number, const char *text) {
    return catgets(get_catd(CL_CLRESOURCE_CAT), set, number, text);
}

const char *util_msg(int set, int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), set, number, text);
}

// Does not return, so callers such as hand_out may use the pointer they tested without a further
// branch.
void out_of_memory() {
    std::fputs(res_msg(1, 220, "FATAL ERROR: Ran out of memory!\n"), stderr);
    std::exit(1);
}

}  // namespace cfgbase::lookups

using namespace cfgbase::lookups;

namespace {

// Reads one group of the current repository; false after the not-found
// message.  A database failure ends the program.
bool read_group(const char *group, ORVEXgroup *out) {
    // The name is quoted so that its characters are taken as part of the value and not as criteria
    // syntax.
    std::string crit = "group = " + vyr::crit_quote(group);
    void *got = vyr_get_first(&ORVEXgroup_CLASS, crit.c_str(), out);
    // The database call reports failure as the pointer value -1 and no match as null, so both have
    // to be tested.
    if (got == reinterpret_cast<void *>(-1)) vyr_err();
    if (got == nullptr) {
        clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 219, "Resource Group name %s not found.\n", group);
        return false;
    }
    // The node list is used as a C string afterwards, so its last byte is forced to NUL in case
    // the field came back full.
    out->nodes[sizeof out->nodes - 1] = '\0';
    return true;
}

// Clears CL_MAX_GROUP_NODES rows whatever is stored later, so the caller's array must have at
// least that many.
void clear(char nodes[][CL_NODE_NAME_WIDTH]) {
    if (nodes == nullptr) return;
    for (int i = 0; i < CL_MAX_GROUP_NODES; ++i) std::memset(nodes[i], 0, CL_NODE_NAME_WIDTH);
}

// Appends a name to the array while there is room; a name is cut to fit.
void append(char nodes[][CL_NODE_NAME_WIDTH], int *count, const std::string &name) {
    // Names beyond the limit are dropped and not counted. With a null array the name is still
    // counted, so a caller can ask for the number alone.
    if (*count >= CL_MAX_GROUP_NODES) return;
    if (nodes != nullptr) std::snprintf(nodes[*count], CL_NODE_NAME_WIDTH, "%s", name.c_str());
    ++*count;
}

// An empty directory is refused, since the path would otherwise name a file in the root directory.
bool class_file_exists(const std::string &dir, const char *cls) {
    struct stat st {};
    std::string path = dir + "/" + cls;
    return !dir.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" {

// Fills the array in list order and returns 0, also for a group without nodes; -1 means a null
// argument or an unknown group. The directory it selects remains selected.
int get_nodes(char *group, char nodes[][CL_NODE_NAME_WIDTH], char *dir, int *count) {
    if (group == nullptr || count == nullptr) return -1;
    *count = 0;
    clear(nodes);
    select_dir_or_exit(dir);
    ORVEXgroup grp;
    if (!read_group(group, &grp)) return -1;
    // Split at single blanks: an empty word between two blanks is an entry
    // of its own (callers count positions), trailing blanks are not.
    std::string list = grp.nodes;
    while (!list.empty() && list.back() == ' ') list.pop_back();
    // Without this return the loop below would store one empty name for an empty list.
    if (list.empty()) return 0;
    size_t start = 0;
    for (;;) {
        size_t blank = list.find(' ', start);
        // For "a  b" the entries are "a", "" and "b". At the last word blank is npos, which makes
        // substr take the rest of the list.
        append(nodes, count, list.substr(start, blank == std::string::npos ? blank : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return 0;
}

// Answers 0 both when the node is not listed and when the group cannot be read. The array needs no
// initial values because get_nodes clears it before it reads anything.
int isNodeInResourceGroup(char *group, char *node, char *dir) {
    if (group == nullptr || node == nullptr) return 0;
    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = 0;
    if (get_nodes(group, nodes, dir, &count) != 0) return 0;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(nodes[i], node) == 0) return 1;
    return 0;
}

// Returns 1 with a copy of the site name that the caller frees, else 0. Several of the 0 paths
// leave *sitename as it was, so callers must go by the return value. It searches the directory
// already selected and selects none itself.
int get_site_for_node(char *node, char **sitename) {
    if (node == nullptr) {
        std::fprintf(stderr, "Internal Error: fn = %s, char *nodename == NULL\n", "get_site_for_node");
        return 0;
    }
    if (sitename == nullptr) {
        std::fprintf(stderr, "Internal Error: fn = %s, char **sitename = NULL\n", "get_site_for_node");
        return 0;
    }
    // The site class is a configuration class: it lives in the
    // configuration directory in use, not among the operating system's.
    if (!class_file_exists(current_dir(), "ORVEXsite")) return 0;
    Objects<ORVEXsite> sites(&ORVEXsite_CLASS, "");
    // Tested before the size, so that a database failure is reported and not taken for a class
    // without sites.
    if (sites.failed()) {
        std::fprintf(stderr, "Internal Error: Unexpected site length in ORVEXsite of %d\n", sites.count);
        return 0;
    }
    if (sites.size() == 0) {
        *sitename = nullptr;
        return 0;
    }
    for (const ORVEXsite &s : sites)
        if (has_word(s.nodelist, node)) {
            *sitename = ::strdup(s.name);
            return *sitename != nullptr ? 1 : 0;
        }
    return 0;
}

// Pairs two environment variables by position: blank-separated group names and ':'-separated node
// lists. With "g1 g2 g3" and "n1 n2::n3", g3 gives n3 and g2 gives nothing. The return value is 0
// in every case; only *count tells whether nodes were found.
int getNodesByGroup(const char *group, const char *groups_variable, const char *nodes_variable,
                    char nodes[][CL_NODE_NAME_WIDTH], int *count) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    *count = 0;
    clear(nodes);
    const char *groups = groups_variable != nullptr ? std::getenv(groups_variable) : nullptr;
    const char *by_group = nodes_variable != nullptr ? std::getenv(nodes_variable) : nullptr;
    if (group == nullptr || groups == nullptr || by_group == nullptr) return 0;
    std::vector<std::string> names = words(groups);
    size_t k = 0;
    while (k < names.size() && names[k] != group) ++k;
    if (k == names.size()) return 0;
    // The k-th ':'-separated entry; entries keep their places even when
    // empty, so that a group without nodes does not shift the others.
    const char *entry = by_group;
    // Skips k separators; entry becomes null when there are fewer node lists than groups, which
    // leaves the count at 0.
    for (size_t i = 0; i < k && entry != nullptr; ++i) {
        entry = std::strchr(entry, ':');
        if (entry != nullptr) ++entry;
    }
    if (entry == nullptr) return 0;
    const char *end = std::strchr(entry, ':');
    std::string text = end != nullptr ? std::string(entry, end) : std::string(entry);
    for (const std::string &n : words(text.c_str())) append(nodes, count, n);
    return 0;
}

int getSiteNodes(const char *site, char nodes[][CL_NODE_NAME_WIDTH], int *count) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    *count = 0;
    clear(nodes);
    if (site == nullptr) return -1;
    std::string crit = vyr::crit_equal("name", site);
    Objects<ORVEXsite> sites(&ORVEXsite_CLASS, crit.c_str());
    // The name must select exactly one site; no match and several sites of one name both give -1.
    if (sites.size() != 1) return -1;
    ORVEXsite &s = *sites.begin();
    s.nodelist[sizeof s.nodelist - 1] = '\0';
    for (const std::string &n : words(s.nodelist)) append(nodes, count, n);
    return 0;
}

// Returns 0 with *site null when no site lists the node, so the pointer has to be checked as well.
// A found name is a copy the caller frees. Each site is read again by name through getSiteNodes,
// so two sites sharing a name end the search with -1.
int getSiteNameByNode(const char *node, char **site) {
    if (site == nullptr) return -1;
    *site = nullptr;
    Objects<ORVEXsite> sites(&ORVEXsite_CLASS, "");
    if (sites.size() == 0) return -1;
    for (ORVEXsite &s : sites) {
        s.name[sizeof s.name - 1] = '\0';
        char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
        int count = 0;
        if (getSiteNodes(s.name, nodes, &count) != 0) return -1;
        for (int i = 0; i < count; ++i)
            if (node != nullptr && std::strcmp(nodes[i], node) == 0) {
                *site = ::strdup(s.name);
                return 0;
            }
    }
    return 0;
}

// Accepts groups whose list holds site names in place of node names and expands those to the nodes
// of the sites. A list "s1 s2" with s1 holding "a b" and s2 holding "c" gives a, b, c.
int get_site_nodes(char *group, char nodes[][CL_NODE_NAME_WIDTH], char *dir, int *count) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    *count = 0;
    clear(nodes);
    if (group == nullptr) return -1;
    select_dir_or_exit(dir);
    ORVEXgroup grp;
    if (!read_group(group, &grp)) return -1;
    // Sites are read beside the group, in the same configuration directory.
    std::vector<ORVEXsite> sites;
    // Without the class file the list of sites stays empty, and the words of the group are then
    // taken as node names.
    if (class_file_exists(current_dir(), "ORVEXsite")) {
        Objects<ORVEXsite> got(&ORVEXsite_CLASS, "");
        sites.assign(got.begin(), got.end());
    }
    std::vector<std::string> listed = words(grp.nodes);
    // The first word alone decides how the whole list is read. In a site list, a later word that
    // names no site adds nothing.
    bool site_list = false;
    for (const ORVEXsite &s : sites)
        if (!listed.empty() && listed.front() == s.name) site_list = true;
    if (site_list) {
        // Only the first two words of a site list are expanded.
        constexpr size_t kMaxSites = 2;
        for (size_t i = 0; i < listed.size() && i < kMaxSites; ++i)
            for (const ORVEXsite &s : sites)
                if (listed[i] == s.name)
                    for (const std::string &n : words(s.nodelist)) append(nodes, count, n);
    } else {
        for (const std::string &n : listed) append(nodes, count, n);
    }
    return 0;
}

}  // extern "C"

// ---- Groups of nodes --------------------------------------------------------

namespace {

std::vector<ORVEXgroup> groups_of(const char *node) {
    int n = 0;
    // The cast is harmless because get_node_grp only compares the name. It also selects the
    // directory again on each call.
    ORVEXgroup *g = get_node_grp(const_cast<char *>(node), &n);
    // For a null block the range is empty, and freeing null does nothing, so a node without groups
    // needs no branch.
    std::vector<ORVEXgroup> out(g, g + (g != nullptr ? n : 0));
    std::free(g);
    return out;
}

// Copies into malloc'ed memory because the callers of the C interface free the result. An empty
// list becomes null with *count 0.
ORVEXgroup *hand_out(const std::vector<ORVEXgroup> &v, int *count) {
    *count = static_cast<int>(v.size());
    if (v.empty()) return nullptr;
    auto *out = static_cast<ORVEXgroup *>(std::malloc(v.size() * sizeof(ORVEXgroup)));
    if (out == nullptr) out_of_memory();
    std::memcpy(static_cast<void *>(out), v.data(), v.size() * sizeof(ORVEXgroup));
    return out;
}

}  // namespace

extern "C" {

// Equal names are ordered by _id, which makes the result definite although qsort is not stable.
int grpcmp(const void *a, const void *b) {
    const auto *x = static_cast<const ORVEXgroup *>(a);
    const auto *y = static_cast<const ORVEXgroup *>(b);
    int r = std::strncmp(x->group, y->group, sizeof x->group);
    if (r != 0) return r;
    return (x->_id > y->_id) - (x->_id < y->_id);
}

// Compares instead of subtracting, since x - y can overflow for values far apart.
int minInt(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

// Returns the groups that name the node, those with it as first word ahead of the others and each
// part sorted by grpcmp. The caller frees the array. The directory comes from the environment, and
// a database failure ends the program.
ORVEXgroup *get_node_grp(char *node, int *count) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    select_dir_or_exit(nullptr);
    *count = 0;
    Objects<ORVEXgroup> all(&ORVEXgroup_CLASS, "");
    if (all.failed()) vyr_err();
    if (all.size() == 0 || node == nullptr) return nullptr;
    std::vector<ORVEXgroup> sorted(all.begin(), all.end());
    std::qsort(sorted.data(), sorted.size(), sizeof(ORVEXgroup), grpcmp);
    std::vector<ORVEXgroup> out;
    // Home node first, then the groups that list the node further on; the
    // node is a whole word of the list, never a part of a longer name.
    for (const ORVEXgroup &g : sorted)
        if (first_word(g.nodes) == node) out.push_back(g);
    // The test on the first word keeps out groups the loop above has already taken, so no group
    // appears twice.
    for (const ORVEXgroup &g : sorted)
        if (first_word(g.nodes) != node && has_word(g.nodes, node)) out.push_back(g);
    return hand_out(out, count);
}

// Returns the groups that list every one of the named nodes; the caller frees the array. strtok_r
// writes NULs into the argument, so it must be writable and no longer holds the full list
// afterwards.
ORVEXgroup *get_nodes_grp(char *nodes, int *count) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    *count = 0;
    if (nodes == nullptr) return nullptr;
    std::vector<std::string> names;
    for (char *save = nullptr, *w = ::strtok_r(nodes, " ", &save);
         w != nullptr && names.size() < CL_MAX_GROUP_NODES; w = ::strtok_r(nullptr, " ", &save))
        names.emplace_back(w);
    if (names.empty()) return nullptr;
    std::vector<std::vector<ORVEXgroup>> per_node;
    std::vector<int> counts;
    for (const std::string &n : names) {
        per_node.push_back(groups_of(n.c_str()));
        counts.push_back(static_cast<int>(per_node.back().size()));
    }
    // Sorting brings the smallest count to the front: a single node without groups already rules
    // out a common one. Only counts is reordered, so per_node still follows the order of names.
    std::qsort(counts.data(), counts.size(), sizeof(int), minInt);
    if (counts.front() == 0) return nullptr;
    std::vector<ORVEXgroup> taken;
    // A common group must be among those of the first node, so only these are candidates. They are
    // looked up by group name in the lists of the other nodes; with a single node all of them are
    // kept.
    for (const ORVEXgroup &g : per_node.front()) {
        bool everywhere = true;
        for (size_t i = 1; i < per_node.size() && everywhere; ++i) {
            everywhere = false;
            for (const ORVEXgroup &h : per_node[i])
                if (std::strncmp(g.group, h.group, sizeof g.group) == 0) everywhere = true;
        }
        if (!everywhere) continue;
        if (std::strncmp(g.nodes, names.front().c_str(), CL_NODE_NAME_WIDTH) == 0)
            taken.insert(taken.begin(), g);
        else
            taken.push_back(g);
    }
    return hand_out(taken, count);
}

}  // extern "C"
