// The resource-group commands' shared checks; see clgroup.h.
#include "clgroup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clcmd.h"
#include "clreadcf.h"
#include "clwritecf.h"

namespace clgroup {

namespace {

// A null code matches nothing, so the *_known functions can take a policy that was never given.
// The comparison is exact and case-sensitive: "ohn" is not a startup policy.
bool one_of(const char *code, std::initializer_list<const char *> codes) {
    if (code == nullptr) return false;
    for (const char *c : codes)
        if (std::strcmp(code, c) == 0) return true;
    return false;
}

bool is(const char *code, const char *value) { return code != nullptr && std::strcmp(code, value) == 0; }

}  // namespace

bool startup_known(const char *code) { return one_of(code, {"OHN", "OFAN", "OAAN", "OUDP"}); }
bool fallover_known(const char *code) { return one_of(code, {"FNPN", "FUDNP", "BO"}); }
bool fallback_known(const char *code) { return one_of(code, {"NFB", "FBHPN"}); }
bool site_policy_known(const char *code) { return one_of(code, {"PPS", "OES", "OBS", "ignore"}); }

// Runs two stages and stops at the first refusal with one message. Each of the three main codes
// must be known by itself, then the combinations are tested, so those tests can assume valid
// codes. The site policy is looked at just for the OBS rule; null or any other value passes. For
// example, OAAN with BO, NFB and OBS returns kGoOn, while OHN with BO returns kFailed.
int validate_policies(const char *progname, const char *startup, const char *fallover, const char *fallback,
                      const char *site, OaanText text) {
    // A null pointer must not reach a %s conversion, so a missing policy is shown as ''.
    auto shown = [](const char *code) { return code != nullptr ? code : ""; };
    if (!startup_known(startup)) {
        clcmd::rsay(stderr, kNoNumber, "%s: invalid startup policy '%s'\n", progname, shown(startup));
        return clcmd::kInvalid;
    }
    if (!fallover_known(fallover)) {
        clcmd::rsay(stderr, kNoNumber, "%s: invalid fallover policy '%s'\n", progname, shown(fallover));
        return clcmd::kInvalid;
    }
    if (!fallback_known(fallback)) {
        clcmd::rsay(stderr, kNoNumber, "%s: invalid fallback policy '%s'\n", progname, shown(fallback));
        return clcmd::kInvalid;
    }
    // This rule and the next one together tie OAAN and BO to each other: neither is accepted
    // without the other. OAAN with FNPN stops here with kInvalid, whereas the combinations refused
    // further down return kFailed, so moving a test can change the exit code for the same input.
    if (is(startup, "OAAN") && (!is(fallover, "BO") || !is(fallback, "NFB"))) {
        // The caller's text value picks between two wordings that are not identical; the message
        // number and the return code stay the same.
        const char *oaan = text == OaanText::create
                               ? "%s: ERROR: Startup policy 'Online On All Available Nodes' can have only 'Bring "
                                 "Offline (On Error Node Only)' as fallover policy and 'Never Fallback' as fallback "
                                 "policy.\n"
                               : "%s: ERROR: Startup policy 'Online On All Available Nodes' can have only 'Bring "
                                 "Offline (On Error Node Only)' as fallover policy and 'Never FallbacK' as fallback "
                                 "policy.\n";
        clcmd::rsay(stderr, 231, oaan, progname);
        return clcmd::kInvalid;
    }
    if (is(fallover, "BO") && !is(startup, "OAAN")) {
        clcmd::rputs(stderr, 233,
                     "ERROR: Invalid configuration.\nResource Groups with 'Bring Offline (On Error Node "
                     "Only)' as fallover policy when the startup policy is not 'Online On All Available "
                     "Nodes' allow resources to become unavailable during the error conditions.\n");
        return clcmd::kFailed;
    }
    if (is(startup, "OUDP") && !is(fallback, "NFB")) {
        clcmd::rputs(stderr, 234,
                     "ERROR: Invalid configuration.\nResource Groups with Startup Policy 'Online Using "
                     "Distribution Policy' can have Only 'Never Fallback' as Fallback Policy\n");
        return clcmd::kFailed;
    }
    // With OBS, only OAAN gets through here, and the first rule has by then forced BO and NFB as
    // well.
    if (is(site, "OBS") && !is(startup, "OAAN")) {
        clcmd::rputs(stderr, 235,
                     "ERROR: Invalid Configuration.\nResource groups with a site policy of 'Online On "
                     "Both Sites' can only have a startup policy of 'Online On All Available Nodes'\n");
        return clcmd::kFailed;
    }
    return kGoOn;
}

// Cuts a name to its first kNameMax characters, and turns null into an empty string.
// check_node_list uses it to compare a name as typed with names as stored.
std::string name32(const char *name) {
    std::string s = name != nullptr ? name : "";
    return s.substr(0, std::min(s.size(), kNameMax));
}

// Splits at blanks alone. Runs of blanks, and blanks at either end, yield no empty words: "  a  b
// " gives "a" and "b". A tab or newline is not a separator and stays inside its word.
std::vector<std::string> words(const std::string &list) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        at = list.find_first_not_of(' ', at);
        if (at == std::string::npos) break;
        size_t end = list.find(' ', at);
        out.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // After the last word this is npos, from which find_first_not_of finds nothing, so the
        // next pass leaves the loop.
        at = end;
    }
    return out;
}

