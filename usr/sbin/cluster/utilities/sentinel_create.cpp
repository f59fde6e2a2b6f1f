// sentinel_create [-d vyrdir] name=value [name='value1 value2']...
// sentinel_edit   [-d vyrdir] name=value ...
// Adds (sentinel_create) or changes (sentinel_edit) an application
// monitor, stored as one ORVEXmonitor row per attribute.  Every argument
// is staged in a table of at most 17 rows, judged by the monitor type known
// when it is staged; the phases then complete the set ("extra": the restart
// method from the single server's start script), check it ("global":
// required attributes, defaults, the restart interval, the
// workload-partition checks) and write it ("commit", one write).  Under any
// other name the arguments are checked and nothing is written.
// Statuses: 0; 1 usage, a missing directory; the number of failed
// arguments (plus 1 for the global phase) when refused; 255 the repository.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clapp.h"
#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

// check_room() stops the command when the table is already full, and the phases call it as well as
// stage(). A 17th row can therefore be stored, but the next argument or phase then ends the run
// with the usage text, so a run that gets past commit()'s own check holds at most 16 rows,
// including those supplied as defaults.
constexpr size_t kMaxRows = 17;           // the staging table
constexpr size_t kMonitorNameMax = 32;    // a monitor name as the commands take it
// Type given to rows staged after resource_group was seen. A later RESOURCE_TO_MONITOR that is
// accepted overwrites it on every row through set_types().
constexpr char kInternal[] = "INTERNAL_RESOURCE";
// on_name() leaves out the "does not exist" warning when sentinel_edit is given this name.
constexpr char kCrossSite[] = "CROSS_SITE_RG_MOVE";

// create refuses a name that already has rows; edit loads those rows and writes only the
// differences; check goes through the same handlers and checks, but commit() returns before it
// opens a stage.
enum class Mode { create, edit, check };

// One row to be written. A row that is not accepted stays in the table, where it counts against
// the limit and appears in show(), but given() and commit() pass over it.
struct Staged {
    std::string monitor, attribute, value, type;
    bool accepted = false;
};

// Raised when the command must end at once with a status (the usage text,
// the database): every handler passes it up.
struct Stop {
    int status;
};

// Collects the arguments in table_ and turns them into database rows. The calls must come in the
// order argument() for each operand, extra(), global(), commit(): extra() may stage the restart
// method that global() requires, and commit() writes whatever rows are accepted by then. The
// handlers depend on the order of the arguments too, since name, MONITOR_TYPE, resource_group and
// RESOURCE_TO_MONITOR change how later rows are staged.
class Monitor {
public:
    Monitor(clcmd::Command &cmd, Mode mode) : cmd_(cmd), prog_(cmd.progname()), mode_(mode) {}

    // One argument; 1 when it failed, 0 otherwise.  A Stop ends the command.
    int argument(const std::string &arg);
    int extra();
    // 1 when the global phase failed.
    int global();
    int commit();
    void show() const;

private:
    // ---- staging ----
    void check_room() const;
    size_t stage(const std::string &attribute, const std::string &value);
    void set_types(const std::string &kind);
    void judge_all();
    int too_long(const std::string &attribute, const std::string &value) const;

    // ---- handlers (1 error, 0 not) ----
    int handle(const std::string &attribute, const std::vector<std::string> &words);
    int on_name(const std::vector<std::string> &words);
    int on_resource(const std::vector<std::string> &words);
    int on_type(const std::vector<std::string> &words);
    int on_processes(const std::vector<std::string> &words);
    int on_instance(const std::vector<std::string> &words);

    // ---- helpers ----
    int single(const std::string &attribute, const std::vector<std::string> &words) const;
    int ignored(const char *attribute) const;
    bool server_exists(const std::string &name) const;
    // The one-value resource check: the kind (APPLICATIONS, or a volume
    // group or label kind) into kind; 1 after its messages when it fails.
    int resource_kind(const std::string &value, std::string &kind) const;
    const Staged *given(const char *attribute) const;  // the first accepted staged row
    const ORVEXmonitor *stored(const char *attribute) const;
    bool known(const char *attribute) const { return given(attribute) != nullptr || stored(attribute) != nullptr; }
    // The value given, else the stored one, else fallback.
    std::string current(const char *attribute, const std::string &fallback) const;
    // The restart count: given, else stored (sentinel_edit), else 3.
    long restarts() const;
    void db_exit() const { throw Stop{cmd_.db_failed()}; }

    clcmd::Command &cmd_;
    const char *prog_;
    // The mode is fixed for the life of the object; name handling, the global checks and the write
    // all branch on it.
    Mode mode_;
    std::vector<Staged> table_;
    // All three start empty. stage() copies name_ and kind_ into new rows, and on_name() and
    // set_types() rewrite the rows staged earlier, so these arguments may come late and still
    // reach the whole table.
    std::string name_, type_, kind_;
    // name_given_ is set once a name has passed its syntax checks, and makes a second name
    // argument fail. several_ records that a list of two or more processes was accepted, which
    // holds the instance count at 1 from then on.
    bool name_given_ = false, group_flag_ = false, several_ = false;
    long instances_ = 1;
    // Index in table_ of the latest INSTANCE_COUNT row, or -1 when none is staged. An index stays
    // right while the vector grows, because rows are only appended and never erased; a pointer
    // might not.
    int instance_row_ = -1;
    // The count used when none is given or stored. Being above zero, it makes a restart method
    // necessary for user and process monitors even if RESTART_COUNT is never mentioned.
    long restarts_ = 3;
    // Each is set when its argument carries the one value expected of the NFS monitor. global()
    // wants all three before it lets a name beginning with "clam_" pass outside create.
    bool nfs_server_ = false, nfs_method_ = false, nfs_longrunning_ = false;
    bool drop_notify_ = false;  // sentinel_edit: FAILURE_ACTION=fallover of a group monitor
    // The rows found in the database under the given name, read by on_name() and read again in
    // commit() after a removal. It is empty until a name is accepted, so known() and current() see
    // only staged values before that.
    std::vector<ORVEXmonitor> stored_;
};

