// hbdriver_create: adds a network interface module (ORVEXnim), resets one to
// a predefined failure detection rate, or changes single values of one.
//
//   hbdriver_create [-d dir] -n name -f|-D|-p|-g|-R|-c ... [-E -T -N -S -l -a]   add
//   hbdriver_create [-d dir] -o name -r 1|2|3                                     reset
//   hbdriver_create [-d dir] -o name [-n newname] [-D -f -p -g -R -c -l -a -E -T -N -S]   change
//
// Directory: -d, else VYRDIR, else "/etc/kw/objrepos".  Statuses: 0; 1 for
// a usage error; 255 for a refused name or value, a missing or duplicate
// module, no predefined values, a database failure.
//
// Every change runs in one write scope with the cluster handle reset, so a
// refusal or failure leaves the repository as it was.  A rename carries the
// new name into the interfaces' type and the networks' module name, changed
// in place (never removed and added back).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "clcmd.h"
#include "clhb.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

// read_heartbeat() uses these bounds when it rounds a fraction, and apply_rates() uses them again
// to refuse what is still outside.
constexpr int kHeartbeatMin = 1, kHeartbeatMax = 10;    // seconds
constexpr int kCycleMin = 1, kCycleMax = 75;
constexpr int kGraceMin = 15, kGraceMax = 360;          // seconds, when changing
// Request starts grace at this value, so add() can store it without testing given, while change()
// tests given and keeps the module's own grace when -g is absent.
constexpr int kGraceDefault = 30;                       // when adding

// A text option: given, and its value.
struct Text {
    // Tells an absent option from an empty one: in change(), -D '' stores an empty description,
    // and no -D leaves the old one.
    bool given = false;
    std::string value;
};

// A number option: given, and its value (the default when the text is no
// number).
struct Number {
    // Set even when the text is no number, so the option still counts as used and value keeps its
    // starting number.
    bool given = false;
    int value = 0;
};

// Holds the options as read, before any of them touches a module. old and name are borrowed
// pointers to the option text, not copies, and null means the option was not given.
struct Request {
    const char *old = nullptr;   // -o
    const char *name = nullptr;  // -n
    // The braces give the value an unreadable number falls back to: "-r abc" resets to the normal
    // rate and "-g abc" means 30. The others fall back to 0, so "-c abc" is later refused as below
    // kCycleMin.
    Number rate{false, clhb::kRateNormal}, cycle, grace{false, kGraceDefault}, addrtype, gratarp, src_routing;
    bool heartbeat_given = false;
    double heartbeat = 0;  // -R, seconds, after the rounding rule
    Text desc, path, para, entry_type, next_type, next_name;
};

