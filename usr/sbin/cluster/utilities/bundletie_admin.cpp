// bundletie_admin: dependencies between resource groups.
//
//   bundletie_admin -t PARENT_CHILD [-a|-d] -p parent -c "children" [-g name]
//   bundletie_admin -t PARENT_CHILD -u -op<old parent> -oc<old child> -p parent -c child
//   bundletie_admin -t NODECOLLOCATION|SITECOLLOCATION [-a|-d] -l "groups"
//   bundletie_admin -t NODECOLLOCATION|SITECOLLOCATION -u -ol"old groups" -l "groups"
//   bundletie_admin -t ANTICOLLOCATION -u -hp"high" -ip"intermediate" -lp"low"
//   bundletie_admin -t <type> -sp | -sc | -sl
//
// Parent/child pairs live in ORVEXrgdependency, location sets (one object
// a member) in ORVEXrg_loc_dependency.  Every add and change is checked
// against the dependency rules (cl_rgdepend.h) before anything is written, and
// is one write scope: a refusal or a failed write leaves the class as it
// was, the ids of a stored set included.  Deletions select their objects
// only through the criteria builder, so a name removes its own rows and
// nothing else.  The cluster handle is reset after a change.
//
// Statuses: 0; 1 usage, a name that is no group, a refusal, a database
// failure; a parent/child add or change refused by the rules exits with the
// number of errors they reported.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cl_rgdepend.h"
#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

// Every message number below belongs to this message set; the text passed beside a number is its
// wording in the code.
constexpr int kSet = 19;

// These spellings are the words accepted after -t and also the values written to and searched for
// in the stored type fields. Changing one would leave the rows already stored under the old word
// unmatched.
constexpr const char kParentChild[] = "PARENT_CHILD";
constexpr const char kNodeColl[] = "NODECOLLOCATION";
constexpr const char kSiteColl[] = "SITECOLLOCATION";
constexpr const char kAntiColl[] = "ANTICOLLOCATION";
// Goes into the sub type of every location row that member() builds.
constexpr const char kStrict[] = "STRICT";

// ---- The operation and parameter tables ------------------------------------
struct allowedoperationsperdeptype {
    const char *dep_type;
    bool add, change, del, listbyparent, listbychild, list;
};
// The first gate in parse(): a false here ends in the usage text before any other option is looked
// at. ANTICOLLOCATION has neither add nor delete, so its set is also first created through -u,
// which anti_change() allows for.
const allowedoperationsperdeptype op_depend[] = {
    {kParentChild, true, true, true, true, true, true},
    {kNodeColl, true, true, true, false, false, true},
    {kAntiColl, false, true, false, false, false, true},
    {kSiteColl, true, true, true, false, false, true},
};

// Says which options one operation accepts, not which ones it needs: parse() leaves the field of
// an option that was not given as an empty string.
struct parametersperopr_deptype {
    const char *dep_type;
    char opr_type;
    bool parent, child, oldparent, oldchild, list, oldlist, lplist;
};
// For ANTICOLLOCATION the columns list, oldlist and lplist stand for the high, intermediate and
// low priority lists, in that order. A new operation needs a row here as well as a true in
// op_depend, else parse() answers with the usage text.
const parametersperopr_deptype par_depend[] = {
    {kParentChild, 'a', 1, 1, 0, 0, 0, 0, 0}, {kParentChild, 'u', 1, 1, 1, 1, 0, 0, 0},
    {kParentChild, 'd', 1, 1, 0, 0, 0, 0, 0}, {kParentChild, 's', 0, 0, 0, 0, 0, 0, 0},
    {kNodeColl, 'a', 0, 0, 0, 0, 1, 0, 0},    {kNodeColl, 'u', 0, 0, 0, 0, 1, 1, 0},
    {kNodeColl, 'd', 0, 0, 0, 0, 1, 0, 0},    {kNodeColl, 's', 0, 0, 0, 0, 0, 0, 0},
    {kAntiColl, 'u', 0, 0, 0, 0, 1, 1, 1},    {kAntiColl, 's', 0, 0, 0, 0, 0, 0, 0},
    {kSiteColl, 'a', 0, 0, 0, 0, 1, 0, 0},    {kSiteColl, 'u', 0, 0, 0, 0, 1, 1, 0},
    {kSiteColl, 'd', 0, 0, 0, 0, 1, 0, 0},    {kSiteColl, 's', 0, 0, 0, 0, 0, 0, 0},
};