// ---- Usage -----------------------------------------------------------------------
void print_usage(const char *progname) {
    // The attribute names are passed as arguments, apart from the message text, and have to agree
    // with the words handle() compares.
    clcmd::rsay(stderr, 362, "Usage: %s  name=value [name='value1 value2']...\n\n", progname);
    clcmd::rsay(stderr, 363, "name can be name, %s, %s, %s, %s, %s,\n", "MONITOR_TYPE", "PROCESSES",
                 "PROCESS_OWNER", "INSTANCE_COUNT", "MONITOR_METHOD");
    clcmd::rsay(stderr, 364, "%s, %s, %s, %s, %s,\n", "MONITOR_INTERVAL", "INVOCATION",
                 "STABILIZATION_INTERVAL", "RESTART_COUNT", "RESTART_METHOD");
    clcmd::rsay(stderr, 365, "%s, %s, %s, %s, or\n", "RESTART_INTERVAL", "FAILURE_ACTION",
                 "NOTIFY_METHOD", "CLEANUP_METHOD");
    clcmd::fprintf_shown(stderr, "%s, %s.\n", "RESOURCE_TO_MONITOR", "HUNG_MONITOR_SIGNAL");
}

// Base 0 takes decimal, hexadecimal after 0x and octal after a leading 0, so "010" is 8. Text with
// no leading number gives 0 and anything after the number is ignored: "5x" is 5. Callers therefore
// check ranges, not syntax.
long number(const std::string &text) { return std::strtol(text.c_str(), nullptr, 0); }

// Puts exactly one blank between words. The result is the form that is measured by too_long() and
// stored, whatever spacing the argument had.
std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// ---- Staging ---------------------------------------------------------------------
void Monitor::check_room() const {
    // Returns while at least one row is free. Otherwise the exception leaves through all handlers,
    // so no caller has to test for a full table.
    if (table_.size() < kMaxRows) return;
    print_usage(prog_);
    throw Stop{clcmd::kInvalid};
}

size_t Monitor::stage(const std::string &attribute, const std::string &value) {
    check_room();
    // With neither a type nor resource_group known, the row starts unaccepted and waits for
    // judge_all(). Once either is known it is accepted at once, which is why the handlers test
    // type_ themselves before they stage an attribute the type excludes.
    Staged s{name_, attribute, value, group_flag_ ? kInternal : kind_, !type_.empty() || group_flag_};
    table_.push_back(s);
    // The index lets on_processes() find the instance row again and correct its value.
    return table_.size() - 1;
}

void Monitor::set_types(const std::string &kind) {
    // Overwrites the type of every row, accepted or not, because the rows of one monitor share the
    // kind of the resource it watches. Callers stage the resource row first so that it is covered
    // too.
    for (Staged &s : table_) s.type = kind;
}

// Returns 1 for a value above the limit, after a message, so argument() can hand the result
// straight back as its error count. A value of exactly the limit passes.
int Monitor::too_long(const std::string &attribute, const std::string &value) const {
    if (value.size() <= clapp::kMonitorValueMax) return 0;
    clcmd::rsay(stderr, 332, "%s failure:  The parameter \"%s\" takes not more than\n\t\t\t %d characters.\n", prog_,
                attribute.c_str(), static_cast<int>(clapp::kMonitorValueMax));
    return 1;
}

// Decides again for the whole table when MONITOR_TYPE arrives. With PROCESSES=a followed by
// MONITOR_TYPE=user, the PROCESSES row was staged unaccepted, is found in kNotUser and stays out
// with a warning, while the MONITOR_TYPE row becomes accepted. A repeated MONITOR_TYPE can reverse
// earlier decisions, since each row is judged afresh. Rejection is only a warning and adds nothing
// to the error count.
void Monitor::judge_all() {
    static const char *const kNotUser[] = {"PROCESSES", "PROCESS_OWNER", "INSTANCE_COUNT"};
    static const char *const kNotProcess[] = {"MONITOR_METHOD", "MONITOR_INTERVAL", "HUNG_MONITOR_SIGNAL"};
    static const char *const kSelective[] = {"NOTIFY_METHOD", "FAILURE_ACTION", "MONITOR_TYPE", "RESOURCE_TO_MONITOR"};
    for (Staged &s : table_) {
        // Takes the lists by generic reference because they differ in length; passed as arrays
        // they keep their size for the range loop.
        auto in = [&](const auto &list) {
            for (const char *a : list)
                if (s.attribute == a) return true;
            return false;
        };
        if (type_ == "user" || type_ == "process") {
            bool out = type_ == "user" ? in(kNotUser) : in(kNotProcess);
            s.accepted = !out;
            if (out)
                clcmd::rsay(stderr, 353,
                            "%s warning:  \"%s\" monitoring chosen, so the parameter \"%s\" is "
                            "ignored.\n",
                            prog_, type_.c_str(), s.attribute.c_str());
        } else {
            // Here the list names what is allowed, the reverse of the two lists above.
            // MONITOR_TYPE has to be in it, or the row that selected this type would reject
            // itself.
            s.accepted = in(kSelective);
            if (!s.accepted)
                clcmd::rsay(stderr, 419,
                            "%s: warning:  For \"%s\" resources the only supported\noptions are "
                            "\"%s\" and \"%s\",\nall others are ignored.\n",
                            prog_, "selective_fallover", "NOTIFY_METHOD", "FAILURE_ACTION");
        }
    }
}

// Reports the table as it stands when the show argument is reached; rows from later arguments and
// from the phases are not in it.
void Monitor::show() const {
    std::fputs("\n\n\n\nStatus:\n\n", stderr);
    for (size_t i = 0; i < table_.size(); ++i) {
        const Staged &s = table_[i];
        clcmd::fprintf_shown(stderr, "Item %d:  monitor \"%s\"\n", static_cast<int>(i), s.monitor.c_str());
        if (s.accepted)
            clcmd::fprintf_shown(stderr, "%s = \"%s\" accepted\n\n", s.attribute.c_str(), s.value.c_str());
        else
            clcmd::fprintf_shown(stderr, "%s rejected.\n\n", s.attribute.c_str());
    }
}

