// relocate_test [-p progname] [-w|-W] [-n nodelist] [-o vyrdir] [-r] [-e]
//               [-M grp[:node[:sticky]]] ... [-a address] [-h]
// Checks resource-group move requests against the configuration and the
// active nodes, records them as marker rows (-w) or as committed sticky
// locations (-W), or answers whether an address is up here (-a).
//
// Options act in the order read.  Every inconsistency is a numbered message
// on standard error; the status is 0 when nothing was reported, 1 otherwise,
// 2 for an unknown option or a missing argument.
//
// A group's resource type: no "SERVICE_LABEL" row makes it
// CASCADING_NOSERVICE; otherwise the group's `type` field when it holds
// "cascading", "rotating" or "concurrent" (any case); otherwise its start-up
// policy: "OAAN" concurrent, "OUDP" rotating, any other cascading.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "cl_get_label.h"
#include "cl_icmp_probe.h"
#include "clgroup.h"
#include "clreadcf.h"
#include "clrelocate.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"

namespace {

using clrelocate::Reporter;

// Parses move requests, then either stores them as rows or tests whether the cluster could carry
// them out. In check mode each request is resolved to a group, a target and the node now holding
// its service address, and is collected in a table; once all options are read, the table is sorted
// and each request tries to claim an interface on its target. In write mode the requests go into
// one database scope that is committed at the end. The configuration is loaded once, at the first
// option that needs it, so the order of options matters.
constexpr const char *kOwnName = "relocate_test";
// The same letters appear in the program description at the end and in the switch in main; a new
// option has to be added in all three places.
constexpr const char *kOptions = "n:M:reo:p:wWa:h";
constexpr const char *kUsage =
    "Usage: %s%s [-p progname] [-w] [-n nodelist] [-o vyrdir] [-r] [-e] [-M grp[:node[:sticky]]]\n";
// find_location appends a dotted address to this and runs it on another node, where answer_local
// prints the answer. The two sides have to agree on the words UP and DOWN.
constexpr const char *kRemoteCommand = CL_UTILITIES_DIR "/relocate_test -a ";

// An argument longer than this is refused with message 16, the bad-group message, even if its
// group name is fine.
constexpr size_t kRequestMax = 256;   // characters of a -M argument
constexpr size_t kNameMax = 32;       // a group or node name
// The limit is applied in two ways: a longer -n list is an error, while a group's longer node list
// is cut to its first eight names.
constexpr int kMaxNodes = 8;          // active or member nodes
constexpr int kAnswerSize = 63;       // bytes kept of a remote answer
constexpr size_t kTableStep = 16;     // the request table grows by this

// Only CASCADING and ROTATING requests compete for interfaces in check_request; the other types
// pass without claiming one.
enum RestType { BADRESTYPE = 0, CASCADING = 1, ROTATING = 2, CONCURRENT = 3, CASCADING_NOSERVICE = 4 };
// In find_location the two service types are held to the group's node list and the active nodes;
// the others are merely located.
enum AddrType { TYPE_BOOT = 0, TYPE_STANDBY = 1, TYPE_SERVICE = 2, TYPE_SH_SERVICE = 3, TYPE_NON_SERVICE = 4 };
// Tells check_request which kind of list it was given, which decides the address type used for the
// probe and the wording of a refusal.
enum class Backing { none, standby, boot };

// ---- Request syntax ----------------------------------------------------------

// A parsed -M argument: `message` 0 when it is a request, else the number
// of the message that refuses it (16, 17, 18, 27) with `bad` the text it
// names.  `warn_stop` asks for the warning 28.
struct Parsed {
    int message = 0;
    std::string bad;
    std::string group;
    std::string dest;  // a node, kDefaultDest or kStopDest
    bool sticky = false;
    bool warn_stop = false;
};

// The loop variable is unsigned because std::isalnum needs a nonnegative value and because bytes
// above 127 are accepted, which a signed char could not express.
bool valid_name(const std::string &s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c > 127)) return false;
    return true;
}

// Splits at the first two colons, then validates from left to right, so the first bad part decides
// the message. Any further colon stays in the third part: "g1:n2:sticky:x" yields "sticky:x" and
// is refused with 18. On a refusal the later fields keep their defaults, so callers must look at
// `message` first.
Parsed parse_migration_request(const std::string &arg) {
    Parsed p;
    size_t c1 = arg.find(':');
    p.group = arg.substr(0, c1);
    std::string node, third;
    bool have_node = c1 != std::string::npos, have_third = false;
    if (have_node) {
        size_t c2 = arg.find(':', c1 + 1);
        // For "g1:n2:sticky" c1 is 2 and c2 is 5, so two characters are taken from position 3,
        // giving "n2". Without a second colon the rest of the argument is the node.
        node = arg.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos) {
            have_third = true;
            third = arg.substr(c2 + 1);
        }
    }
    if (arg.size() > kRequestMax || p.group.size() > kNameMax || !valid_name(p.group)) {
        p.message = 16;
        p.bad = p.group;
        return p;
    }
    // "g1", "g1:" and "g1:default" all mean the same default request.
    if (!have_node || node.empty() || node == "default") {
        p.dest = clrelocate::kDefaultDest;
    } else if (node == "stop") {
        p.dest = clrelocate::kStopDest;
    } else if (node.size() > kNameMax || !valid_name(node)) {
        p.message = 17;
        p.bad = node;
        return p;
    } else {
        p.dest = node;
    }
    // An empty third part, as in "g1:n2:", is accepted and leaves the request non-sticky.
    if (have_third && !third.empty()) {
        if (third != "sticky") {
            p.message = 18;
            p.bad = third;
            return p;
        }
        p.sticky = true;
    }
    // A sticky location has to name a node or a stop. "g1::sticky" also ends here, because its
    // empty node has already become the default.
    if (p.sticky && p.dest == clrelocate::kDefaultDest) {
        p.message = 27;
        p.bad = p.group;
        return p;
    }
    p.warn_stop = !p.sticky && p.dest == clrelocate::kStopDest;
    return p;
}

// ---- The run -------------------------------------------------------------------