// ---- Sites ------------------------------------------------------------------

int Sites::site_of(const std::string &node) const {
    // The result counts from 1 because 0 means no site, so callers index table and name with the
    // result minus 1. A node listed in both tables is reported under the first.
    for (int s = 0; s < 2; ++s)
        if (std::find(table[s].begin(), table[s].end(), node) != table[s].end()) return s + 1;
    return 0;
}

int read_sites(Sites &sites) {
    std::vector<ORVEXsite> rows;
    // Returning before the assignment below leaves the caller's object as it was when the read
    // fails.
    if (clcmd::read_objects(&ORVEXsite_CLASS, nullptr, rows) != 0) return -1;
    sites = Sites{};
    // count is the real number of rows and can exceed 2, while at most two names and node tables
    // are kept. Code that indexes by count must therefore limit it to 2, as check_node_list does.
    sites.count = static_cast<int>(rows.size());
    for (size_t i = 0; i < rows.size() && i < 2; ++i) {
        sites.name[i] = clcmd::text_of(rows[i].name);
        sites.table[i] = words(clcmd::text_of(rows[i].nodelist));
    }
    return 0;
}

namespace {

// One site-bound list (which: 1 primary, 2 secondary).
int validate_site_nodes(Sites &sites, const std::string &list, int which, SameSite same) {
    std::vector<std::string> names = words(list);
    if (names.empty()) {
        clcmd::rputs(stderr, kNoNumber, "No nodes defined for Primary\n");
        return clcmd::kFailed;
    }
    // The first name alone decides which site the list stands for; the loop below then holds the
    // other names to that site.
    int site = sites.site_of(names.front());
    // processed_site is the site an earlier list settled on. With SameSite::refuse, a secondary
    // list that starts with a node of the primary's site is refused here, before its other names
    // are looked at.
    if (same == SameSite::refuse && site == sites.processed_site) {
        clcmd::rsay(stderr, 470,
                    "ERROR: Nodes specified under primary and secondary sites belong to the same site "
                    "[%1$s]. \n",
                    sites.name[site - 1].c_str());
        return clcmd::kFailed;
    }
    // This must come before the table lookup, which would otherwise use index -1.
    if (site == 0) {
        clcmd::rsay(stderr, 261, "ERROR: Node Name %1$s does not exist.\n", names.front().c_str());
        return clcmd::kInvalid;
    }
    const std::vector<std::string> &t = sites.table[site - 1];
    for (const std::string &n : names) {
        // A name that is in no site at all is reported the same way as one from the other site,
        // unless it is the first name.
        if (std::find(t.begin(), t.end(), n) != t.end()) continue;
        if (which == 1)
            clcmd::rsay(stderr, 427,
                        "ERROR: Site [%1$s] is defined as the Primary Site for the Resource Group. Node [%2$s] does "
                        "not belong to the Primary Site.\n",
                        sites.name[site - 1].c_str(), n.c_str());
        else
            clcmd::rsay(stderr, 428,
                        "ERROR: Site [%1$s] is defined as the Secondary Site for the Resource Group. Node [%2$s] "
                        "does not belong to the Secondary Site.\n",
                        sites.name[site - 1].c_str(), n.c_str());
        return clcmd::kFailed;
    }
    // The first list that passes claims the site, and later lists leave it alone. Setting it
    // before the checks would make the primary list collide with itself under SameSite::refuse.
    if (sites.processed_site == -1) sites.processed_site = site;
    return kGoOn;
}

}  // namespace