// ---- Helpers ---------------------------------------------------------------------
int Monitor::single(const std::string &attribute, const std::vector<std::string> &words) const {
    // An empty value has no words and fails here as well, so handlers may use words.front() after
    // this check.
    if (words.size() == 1) return 0;
    clcmd::rsay(stderr, 343, "%s failure:  The parameter \"%s\" takes a single value.\n", prog_, attribute.c_str());
    return 1;
}

int Monitor::ignored(const char *attribute) const {
    clcmd::rsay(stderr, 353, "%s warning:  \"%s\" monitoring chosen, so the parameter \"%s\" is ignored.\n", prog_,
                type_.c_str(), attribute);
    // Zero, because an attribute that does not suit the type is dropped with a warning and must
    // not make the command refuse the rest.
    return 0;
}

// A negative count is a database failure and ends the command, so false means only that no such
// server was found.
bool Monitor::server_exists(const std::string &name) const {
    int found = clapp::find_server(name);
    if (found < 0) db_exit();
    return found > 0;
}

// Application servers are tried first, then other cluster resources. A value longer than a server
// name skips the server lookup. For a value found as a SERVICE_LABEL resource, kind becomes
// "SERVICE_LABEL" and 0 is returned; for an unknown value or another resource type the result is 1
// and kind still holds the link type, so callers must look at the result before using kind.
int Monitor::resource_kind(const std::string &value, std::string &kind) const {
    kind = clapp::kLinkType;
    if (value.size() <= clapp::kServerNameMax && server_exists(value)) return 0;
    std::vector<ORVEXresource> rows;
    if (clcmd::read_objects(&ORVEXresource_CLASS, vyr::crit_equal("value", value).c_str(), rows) != 0) db_exit();
    int failed = 0;
    if (rows.empty()) {
        clcmd::rsay(stderr, 416,
                    "%s: ERROR:  The resource to monitor must match an existing cluster "
                    "resource.\n",
                    prog_);
        failed = 1;
    } else {
        // Only the first matching row decides the kind, even if several resources carry the same
        // value.
        std::string k = clcmd::text_of(rows.front().name);
        if (k != "VOLUME_GROUP" && k != "CONCURRENT_VOLUME_GROUP" && k != "SERVICE_LABEL") {
            clcmd::rsay(stderr, 415, "%s: ERROR: Monitors are not supported for resources of type %s\n", prog_,
                        k.c_str());
            failed = 1;
        } else {
            kind = k;
        }
    }
    // Added after either error message, so a failed lookup prints two messages but counts as one
    // failure.
    if (failed)
        clcmd::rsay(stderr, 435,
                    "Monitor %s will not be used until it is associated with an "
                    "application server.\n",
                    name_.c_str());
    return failed;
}

// The pointer leads into table_, and a later stage() can move the rows. Use it or copy from it
// before anything else is staged.
const Staged *Monitor::given(const char *attribute) const {
    for (const Staged &s : table_)
        if (s.accepted && s.attribute == attribute) return &s;
    return nullptr;
}

// Searches the rows read for the current name. The pointer becomes invalid when stored_ is read
// again, as commit() does after removing the notify methods.
const ORVEXmonitor *Monitor::stored(const char *attribute) const {
    for (const ORVEXmonitor &r : stored_)
        if (clcmd::text_of(r.name) == attribute) return &r;
    return nullptr;
}

// This order lets a partial sentinel_edit be checked against the monitor as it will be after the
// change: what is given now hides what is stored.
std::string Monitor::current(const char *attribute, const std::string &fallback) const {
    if (const Staged *s = given(attribute)) return s->value;
    if (const ORVEXmonitor *r = stored(attribute)) return clcmd::text_of(r->value);
    return fallback;
}

long Monitor::restarts() const {
    // The stored count is used only if no accepted RESTART_COUNT row exists. Without this test an
    // edit that leaves the count out would be checked with the built-in 3 instead of the monitor's
    // own number.
    if (given("RESTART_COUNT") == nullptr && stored("RESTART_COUNT") != nullptr)
        return number(clcmd::text_of(stored("RESTART_COUNT")->value));
    return restarts_;
}

// ---- Arguments -----------------------------------------------------------------
int Monitor::argument(const std::string &arg) {
    // Tested before the argument is parsed, so even an argument that would stage nothing is
    // refused once the table is full.
    check_room();
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        // Without '=' the argument names no attribute.
        clcmd::rsay(stderr, 349, "%s failure:  The parameter \"%s\" is not supported.\n", prog_, arg.c_str());
        return 1;
    }
    std::string attribute = arg.substr(0, eq), value = arg.substr(eq + 1);
    // The value ends at a second equals sign: A=b=c gives attribute A and value b. Without a
    // second sign, find() returns npos and substr() keeps the whole value.
    value = value.substr(0, value.find('='));
    std::vector<std::string> words = clgroup::words(value);
    // Checked for every attribute before dispatch, so no handler has to test the length of its own
    // value. The joined words are measured because that is the form the multi-word attributes
    // store.
    if (int bad = too_long(attribute, joined(words)); bad) return bad;
    clapp::trace(stderr, "%s: %s = \"%s\"\n", prog_, attribute.c_str(), value.c_str());
    return handle(attribute, words);
}