struct MigrateReq {
    std::string groupname;
    std::string newnodename;  // a node, kDefaultDest, or "" for stop
    // Stays empty when the service address was not found up on a node; the check then has no
    // interface to count as vacated.
    std::string curnodename;
    std::vector<std::string> allowed_nodes;
    // True when the target is the first node in the group's list. For a cascading group this
    // selects the boot list rather than the standby list.
    bool newnodehighest = false;
    bool curnodehighest = false;
    bool stickyrequest = false;
    RestType resource_type = BADRESTYPE;
    // Index of the service label's network. The initial -1 makes find_backing_adapterlist return
    // no list.
    int network_id = -1;
    std::string service_label;
    // In network byte order, as inet_addr returns it.
    in_addr_t service_address = 0;
    AddrType service_type = TYPE_NON_SERVICE;
    bool is_default() const { return newnodename == clrelocate::kDefaultDest; }
};

// Interface markers of the consistency check (ifs_misc); any other non-NULL
// value is the MigrateReq that took the interface.
char kFree[] = "**free**";
// Marks an interface that several requests may share: check_request leaves this marker in place
// when it serves a request from such an entry.
char kAliasable[] = "**aliasable**";
char kAllocated[] = "**allocated**";

// Compares addresses, not text. It has to be asked before ifs_misc is cast to a MigrateReq, since
// the markers are plain character arrays.
bool is_marker(const void *m) { return m == kFree || m == kAliasable || m == kAllocated; }

// Holds the state of one invocation. Options first set modes and fill either table_ or the write
// scope; main then commits the scope, adds marker rows to the table if asked, and runs the check.
// Errors are counted in r_, and that count decides both whether the check runs and what status is
// returned.
class Run {
public:
    explicit Run(const char *progname) : r_(progname) {}
    int main(clcmd::Command &cmd);

private:
    // Options.
    void take_nodes(const char *list);
    void request(const char *arg);
    void answer_local(const char *address);
    // Configuration.
    bool read_config_info();
    void begin_write(int mode);
    void write_migration_request(const Parsed &p);
    void write_failed(int message, const Parsed *failing);
    void finish_write();
    void new_migration_request(const std::string &group, const std::string &dest, bool sticky);
    const ORVEXgroup *find_group(const std::string &name) const;
    RestType resource_type(const ORVEXgroup &g) const;
    const ORVEXresource *service_row(const std::string &group) const;
    bool never_falls_back(const std::string &group) const;
    const IFSnode *find_addr_label(const std::string &label, int &netid) const;
    std::string find_group_by_addr(const IFSnode &ifs) const;
    // Locations.
    bool find_location(in_addr_t address, const std::vector<std::string> &allowed,
                       const std::vector<std::string> &up, const std::string &group, AddrType type,
                       std::string &where);
    bool up_on(const IFSnode &ifs, AddrType type, const std::string &node, const std::string &group);
    int ip_pings(in_addr_t address);
    // The check.
    void check_consistency();
    IFSnode **find_backing_adapterlist(const std::string &node, bool highest, RestType type, int netid,
                                       Backing &backing);
    IFSnode *find_servicelist(const std::string &node, int netid) const;
    MDnode *node_of(const std::string &name) const;
    IFSnode *made_up(IFSnode proto, void *marker, const char *addr = nullptr);
    void check_request(MigrateReq &q);

    Reporter r_;
    std::string vyrdir_;
    // Kept apart from vyrdir_ so that a directory given with -o, even an empty one, takes
    // precedence over the environment.
    bool have_vyrdir_ = false;
    std::vector<std::string> active_;
    bool have_active_ = false, markers_ = false, useenv_ = false;
    int write_ = 0;        // 0 check, 1 -w, 2 -W
    // -w and -W record every request of the run in one write scope, opened
    // when the mode is read and committed once the options are read, so
    // that a run killed at any moment leaves all of its changes or none.
    // A database failure drops the scope: the run then stores nothing, and
    // every request it does not store is reported.
    clstage::Stage stage_;
    std::vector<Parsed> staged_;   // the requests in the open scope
    std::string lost_text_;        // the database's text of the failure that dropped it
    // Any nonzero value also tells main that it is too late for -o, -e, -w and -W.
    int initialized_ = 0;  // 0 not read, 1 read, -1 failed
    // During the check ifs_misc points at elements of this vector, so it must not grow or be
    // reordered once check_consistency has finished sorting.
    std::vector<MigrateReq> table_;
    int defaultrequests_ = 0, nondefaultrequests_ = 0;
    CDnode *cd_ = nullptr;
    std::vector<ORVEXgroup> groups_;
    std::vector<ORVEXresource> resources_;
    // A deque, because push_back leaves pointers to existing elements valid and the interface
    // lists link straight to these entries.
    std::deque<IFSnode> made_;                 // entries the check adds to lists
    // Callers receive the address of the mapped pointer. A std::map keeps its elements in place
    // when others are inserted, so that address stays good.
    std::map<std::pair<int, int>, IFSnode *> alias_lists_;  // (node, network) -> made-up list
    // Grows with each probe, so that a late reply to an earlier probe is not taken for the current
    // one.
    uint16_t seq_ = 0;
};

const char *addrtype_to_name(AddrType t) {
    switch (t) {
        case TYPE_BOOT: return clcmd::ulabel(4, 1, "communication interface address");
        case TYPE_STANDBY: return clcmd::ulabel(4, 2, "communication interface address");
        case TYPE_SH_SERVICE: return clcmd::ulabel(4, 3, "shared service IP label address");
        case TYPE_SERVICE: return clcmd::ulabel(4, 4, "service IP label address");
        default: return clcmd::ulabel(4, 5, "unknown address type");
    }
}