// ---- Usage -------------------------------------------------------------------
struct UsageLine {
    int number;
    const char *text;
};
// One text shared by three usage tables, each giving it a message number of its own (4, 7 and 9).
constexpr const char kListUsage[] = "usage: %s -t <dependency_type> -sl \n";
const UsageLine kParentChildUsage[] = {
    {1, "usage: %s -t <dependency_type> [-a|-d] -p <parent RG name> -c <child group(s)RG name> \n"},
    {2, "usage: %s -t <dependency_type> -u -op <old parent RG name> -oc <old child group(s)RG name> -p <new "
        "parent RG name> -c <new child group(s)RG name> \n"},
    {3, "usage: %s -t <dependency_type> [-sp|sc] \n"},
    {4, kListUsage},
};
const UsageLine kSetUsage[] = {
    {5, "usage: %s -t <dependency_type> [-a|-d|] -l <RG list> \n"},
    {6, "usage: %s -t <dependency_type> -u  -ol <old RG list> -l <RG list> \n"},
    {7, kListUsage},
};
const UsageLine kAntiUsage[] = {
    {8, "usage: %s -t <dependency_type> -u -hp <high priority RG list> -ip <intermediate priority RG list> -lp "
        "<low priority RG list>\n"},
    {9, kListUsage},
};
const UsageLine kAnyUsage[] = {
    {10, "usage: %s -t <PARENT_CHILD> [-a|-d] -p <parent RG name> -c <child group(s)RG name> \n"},
    {11, "usage: %s -t <PARENT_CHILD> -u -op <old parent RG name> -oc <old child group(s)RG name> -p <new parent "
         "RG name> -c <new child group(s)RG name> \n"},
    {12, "usage: %s -t <PARENT_CHILD> [-sp|sc] \n"},
    {13, "usage: %s -t <NODECOLLOCATION | SITECOLLOCATION> [-a|-d|] -l <RG list> \n"},
    {14, "usage: %s -t <NODECOLLOCATION | SITECOLLOCATION> -u  -ol <old RG list> -l <RG list> \n"},
    {15, "usage: %s -t <ANTICOLLOCATION> -u -hp <high priority RG list> -ip <intermediate priority RG list> -lp "
         "<low priority RG list>\n"},
    {16, "usage: %s -t <PARENT_CHILD |NODECOLLOCATION | SITECOLLOCATION | ANTICOLLOCATION > -sl \n"},
};

// The array is taken by reference so that its length N is deduced; a table can gain or lose lines
// without a count being kept anywhere.
template <size_t N>
void print_lines(const char *progname, const UsageLine (&lines)[N]) {
    for (const UsageLine &l : lines) clcmd::usay(stderr, kSet, l.number, l.text, progname);
}

// The usage lines of the type given ("Invalid type" when -t is not first).
int usage_for(const char *progname, const std::string &type) {
    // A type that matches none of the four gets the general text covering all of them. The return
    // value is the exit status, so parse() can return this call directly.
    if (type == kParentChild) print_lines(progname, kParentChildUsage);
    else if (type == kNodeColl || type == kSiteColl) print_lines(progname, kSetUsage);
    else if (type == kAntiColl) print_lines(progname, kAntiUsage);
    else print_lines(progname, kAnyUsage);
    return clcmd::kInvalid;
}

// ---- The request ---------------------------------------------------------------
struct Request {
    // Holds the words as typed, not yet split or checked. For ANTICOLLOCATION, list is the high,
    // old_list the intermediate and lplist the low priority list; anti_change() relies on that
    // order.
    std::string type;
    char op = 0;       // 'a', 'u', 'd' or 's'
    char show_by = 0;  // with 's': 'p', 'c' or 'l'
    std::string parent, child, old_parent, old_child, list, old_list, lplist;
    std::string service_group;
};