int Monitor::handle(const std::string &attribute, const std::vector<std::string> &words) {
    // An empty value leaves no front element, so first falls back to an empty string. Handlers
    // that need exactly one word still test words.size().
    const std::string first = words.empty() ? std::string() : words.front();
    if (attribute == "name") return on_name(words);
    if (attribute == "show") {
        show();
        return 0;
    }
    if (attribute == "resource_group") {
        // The value is not looked at. The flag works only on what follows: later rows are accepted
        // without a monitor type, and a later NOTIFY_METHOD has to pass the site check.
        group_flag_ = true;
        return 0;
    }
    if (attribute == "RESOURCE_TO_MONITOR") return on_resource(words);
    if (attribute == "MONITOR_TYPE") return on_type(words);
    if (attribute == "PROCESSES") return on_processes(words);
    if (attribute == "PROCESS_OWNER") {
        // Catches the attribute when the type came first; when the type comes after it,
        // judge_all() rejects the staged row instead. Both places must agree on which attributes a
        // type excludes.
        if (type_ == "user") return ignored("PROCESS_OWNER");
        if (words.size() != 1) {
            clcmd::rsay(stderr, 342, "%s failure:  For process monitoring, there must be one owner.\n", prog_);
            return 1;
        }
        stage(attribute, first);
        return 0;
    }
    if (attribute == "INSTANCE_COUNT") return on_instance(words);
    if (attribute == "MONITOR_METHOD") {
        if (type_ == "process") return ignored("MONITOR_METHOD");
        if (words.empty()) {
            clcmd::rsay(stderr, 345, "%s failure:  The parameter \"%s\" is required.\n", prog_, "MONITOR_METHOD");
            return 1;
        }
        // Only the command word is compared, so arguments after the method's path do not matter.
        if (first == CL_NFSV4_MONITOR) nfs_method_ = true;
        stage(attribute, joined(words));
        return 0;
    }
    if (attribute == "INVOCATION") {
        if (words.size() != 1 || (first != "startup" && first != "longrunning" && first != "both")) {
            clcmd::rsay(stderr, 429,
                        "%s failure:  The invocation type must be one of: startup, "
                        "longrunning, both\n",
                        prog_);
            return 1;
        }
        if (first == "longrunning") nfs_longrunning_ = true;
        stage(attribute, first);
        return 0;
    }
    if (attribute == "MONITOR_INTERVAL") {
        if (type_ == "process") return ignored("MONITOR_INTERVAL");
        if (single(attribute, words)) return 1;
        stage(attribute, first);
        return 0;
    }
    if (attribute == "HUNG_MONITOR_SIGNAL") {
        if (type_ == "process") return ignored("HUNG_MONITOR_SIGNAL");
        if (words.size() != 1) {
            clcmd::rsay(stderr, 355,
                        "%s warning:  Only one value of parameter \"%s\" is allowed.  Will "
                        "use %s.\n",
                        prog_, "HUNG_MONITOR_SIGNAL", "9");
            // Nothing is staged here. For a user monitor with no stored signal, global() then
            // supplies the 9 that the warning announces; a stored signal remains as it is.
            return 0;
        }
        stage(attribute, first);
        return 0;
    }
    if (attribute == "STABILIZATION_INTERVAL" || attribute == "RESTART_INTERVAL") {
        if (single(attribute, words)) return 1;
        stage(attribute, first);
        return 0;
    }
    if (attribute == "RESTART_COUNT") {
        if (single(attribute, words)) return 1;
        // Kept apart from the row because restarts() needs the number, also when the row is not
        // accepted yet.
        restarts_ = number(first);
        int failed = 0;
        if (restarts_ < 0) {
            clcmd::rsay(stderr, 344, "%s failure:  The parameter \"%s\" must be zero or larger.\n", prog_,
                        "RESTART_COUNT");
            failed = 1;
        }
        // A negative count is staged as well, but the returned failure makes run() refuse the
        // command before anything is written.
        stage(attribute, first);
        return failed;
    }
    if (attribute == "RESTART_METHOD" || attribute == "NOTIFY_METHOD" || attribute == "CLEANUP_METHOD") {
        int failed = 0;
        if (attribute == "NOTIFY_METHOD" && group_flag_) {
            std::vector<ORVEXsite> sites;
            // No criteria are given, so all sites are read; one is enough to pass. A failed read
            // ends the command, since it must not be mistaken for a cluster without sites.
            if (clcmd::read_objects(&ORVEXsite_CLASS, nullptr, sites) != 0) db_exit();
            if (sites.empty()) {
                clcmd::rsay(stderr, 352,
                            "%s failure:  Configuring notify action for resource groups is allowed "
                            "only under ORVEX sites configuration.\nThe notify action for resource "
                            "groups will prevent the cluster manager from automatically moving a "
                            "failed resource groups to its peer site during an error.\nThis "
                            "configuration will have no effect on intra-site fallover of a resource "
                            "group.\n",
                            prog_);
                failed = 1;
            }
        }
        stage(attribute, joined(words));
        return failed;
    }
    if (attribute == "FAILURE_ACTION") {
        if (words.size() != 1 || (first != "notify" && first != "halt" && first != "fence" && first != "shutdown" &&
                                  first != "fallover")) {
            clcmd::rsay(stderr, 346,
                        "%s failure:  The failure action must be either \"notify\" or "
                        "\"fallover.\"\n",
                        prog_);
            return 1;
        }
        // The stored notify methods of a group monitor go when it falls
        // over; they are removed with the rest of the change, never before
        // the checks.
        if (mode_ == Mode::edit && group_flag_ && first == "fallover") drop_notify_ = true;
        stage(attribute, first);
        return 0;
    }
    // Any other name, the phase words included: a phase runs only where the
    // command runs it.
    clcmd::rsay(stderr, 349, "%s failure:  The parameter \"%s\" is not supported.\n", prog_, attribute.c_str());
    return 1;
}