// Takes the address in network byte order, matching what inet_addr produces.
std::string dotted(in_addr_t a) {
    struct in_addr in {};
    in.s_addr = a;
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// envfix: '.' and '/' become 'x'.
std::string envfix(std::string s) {
    for (char &c : s)
        if (c == '.' || c == '/') c = 'x';
    return s;
}

// A later -n replaces the earlier list. A refused one leaves the earlier list as it was.
void Run::take_nodes(const char *list) {
    if (write_ != 0) {
        r_.error(48, "%s: Argument option -%c is incompatible with -w.  Ignoring.\n", r_.prog(), 'n');
        return;
    }
    std::vector<std::string> names = clgroup::words(list);
    if (names.size() > static_cast<size_t>(kMaxNodes)) {
        r_.error(clgroup::kNoNumber, "%s: %d nodes given with -n; at most %d are allowed.\n", r_.prog(),
                 static_cast<int>(names.size()), kMaxNodes);
        return;
    }
    active_ = names;
    have_active_ = true;
}

// Loads on the first call and remembers the outcome. A failed load is not tried again, so its
// message appears once and later requests return quietly.
bool Run::read_config_info() {
    if (initialized_ != 0) return initialized_ > 0;
    // Set to failed before any work, so that each early return below leaves the right state
    // behind.
    initialized_ = -1;
    std::string dir = vyrdir_;
    // The -o directory comes first, then a non-empty environment variable, then the built-in
    // default.
    if (!have_vyrdir_) {
        const char *env = std::getenv(CL_ENV_VYRDIR);
        dir = env != nullptr && env[0] != '\0' ? env : CL_DEFAULT_VYRDIR;
    }
    if (!clrelocate::select_dir(r_, dir)) return false;
    // Writing needs nothing but the selected directory; groups and nodes are not loaded, so
    // recorded requests are not checked against them here.
    if (write_ != 0) {
        initialized_ = 1;
        return true;
    }
    // The first -M triggers this load, so the active nodes must already be known by then.
    if (!have_active_) {
        r_.error(47, "%s: -n flag must exist with -M or -r and cannot follow them.\n", r_.prog());
        return false;
    }
    char **nets = nullptr;
    int rc = parse_config_file(&cd_, &nets);
    // A configuration that loaded with warnings is still usable for the check.
    if (rc != CL_LOAD_OK && rc != CL_LOAD_WARNINGS) {
        r_.error(35, "%s: Error reading cluster configuration from VYR in %s.\n", r_.prog(), dir.c_str());
        return false;
    }
    if (clcmd::read_objects(&ORVEXgroup_CLASS, nullptr, groups_) != 0) {
        r_.error(78, "%s: Error reading information from the ORVEXgroup VYR object class in %s.\n", r_.prog(),
                 dir.c_str());
        return false;
    }
    // Without groups each request ends at the unknown-group error, so the resource rows would not
    // be looked at.
    if (!groups_.empty() && clcmd::read_objects(&ORVEXresource_CLASS, nullptr, resources_) != 0) {
        r_.error(36, "%s: Error reading resources from the ORVEXresource VYR object class in %s.\n", r_.prog(),
                 dir.c_str());
        return false;
    }
    initialized_ = 1;
    return true;
}

// The mode is set before the configuration is read, because read_config_info takes its short path
// on it.
void Run::begin_write(int mode) {
    write_ = mode;
    if (!read_config_info()) return;
    if (stage_.begin({&ORVEXresource_CLASS}) != 0) return write_failed(39, nullptr);
    // Old markers are removed inside the same scope that will hold the new ones, so they survive
    // if the run does not reach its commit. With -W they are left alone here.
    if (write_ == 1 && vyr_rm_obj(&ORVEXresource_CLASS, clrelocate::kMarkersQuoted) < 0) write_failed(39, nullptr);
}

// Reports a failed write of the run: `message` 39 (a removal) or 38 (the
// addition for `failing`), then 38 for every request the dropped scope
// held; later requests are reported as they come.
void Run::write_failed(int message, const Parsed *failing) {
    // Copied at once, before the scope is dropped, because requests that arrive later still quote
    // this text.
    lost_text_ = clrelocate::db_text();
    const char *text = lost_text_.c_str();
    if (message == 39)
        r_.error(39, "%s: failure clearing request markers from VYR\n    : %s.\n", r_.prog(), text);
    std::vector<Parsed> lost = std::move(staged_);
    // A moved-from vector has unspecified contents; clearing it makes sure that no request is
    // reported twice.
    staged_.clear();
    // The failing request is not in staged_ yet, since requests are added there after their rows
    // have been written.
    if (failing != nullptr) lost.push_back(*failing);
    for (const Parsed &p : lost)
        r_.error(38, "%s: failure adding VYR marker for request \"%s:%s:%s\"\n    : %s.\n", r_.prog(),
                 p.group.c_str(), p.dest.c_str(), p.sticky ? "**sticky**" : "**nonsticky**", text);
    stage_.abort();
}

// Adds one request to the open scope. With -w each request becomes a marker row; with -W the
// group's stored location is replaced, or just removed when the request is not sticky. Nothing is
// final until finish_write.
void Run::write_migration_request(const Parsed &p) {
    if (!read_config_info()) return;
    if (!stage_.open()) {  // the run's write failed: nothing is stored
        r_.error(38, "%s: failure adding VYR marker for request \"%s:%s:%s\"\n    : %s.\n", r_.prog(),
                 p.group.c_str(), p.dest.c_str(), p.sticky ? "**sticky**" : "**nonsticky**", lost_text_.c_str());
        return;
    }
    ORVEXresource row{};
    clcmd::put(row.group, p.group);
    // The destination is stored exactly as parsed, default and stop values included, so that a
    // later -r run can pass it back to new_migration_request.
    clcmd::put(row.value, p.dest);
    row.id = 0;
    if (write_ == 1) {
        clcmd::put(row.name, p.sticky ? clrelocate::kStickyMarker : clrelocate::kTransientMarker);
        if (vyr_add_obj(&ORVEXresource_CLASS, &row) < 0) return write_failed(38, &p);
        staged_.push_back(p);
        return;
    }
    // -W: the group's committed location goes; a sticky request stores the
    // new one.
    std::string crit = vyr::crit_equal("name", clrelocate::kStickyLocation) + " AND " + vyr::crit_equal("group", p.group);
    // Only a negative result is a failure; a group that had no stored location is fine.
    if (vyr_rm_obj(&ORVEXresource_CLASS, crit.c_str()) < 0) return write_failed(39, nullptr);
    if (p.sticky) {
        clcmd::put(row.name, clrelocate::kStickyLocation);
        if (vyr_add_obj(&ORVEXresource_CLASS, &row) < 0) return write_failed(38, &p);
    }
    staged_.push_back(p);
}

// The commit point of -w and -W: once the options are read.
void Run::finish_write() {
    // The scope is closed in check mode and after a failed write, which has already been reported.
    if (!stage_.open()) return;
    if (stage_.commit() == 0) {
        staged_.clear();
        return;
    }
    // A failed commit loses everything in the scope. With -w that includes the removal of old
    // markers, so 39 is reported before one 38 for each staged request; with -W the 38s stand
    // alone.
    write_failed(write_ == 1 ? 39 : 38, nullptr);
}

// The pointer leads into groups_, which is filled once and not changed afterwards.
const ORVEXgroup *Run::find_group(const std::string &name) const {
    for (const ORVEXgroup &g : groups_)
        if (clcmd::text_of(g.group) == name) return &g;
    return nullptr;
}

// Returns the first matching row, so a group with several service labels is judged by that one.
const ORVEXresource *Run::service_row(const std::string &group) const {
    for (const ORVEXresource &row : resources_)
        if (clcmd::text_of(row.group) == group && clcmd::text_of(row.name) == "SERVICE_LABEL") return &row;
    return nullptr;
}

// The value must be exactly "true"; unlike the group type, it is compared with case.
bool Run::never_falls_back(const std::string &group) const {
    for (const ORVEXresource &row : resources_)
        if (clcmd::text_of(row.group) == group && clcmd::text_of(row.name) == "CASCADE_WO_FALLBACK" &&
            clcmd::text_of(row.value) == "true")
            return true;
    return false;
}

// The missing service label is tested first, so even a group typed concurrent counts as
// CASCADING_NOSERVICE without one.
RestType Run::resource_type(const ORVEXgroup &g) const {
    if (service_row(clcmd::text_of(g.group)) == nullptr) return CASCADING_NOSERVICE;
    std::string type = clcmd::text_of(g.type);
    if (strcasecmp(type.c_str(), "cascading") == 0) return CASCADING;
    if (strcasecmp(type.c_str(), "rotating") == 0) return ROTATING;
    if (strcasecmp(type.c_str(), "concurrent") == 0) return CONCURRENT;
    std::string startup = clcmd::text_of(g.startup_pref);
    if (startup == "OAAN") return CONCURRENT;
    if (startup == "OUDP") return ROTATING;
    return CASCADING;
}

// Searches the service lists of all nodes and stops at the first match. `netid` is set only on
// success. The callers use that index on other nodes too, which relies on a network having the
// same index on each node.
const IFSnode *Run::find_addr_label(const std::string &label, int &netid) const {
    for (int i = 0; cd_ != nullptr && i < cd_->cd_nnodes; ++i) {
        const MDnode &md = cd_->cd_md[i];
        for (int n = 0; n < md.md_nnets; ++n)
            for (const IFSnode *f = md.md_svc_ifs[n]; f != nullptr; f = f->ifs_next)
                if (label == f->ifs_name) {
                    netid = n;
                    return f;
                }
    }
    return nullptr;
}

// The reverse of the label lookup: from an interface to the group whose service label it carries,
// or an empty string when no group claims it.
std::string Run::find_group_by_addr(const IFSnode &ifs) const {
    for (const ORVEXresource &row : resources_)
        if (clcmd::text_of(row.name) == "SERVICE_LABEL" && clcmd::text_of(row.value) == ifs.ifs_name)
            return clcmd::text_of(row.group);
    return "";
}

// Turns a name into a node entry. An empty name, as for an unlocated group, and an index outside
// the node array both give null.
MDnode *Run::node_of(const std::string &name) const {
    if (cd_ == nullptr || name.empty()) return nullptr;
    int i = name_to_index(name.c_str(), cd_);
    return i >= 0 && i < cd_->cd_nnodes ? &cd_->cd_md[i] : nullptr;
}

// Builds one table entry: it finds the group, checks the target, then locates the service address.
// Apart from an unknown group or a duplicate, a request with errors still enters the table, so
// that a second request for the same group is noticed; main skips the check in that case.
void Run::new_migration_request(const std::string &group, const std::string &dest, bool sticky) {
    if (!read_config_info()) return;
    const ORVEXgroup *g = find_group(group);
    if (g == nullptr) {
        r_.error(10, "%s: attempt to migrate unknown resource group '%s'.\n", r_.prog(), group.c_str());
        return;
    }
    // Compared again below, so that errors of earlier requests do not stop this one from being
    // located.
    const int before = r_.errors();
    MigrateReq q;
    q.groupname = group.substr(0, kNameMax);
    q.stickyrequest = sticky;
    q.allowed_nodes = clgroup::words(clcmd::text_of(g->nodes));
    if (q.allowed_nodes.size() > static_cast<size_t>(kMaxNodes)) q.allowed_nodes.resize(kMaxNodes);
    q.resource_type = resource_type(*g);
    if (dest == clrelocate::kDefaultDest) {
        q.newnodename = dest;
        ++defaultrequests_;
    } else if (dest == clrelocate::kStopDest) {
        ++nondefaultrequests_;
    } else {
        q.newnodename = dest;
        q.newnodehighest = !q.allowed_nodes.empty() && q.allowed_nodes[0] == dest;
        // A target outside the group's node list is reported as such and not as inactive too, even
        // if both are true.
        if (!contains(q.allowed_nodes, dest))
            r_.error(12, "%s: attempt to migrate resource group '%s' to non-member node '%s'.\n", r_.prog(),
                     group.c_str(), dest.c_str());
        else if (!contains(active_, dest))
            r_.error(13, "%s: attempt to migrate resource group '%s' to inactive node '%s'.\n", r_.prog(),
                     group.c_str(), dest.c_str());
        ++nondefaultrequests_;
        // A cascading group may move without "sticky" only if its CASCADE_WO_FALLBACK row says
        // true.
        if (!sticky && q.resource_type == CASCADING && !never_falls_back(group))
            r_.error(14, "%s: attempt to use non-sticky migration for cascading resource group '%s'.\n", r_.prog(),
                     group.c_str());
    }
    // Locating an address can mean running a command on several nodes, so it is left out for a
    // request already known to be bad.
    if (r_.errors() == before) {
        const ORVEXresource *svc = service_row(group);
        if (svc == nullptr) {
            q.resource_type = CASCADING_NOSERVICE;
        } else {
            q.service_label = clcmd::text_of(svc->value);
            int netid = -1;
            const IFSnode *f = find_addr_label(q.service_label, netid);
            if (f == nullptr) {
                r_.error(29, "%s: configuration error -- cannot find label '%s' for group '%s'.\n", r_.prog(),
                         q.service_label.c_str(), group.c_str());
            } else {
                q.service_address = inet_addr(f->ifs_addr);
                q.service_type = (f->ifs_attr & IFS_ATTR_SHARED) != 0 ? TYPE_SH_SERVICE : TYPE_SERVICE;
                q.network_id = netid;
                std::string where;
                // A true result with an empty `where` means the address is up nowhere, which is no
                // error. False means it was reported on a wrong node, and the current node stays
                // unknown.
                if (find_location(q.service_address, q.allowed_nodes, active_, group, q.service_type, where)) {
                    q.curnodename = where;
                    q.curnodehighest = !where.empty() && !q.allowed_nodes.empty() && q.allowed_nodes[0] == where;
                }
            }
        }
    }
    for (const MigrateReq &other : table_)
        if (other.groupname == q.groupname) {
            r_.error(9, "%s: resource group '%s' specified more than once for migration.\n", r_.prog(), group.c_str());
            return;
        }
    // Room is made here, in steps of at least 16 entries, so that the push_back below does not
    // have to reallocate and running out of memory becomes a numbered message.
    if (table_.size() == table_.capacity()) {
        try {
            table_.reserve(table_.capacity() + kTableStep);
        } catch (const std::bad_alloc &) {
            r_.error(37, "%s: memory allocation error while resizing resource array.\n", r_.prog());
            return;
        }
    }
    table_.push_back(std::move(q));
}

// Messages quote the whole argument as typed besides the offending part. A good request goes to
// the database or to the table, depending on the mode set by an earlier option.
void Run::request(const char *arg) {
    Parsed p = parse_migration_request(arg);
    switch (p.message) {
        case 16:
            r_.error(16, "%s: bad resource group \"%s\" in specifier: -M \"%s\".\n", r_.prog(), p.bad.c_str(), arg);
            return;
        case 17:
            r_.error(17, "%s: bad node name \"%s\" in specifier: -M \"%s\".\n", r_.prog(), p.bad.c_str(), arg);
            return;
        case 18:
            r_.error(18, "%s: invalid keyword \"%s\" at end of specifier: -M \"%s\".\n", r_.prog(), p.bad.c_str(), arg);
            return;
        case 27:
            r_.error(27, "%s: use of invalid combination \"default:sticky\" for resource group '%s'.\n", r_.prog(),
                     p.bad.c_str());
            return;
        default: break;
    }
    if (p.warn_stop && write_ == 0)
        r_.note(28, "%s: warning!  Use of non-sticky stop for resource group '%s' may not persist.\n", r_.prog(),
                p.group.c_str());
    if (write_ != 0)
        write_migration_request(p);
    else
        new_migration_request(p.group, p.dest, p.sticky);
}

// ---- Locations -------------------------------------------------------------

bool Run::find_location(in_addr_t address, const std::vector<std::string> &allowed, const std::vector<std::string> &up,
                        const std::string &group, AddrType type, std::string &where) {
    // Two sources answer where an address is up: the nodes themselves, asked one by one, or with
    // -e the environment variables. The result is true with `where` empty when it is up nowhere.
    const std::string addr = dotted(address);
    where.clear();
    if (!useenv_) {
        for (const std::string &node : allowed) {
            // Inactive nodes are not contacted.
            if (!contains(up, node)) continue;
            std::string command = kRemoteCommand + addr;
            // The vectors give the call writable copies; the terminators are added by hand because
            // a vector of characters has none.
            std::vector<char> node_buf(node.begin(), node.end()), cmd_buf(command.begin(), command.end());
            node_buf.push_back('\0');
            cmd_buf.push_back('\0');
            char answer[kAnswerSize + 1] = "";
            int size = kAnswerSize;
            // An unreachable node is an error for the run, but the search goes on with the next
            // node.
            if (hostcmd_run(node_buf.data(), cmd_buf.data(), answer, &size) != 0) {
                r_.error(52, "%s: Problems connecting to node '%s'\n", r_.prog(), node.c_str());
                continue;
            }
            // The buffer has 64 bytes, so a length of up to 63 is a valid index. A length outside
            // that range turns the answer into an empty string, which is then reported with 53.
            answer[size >= 0 && size <= kAnswerSize ? size : 0] = '\0';
            // Comparing prefixes lets the newline printed by the remote side pass.
            if (std::strncmp(answer, "DOWN", 4) == 0) continue;
            if (std::strncmp(answer, "UP", 2) == 0) {
                where = node;
                return true;
            }
            r_.error(53, "%s: Problems connecting to node '%s': %s\n", r_.prog(), node.c_str(), answer);
        }
        return true;
    }
    const std::string fixed = envfix(addr);
    const char *owner = std::getenv(("p" + fixed + "_IFSOWNER").c_str());
    for (int i = 0; cd_ != nullptr && i < cd_->cd_nnodes && where.empty(); ++i) {
        const char *v = std::getenv(("i" + fixed + "_" + envfix(cd_->cd_md[i].md_name)).c_str());
        if (v != nullptr && (std::strcmp(v, "UP") == 0 || std::strcmp(v, "USED") == 0))
            where = cd_->cd_md[i].md_name;
        else if (owner != nullptr && owner[0] != '\0')
            where = std::string(owner).substr(0, kNameMax);
    }
    // Boot and standby addresses return here, so probing them through up_on does not produce the
    // two errors below.
    if (where.empty() || (type != TYPE_SERVICE && type != TYPE_SH_SERVICE)) return true;
    if (!contains(allowed, where)) {
        r_.error(31, "%s: resource group '%s' (%s %s) up on \n    non-member node '%s'!\n", r_.prog(), group.c_str(),
                 addrtype_to_name(type), addr.c_str(), where.c_str());
        return false;
    }
    if (!contains(up, where)) {
        r_.error(32, "%s: resource group '%s' (%s %s) up on \n    inactive node '%s'!\n", r_.prog(), group.c_str(),
                 addrtype_to_name(type), addr.c_str(), where.c_str());
        return false;
    }
    return true;
}

// Passing the node as both the allowed and the active list limits the remote search to that node.
// The final comparison matters with -e, where the environment may name another node.
bool Run::up_on(const IFSnode &ifs, AddrType type, const std::string &node, const std::string &group) {
    std::string where;
    std::vector<std::string> only{node};
    return find_location(inet_addr(ifs.ifs_addr), only, only, group, type, where) && where == node;
}

// One ICMP echo to the address; 1 when this probe's reply came back from it
// within the time-out.  Other ICMP traffic the raw socket sees is skipped.
int Run::ip_pings(in_addr_t address) {
    // Static, so the time-out is fetched at the first probe and kept for the rest of the process.
    static const int timeout = cl_icmp::ping_timeout();
    const std::string addr = dotted(address);
    // Raw sockets normally need special privileges. A failure here is reported and counts as no
    // answer.
    int sock = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (sock < 0) {
        r_.error(41, "%s: problem allocating socket: %s\n", r_.prog(), std::strerror(errno));
        return 0;
    }
    // The ICMP identifier has 16 bits, so a larger process id is cut: 70000 becomes 4464.
    const int ident = static_cast<int>(getpid() & 0xFFFF);
    const uint16_t seq = seq_++;
    unsigned char packet[CL_ICMP_REQUEST_SIZE];
    cl_icmp::build_echo_request(packet, ident, seq);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    int answered = 0;
    if (::sendto(sock, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        // An unreachable network or host simply means the address is down; other failures are
        // reported.
        if (errno != ENETUNREACH && errno != EHOSTUNREACH)
            r_.error(42, "%s: problem with sendto while probing %s: %s\n", r_.prog(), addr.c_str(), std::strerror(errno));
        ::close(sock);
        return 0;
    }
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A fixed end point on the monotonic clock: neither unrelated packets nor interrupted waits
    // extend the probe, and setting the system time does not disturb it.
    const double deadline = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 + timeout;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        double left = deadline - (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
        if (left <= 0) break;
        struct timeval tv {};
        // A remainder of 2.25 seconds becomes 2 seconds and 250000 microseconds.
        tv.tv_sec = static_cast<time_t>(left);
        tv.tv_usec = static_cast<suseconds_t>((left - static_cast<double>(tv.tv_sec)) * 1e6);
        fd_set fds;
        // select overwrites the set, and may change the time-out, so both are rebuilt in each
        // round.
        FD_ZERO(&fds);
        FD_SET(sock, &fds);
        int n = ::select(sock + 1, &fds, nullptr, nullptr, &tv);
        // A signal is no failure; the loop computes the remaining time and waits again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r_.error(43, "%s: problem with select while probing %s: %s\n", r_.prog(), addr.c_str(), std::strerror(errno));
            break;
        }
        if (n == 0) break;
        char buf[CL_ICMP_RECV_SIZE];
        struct sockaddr_in from {};
        socklen_t len = sizeof from;
        ssize_t cc = ::recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        // A failed or empty read does not end the probe; the deadline does.
        if (cc <= 0) continue;
        if (from.sin_addr.s_addr == address && cl_icmp::is_echo_reply(buf, static_cast<int>(cc), ident, seq) != 0) {
            answered = 1;
            break;
        }
    }
    ::close(sock);
    return answered;
}

// The far end of the remote command in find_location. It uses no configuration, so it works
// without -n or -o, and a malformed address is answered with DOWN instead of an error.
void Run::answer_local(const char *address) {
    in_addr_t a = inet_addr(address);
    std::string text = address;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    // The order goes from cheap to costly: the ping is sent only for a well-formed address that
    // addr_is_up already reports as up.
    bool up = a != INADDR_NONE && addr_is_up(buf.data()) != 0 && ip_pings(a) != 0;
    std::fputs(up ? "UP\n" : "DOWN\n", stdout);
    std::fflush(stdout);
}

// ---- The consistency check ---------------------------------------------------

IFSnode *Run::made_up(IFSnode proto, void *marker, const char *addr) {
    // The entry is a copy, so its link is cut to keep it from dragging the original list along.
    // The returned pointer stays valid because made_ is a deque.
    proto.ifs_next = nullptr;
    proto.ifs_misc = marker;
    if (addr != nullptr) clcmd::put(proto.ifs_addr, addr);
    made_.push_back(proto);
    return &made_.back();
}

IFSnode **Run::find_backing_adapterlist(const std::string &node, bool highest, RestType type, int netid,
                                        Backing &backing) {
    // Returns the address of the list head, not the head, so that check_consistency can put
    // entries in front. Null means there is no list to use; a non-null result may still point to
    // an empty list.
    backing = Backing::none;
    if (node == clrelocate::kDefaultDest) return nullptr;
    MDnode *md = node_of(node);
    if (md == nullptr || netid < 0 || netid >= md->md_nnets) return nullptr;
    // A cascading group uses a standby interface on any node but its first; on its first node, and
    // for rotating groups on each node, the boot list is used.
    if (type == CASCADING && !highest) {
        backing = Backing::standby;
        auto key = std::make_pair(static_cast<int>(md - cd_->cd_md), netid);
        auto it = alias_lists_.find(key);
        // The made-up list is built once per node and network, so marks left by one request are
        // seen by the next.
        if (it != alias_lists_.end()) return &it->second;
        IFSnode *svc = md->md_svc_ifs[netid];
        // The real standby list is used unless it is empty and the node's first service interface
        // has alias "1".
        if (md->md_stby_ifs[netid] != nullptr || svc == nullptr || std::strcmp(svc->ifs_alias, "1") != 0)
            return &md->md_stby_ifs[netid];
        IFSnode *first = made_up(*svc, kAliasable);
        IFSnode *boot = md->md_boot_ifs[netid];
        // The second entry copies the first boot interface. Without one, a placeholder that is
        // already allocated takes its place, and the check passes over it.
        first->ifs_next = boot != nullptr ? made_up(*boot, kAliasable) : made_up(*svc, kAllocated, "0.0.0.0");
        return &(alias_lists_[key] = first);
    }
    if (type == CASCADING || type == ROTATING) {
        backing = Backing::boot;
        return &md->md_boot_ifs[netid];
    }
    return nullptr;
}

IFSnode *Run::find_servicelist(const std::string &node, int netid) const {
    MDnode *md = node_of(node);
    if (md == nullptr || netid < 0 || netid >= md->md_nnets) return nullptr;
    return md->md_svc_ifs[netid];
}

// Tries to claim one interface for the request. It lists the candidate nodes, walks each one's
// interface list until an entry serves, and otherwise reports why none did. Claims stay in
// ifs_misc, so the outcome depends on the requests checked before.
void Run::check_request(MigrateReq &q) {
    const char *kind = q.resource_type == ROTATING ? clcmd::ulabel(4, 8, "rotating") : clcmd::ulabel(4, 7, "cascading");
    std::vector<std::pair<std::string, bool>> candidates;
    // With nodes n1, n2, n3 and n1 inactive, a cascading default request tries n2 alone, while a
    // rotating one may try n2 and then n3. The flag is true only for position 0, so n2 does not
    // count as the highest node.
    if (q.is_default()) {
        for (size_t i = 0; i < q.allowed_nodes.size(); ++i) {
            if (!contains(active_, q.allowed_nodes[i])) continue;
            candidates.emplace_back(q.allowed_nodes[i], i == 0);
            if (q.resource_type == CASCADING) break;
        }
        // This comes before the type filter below, so a default request of any type is refused
        // when all its nodes are inactive.
        if (candidates.empty()) {
            r_.error(26, "%s: %s resource group '%s' cannot be activated because all\n    nodes in its node group are inactive.\n",
                     r_.prog(), kind, q.groupname.c_str());
            return;
        }
    } else if (!q.newnodename.empty()) {
        candidates.emplace_back(q.newnodename, q.newnodehighest);
    }
    if (q.resource_type != CASCADING && q.resource_type != ROTATING) return;
    std::string first_met;  // a rotating default request: the first group met
    for (const auto &[cand, highest] : candidates) {
        Backing backing = Backing::none;
        IFSnode **head = find_backing_adapterlist(cand, highest, q.resource_type, q.network_id, backing);
        const AddrType itype = backing == Backing::standby ? TYPE_STANDBY : TYPE_BOOT;
        std::string met;  // the group of the last request met on this candidate
        bool served = false;
        for (IFSnode *f = head != nullptr ? *head : nullptr; f != nullptr && !served; f = f->ifs_next) {
            void *m = f->ifs_misc;
            if (m != nullptr && !is_marker(m)) {
                // Remembers another group that holds an interface here, so that a refusal can name
                // it.
                if (m != &q) met = static_cast<MigrateReq *>(m)->groupname;
            } else if (m == kAllocated) {
            } else if (m == kFree) {
                // A free entry stands for the interface a moving group gives up, so it is taken
                // without a probe.
                f->ifs_misc = &q;
                served = true;
            } else if (up_on(*f, itype, cand, q.groupname)) {
                // An aliasable entry keeps its marker, so that later requests can be served from
                // it as well.
                if (m == nullptr) f->ifs_misc = &q;
                served = true;
            } else {
                // An interface that is not up is marked as taken, which spares later requests
                // another probe of it.
                f->ifs_misc = kAllocated;
            }
        }
        if (served) return;
        if (q.resource_type == CASCADING) {
            // Message 23 names the competing group, 22 is used when there is none, and 19 covers
            // the boot list of the group's first node.
            if (backing == Backing::standby && !met.empty())
                r_.error(23, "%1$s: attempt to migrate cascading resource groups '%2$s' and '%3$s'\n    to node '%4$s' which has insufficient free communication interfaces.\n",
                         r_.prog(), q.groupname.c_str(), met.c_str(), cand.c_str());
            else if (backing == Backing::standby)
                r_.error(22, "%1$s: attempt to migrate cascading resource group '%2$s' to node '%3$s'\n    which has insufficient free communication interfaces.\n",
                         r_.prog(), q.groupname.c_str(), cand.c_str());
            else
                r_.error(19, "%1$s: attempt to migrate %2$s resource group '%3$s' to node '%4$s'\n    which has no up communication interface on the service subnet.\n",
                         r_.prog(), kind, q.groupname.c_str(), cand.c_str());
            return;
        }
        // A rotating default request is not tied to one node, so it moves on to the next candidate
        // and keeps the first competing group for the final message.
        if (q.is_default()) {
            if (first_met.empty()) first_met = met;
            continue;
        }
        if (!met.empty()) {
            r_.error(21, "%s: attempt to migrate rotating resource groups '%s' and '%s' to\n    same node ('%s') and network.\n",
                     r_.prog(), met.c_str(), q.groupname.c_str(), cand.c_str());
            return;
        }
        // No other request holds an interface here, so the cause may be a service address already
        // up on this node. If one belongs to a group, that group is named; otherwise the general
        // message 19 follows.
        for (IFSnode *s = find_servicelist(cand, q.network_id); s != nullptr; s = s->ifs_next) {
            AddrType st = (s->ifs_attr & IFS_ATTR_SHARED) != 0 ? TYPE_SH_SERVICE : TYPE_SERVICE;
            std::vector<std::string> only{cand};
            std::string where, owner;
            if (!find_location(inet_addr(s->ifs_addr), only, only, q.groupname, st, where) || where != cand) continue;
            if ((owner = find_group_by_addr(*s)).empty()) continue;
            r_.error(20, "%s: attempt to migrate rotating resource group '%s' to node '%s'\n    conflicts with rotating resource '%s'.\n",
                     r_.prog(), q.groupname.c_str(), cand.c_str(), owner.c_str());
            return;
        }
        r_.error(19, "%1$s: attempt to migrate %2$s resource group '%3$s' to node '%4$s'\n    which has no up communication interface on the service subnet.\n",
                 r_.prog(), kind, q.groupname.c_str(), cand.c_str());
        return;
    }
    // Past this point there are only rotating default requests that found no interface on any
    // candidate. A stop request had no candidates and needs no interface.
    if (!q.is_default() || candidates.empty()) return;
    if (!first_met.empty())
        r_.error(25, "%s: default migration request for rotating resource group '%s' conflicts\n    with other requests (for instance for group '%s') since cluster has\n    insufficient free communication interfaces on the service subnet.\n",
                 r_.prog(), q.groupname.c_str(), first_met.c_str());
    else
        r_.error(24, "%1$s: attempt to activate rotating resource group '%2$s' in cluster \n    with insufficient free communication interfaces on the service subnet.\n",
                 r_.prog(), q.groupname.c_str());
}

// First offers the interfaces that moving groups will leave, then lets each request claim one.
// Requests for a named node go before default ones, which can often be placed elsewhere.
void Run::check_consistency() {
    // sortdefault: non-default requests first, each part by group name.
    std::stable_sort(table_.begin(), table_.end(), [](const MigrateReq &a, const MigrateReq &b) {
        if (a.is_default() != b.is_default()) return !a.is_default();
        return a.groupname < b.groupname;
    });
    // A separate pass, so that each request sees all vacated interfaces whatever the order. Two
    // rotating groups on nodes A and B can thus swap places: each takes the entry the other left.
    for (MigrateReq &q : table_) {
        Backing backing = Backing::none;
        IFSnode **head = find_backing_adapterlist(q.curnodename, q.curnodehighest, q.resource_type, q.network_id, backing);
        // There is no list for a group that is not located. A list starting with an aliasable
        // entry can be shared already and needs no extra one.
        if (head == nullptr || (*head != nullptr && (*head)->ifs_misc == kAliasable)) continue;
        IFSnode proto{};
        // Copies the first entry to fill the new one; for an empty list the fields stay zero.
        if (*head != nullptr) proto = **head;
        IFSnode *free_entry = made_up(proto, kFree);
        free_entry->ifs_next = *head;
        *head = free_entry;
    }
    // The addresses of these elements are stored in the interface lists, so the loop runs by
    // reference.
    for (MigrateReq &q : table_) check_request(q);
}

// ---- Options ---------------------------------------------------------------------

int Run::main(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': take_nodes(o.arg); break;
            case 'r':
                if (write_ != 0)
                    r_.error(48, "%s: Argument option -%c is incompatible with -w.  Ignoring.\n", r_.prog(), 'r');
                else
                    markers_ = true;
                break;
            case 'e':
                if (write_ != 0)
                    r_.error(48, "%s: Argument option -%c is incompatible with -w.  Ignoring.\n", r_.prog(), 'e');
                else if (initialized_ != 0)
                    r_.error(45, "%s: -%c flag cannot follow -M flag.\n", r_.prog(), 'e');
                else
                    useenv_ = true;
                break;
            case 'o':
                // The directory is selected by the first load, so a later -o could not take
                // effect.
                if (initialized_ != 0) {
                    r_.error(46, "%s: -%c flag cannot follow -M or -w flag.\n", r_.prog(), 'o');
                } else {
                    vyrdir_ = o.arg;
                    have_vyrdir_ = true;
                }
                break;
            case 'p': r_.rename(o.arg); break;
            case 'w':
            case 'W':
                if (have_active_ || markers_ || useenv_) {
                    r_.error(49, "%s: Argument option -w is incompatible with -n, -r, or -e.  Ignoring.\n", r_.prog());
                } else if (initialized_ != 0) {
                    r_.error(45, "%s: -%c flag cannot follow -M flag.\n", r_.prog(), o.letter);
                } else {
                    begin_write(o.letter == 'w' ? 1 : 2);
                }
                break;
            case 'M': request(o.arg); break;
            case 'a': answer_local(o.arg); break;
            case 'h':
                // Requests read before -h are still committed; the unknown-option case below does
                // the same.
                finish_write();
                r_.usage(44, kUsage, kOwnName);
                return clcmd::kOk;
            default:
                finish_write();
                return r_.option_error(o, kOptions, 44, kUsage, kOwnName);
        }
    }
    // The commit comes before the error count is read, so a failed commit shows in the exit
    // status.
    finish_write();
    if (markers_) {
        if (!read_config_info()) return 1;
        // Marker rows join the -M requests in the same table, so a group named by both is reported
        // as a duplicate. The stored value is passed on unchanged as the destination.
        for (const ORVEXresource &row : resources_) {
            std::string name = clcmd::text_of(row.name);
            if (name != clrelocate::kStickyMarker && name != clrelocate::kTransientMarker) continue;
            std::string value = clcmd::text_of(row.value);
            new_migration_request(clcmd::text_of(row.group), value, name == clrelocate::kStickyMarker);
        }
    }
    // After any error the table may hold requests without a location, so the check is skipped. In
    // write mode the table is empty and the check does nothing.
    if (r_.errors() == 0) check_consistency();
    return r_.errors() == 0 ? clcmd::kOk : 1;
}

int run(clcmd::Command &cmd) {
    Run r(cmd.progname());
    return r.main(cmd);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"relocate_test", run}},
    .purpose = "Checks resource-group move requests and records them.",
    .options = "n:M:reo:p:wWa:h",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 4, 44, kUsage},
    .usage_status = clrelocate::kUsageStatus,
})