// Checks the primary list first, since the secondary is compared with the site the primary
// claimed. checked becomes true only if lists were given and passed, which lets the caller tell
// "nothing to check" from "checked": both return kGoOn.
int validate_nodes(Sites &sites, const std::string &primary, const std::string &secondary, SameSite same,
                   bool &checked) {
    checked = false;
    // With just a secondary list the function goes on, and the empty primary is then refused by
    // validate_site_nodes.
    if (primary.empty() && secondary.empty()) return kGoOn;
    sites.filled = true;  // the tables were split by read_sites
    int rc = validate_site_nodes(sites, primary, 1, same);
    if (rc != kGoOn) return rc;
    if (!secondary.empty()) {
        rc = validate_site_nodes(sites, secondary, 2, same);
        if (rc != kGoOn) return rc;
    }
    checked = true;
    return kGoOn;
}

// Reads the sites, checks the two lists against them and joins them into nodes. Only with exactly
// two sites are the lists examined; one site is refused with the caller's text, and any other
// count returns kGoOn with nodes unchanged.
int site_lists(Sites &sites, const char *one_site_text, const std::string &primary, const std::string &secondary,
               SameSite same, std::string &nodes) {
    if (read_sites(sites) != 0) {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return clcmd::kFailed;
    }
    if (sites.count == 1) {
        clcmd::rputs(stderr, 426, one_site_text);
        return clcmd::kFailed;
    }
    if (sites.count == 2) {
        bool checked = false;
        int rc = validate_nodes(sites, primary, secondary, same, checked);
        if (rc != kGoOn) return rc;
        // The primary names go first because site_nodes later takes the site of the first name as
        // the primary one. An empty secondary leaves a trailing blank, which words() ignores.
        if (checked) nodes = primary + " " + secondary;
    }
    return kGoOn;
}

// Splits a joined node list back into primary and secondary fields, keeping the list order within
// each. With tables {a, b} and {c, d}, the list "c a d" gives "c d" and "a", as c makes the second
// site primary. A field without nodes is returned as one blank, not as an empty string.
std::pair<std::string, std::string> site_nodes(const Sites &sites, const std::string &nodes, SplitWhen when) {
    const std::string blank = " ";
    // both_tables needs nodes in both site tables before anything is split; the other mode is
    // content with one.
    bool split = when == SplitWhen::both_tables ? !sites.table[0].empty() && !sites.table[1].empty()
                                                : !sites.table[0].empty() || !sites.table[1].empty();
    if (!split) return {blank, blank};
    std::vector<std::string> names = words(nodes);
    if (names.empty()) return {blank, blank};
    int primary = sites.site_of(names.front());
    // Without a site for the first name there is no primary side, so the whole list goes unsplit
    // into the first field.
    if (primary == 0) return {nodes, blank};
    std::string field[2];
    for (const std::string &n : names) {
        int s = sites.site_of(n);
        // A later node that belongs to neither site is left out of both fields.
        if (s == 0) continue;
        std::string &f = field[s == primary ? 0 : 1];
        if (!f.empty()) f += ' ';
        f += n;
    }
    for (std::string &f : field)
        if (f.empty()) f = blank;
    return {field[0], field[1]};
}

// ---- Node lists -------------------------------------------------------------

int read_cluster_nodes(std::vector<std::string> &nodes) {
    std::vector<ORVEXnode> rows;
    nodes.clear();
    // Just the rows whose object is VERBOSE_LOGGING are read, one entry per such row.
    // check_node_list compares the number of entries with the site tables, so a wider criterion
    // that returned several rows for a node would upset that comparison.
    std::string crit = vyr::crit_equal("object", "VERBOSE_LOGGING");
    if (clcmd::read_objects(&ORVEXnode_CLASS, crit.c_str(), rows) != 0) return -1;
    for (const ORVEXnode &n : rows) nodes.push_back(clcmd::text_of(n.name));
    return 0;
}