int Monitor::on_name(const std::vector<std::string> &words) {
    // A second name fails without a message of its own. The flag is tested first, so single() does
    // not complain about its word count either.
    if (name_given_ || single("name", words)) return 1;
    const std::string &name = words.front();
    auto failure = [&](int number, const char *text, const char *what) {
        clcmd::rsay(stderr, number, text, prog_, what);
        return 1;
    };
    if (name.size() > kMonitorNameMax) {
        clcmd::rsay(stderr, 332, "%s failure:  The parameter \"%s\" takes not more than\n\t\t\t %d characters.\n",
                    prog_, "Monitor Name", static_cast<int>(kMonitorNameMax));
        return 1;
    }
    string_properties rules{};
    // Letters, digits, underscores and dashes may appear and the first character must be a letter:
    // "app_1" passes and "1app" does not. A dot is refused like other characters but has its own
    // message.
    rules.isAlphaAllowed = rules.isNumericAllowed = rules.isUnderscoreAllowed = rules.isDashAllowed = 1;
    rules.bMustBeginWithCharacter = 1;
    switch (cl_isNameValid(name.c_str(), &rules, 0, nullptr)) {
        case CL_NAME_OK: break;
        case ERR_STRING_CONTAINS_DOT:
            return failure(336, "%s failure:  The parameter \"%s\" contains \".\" character.\n", "Monitor Name");
        case ERR_STRING_DOES_NOT_START_WITH_CHAR:
            return failure(333, "%s failure:  The parameter \"%s\" should start with \n\t\t\t an Alphabet.\n",
                           "Monitor Name");
        default:
            return failure(334, "%s failure:  The parameter \"%s\" contains invalid \n\t\t\t characters.\n",
                           "Monitor Name");
    }
    switch (cl_isReservedWord(name.c_str())) {
        case 0: break;
        case 1: return failure(335, "%s failure:  The parameter \"%s\" cannot be a Keyword.\n", "Monitor Name");
        // Any result other than 0 or 1 is treated as a failure to read the list of reserved words,
        // and the name is refused because it could not be checked.
        default: return failure(337, "%s failure:  Failed to open the \"%s\" file.\n", "reserved words");
    }
    name_given_ = true;
    // Read in all modes: create needs to know whether the name is taken, and the later checks
    // count stored attributes as known.
    if (clapp::monitor_rows(clapp::monitor_crit(name), stored_) != 0) db_exit();
    int failed = 0;
    if (mode_ == Mode::create && !stored_.empty()) {
        clcmd::rsay(stderr, 339, "%s failure:  An application monitor named %s already exists.\n", prog_, name.c_str());
        failed = 1;
    } else if (mode_ == Mode::edit) {
        if (stored_.empty()) {
            if (name != kCrossSite)
                clcmd::rsay(stderr, 417, "%s: warning:  Definition for %s does not exist, will create it.\n", prog_,
                            name.c_str());
        } else if (const ORVEXmonitor *t = stored("MONITOR_TYPE")) {
            // Attributes that follow the name are now accepted and filtered by the stored type, so
            // an edit that gives the name first need not repeat MONITOR_TYPE.
            type_ = clcmd::text_of(t->value);
        } else if (!group_flag_) {
            clcmd::rsay(stderr, 417, "%s: warning:  Definition for %s exists but appears incomplete !\n", prog_,
                        name.c_str());
        }
    }
    name_ = name;
    // Rows staged before the name carry an empty monitor field; without this loop they would be
    // written under no monitor. It also runs when the name already exists in create mode, so later
    // messages can show the name.
    for (Staged &s : table_) s.monitor = name_;
    return failed;
}

int Monitor::on_resource(const std::vector<std::string> &words) {
    const char *unused = "Monitor %s will not be used until it is associated with an application server.\n";
    if (words.empty()) {
        clcmd::rsay(stderr, 435, unused, name_.c_str());
        // An empty value is only a warning: nothing is staged, and the monitor can be linked to a
        // server later.
        return 0;
    }
    if (words.size() == 1) {
        std::string kind;
        if (resource_kind(words.front(), kind)) return 1;
        // Assigned only after the lookup succeeded, so a bad resource leaves the kind from an
        // earlier argument in place.
        kind_ = kind;
        if (words.front() == clresource::kNfsv4Server) nfs_server_ = true;
        stage("RESOURCE_TO_MONITOR", words.front());
        set_types(kind_);
        return 0;
    }
    size_t staged = 0;
    for (const std::string &w : words) {
        // In a list only application servers count; volume groups and service labels are taken
        // only as a single value. The length is tested first so that an overlong word never
        // reaches the lookup.
        if (w.size() > clapp::kServerNameMax || !server_exists(w)) {
            clcmd::rsay(stderr, 436, "Warning: %s is not an application server. Ignoring this value.\n", w.c_str());
            continue;
        }
        stage("RESOURCE_TO_MONITOR", w);
        ++staged;
    }
    // All words staged from a list are servers, so the link type is set without looking at any one
    // of them.
    kind_ = clapp::kLinkType;
    set_types(kind_);
    if (staged == 0) clcmd::rsay(stderr, 436, unused, name_.c_str());
    return 0;
}

int Monitor::on_type(const std::vector<std::string> &words) {
    if (single("MONITOR_TYPE", words)) return 1;
    const std::string &t = words.front();
    if (t != "user" && t != "process" && t != "selective_fallover") {
        clcmd::rsay(stderr, 418,
                    "%s: failure:  Monitor type must be \"process\", \"user\" or "
                    "\"selective_fallover\"\n",
                    prog_);
        return 1;
    }
    // Must be set before judge_all(), which reads it. The new row is staged before that call too,
    // so it is judged with the others and ends up accepted under each of the three types.
    type_ = t;
    stage("MONITOR_TYPE", t);
    judge_all();
    return 0;
}

int Monitor::on_processes(const std::vector<std::string> &words) {
    if (type_ == "user") return ignored("PROCESSES");
    if (words.empty()) {
        clcmd::rsay(stderr, 345, "%s failure:  The parameter \"%s\" is required.\n", prog_, "PROCESSES");
        return 1;
    }
    if (words.size() > 1) {
        // Compares each pair once, starting j after i. "a b a" fails at the pair 0 and 2, and no
        // row is staged.
        for (size_t i = 0; i < words.size(); ++i)
            for (size_t j = i + 1; j < words.size(); ++j)
                if (words[i] == words[j]) {
                    clcmd::rsay(stderr, 341,
                                "%s failure:  No two processes in the process list can have "
                                "the same name.\n",
                                prog_);
                    return 1;
                }
        several_ = true;
        // Handles INSTANCE_COUNT given before the list. INSTANCE_COUNT=4 followed by PROCESSES="a
        // b" brings instances_ down from 4 to 1 and rewrites the staged row to "1". In the
        // opposite order on_instance() does the same by testing several_.
        if (instances_ > 1) {
            instances_ = 1;
            clcmd::rsay(stderr, 354,
                        "%s warning:  Since multiple processes are to be monitored, the "
                        "parameter \"instance\" must be 1.\n",
                        prog_);
            if (instance_row_ >= 0) table_[static_cast<size_t>(instance_row_)].value = "1";
        }
    }
    stage("PROCESSES", joined(words));
    return 0;
}

