// What the resource-group commands share: the policy codes and their
// combinations, the two-site tables with the check of site-bound node
// lists, the check of a group's node list, and the re-derivation of the
// topology data after a change.
//
// Checks print their message on standard error and give the command's exit
// status; kGoOn means the value passed.  Nothing here writes the repository
// except rederive_topology(), inside the caller's write scope.  Not thread-safe (the catalogue and the
// object database are process-wide).
#ifndef CLGROUP_H
#define CLGROUP_H

#include <string>
#include <utility>
#include <vector>

#include "orvex_classes.h"

namespace clgroup {

// A check passed: the command goes on.
inline constexpr int kGoOn = -1;

// Names are used with their field's width less one.
inline constexpr size_t kNameMax = sizeof(ORVEXgroup::group) - 1;  // 32
// The longest node list a group takes, and its most names.
inline constexpr size_t kNodeListMax = 264;
inline constexpr int kMaxGroupNodes = 8;
// Catalogue number of the texts without an entry of their own.
inline constexpr int kNoNumber = 99999;

// ---- Policy codes ---------------------------------------------------------
bool startup_known(const char *code);
bool fallover_known(const char *code);
bool fallback_known(const char *code);
// "PPS", "OES", "OBS" or "ignore".
bool site_policy_known(const char *code);

// The text of the "OAAN" rule: the change command prints its own spelling.
enum class OaanText { create, edit };

// The combination rules in order; the first that fails prints its message
// (progname in those that carry it).  kGoOn, or 1 or 255.  A NULL code
// counts as an unknown one.
int validate_policies(const char *progname, const char *startup, const char *fallover, const char *fallback,
                      const char *site, OaanText text = OaanText::create);

// ---- Names and lists --------------------------------------------------------
// The first 32 characters: the name a group is stored and found under.
std::string name32(const char *name);
// The words of a blank-separated list (runs of blanks separate one word).
std::vector<std::string> words(const std::string &list);

// ---- Sites ----------------------------------------------------------------
// The first two sites in database order: their names and node tables
// (table[0] the first site, "primary"; table[1] the second, "secondary").
struct Sites {
    int count = 0;                       // ORVEXsite objects stored
    std::string name[2];
    std::vector<std::string> table[2];
    int processed_site = -1;             // site (1 or 2) of the checked primary list
    bool filled = false;                 // the tables were split (initializeSites)

    // Site of a node: 1 or 2 by table, 0 in none.
    int site_of(const std::string &node) const;
    // The number of nodes both tables hold (pCount + sCount once filled).
    size_t table_nodes() const { return filled ? table[0].size() + table[1].size() : 0; }
};

// Reads every site (count, names) of the selected repository.  0, or -1 on
// a database failure.
int read_sites(Sites &sites);

// How the secondary list is judged: the add command refuses one that lies
// in the primary list's site, the change command does not look.
enum class SameSite { refuse, allow };

// The -y and -z lists against the two sites.  kGoOn with `checked` false
// when both are empty (nothing looked at), with `checked` true when they
// passed; otherwise the exit status after the message.
int validate_nodes(Sites &sites, const std::string &primary, const std::string &secondary, SameSite same,
                   bool &checked);

// The site step of the add and change commands: reads the sites (a
// database failure prints its text), refuses a configuration of one site
// with message 426 in the command's own wording `one_site_text`, and with
// two sites judges the -y and -z lists, which, when given, become `nodes`.
// kGoOn, or the exit status after the message.
int site_lists(Sites &sites, const char *one_site_text, const std::string &primary, const std::string &secondary,
               SameSite same, std::string &nodes);

// When the split is made: the group query splits only when both site
// tables hold nodes, the resource listing when either does.
enum class SplitWhen { both_tables, any_table };

// The nodes of a group's list that lie in its primary and its secondary
// site (the first node's site is the primary one; a node in no site is left
// out; when the first node lies in no site the primary field is the whole
// list); each field one blank when empty, both one blank when the tables
// do not allow the split.
std::pair<std::string, std::string> site_nodes(const Sites &sites, const std::string &nodes,
                                               SplitWhen when = SplitWhen::both_tables);

// ---- Node lists -----------------------------------------------------------
// The names of the cluster's nodes (ORVEXnode rows "VERBOSE_LOGGING").  0,
// or -1 on a database failure.
int read_cluster_nodes(std::vector<std::string> &nodes);

// A group's node list against the cluster: every node in a site when the
// site check ran, then each name a node or a site, at most 32 characters,
// no repeat, at most eight names.  kGoOn, or the exit status after the
// message.
int check_node_list(const char *progname, const std::string &list, const Sites &sites,
                    const std::vector<std::string> &cluster_nodes);

// ---- After a change -------------------------------------------------------
// The topology data follow the groups: the definition is loaded and written
// back (interface roles, networks, the groups' node lists) inside the
// command's write scope, so that a command's change and the topology derived
// from it reach the repository together.

// Appends to `classes` (once each) what the re-derivation reads or writes
// and the repository holds: the definition's classes and the group and
// resource classes.  A class the repository lacks stays out, so that its
// read fails inside the scope as it would outside.  Call it before the
// scope begins, with the repository selected.
void add_derivation_classes(std::vector<Class *> &classes);

enum class Derived {
    written,      // the definition was written into the scope
    not_written,  // loading or checking it failed before anything was
                  // stored: report_not_derived() after the commit, and go on
    partial,      // storing it failed half-way: abort the scope (255)
};

// Loads the definition from the open scope's copies and writes it back
// into them.  Call it with the scope open over add_derivation_classes().
Derived rederive_topology();

// "Failed updating internal topology data." on standard error.
void report_not_derived();

}  // namespace clgroup

#endif