// Returns kGoOn if every listed name is a known node or site, is short enough and occurs once, and
// the list is not too long. The first offending name ends the check. sites and cluster_nodes must
// have been filled beforehand, by read_sites and read_cluster_nodes for example.
int check_node_list(const char *progname, const std::string &list, const Sites &sites,
                    const std::vector<std::string> &cluster_nodes) {
    if (sites.table_nodes() != 0 && sites.table_nodes() != cluster_nodes.size()) {
        clcmd::rputs(stderr, 426,
                     "Invalid ORVEXsite configuration detected. All ORVEX nodes must participate in a "
                     "site configuration before adding a resource group.\n");
        return clcmd::kFailed;
    }
    std::vector<std::string> names = words(list);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &n = names[i];
        // A stored name holds at most 32 characters: a longer one is found
        // by those and refused by the length check that follows.
        std::string stored = name32(n.c_str());
        bool known = std::find(cluster_nodes.begin(), cluster_nodes.end(), stored) != cluster_nodes.end();
        // A site name is accepted in place of a node name. The limit of 2 matches the number of
        // names read_sites stores.
        for (int s = 0; s < std::min(sites.count, 2) && !known; ++s) known = sites.name[s] == stored;
        if (!known) {
            clcmd::rsay(stderr, 224, "%1$s: %2$s is not an existing node or site.\n", progname, n.c_str());
            return clcmd::kInvalid;
        }
        // Reached by an overlong name only if its first kNameMax characters match something known;
        // otherwise the name has already been refused as not existing.
        if (n.size() > kNameMax) {
            clcmd::rsay(stderr, 225, "%1$s: Too many characters (32 max) in node name %2$s.\n", progname, n.c_str());
            return clcmd::kInvalid;
        }
        // Searches just the names before this one, so a duplicate is reported at its second
        // occurrence. Full names are compared here, not the shortened form.
        if (std::find(names.begin(), names.begin() + static_cast<long>(i), n) != names.begin() + static_cast<long>(i)) {
            clcmd::rsay(stderr, 227, "%1$s: Duplicate Node Name: %2$s.\n", progname, n.c_str());
            return clcmd::kInvalid;
        }
    }
    // Tested after the loop, so an unknown or repeated name in an overlong list is reported in
    // preference to the length.
    if (names.size() > static_cast<size_t>(kMaxGroupNodes)) {
        clcmd::rsay(stderr, kNoNumber, "%1$s: Too many nodes in node name list (%2$d max).\n", progname,
                    kMaxGroupNodes);
        return clcmd::kInvalid;
    }
    return kGoOn;
}

// ---- After a change -----------------------------------------------------------

void add_derivation_classes(std::vector<Class *> &classes) {
    std::string repo;
    // Failure can show as null or as -1 cast to a pointer, and neither may be copied or freed. A
    // real result is copied into repo and then released here.
    if (char *p = vyr_set_path(nullptr); p != nullptr && p != reinterpret_cast<char *>(-1)) {
        repo = p;
        std::free(p);
    }
    for (Class *cls : {&ORVEXcluster_CLASS, &ORVEXsite_CLASS, &ORVEXnode_CLASS, &ORVEXnetwork_CLASS, &ORVEXnim_CLASS,
                       &ORVEXadapter_CLASS, &ORVEXgroup_CLASS, &ORVEXresource_CLASS}) {
        // Classes the caller already listed keep their place and are not added a second time.
        if (std::find(classes.begin(), classes.end(), cls) != classes.end()) continue;
        // A class is added only if a file with its name exists in the repository directory.
        if (::access((repo + "/" + cls->classname).c_str(), F_OK) == 0) classes.push_back(cls);
    }
}

// Parses the stored configuration and writes the topology derived from it. The result separates
// success from two kinds of failure: partial, when the writer says it left part of its work
// behind, and not_written.
Derived rederive_topology() {
    CDnode *cd = nullptr;
    char **nets = nullptr;
    int rc = parse_config_file_ignore_errors(&cd, &nets);
    // The writer that only reports: a definition it refuses ends nothing.
    if (rc >= 0) rc = cl_write_config(cd, nets) < 0 ? -1 : 0;
    // Runs whether parsing and writing succeeded or not, so what the parser handed over is
    // released on each path.
    cl_release_definition(cd, nets);
    if (rc >= 0) return Derived::written;
    return cl_write_left_partial() != 0 ? Derived::partial : Derived::not_written;
}

void report_not_derived() { clcmd::rputs(stderr, kNoNumber, "Failed updating internal topology data.\n"); }

}  // namespace clgroup