int Monitor::on_instance(const std::vector<std::string> &words) {
    if (type_ == "user") return ignored("INSTANCE_COUNT");
    if (words.size() == 1) {
        instances_ = number(words.front());
    } else {
        clcmd::rsay(stderr, 355, "%s warning:  Only one value of parameter \"%s\" is allowed.  Will use %s.\n", prog_,
                    "INSTANCE_COUNT", "1");
        instances_ = 1;
    }
    // Zero, negative and non-numeric counts all arrive here and become 1 with a warning, not an
    // error.
    if (instances_ < 1) {
        instances_ = 1;
        clcmd::rsay(stderr, 356, "%s warning:  The parameter \"instance\" must be at least 1:  Will use 1.\n", prog_);
    } else if (several_ && instances_ > 1) {
        instances_ = 1;
        clcmd::rsay(stderr, 354,
                    "%s warning:  Since multiple processes are to be monitored, the "
                    "parameter \"instance\" must be 1.\n",
                    prog_);
    }
    // Stores the corrected number in decimal, not the text typed: "0x2" is stored as "2" and "0"
    // as "1".
    instance_row_ = static_cast<int>(stage("INSTANCE_COUNT", std::to_string(instances_)));
    return 0;
}

// ---- Phases ----------------------------------------------------------------------
int Monitor::extra() {
    check_room();
    if (restarts() <= 0 || known("RESTART_METHOD")) return 0;
    const Staged *only = nullptr;
    int count = 0;
    // The increment is reached only for accepted resource rows, so count is their number and only
    // keeps the first. Links that are merely stored are not counted.
    for (const Staged &s : table_)
        if (s.accepted && s.attribute == "RESOURCE_TO_MONITOR" && count++ == 0) only = &s;
    // With several servers there is no single start script to choose, and with none there is no
    // script at all.
    if (count != 1) return 0;
    ORVEXserver server{};
    int found = only->value.size() > clapp::kServerNameMax ? 0 : clapp::find_server(only->value, &server);
    if (found < 0) db_exit();
    if (found == 0) return 0;
    // Both strings are copied before stage(), because appending a row can reallocate table_ and
    // leave only pointing at freed memory.
    const std::string script = clcmd::text_of(server.start), server_name = only->value;
    stage("RESTART_METHOD", script);
    clcmd::rsay(stderr, 439,
                "%1$s: Application monitor %2$s has a non-zero restart count, but no restart "
                "method\nwas specified. The start script %3$s from application server %4$s will be "
                "used as\nthe restart method.\n",
                prog_, name_.c_str(), script.c_str(), server_name.c_str());
    return 0;
}