// -1 with the request read, else the status after the usage text.
int parse(const clcmd::Command &cmd, Request &rq) {
    // The options are read by position: -t first, the operation second, the parameters after them.
    // Any result of 0 or more is a final exit status and -1 means go on, a convention the read and
    // begin helpers below share.
    const std::vector<clcmd::Option> &opts = cmd.options();
    const char *prog = cmd.progname();
    // The text given here equals no type name, which is what makes usage_for() choose the general
    // usage.
    if (opts.empty() || opts[0].letter != 't') return usage_for(prog, "Invalid type");
    rq.type = opts[0].arg;
    const allowedoperationsperdeptype *ops = nullptr;
    for (const auto &row : op_depend)
        if (rq.type == row.dep_type) ops = &row;
    // An unknown type, or -t with nothing after it, stops here; the access to opts[1] below
    // depends on the size check.
    if (ops == nullptr || opts.size() < 2) return usage_for(prog, rq.type);

    const clcmd::Option &second = opts[1];
    rq.op = static_cast<char>(second.letter);
    bool allowed = false;
    switch (second.letter) {
        case 'a': allowed = ops->add; break;
        case 'u': allowed = ops->change; break;
        case 'd': allowed = ops->del; break;
        case 's':
            // The kind of listing is the option's argument: -sp arrives as letter 's' with the
            // argument "p". An empty argument gives a NUL, which matches no kind and is refused.
            rq.show_by = second.arg[0];
            allowed = (rq.show_by == 'p' && ops->listbyparent) || (rq.show_by == 'c' && ops->listbychild) ||
                      (rq.show_by == 'l' && ops->list);
            break;
        default: break;
    }
    if (!allowed) return usage_for(prog, rq.type);
    // No parameter is looked up for a listing, so options that follow -s have no effect.
    if (rq.op == 's') return -1;  // a listing ends the parsing

    const parametersperopr_deptype *par = nullptr;
    for (const auto &row : par_depend)
        if (rq.type == row.dep_type && row.opr_type == rq.op) par = &row;
    if (par == nullptr) return usage_for(prog, rq.type);
    const bool anti = rq.type == kAntiColl;
    // Each case first takes the table's verdict into ok and then stores the value. A refused
    // option therefore still fills its field, which does no harm because parse() then returns a
    // status and the request is not used.
    for (size_t i = 2; i < opts.size(); ++i) {
        const clcmd::Option &o = opts[i];
        // Options without an argument may carry a null pointer; the empty string lets the first
        // character be read for every letter.
        const char *arg = o.arg != nullptr ? o.arg : "";
        // -hp, -ip and -lp reach this loop as the letters h, i and l with an argument starting
        // with 'p'. With -lp"x y" the argument is "px y", and arg + 1 stores "x y". The letter
        // counts as a qualifier only for ANTICOLLOCATION: -l "prod" for a node set keeps the whole
        // name.
        const bool qualified = arg[0] == 'p';
        bool ok = true;
        switch (o.letter) {
            case 'p': ok = par->parent, rq.parent = arg; break;
            case 'c': ok = par->child, rq.child = arg; break;
            case 'l':
                if (anti && qualified) ok = par->lplist, rq.lplist = arg + 1;
                else ok = par->list, rq.list = arg;
                break;
            case 'h':
                if (anti && qualified) ok = par->list, rq.list = arg + 1;
                break;
            case 'i':
                if (anti && qualified) ok = par->oldlist, rq.old_list = arg + 1;
                break;
            // One letter serves three options, told apart by the argument's first character, which
            // is then cut off: -opdb arrives as "pdb" and sets old_parent to "db". The table still
            // decides, so -op together with -a ends in the usage text.
            case 'o':
                if (arg[0] == 'p') ok = par->oldparent, rq.old_parent = arg + 1;
                else if (arg[0] == 'c') ok = par->oldchild, rq.old_child = arg + 1;
                else if (arg[0] == 'l') ok = par->oldlist, rq.old_list = arg + 1;
                break;
            // Accepted with every operation that has parameters, without a column in the table;
            // only pc_add() writes it to a row.
            case 'g': rq.service_group = clgroup::name32(arg); break;
            // Also catches a second -t or a second operation letter, so one command carries out
            // one operation.
            default: ok = false; break;
        }
        if (!ok) return usage_for(prog, rq.type);
    }
    return -1;
}

// ---- What the operations share ---------------------------------------------------
struct Classes {
    // Filled only as far as the operation needs: run() loads groups plus either deps or locs for
    // an add or a change, and nothing for a delete. The add and change functions may alter these
    // copies freely, since writing is a separate step.
    std::vector<ORVEXgroup> groups;
    std::vector<ORVEXrgdependency> deps;
    std::vector<ORVEXrg_loc_dependency> locs;
};

// The text must hold exactly one %s, for the database's reason. Callers use this in their return
// statement, so the reason is fetched and printed before an open write scope of theirs is
// destroyed.
int db_message(int number, const char *text) {
    clcmd::usay(stderr, kSet, number, text, clcmd::db_text());
    return clcmd::kInvalid;
}
// Like read_deps() and read_locs(), gives -1 when the rows are there and an exit status after
// reporting a failure. A class without rows is not treated as a failure here.
int read_groups(Classes &c) {
    if (clcmd::read_objects(&ORVEXgroup_CLASS, "", c.groups) != 0)
        return db_message(52, "Cannot read ORVEXgroup VYR, error = %s\n");
    return -1;
}
int read_deps(Classes &c) {
    if (clcmd::read_objects(&ORVEXrgdependency_CLASS, "", c.deps) != 0)
        return db_message(41, "Cannot read ORVEXrgdependency VYR, error = %s\n");
    return -1;
}
// Takes the destination as a parameter because the change and list functions read into vectors of
// their own, some of them with a criterion that narrows the rows to one type.
int read_locs(std::vector<ORVEXrg_loc_dependency> &locs, const char *crit = "") {
    if (clcmd::read_objects(&ORVEXrg_loc_dependency_CLASS, crit, locs) != 0)
        return db_message(42, "Cannot read ORVEXrg_loc_dependency VYR, error = %s\n");
    return -1;
}