// Reads a decimal integer; a text that is no number leaves value alone.
void read_number(const char *text, Number &n) {
    // Comes before the parse because the callers ask whether the option was there, not whether its
    // text was a number.
    n.given = true;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // strtol stops at the first character that is no digit, so "12x" gives 12; end equals text
    // only when nothing was read. The clamp matters where long is wider than int: 99999999999
    // becomes 2147483647 instead of wrapping to an unrelated number.
    if (end != text) n.value = static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// The heartbeat rule as the option is read: one word, rounded to a whole
// number of seconds in range.  False (after the message) when refused.
bool read_heartbeat(const char *prog, const char *text, Request &rq) {
    std::istringstream words(text);
    std::string word;
    int count = 0;
    while (words >> word) ++count;
    // Blanks around the word are accepted. An empty or all-blank text counts 0 words and is
    // refused with the same message as two words.
    if (count != 1) {
        clcmd::fprintf_shown(stderr, "%s: The 'Interval between Heartbeats' field cannot contain embedded blanks.\n", prog);
        return false;
    }
    // atof gives 0 for text that is no number. 0 has no fraction, so it passes through here
    // unrounded and apply_rates() refuses it as below 1.
    double given = std::atof(text);
    // Infinity and NaN are spellings atof accepts. Turning them into 0 sends them to the same
    // refusal, and a NaN would otherwise pass through the clamp below.
    if (!std::isfinite(given)) given = 0;  // no number
    // Keeps the value within int, because the casts to int here and in apply_rates() are undefined
    // for a double that does not fit.
    given = std::clamp(given, double{INT_MIN}, double{INT_MAX});
    double v = given;
    double r = v - std::trunc(v);
    // Halves go up and are held to the upper bound, smaller fractions go down and are held to the
    // lower: 2.5 becomes 3, 2.4 becomes 2, 10.6 becomes 10 and 0.3 becomes 1. A whole number skips
    // this block, so 12 stays 12 and is left for apply_rates() to refuse.
    if (r != 0) {
        if (r >= 0.5)
            v = std::min(v + (1 - r), double{kHeartbeatMax});
        else
            v = std::max(v - r, double{kHeartbeatMin});
        clcmd::fprintf_shown(stderr, "%s: Warning: Rounded heartbeat value of %f to nearest, in range, whole number of %d.\n",
                     prog, given, static_cast<int>(v));
    }
    // Reached only for an accepted word; on a refusal run() ends at once, so a half-filled request
    // is never applied.
    rq.heartbeat_given = true;
    rq.heartbeat = v;
    return true;
}

// A value within lo..hi; else the message (program, value, lo, hi) and false.
bool in_range(const char *prog, int value, int lo, int hi, int number, const char *text) {
    // Both ends belong to the range. The text passed in must take one string and three integers in
    // the order of the call below, since it is used as the format.
    if (value >= lo && value <= hi) return true;
    clcmd::usay(stderr, 1, number, text, prog, value, lo, hi);
    return false;
}

// Applies -R and -c to the module.  False (after the message) when out of
// range.
bool apply_rates(const char *prog, const Request &rq, ORVEXnim &nim) {
    // Works on the caller's own copy of the module. If -R is accepted and -c then refused, that
    // copy is half changed, but both callers return before they open a stage. Rates not given stay
    // as they are in the copy: the old values for change(), 0 for add().
    if (rq.heartbeat_given) {
        int seconds = static_cast<int>(rq.heartbeat);
        if (!in_range(prog, seconds, kHeartbeatMin, kHeartbeatMax, 287,
                      "%s: Warning: the heartbeat rate %d is not within the recommended range of %d - %d.\n"))
            return false;
        // The module stores microseconds, so 2 seconds become 2000000. The range check has to come
        // first: it limits the product to 10000000, while anything from 2148 seconds up would
        // overflow a 32-bit int.
        nim.hbrate = seconds * 1000000;
    }
    if (rq.cycle.given) {
        if (!in_range(prog, rq.cycle.value, kCycleMin, kCycleMax, 288,
                      "%s: ERROR: the failure cycle %d is not within the recomended range of %d - %d.\n"))
            return false;
        nim.cycle = rq.cycle.value;
    }
    return true;
}

// Called before the stage opens, so it reports the values about to be written, even if the write
// then fails. With an interval of 1 second and a cycle of 10 the formula in the message gives 10 *
// 1 * 2 = 20 seconds.
void print_detection_time(const char *prog, const ORVEXnim &nim) {
    clcmd::fprintf_shown(stderr, "\n%s: Interface failure Detection Time is now %d * %f * 2, or %f seconds\n", prog,
                 nim.cycle, clhb::interval_seconds(nim.hbrate), clhb::detection_seconds(nim.hbrate, nim.cycle));
}

// The comparison stops at the size of the name field, so a name that fills the field without a
// terminator is not read past its end. The result points into the vector and holds only while the
// vector is unchanged.
const ORVEXnim *find(const std::vector<ORVEXnim> &nims, const char *name) {
    for (const ORVEXnim &n : nims)
        if (std::strncmp(n.name, name, sizeof n.name) == 0) return &n;
    return nullptr;
}

// Prints and hands back the status, so a caller can return the call itself; duplicate_module()
// works the same way.
int missing_module(const char *name) {
    clcmd::usay(stderr, 1, 197, "%s: network module name does not exist.\n", name);
    return clcmd::kFailed;
}

int duplicate_module(const char *name) {
    clcmd::usay(stderr, 1, 203, "%s: duplicate network module name.\n", name);
    return clcmd::kFailed;
}

// Carries a module's rename into the interfaces' type and the networks'
// module name, each object changed in place.
bool carry_rename(const char *old_name, const char *new_name) {
    // Needs an open stage that covers both classes, and the module's name from before the change.
    // The matching objects are all read before the first one is changed, because a changed object
    // no longer matches the criterion.
    std::vector<ORVEXadapter> adapters;
    if (clcmd::read_objects(&ORVEXadapter_CLASS, vyr::crit_equal("type", old_name).c_str(), adapters) != 0)
        return false;
    for (ORVEXadapter &a : adapters) {
        clcmd::put(a.type, new_name);
        // Stops at the first failure. The caller then returns without committing, so the objects
        // already changed are given up with the rest of the stage.
        if (vyr_change_obj(&ORVEXadapter_CLASS, &a) != 0) return false;
    }
    std::vector<ORVEXnetwork> networks;
    // Networks find their module by this name. One left with the old name would point to no
    // module, and hbdriver_delete, which looks for users by nimname, would not see it as a user of
    // the renamed module.
    if (clcmd::read_objects(&ORVEXnetwork_CLASS, vyr::crit_equal("nimname", old_name).c_str(), networks) != 0)
        return false;
    for (ORVEXnetwork &n : networks) {
        clcmd::put(n.nimname, new_name);
        if (vyr_change_obj(&ORVEXnetwork_CLASS, &n) != 0) return false;
    }
    return true;
}

// -o with -r: the module's predefined values of one rate.
int reset(clcmd::Command &cmd, const Request &rq, const ORVEXnim &current) {
    const char *prog = cmd.progname();
    // The defaults are found by the module's name, so a module with a name of its own may have
    // none and then cannot be reset.
    const clhb::nim_default_values_struct *row = clhb::nim_defaults(current.name);
    if (row == nullptr) {
        clcmd::fprintf_shown(stderr, "Could not find predefined values for nim \"%s\"\n", current.name);
        std::fputs("You must specify custom values for this nim\n", stderr);
        return clcmd::kFailed;
    }
    // Starts from the stored object, so whatever the defaults do not cover, the name among it, is
    // carried over unchanged.
    ORVEXnim nim = current;
    clcmd::put(nim.desc, row->desc);
    nim.addrtype = row->addrtype;
    clcmd::put(nim.path, row->path);
    clcmd::put(nim.para, row->para);
    nim.grace = row->grace;
    nim.gratarp = row->gratarp;
    clcmd::put(nim.entry_type, row->entry_type);
    clcmd::put(nim.next_generic_type, row->next_generic_type);
    clcmd::put(nim.next_generic_name, row->next_generic_name);
    nim.src_routing = row->src_routing;
    // Fills hbrate and cycle through the references. A rate it does not accept ends the run here,
    // when only the local copy has been altered.
    if (!clhb::rate_values(*row, rq.rate.value, nim.hbrate, nim.cycle)) {
        clcmd::usay(stderr, 1, 208, "Bad failure detection rate - %d\n", rq.rate.value);
        return clcmd::kFailed;
    }
    print_detection_time(prog, nim);
    // Opened only after all checks of the request, so a refusal never starts a write. The cluster
    // class is included because the commit also resets the cluster handle.
    clstage::Stage stage;
    if (stage.begin({&ORVEXnim_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    if (chnim(vyr::crit_equal("name", current.name).c_str(), &nim) != 0) return cmd.db_failed();
    return clhb::commit_with_reset(cmd, stage);
}

// -o without -r: single values of the module, and a rename.
int change(clcmd::Command &cmd, const Request &rq, const std::vector<ORVEXnim> &nims, const ORVEXnim &current) {
    const char *prog = cmd.progname();
    // A copy, because current must keep the old name: it is still needed to find the stored module
    // and its users after nim.name has changed.
    ORVEXnim nim = current;
    if (rq.name != nullptr) {
        clcmd::put(nim.name, rq.name);
        // Looks up the name as the field holds it. The list includes the module being changed, so
        // giving its present name with -n is also reported as a duplicate.
        if (find(nims, nim.name) != nullptr) return duplicate_module(rq.name);
    }
    if (!apply_rates(prog, rq, nim)) return clcmd::kFailed;
    if (rq.grace.given) {
        if (!in_range(prog, rq.grace.value, kGraceMin, kGraceMax, 289,
                      "%s: ERROR: the grace period %d is not within the recomended range of %d - %d.\n"))
            return clcmd::kFailed;
        nim.grace = rq.grace.value;
    }
    if (rq.para.given) {
        const std::string &p = rq.para.value;
        // Only a warning: the value is stored whatever it is. The test uses the old name, so a
        // rename in the same command does not affect it.
        if (std::strcmp(current.name, "rs232") == 0 && p != "9600" && p != "19200" && p != "38400")
            clcmd::usay(stderr, 1, 290, "%s: Warning: The parameters field usually specifies the Baud Rate "
                                             "for an rs232 nim.\nSupported rates are 9600 (default), 19200 and "
                                             "38400\n",
                         prog);
        clcmd::put(nim.para, p);
    }
    // From here on an option that was not given leaves the copy's value, and so the stored one,
    // untouched.
    if (rq.addrtype.given) nim.addrtype = rq.addrtype.value;
    if (rq.desc.given) clcmd::put(nim.desc, rq.desc.value);
    if (rq.path.given) clcmd::put(nim.path, rq.path.value);
    if (rq.gratarp.given) nim.gratarp = rq.gratarp.value;
    if (rq.entry_type.given) clcmd::put(nim.entry_type, rq.entry_type.value);
    if (rq.next_type.given) clcmd::put(nim.next_generic_type, rq.next_type.value);
    if (rq.next_name.given) clcmd::put(nim.next_generic_name, rq.next_name.value);
    if (rq.src_routing.given) nim.src_routing = rq.src_routing.value;
    print_detection_time(prog, nim);

    clstage::Stage stage;
    // A rename also writes interfaces and networks, so their classes join the same stage and the
    // new name appears in all of them or in none.
    if (stage.begin({&ORVEXnim_CLASS, &ORVEXcluster_CLASS, &ORVEXadapter_CLASS, &ORVEXnetwork_CLASS}) != 0)
        return cmd.db_failed();
    // Selects by the old name, since the repository does not know the new one until this call has
    // stored it.
    if (chnim(vyr::crit_equal("name", current.name).c_str(), &nim) != 0) return cmd.db_failed();
    // Passes nim.name rather than the option text, so the references get exactly the name the
    // module was stored under.
    if (rq.name != nullptr && !carry_rename(current.name, nim.name)) return cmd.db_failed();
    return clhb::commit_with_reset(cmd, stage);
}

// No -o: a new module.
int add(clcmd::Command &cmd, const Request &rq, const std::vector<ORVEXnim> &nims) {
    if (rq.name == nullptr) return cmd.usage();
    if (cl_name_invalid(rq.name) != 0) return clcmd::kFailed;
    // Zeroes every field first, so a rate or number that is not given is stored as 0 and not as
    // leftover memory.
    ORVEXnim nim{};
    clcmd::put(nim.name, rq.name);
    if (find(nims, nim.name) != nullptr) return duplicate_module(rq.name);
    // A name alone is not enough: at least one of these six must come with it. "-n x -D text" is
    // accepted, while "-n x -l 9600" is a usage error.
    if (!rq.addrtype.given && !rq.desc.given && !rq.path.given && !rq.grace.given && !rq.heartbeat_given &&
        !rq.cycle.given)
        return cmd.usage();
    nim.addrtype = rq.addrtype.given ? rq.addrtype.value : 0;
    clcmd::put(nim.desc, rq.desc.value);
    clcmd::put(nim.path, rq.path.value);
    nim.grace = rq.grace.value;
    if (!apply_rates(cmd.progname(), rq, nim)) return clcmd::kFailed;
    clcmd::put(nim.entry_type, rq.entry_type.value);
    clcmd::put(nim.next_generic_type, rq.next_type.value);
    clcmd::put(nim.next_generic_name, rq.next_name.value);
    // Predefined rates belong to -o. This comes after the range checks, so with both mistakes in
    // one command the refused value is reported and the status is 255, not 1.
    if (rq.rate.given) return cmd.usage();
    clcmd::put(nim.para, rq.para.value);
    nim.gratarp = rq.gratarp.given ? rq.gratarp.value : 0;
    nim.src_routing = rq.src_routing.given ? rq.src_routing.value : 0;

    clstage::Stage stage;
    // Two classes are enough here, as adding a module changes no interface or network.
    if (stage.begin({&ORVEXnim_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    if (addnim(&nim) != 0) return cmd.db_failed();
    return clhb::commit_with_reset(cmd, stage);
}

// Reads all options first, then picks the action: no -o adds, -o with -r resets, -o without -r
// changes. A repeated option replaces the earlier one, except that a number option with unreadable
// text keeps the number read before it: "-c 5 -c abc" leaves 5.
int run(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    Request rq;
    bool others = false;  // an option other than -o, -r (and -d)
    for (const clcmd::Option &o : cmd.options()) {
        // Once true it stays true. It matters only together with -o and -r, where "-o x -r 1 -c 5"
        // is refused instead of mixing predefined and custom values.
        others = others || (o.letter != 'o' && o.letter != 'r');
        switch (o.letter) {
            case 'o':
                // -o names a module that already exists and goes through a different name check
                // from -n, which introduces a new name.
                if (cl_isname_invalid_relaxed(o.arg) != 0) return clcmd::kFailed;
                rq.old = o.arg;
                break;
            case 'n':
                if (cl_name_invalid(o.arg) != 0) return clcmd::kFailed;
                rq.name = o.arg;
                break;
            case 'r': read_number(o.arg, rq.rate); break;
            case 'R':
                if (!read_heartbeat(prog, o.arg, rq)) return clcmd::kFailed;
                break;
            case 'c': read_number(o.arg, rq.cycle); break;
            case 'g': read_number(o.arg, rq.grace); break;
            case 'f': read_number(o.arg, rq.addrtype); break;
            case 'a': read_number(o.arg, rq.gratarp); break;
            case 'S': read_number(o.arg, rq.src_routing); break;
            case 'D': rq.desc = {true, o.arg}; break;
            case 'p': rq.path = {true, o.arg}; break;
            case 'l': rq.para = {true, o.arg}; break;
            case 'E': rq.entry_type = {true, o.arg}; break;
            case 'T': rq.next_type = {true, o.arg}; break;
            case 'N': rq.next_name = {true, o.arg}; break;
            default: return cmd.usage();
        }
    }
    std::vector<ORVEXnim> nims;
    // One list serves both lookups: the module named by -o and a clash with the name given by -n.
    if (clcmd::read_objects(&ORVEXnim_CLASS, "", nims) != 0) return cmd.db_failed();
    std::sort(nims.begin(), nims.end(),
              [](const ORVEXnim &a, const ORVEXnim &b) { return std::strncmp(a.name, b.name, sizeof a.name) < 0; });
    if (rq.old == nullptr) return add(cmd, rq, nims);
    // Points into nims, which must therefore stay untouched until reset() or change() has
    // returned.
    const ORVEXnim *current = find(nims, rq.old);
    if (current == nullptr) return missing_module(rq.old);
    if (rq.rate.given) {
        if (others) return cmd.usage();
        return reset(cmd, rq, *current);
    }
    // -o with no other option also ends up here: the module is written back with its old values
    // and the cluster handle is still reset.
    return change(cmd, rq, nims, *current);
}

// The text has one %s for each of its three forms, so adding or dropping a form means changing the
// arguments at the end too.
void print_usage(const char *prog) {
    clcmd::usay(stderr, 1, 0, "Usage:\n"
                    "Add a nim:\n"
                    "    %s [-d vyrdir]          alternative VYRDIR to /etc/objrepos\n"
                    "             -n name                      to add a new nim to VYR\n"
                    "             -D 'description'             a description\n"
                    "             -f 'Address'/'Device'        0 or 1, address or device file\n"
                    "             -p path                      the path to the nim executable\n"
                    "             -g grace_period              the nim failure grace period\n"
                    "             -R heart_beat_rate           custom heartbeat rate (e.g. 0.8)\n"
                    "             -c cycle_to_fail             the cycle to fail\n"
                    "             -E entry_type                one of adapter_type or card_type\n"
                    "             -T next_generic_type         next type in the hierarchy\n"
                    "             -N next_generic_name         next name in the hierarchy\n"
                    "             [-S supports_src_routing]    0 or 1\n"
                    "             [-l parameter]               the parameters to nim\n"
                    "Change a nim:\n"
                    "    %s [-d vyrdir]                  alternative VYRDIR to /etc/objrepos\n"
                    "             -o oldname                   name of existing nim object\n"
                    "             -r predefined_values         predefined heart beat rate\n"
                    "                                          Where predefined_values are,\n"
                    "                                            1 (fast) 2 (normal) or 3 (slow)\n"
                    "Customize a nim:\n"
                    "    %s [-d vyrdir]                  alternative VYRDIR to /etc/objrepos\n"
                    "             -o oldname                   name of existing nim object\n"
                    "             [-n newname]                 to add a new nim to VYR\n"
                    "             [-D 'description']           a decription\n"
                    "             [-f 'Address'/'Device']      0 or 1, address or device file\n"
                    "             [-p path]                    the path to the nim executable\n"
                    "             [-g grace_period]            the nim failure grace period\n"
                    "             [-R heart_beat_rate]         custom heartbeat rate (e.g. 0.8)\n"
                    "             [-c cycle_to_fail]           the cycle to fail\n"
                    "             [-l parameter]               the parameters to nim\n"
                    "             [-a supports_gratuitous_arp] 0 or 1, supports gratuitous arp\n"
                    "             [-E entry_type]              one of adapter_type or card_type\n"
                    "             [-T next_generic_type]       next type in the hierarchy\n"
                    "             [-N next_generic_name]       next name in the hierarchy\n"
                    "             [-S supports_src_routing]    0 or 1\n",
        prog, prog, prog);
}

}  // namespace

// Every option takes an argument. Each letter except d has its case in run(), and a letter added
// here without one would end in the usage message.
CLCMD_PROGRAM({
    .names = {{"hbdriver_create", run}},
    .purpose = "Adds or changes a network interface module (how the heartbeat layer watches a kind of network).",
    .options = "a:d:o:n:D:f:p:g:l:c:r:R:E:T:N:S:",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .init_error = {CL_UTILITIES_CAT, 1, 198, "%s: vyr_initialize() failed\n"},
})