// Completes and checks the set as a whole. Most problems set failed and go on, so one run reports
// as many as it can, but the result is at most 1 however many were found. The reserved-name checks
// and a failed check of a user monitor return at once.
int Monitor::global() {
    check_room();
    const char *required = "%s failure:  The parameter \"%s\" is required.\n";
    int failed = 0;
    if (name_.empty()) {
        clcmd::rsay(stderr, 345, required, prog_, "name");
        failed = 1;
    }
    // Safe for an empty name, since compare() accepts position 0 in an empty string and reports a
    // difference.
    if (name_.compare(0, 5, "clam_") == 0) {
        if (mode_ == Mode::create) {
            clcmd::rsay(stderr, 451,
                        "%s failure: The name \"%s\" is reserved and can not be used for user defined "
                        "application  monitors.\n",
                        prog_, name_.c_str());
            return 1;
        }
        if (!(nfs_server_ && nfs_method_ && nfs_longrunning_)) {
            clcmd::rsay(stderr, 452,
                        "%s failure: Following attributes can not be changed for the \"%s\" "
                        "application monitor.\n\tRESOURCE_TO_MONITOR \n\tMONITOR_METHOD "
                        "\n\tINVOCATION\n Change was attempted on at least one of the above "
                        "attributes.",
                        prog_, name_.c_str());
            return 1;
        }
    }
    // Only create insists on a type; an edit may work on rows that have none, such as those of a
    // resource group.
    if (type_.empty() && mode_ == Mode::create) {
        clcmd::rsay(stderr, 345, required, prog_, "MONITOR_TYPE");
        failed = 1;
    }
    auto value_of = [&](const char *attribute) -> const char * {
        const Staged *s = given(attribute);
        return s != nullptr ? s->value.c_str() : nullptr;
    };
    // A copy, not a pointer, because further rows may be staged below. It holds the first accepted
    // resource, or nothing.
    const std::string server = given("RESOURCE_TO_MONITOR") != nullptr ? given("RESOURCE_TO_MONITOR")->value : "";
    const char *need = "%s failure:  For \"%s\" monitoring, the parameter \"%s\" is required.\n";
    if (type_ == "user") {
        if (!known("MONITOR_METHOD")) {
            clcmd::rsay(stderr, 348, need, prog_, "user", "MONITOR_METHOD");
            failed = 1;
        }
        std::string messages;
        int zeda = clapp::zeda_check_user_monitor(prog_, name_, server, value_of("MONITOR_METHOD"),
                                                  value_of("RESTART_METHOD"), value_of("CLEANUP_METHOD"),
                                                  value_of("NOTIFY_METHOD"), clapp::read_zeda_rows(server), messages);
        // Printed before the result is tested, so messages that accompany a passing check are seen
        // too.
        std::fputs(messages.c_str(), stderr);
        if (zeda != 0) return 1;
    } else if (type_ == "process") {
        for (const char *a : {"PROCESSES", "PROCESS_OWNER"})
            if (!known(a)) {
                clcmd::rsay(stderr, 348, need, prog_, "process", a);
                failed = 1;
            }
        std::string messages;
        if (clapp::zeda_check_process_monitor(prog_, name_, server, clapp::read_zeda_rows(server), messages) != 0)
            failed = 1;
        std::fputs(messages.c_str(), stderr);
    } else if (type_ == "selective_fallover") {
        // The action must be given in this run; a stored one is not enough here, unlike the
        // attributes tested with known().
        if (given("FAILURE_ACTION") == nullptr) {
            clcmd::rsay(stderr, 420, "%s failure:  For \"%s\" the parameter \"%s\" is required.\n", prog_,
                        "selective_fallover", "FAILURE_ACTION");
            failed = 1;
        } else if (given("RESOURCE_TO_MONITOR") == nullptr) {
            clcmd::rsay(stderr, 423,
                        "%s information:  Parameter \"%s\" was not specified for \"%s\", it will be "
                        "created now.\n",
                        prog_, "RESOURCE_TO_MONITOR", name_.c_str());
            std::string kind;
            // The monitor's own name is tried as the resource. A monitor named vg1 passes if vg1
            // is a volume group known to the cluster: kind becomes VOLUME_GROUP and a row
            // RESOURCE_TO_MONITOR=vg1 is staged.
            if (resource_kind(name_, kind) != 0) {
                failed = 1;
            } else {
                kind_ = kind;
                stage("RESOURCE_TO_MONITOR", name_);
                set_types(kind_);
            }
        }
    }
    // Other types need none of the intervals, restart settings and defaults that follow.
    if (type_ != "user" && type_ != "process") return failed;

    const char *defaulted = "%s warning:  The parameter \"%s\" was not specified.  Will use %s.\n";
    if (!known("STABILIZATION_INTERVAL")) {
        clcmd::rsay(stderr, 345, required, prog_, "STABILIZATION_INTERVAL");
        failed = 1;
    }
    // Fixed once here, so the required-method test, the supplied default and the interval
    // calculation use the same number.
    const long restart_count = restarts();
    if (restart_count > 0 && !known("RESTART_METHOD")) {
        clcmd::rsay(stderr, 345, required, prog_, "RESTART_METHOD");
        failed = 1;
    }
    // Leaves given and stored values alone, so an edit does not reset a setting to its default. A
    // supplied row is staged like an argument and can also run into the table limit.
    auto supply = [&](const char *attribute, const std::string &value) {
        if (known(attribute)) return;
        clcmd::rsay(stderr, 357, defaulted, prog_, attribute, value.c_str());
        stage(attribute, value);
    };
    supply("RESTART_COUNT", std::to_string(restart_count));
    supply("FAILURE_ACTION", "notify");
    if (type_ == "user") {
        if (!known("MONITOR_INTERVAL")) {
            clcmd::rsay(stderr, 360,
                        "%s warning:  The parameter \"%s\" was not specified.  Using the value of "
                        "\"%s.\"\n",
                        prog_, "MONITOR_INTERVAL", "STABILIZATION_INTERVAL");
            // This has to follow the STABILIZATION_INTERVAL check: if that is missing, an empty
            // value is staged here, but failed is already set and nothing will be written.
            stage("MONITOR_INTERVAL", current("STABILIZATION_INTERVAL", ""));
        }
        supply("HUNG_MONITOR_SIGNAL", "9");
    } else {
        supply("INSTANCE_COUNT", "1");
    }
    auto interval = [&](const char *attribute) -> long { return number(current(attribute, "0")); };
    const char *negative = "%s failure:  The parameter \"%s\" must be zero or larger.\n";
    long stabilization = interval("STABILIZATION_INTERVAL");
    if (given("STABILIZATION_INTERVAL") != nullptr && stabilization < 0) {
        clcmd::rsay(stderr, 344, negative, prog_, "STABILIZATION_INTERVAL");
        failed = 1;
    }
    // A process monitor has no polling interval of its own, so it adds 0 to the sum below.
    long monitor_interval = type_ == "user" ? interval("MONITOR_INTERVAL") : 0;
    if (monitor_interval < 0) {
        clcmd::rsay(stderr, 344, negative, prog_, "MONITOR_INTERVAL");
        failed = 1;
    }
    // The restart interval covers every restart with a tenth to spare.
    long long least = (static_cast<long long>(stabilization) + monitor_interval) * restart_count;
    // Multiplying before dividing keeps the tenth in whole numbers. With stabilization 60, monitor
    // interval 30 and 3 restarts, least is 90 * 3 = 270 and spare is 2970 / 10 = 297. The division
    // drops any fraction, so 15 gives 16. With no restarts both are 0.
    const std::string spare = std::to_string(least * 11 / 10);
    // Taken after all defaults are staged; the only stage() call below runs when this pointer is
    // null, so it cannot be left dangling.
    const Staged *restart_interval = given("RESTART_INTERVAL");
    if (restart_interval == nullptr && stored("RESTART_INTERVAL") == nullptr) {
        clcmd::rsay(stderr, 357, defaulted, prog_, "RESTART_INTERVAL", spare.c_str());
        stage("RESTART_INTERVAL", spare);
    } else if (restart_interval != nullptr && number(restart_interval->value) < least) {
        // The test is against least, not spare. With least 270 and spare 297, a given 280 is kept,
        // while 200 is replaced by 297.
        clcmd::rsay(stderr, 374, "%s:  The \"restart_interval\" is too short:  using %s.\n", prog_, spare.c_str());
        const_cast<Staged *>(restart_interval)->value = spare;
    }
    // Of repeated attributes the last counts; a monitor watches several
    // servers through several links.
    for (size_t i = 0; i < table_.size(); ++i) {
        // The resource rows are the exception because each is a link of its own. For
        // RESTART_COUNT=2 RESTART_COUNT=5 the first row loses its acceptance here and the second
        // remains.
        if (!table_[i].accepted || table_[i].attribute == "RESOURCE_TO_MONITOR") continue;
        for (size_t j = i + 1; j < table_.size(); ++j)
            if (table_[j].accepted && table_[j].attribute == table_[i].attribute) {
                table_[i].accepted = false;
                break;
            }
    }
    return failed;
}

// Starts from a zeroed object, so fields not set here are zero. The monitor name and type come
// from the row itself, so on_name() and set_types() must have updated it before this call.
ORVEXmonitor row_of(const Staged &s) {
    ORVEXmonitor r{};
    clcmd::put(r.monitor, s.monitor);
    clcmd::put(r.name, s.attribute);
    clcmd::put(r.value, s.value);
    clcmd::put(r.type, s.type);
    return r;
}