// Needs c.groups to be loaded. The name is copied because the look-up is handed a writable buffer,
// and its result 0 means found.
bool is_group(Classes &c, const std::string &name) {
    std::string n = name;
    return find_group_in_vyr(n.data(), c.groups.data(), static_cast<int>(c.groups.size())) == 0;
}

// Changes the definition's marker in the database, so commit() calls it while the write scope is
// still open.
int reset_handle(const char *prog) {
    if (clresetClusterHandle() != 0) {
        clcmd::usay(stdout, kSet, 304, "%s: ORVEXcluster handle reset was not successful.\n", prog);
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

// The write scope of a change: the dependency classes and every class the
// rules read while it is open.
int begin(clstage::Stage &scope, int number, const char *text) {
    // The caller picks the message, so a scope that cannot be opened is reported as the failure of
    // the add or removal it was meant for. The list has to name each class that is written or read
    // before the commit, the cluster class included because of the handle.
    if (scope.begin({&ORVEXrgdependency_CLASS, &ORVEXrg_loc_dependency_CLASS, &ORVEXgroup_CLASS, &ORVEXnode_CLASS,
                     &ORVEXresource_CLASS, &ORVEXsite_CLASS, &ORVEXcluster_CLASS}) != 0)
        return db_message(number, text);
    return -1;
}

// Resets the handle that marks the definition changed, inside the scope so
// that it goes with the change (a kill in between would leave the change
// unmarked), and commits.
int commit(const char *prog, clstage::Stage &scope, int number, const char *text) {
    // A failed reset returns before scope.commit(), so the caller's scope ends uncommitted and the
    // rows written in it are given up too.
    int rc = reset_handle(prog);
    if (rc != clcmd::kOk) return rc;
    if (scope.commit() != 0) return db_message(number, text);
    return clcmd::kOk;
}

// These four texts go with fixed message numbers: 43 and 45 for adding and removing pairs, 44 and
// 46 for adding and removing location rows. Keep text and number together when passing them on.
constexpr const char kDepAddFailed[] = "Cannot add an object to ORVEXrgdependency VYR, error = %s\n";
constexpr const char kDepRmFailed[] = "Cannot remove an object from ORVEXrgdependency VYR, error = %s\n";
constexpr const char kLocAddFailed[] = "Cannot add an object to ORVEXrg_loc_dependency VYR, error = %s\n";
constexpr const char kLocRmFailed[] = "Cannot remove an object from ORVEXrg_loc_dependency VYR, error = %s\n";

// Both names have to match, so removing the pair of parent A and child B leaves the pair of A and
// C alone. The values go through crit_equal() rather than being pasted into the text.
std::string pair_crit(const std::string &parent, const std::string &child) {
    return vyr::crit_equal("group_parent", parent) + " AND " + vyr::crit_equal("group_child", child);
}

// Direction counts: A over B is not the same pair as B over A. The row's id and its group_name
// take no part in the comparison.
bool has_pair(const std::vector<ORVEXrgdependency> &deps, const std::string &parent, const std::string &child) {
    for (const ORVEXrgdependency &d : deps)
        if (clcmd::text_of(d.group_parent) == parent && clcmd::text_of(d.group_child) == child) return true;
    return false;
}

int pair_exists(const std::string &parent, const std::string &child) {
    clcmd::usay(stderr, kSet, 48, "Parent=%s and Child=%s already exists in the configuration\n", parent.c_str(),
                 child.c_str());
    return clcmd::kInvalid;
}

// Judges all the rows in `deps`, so the caller must have put its proposed change into the vector
// first. The result is a number of errors, which pc_add() and pc_change() return as the exit
// status; 0 lets them go on.
int check_rules(std::vector<ORVEXrgdependency> &deps) {
    return validate(deps.data(), static_cast<int>(deps.size()), CL_DEP_CHECK);
}

// ---- Parent/child ----------------------------------------------------------------
int pc_add(const char *prog, const Request &rq, Classes &c) {
    // The new rows are first appended to the copy in c.deps, so the rules see the class as it
    // would be, and are written only after that. Every refusal up to the opening of the scope
    // leaves the database untouched.
    if (!is_group(c, rq.parent)) return clcmd::kInvalid;
    // Looks for the lowest id not in use: with ids 0, 1 and 3 stored, the loop stops at 2.
    int id = 0;
    while (std::any_of(c.deps.begin(), c.deps.end(), [id](const ORVEXrgdependency &d) { return d.id == id; })) ++id;
    // Marks the border between stored and new rows; the write loop starts from it.
    const size_t stored = c.deps.size();
    for (const std::string &child : clgroup::words(rq.child)) {
        if (!is_group(c, child)) return clcmd::kInvalid;
        // Rows appended by earlier rounds are searched as well, so a child named twice in one list
        // is refused at its second mention, before anything is written.
        if (has_pair(c.deps, rq.parent, child)) return pair_exists(rq.parent, child);
        ORVEXrgdependency d{};
        d.id = id;  // one id for every child of the command
        clcmd::put(d.group_parent, rq.parent);
        clcmd::put(d.group_child, child);
        clcmd::put(d.dependency_type, kParentChild);
        d.dep_type = 0;
        clcmd::put(d.group_name, rq.service_group);
        c.deps.push_back(d);
    }
    int errors = check_rules(c.deps);
    if (errors != 0) return errors;
    // With no child in the list nothing was appended, and the command ends with 0 without opening
    // a scope or resetting the handle.
    if (c.deps.size() == stored) return clcmd::kOk;
    clstage::Stage scope;
    int rc = begin(scope, 43, kDepAddFailed);
    if (rc >= 0) return rc;
    // If one add fails, the return drops the uncommitted scope, and with it the rows added before.
    for (size_t i = stored; i < c.deps.size(); ++i)
        if (vyr_add_obj(&ORVEXrgdependency_CLASS, &c.deps[i]) < 0) return db_message(43, kDepAddFailed);
    return commit(prog, scope, 43, kDepAddFailed);
}

// Neither name is checked against the group list, so a pair can be removed even when one of its
// groups is no longer defined.
int pc_delete(const char *prog, const Request &rq) {
    clstage::Stage scope;
    int rc = begin(scope, 45, kDepRmFailed);
    if (rc >= 0) return rc;
    std::string crit = pair_crit(rq.parent, rq.child);
    if (del_objects(&ORVEXrgdependency_CLASS, crit.c_str()) != 0) return db_message(45, kDepRmFailed);
    return commit(prog, scope, 45, kDepRmFailed);
}

// The row is edited in the loaded copy for the rules to judge; in the database the change is a
// delete of the old pair followed by an add.
int pc_change(const char *prog, const Request &rq, Classes &c) {
    for (const std::string *name : {&rq.old_parent, &rq.old_child, &rq.parent, &rq.child})
        if (!is_group(c, *name)) return clcmd::kInvalid;
    ORVEXrgdependency *found = nullptr;
    for (ORVEXrgdependency &d : c.deps)
        if (found == nullptr && clcmd::text_of(d.group_parent) == rq.old_parent &&
            clcmd::text_of(d.group_child) == rq.old_child)
            found = &d;
    if (found == nullptr) {
        clcmd::usay(stderr, kSet, 47, "Cannot find Parent=%s, Child=%s dependency in ORVEXrgdependency VYR\n",
                     rq.old_parent.c_str(), rq.old_child.c_str());
        return clcmd::kInvalid;
    }
    // Has to come before the row is edited, since afterwards the search would find the edited row
    // itself. The old pair is still in the vector at this point, so changing a pair into itself is
    // refused as already existing.
    if (has_pair(c.deps, rq.parent, rq.child)) return pair_exists(rq.parent, rq.child);
    clcmd::put(found->group_parent, rq.parent);
    clcmd::put(found->dependency_type, kParentChild);
    clcmd::put(found->group_child, rq.child);
    // Copied before the rules run over c.deps, so the row written later is the one edited here.
    // Its id, dep_type and group_name are carried over from the old row.
    const ORVEXrgdependency changed = *found;
    int errors = check_rules(c.deps);
    if (errors != 0) return errors;
    clstage::Stage scope;
    int rc = begin(scope, 45, kDepRmFailed);
    if (rc >= 0) return rc;
    // Built from the old names, because the stored row still bears them; `found` already holds the
    // new ones.
    std::string crit = pair_crit(rq.old_parent, rq.old_child);
    if (del_objects(&ORVEXrgdependency_CLASS, crit.c_str()) != 0) return db_message(45, kDepRmFailed);
    ORVEXrgdependency added = changed;
    if (vyr_add_obj(&ORVEXrgdependency_CLASS, &added) < 0) return db_message(43, kDepAddFailed);
    return commit(prog, scope, 43, kDepAddFailed);
}

// ---- Location sets ------------------------------------------------------------------
ORVEXrg_loc_dependency member(int id, int set_id, const std::string &group, int priority, const std::string &type) {
    // The braces zero the whole object, so a field not set here is stored as zero. Node and site
    // sets pass priority 0; the ANTICOLLOCATION set passes 1 to 3.
    ORVEXrg_loc_dependency d{};
    d.id = id;
    d.set_id = set_id;
    clcmd::put(d.group_name, group);
    d.priority = priority;
    clcmd::put(d.loc_dep_type, type);
    clcmd::put(d.loc_dep_sub_type, kStrict);
    return d;
}

int too_few() {
    clcmd::uputs(stderr, kSet, 19,
                 "ERROR: You must select at least two resource groups to perform this configuration.\n");
    return clcmd::kInvalid;
}

// The rule of the type over `rows`, of which the first `stored` are stored.
int check_set(const std::string &type, Classes &c, std::vector<ORVEXrg_loc_dependency> &rows, size_t stored) {
    // The first argument pair is the group list, the second the rows, and the last number tells
    // the rule where the new ones begin. Callers must therefore append new members after the
    // stored rows. The result 0 means accepted.
    auto rule = type == kNodeColl ? validate_nodecolocation
                : type == kSiteColl ? validate_sitecolocation
                                    : validate_anticolocation;
    return rule(c.groups.data(), static_cast<int>(c.groups.size()), rows.data(), static_cast<int>(rows.size()),
                static_cast<int>(stored));
}

// Adds rows[from..] inside the open scope, resets the handle and commits.
int add_members(const char *prog, clstage::Stage &scope, std::vector<ORVEXrg_loc_dependency> &rows, size_t from) {
    // `from` is the caller's count of stored rows; starting any lower would add existing rows a
    // second time.
    for (size_t i = from; i < rows.size(); ++i)
        if (vyr_add_obj(&ORVEXrg_loc_dependency_CLASS, &rows[i]) < 0) return db_message(44, kLocAddFailed);
    return commit(prog, scope, 44, kLocAddFailed);
}

int set_add(const char *prog, const Request &rq, Classes &c) {
    // Both maxima run over the sets of every type, so the new numbers clash with none of them.
    // With a highest id of 7 and a highest set id of 3, the new set is 4 and its members get the
    // ids 8, 9 and so on.
    int max_id = 0, max_set = 0;
    for (const ORVEXrg_loc_dependency &d : c.locs) max_id = std::max(max_id, d.id), max_set = std::max(max_set, d.set_id);
    const int set_id = max_set + 1;
    const size_t stored = c.locs.size();
    const std::vector<std::string> names = clgroup::words(rq.list);
    bool failed = false;
    for (const std::string &g : names) {
        // Bounded by `stored`, not by the vector's size, because the loop around it appends the
        // new members to the same vector; these must not count as already configured.
        for (size_t i = 0; i < stored; ++i)
            if (clcmd::text_of(c.locs[i].group_name) == g && clcmd::text_of(c.locs[i].loc_dep_type) == rq.type) {
                // Only node and site sets can be added, so the other branch is the site wording.
                if (rq.type == kNodeColl)
                    clcmd::usay(stderr, kSet, 17, "ERROR: This resource group %1$s is already configured to be on the same node "
                                       "with other resource groups. A resource group may be configured to be on the "
                                       "same node with only one set of resource groups.\n",
                                 g.c_str());
                else
                    clcmd::usay(stderr, kSet, 18, "ERROR: This resource group %1$s is already configured to be on the same site "
                                       "with other resource groups. A resource group may be configured to be on the "
                                       "same site with only one set of resource groups.\n",
                                 g.c_str());
                // Noted rather than returned, so that every conflicting group in the list is
                // reported in one run. A name that is no group ends the command at once.
                failed = true;
            }
        if (!is_group(c, g)) return clcmd::kInvalid;
        c.locs.push_back(member(++max_id, set_id, g, 0, rq.type));
    }
    if (names.size() < 2) return too_few();
    // Comes after the count check, so a list that is both too short and in conflict gets both
    // messages. Nothing has been written yet.
    if (failed) return clcmd::kInvalid;
    if (check_set(rq.type, c, c.locs, stored) != 0) return clcmd::kInvalid;
    clstage::Stage scope;
    int rc = begin(scope, 44, kLocAddFailed);
    if (rc >= 0) return rc;
    return add_members(prog, scope, c.locs, stored);
}

// Works member by member: with a set of a, b and c, the list "a b" leaves c stored. The type in
// the criterion keeps a group's rows in sets of other types.
int set_delete(const char *prog, const Request &rq) {
    clstage::Stage scope;
    int rc = begin(scope, 46, kLocRmFailed);
    if (rc >= 0) return rc;
    for (const std::string &g : clgroup::words(rq.list)) {
        std::string crit = vyr::crit_equal("group_name", g) + " AND " + vyr::crit_equal("loc_dep_type", rq.type);
        if (del_objects(&ORVEXrg_loc_dependency_CLASS, crit.c_str()) != 0) return db_message(46, kLocRmFailed);
    }
    return commit(prog, scope, 46, kLocRmFailed);
}

int set_change(const char *prog, const Request &rq, Classes &c) {
    const std::vector<std::string> names = clgroup::words(rq.list), old_names = clgroup::words(rq.old_list);
    if (names.empty()) {
        clcmd::uputs(stderr, kSet, 20, "Please enter New resource Groups.\n");
        return clcmd::kInvalid;
    }
    int set_id = 0;
    if (!old_names.empty())
        for (const ORVEXrg_loc_dependency &d : c.locs)
            if (clcmd::text_of(d.group_name) == old_names[0]) set_id = d.set_id;
    // As in set_add(), all conflicts are reported before the command gives up. Rows of the set
    // being replaced are no conflict: when set 4 changes from a, b to b, c, the row of b has set
    // id 4 and passes, while a row of c in set 6 of the same type is refused.
    bool failed = false;
    for (const std::string &g : names) {
        if (!is_group(c, g)) return clcmd::kInvalid;
        for (const ORVEXrg_loc_dependency &d : c.locs)
            if (clcmd::text_of(d.group_name) == g && d.set_id != set_id && clcmd::text_of(d.loc_dep_type) == rq.type) {
                clcmd::usay(stderr, kSet, 21, "ERROR: This resource group %1$s is already configured to be on the same node or "
                                   "same site with other resource groups.\n",
                             g.c_str());
                failed = true;
            }
    }
    if (failed) return clcmd::kInvalid;
    if (names.size() < 2) return too_few();

    // The old set goes and the new one comes in one scope: when the rules
    // refuse the new set the scope is dropped and the old set stays as it
    // was, its ids included.
    clstage::Stage scope;
    int rc = begin(scope, 46, kLocRmFailed);
    if (rc >= 0) return rc;
    // The set id is a number and stands without quotes, as in "set_id = 4"; the type is added so
    // that only rows of the requested type go.
    std::string crit = "set_id = " + std::to_string(set_id) + " AND " + vyr::crit_equal("loc_dep_type", rq.type);
    if (del_objects(&ORVEXrg_loc_dependency_CLASS, crit.c_str()) != 0) return db_message(46, kLocRmFailed);
    std::vector<ORVEXrg_loc_dependency> rows;
    // Read again after the delete, because c.locs still holds the old set. The rules then compare
    // the new members with what remains, and the ids continue from the highest one left: 5 left
    // gives 6, 7 and so on.
    rc = read_locs(rows);
    if (rc >= 0) return rc;
    int max_id = 0;
    for (const ORVEXrg_loc_dependency &d : rows) max_id = std::max(max_id, d.id);
    const size_t stored = rows.size();
    // The new members take over the set id of the set they replace, while their own ids are new.
    for (const std::string &g : names) rows.push_back(member(++max_id, set_id, g, 0, rq.type));
    // A refusal at this point also undoes the delete above, because the return leaves the scope
    // uncommitted.
    if (check_set(rq.type, c, rows, stored) != 0) return clcmd::kInvalid;
    return add_members(prog, scope, rows, stored);
}

// Replaces all ANTICOLLOCATION rows together: a list that is not given again is not kept from
// before.
int anti_change(const char *prog, const Request &rq, Classes &c) {
    std::vector<ORVEXrg_loc_dependency> current;
    std::string anti = vyr::crit_equal("loc_dep_type", kAntiColl);
    int rc = read_locs(current, anti.c_str());
    if (rc >= 0) return rc;
    int set_id = 0, next_id = 0;
    if (!current.empty()) {
        // The set keeps its number from one change to the next; only when there is none yet is a
        // new one taken, one above the highest set id of any type.
        set_id = current[0].set_id;
        next_id = current[0].id + 1;
    } else {
        int max_id = 0, max_set = 0;
        for (const ORVEXrg_loc_dependency &d : c.locs)
            max_id = std::max(max_id, d.id), max_set = std::max(max_set, d.set_id);
        set_id = max_set + 1;
        next_id = max_id + 2;
    }
    clstage::Stage scope;
    rc = begin(scope, 46, kLocRmFailed);
    if (rc >= 0) return rc;
    if (del_objects(&ORVEXrg_loc_dependency_CLASS, anti.c_str()) != 0) return db_message(46, kLocRmFailed);
    // Holds the node and site sets that remain after the delete, so the rule can judge the new set
    // against them.
    std::vector<ORVEXrg_loc_dependency> rows;
    rc = read_locs(rows);
    if (rc >= 0) return rc;
    const size_t stored = rows.size();
    // Counts the lists, not the groups: high is 1, intermediate 2 and low 3. The increment stands
    // outside the inner loop, so an empty list still uses up its number: -hp "a" -lp "b" stores a
    // with 1 and b with 3.
    int priority = 1;
    for (const std::string *l : {&rq.list, &rq.old_list, &rq.lplist}) {
        for (const std::string &g : clgroup::words(*l)) rows.push_back(member(next_id++, set_id, g, priority, kAntiColl));
        ++priority;
    }
    std::vector<std::string> nodes;
    if (clgroup::read_cluster_nodes(nodes) != 0) {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    // Counts only the rows appended above. These groups must not share a node, so four of them on
    // a cluster of three nodes are refused; as many groups as nodes is still accepted.
    if (rows.size() - stored > nodes.size()) {
        clcmd::usay(stderr, kSet, 58, "%s: ERROR: The number of resource groups for online on same node dependency must not be "
                           "more than number of nodes in the cluster.\n",
                     prog);
        return clcmd::kInvalid;
    }
    if (check_set(kAntiColl, c, rows, stored) != 0) return clcmd::kInvalid;
    return add_members(prog, scope, rows, stored);
}

// ---- Listings ------------------------------------------------------------------------
int none_configured() {
    // Having nothing to list is a success, so the status is 0 and the notice goes to standard
    // output.
    clcmd::uputs(stdout, kSet, 55, "# There are no resource group dependencies Configured\n");
    return clcmd::kOk;
}

int list(const Request &rq, Classes &c) {
    // Done for every type, so a failure to read the pairs also ends the listing of a location set.
    int rc = read_deps(c);
    if (rc >= 0) return rc;
    if (rq.type == kParentChild) {
        if (c.deps.empty()) return none_configured();
        if (rq.show_by != 'l') {
            // Here validate() is called for its listing mode, not as a check, so its result is
            // dropped and the status is 0. -sp selects the children listing and -sc the parents
            // listing.
            validate(c.deps.data(), static_cast<int>(c.deps.size()),
                     rq.show_by == 'p' ? CL_DEP_LIST_CHILDREN : CL_DEP_LIST_PARENTS);
            return clcmd::kOk;
        }
        clcmd::printf_shown("%-33s %-33s\n", "#Parent", "Child");
        for (const ORVEXrgdependency &d : c.deps)
            clcmd::printf_shown("%-33s %-33s\n", clcmd::text_of(d.group_parent).c_str(), clcmd::text_of(d.group_child).c_str());
        return clcmd::kOk;
    }
    std::vector<ORVEXrg_loc_dependency> rows;
    std::string crit = vyr::crit_equal("loc_dep_type", rq.type);
    rc = read_locs(rows, crit.c_str());
    if (rc >= 0) return rc;
    if (rq.type == kAntiColl) {
        // One string for each priority: a row with priority 1 goes to by[0] and one with 3 to
        // by[2]. The range test keeps any other stored value from indexing outside the array.
        std::string by[3];
        for (const ORVEXrg_loc_dependency &d : rows)
            if (d.priority >= 1 && d.priority <= 3) {
                std::string &l = by[d.priority - 1];
                l += (l.empty() ? "" : " ") + clcmd::text_of(d.group_name);
            }
        // Printed even when no row exists; the second line is then just "::", so a reader can
        // still split it at the colons.
        clcmd::printf_shown("#HIGH:INTERMEDIATE:LOW\n%s:%s:%s", by[0].c_str(), by[1].c_str(), by[2].c_str());
        return clcmd::kOk;
    }
    if (rows.empty()) return none_configured();
    // A line break is written only where the set id differs from the row before: a and b in set 2
    // and c in set 5 give "a b " and then "c ". The rows are not sorted here, so a set appears on
    // one line only if its rows were read next to each other.
    for (size_t i = 0; i < rows.size(); ++i)
        clcmd::printf_shown(i > 0 && rows[i].set_id != rows[i - 1].set_id ? "\n%s " : "%s ",
                    clcmd::text_of(rows[i].group_name).c_str());
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    Request rq;
    int rc = parse(cmd, rq);
    // From here on the type and the operation are known to fit together, which is why the dispatch
    // below needs no branch for an unknown one.
    if (rc >= 0) return rc;
    const char *prog = cmd.progname();
    Classes c;
    if (rq.op == 's') return list(rq, c);
    const bool pc = rq.type == kParentChild;
    // A delete works from the names alone, so it runs before anything is loaded.
    if (rq.op == 'd') return pc ? pc_delete(prog, rq) : set_delete(prog, rq);
    // The groups are read only if the first read succeeded; whichever failed, its status is
    // returned by the single test below.
    rc = pc ? read_deps(c) : read_locs(c.locs);
    if (rc < 0) rc = read_groups(c);
    if (rc >= 0) return rc;
    if (rq.op == 'a') return pc ? pc_add(prog, rq, c) : set_add(prog, rq, c);
    // Only a change is left at this point, since parse() lets no operation through but a, u, d and
    // s.
    if (pc) return pc_change(prog, rq, c);
    return rq.type == kAntiColl ? anti_change(prog, rq, c) : set_change(prog, rq, c);
}

}  // namespace

// In the option string o, s, h, i and l each take an argument, which is how the two-letter forms
// such as -op, -sl and -hp come in: the second letter is the start of the argument, and parse()
// takes it apart.
CLCMD_PROGRAM({
    .names = {{"bundletie_admin", run}},
    .purpose = "Adds, changes, removes and lists the dependencies between resource groups.",
    .options = "t:audp:c:o:s:l:h:i:g:",
    .permute = true,
    .repository = clcmd::kRepoEnvDefault,
    .path_status = clcmd::kInvalid,
})