// Writes the accepted rows inside one stage. Each early return before scope.commit() leaves the
// collected changes uncommitted, so a failure halfway does not store part of a monitor.
int Monitor::commit() {
    check_room();
    if (mode_ == Mode::check) return clcmd::kOk;
    clstage::Stage scope;
    if (scope.begin({&ORVEXmonitor_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd_.db_failed();
    bool changed = false;
    if (mode_ == Mode::create) {
        // No comparison with existing rows is needed: on_name() has already failed the command if
        // the monitor had any.
        for (const Staged &s : table_) {
            if (!s.accepted) continue;
            ORVEXmonitor r = row_of(s);
            if (vyr_add_obj(&ORVEXmonitor_CLASS, &r) < 0) return cmd_.db_failed();
            changed = true;
        }
    } else {
        if (drop_notify_) {
            int removed = vyr_rm_obj(&ORVEXmonitor_CLASS, clapp::monitor_crit(name_, "NOTIFY_METHOD").c_str());
            if (removed < 0) return cmd_.db_failed();
            changed = changed || removed > 0;
            // Read again so that stored() no longer finds the removed rows. Otherwise a
            // NOTIFY_METHOD given in the same edit would be handled as a change to a row that is
            // gone, instead of being added.
            if (clapp::monitor_rows(clapp::monitor_crit(name_), stored_) != 0) return cmd_.db_failed();
        }
        std::vector<const Staged *> links;
        for (const Staged &s : table_) {
            if (!s.accepted) continue;
            // Only server links form a set. A resource of another kind is a single value and goes
            // through the ordinary add-or-change path.
            if (s.attribute == "RESOURCE_TO_MONITOR" && s.type == clapp::kLinkType) {
                links.push_back(&s);
                continue;
            }
            ORVEXmonitor *old = const_cast<ORVEXmonitor *>(stored(s.attribute.c_str()));
            if (old == nullptr) {
                ORVEXmonitor r = row_of(s);
                if (vyr_add_obj(&ORVEXmonitor_CLASS, &r) < 0) return cmd_.db_failed();
                changed = true;
            } else if (clcmd::text_of(old->value) != s.value) {
                clcmd::rsay(stderr, 421, "%s: changing existing entry for %s, old value = %s, new = %s\n", prog_,
                            s.attribute.c_str(), clcmd::text_of(old->value).c_str(), s.value.c_str());
                // The object read from the database is altered and handed back, so its other
                // fields, the type among them, keep their stored contents. Only the value comes
                // from the staged row.
                clcmd::put(old->value, s.value);
                if (vyr_change_obj(&ORVEXmonitor_CLASS, old) != 0) return cmd_.db_failed();
                changed = true;
            }
        }
        // The server links: replaced as a set when they differ.
        std::vector<ORVEXmonitor> now;
        if (clapp::monitor_rows(clapp::monitor_crit(name_, clapp::kLink), now) != 0) return cmd_.db_failed();
        // found counts given links that are stored already, and missing tells that at least one is
        // new. Comparing found with the number stored shows whether a stored link was left out.
        size_t found = 0;
        bool missing = false;
        for (const Staged *g : links) {
            bool in = false;
            for (const ORVEXmonitor &t : now) in = in || clcmd::text_of(t.value) == g->value;
            if (in) ++found;
            else missing = true;
        }
        // With A and B stored, giving only A yields found 1 against 2, so the set is replaced;
        // giving B and A yields 2 and no new link, so nothing happens. An edit that names no
        // server keeps the links it has.
        bool replace = !links.empty() && (now.empty() || missing || found != now.size());
        if (replace) {
            // All old links go before the new ones are added; in the other order the same criteria
            // would remove the new rows too.
            if (!now.empty() && vyr_rm_obj(&ORVEXmonitor_CLASS, clapp::monitor_crit(name_, clapp::kLink).c_str()) < 0)
                return cmd_.db_failed();
            for (const Staged *g : links) {
                ORVEXmonitor r = row_of(*g);
                if (vyr_add_obj(&ORVEXmonitor_CLASS, &r) < 0) return cmd_.db_failed();
            }
            changed = true;
        }
    }
    if (!changed) return clcmd::kOk;  // the scope goes unused: nothing is rewritten
    // Reached only when rows have changed, and before the commit, so a failure here still leaves
    // the rows uncommitted.
    if (clresetClusterHandle() == -1) return cmd_.db_failed();
    if (scope.commit() != 0) return cmd_.db_failed();
    return clcmd::kOk;
}

// ---- The command -----------------------------------------------------------------
int run(clcmd::Command &cmd, Mode mode) {
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == '?') return cmd.usage();
    // With no operands but enough arguments, as with a directory option alone, the run continues
    // and global() reports the missing name.
    if (cmd.operands().empty() && cmd.arg_count() < 3) return cmd.usage();
    Monitor m(cmd, mode);
    try {
        int errors = 0;
        // Every operand is handled even after a failure, so the user sees all the argument errors
        // at once, and their number becomes the exit status.
        for (const std::string &arg : cmd.operands()) errors += m.argument(arg);
        // Runs before the error count is tested, so its note about the start script can appear
        // even in a run that is then refused.
        m.extra();
        const char *refused = "%s exiting because of errors.  The VYR is unchanged.\n";
        if (errors > 0) {
            clcmd::rsay(stderr, 375, refused, cmd.progname());
            return errors;
        }
        // Skipped when an argument failed, so the checks of the whole set never judge an
        // incomplete table.
        errors += m.global();
        if (errors > 0) {
            clcmd::rsay(stderr, 375, refused, cmd.progname());
            return errors;
        }
        return m.commit();
    } catch (const Stop &stop) {
        // The one place where a Stop is caught. The message was already printed where it was
        // raised, so only the status is passed on.
        return stop.status;
    }
}

int create(clcmd::Command &cmd) { return run(cmd, Mode::create); }
int edit(clcmd::Command &cmd) { return run(cmd, Mode::edit); }
int check(clcmd::Command &cmd) { return run(cmd, Mode::check); }

}  // namespace

// print_usage is the same function check_room() calls, so a bad option and a full table show the
// same text and both end with kInvalid.
CLCMD_PROGRAM({
    .names = {{"sentinel_create", create}, {"sentinel_edit", edit}, {nullptr, check}},
    .purpose = "Adds (sentinel_create) or changes (sentinel_edit) an application monitor.",
    .options = "d:",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .path_error = {CL_CLRESOURCE_CAT, 1, 351, "%s failure:  The VYR directory %s does not exist.\n"},
    .path_status = clcmd::kInvalid,
    .path_must_exist = true,
})
