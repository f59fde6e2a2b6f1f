// schedule_admin -a add|update|remove|list ...: timer policies (ORVEXtimer),
// the recurring points in time that resource groups name in their
// FALLBACK_AT rows.
//
//   -a action  -n name  -r daily|weekly|monthly|yearly|once
//   -y year (full, 1901 on)  -m month (0-11)  -d day  -w week day (0-6)
//   -h hour  -M minutes  -f list|view|script|panu  -o vyrdir
//
// The directory is -o, else "/etc/kw/objrepos" (VYRDIR is not consulted).
// A change and the cluster handle reset after it are one write scope; the
// handle is reset after a write was tried, also a failed one, and left
// alone by a refusal before any write, which leaves the repository as it
// was.  Every message goes to standard error.
//
// Statuses: 0; 1 usage, a refused or failed add or update, a list error, a
// directory or class that cannot be opened; 255 an invalid name, a refused
// removal (no name, no such policy, in use) and database failures.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

// Message set passed to every catalogue lookup here, including the path error in the program table
// at the end.
constexpr int kSet = 15;
constexpr int kAbsent = -1;
// One byte of the field is kept for the terminating NUL, so a name of 32 characters passes and one
// of 33 is refused in early before anything is read.
constexpr size_t kNameMax = sizeof(ORVEXtimer::policy_name) - 1;  // 32
// Subtracted on store and added back on print: 2025 is stored as 125. A policy without a year is
// stored as 0 and therefore listed as 1900.
constexpr int kEpoch = 1900;  // stored years count from here; 0 means "no year"

// Only kOnce is tested by value, for the February 29 check. The repository stores the recurrence
// as its text, not as this code.
enum Recurrence { kNone = 0, kDaily = 1, kMonthly = 2, kWeekly = 3, kYearly = 4, kOnce = 5 };
// The values are indexes into kActions, so the two must change together.
enum Action { kNoAction = 0, kAdd = 1, kUpdate = 2, kRemove = 3, kList = 4 };

// What each recurrence requires on the command line, and the text that
// says so when something is missing.
constexpr unsigned kNeedHour = 1, kNeedMinute = 2, kNeedWeekDay = 4, kNeedDay = 8, kNeedMonth = 16,
                   kNeedYear = 32;
// One accepted recurrence word. The needs field is a bit mask of the kNeed constants, which are
// distinct powers of two: daily is 1 + 2 = 3, weekly is 1 + 2 + 4 = 7 and once is 1 + 2 + 8 + 16 +
// 32 = 59.
struct RecurrenceRow {
    const char *name;
    Recurrence code;
    unsigned needs;
    int number;
    // Used as a format string with the program name as its sole argument, so a new text must hold
    // exactly one %s and no other conversion.
    const char *missing;
};
// A new recurrence needs a row here to be accepted; validate_policy refuses a word that no row
// names.
constexpr RecurrenceRow kRecurrences[] = {
    {"daily", kDaily, kNeedHour | kNeedMinute, 0,
     "%s: ERROR: recurrence type 'daily' requires an hour and\na minute to be specified\n"},
    {"weekly", kWeekly, kNeedHour | kNeedMinute | kNeedWeekDay, 0,
     "%s: ERROR: recurrence type 'weekly' requires an hour,\na minute, and a day of the week to be specified\n"},
    {"monthly", kMonthly, kNeedHour | kNeedMinute | kNeedDay, 0,
     "%s: ERROR: recurrence type 'monthly' requires an hour,\na minute, and a day of the month to be "
     "specified\n"},
    {"yearly", kYearly, kNeedHour | kNeedMinute | kNeedMonth | kNeedDay, 0,
     "%s: ERROR: recurrence type 'yearly' requires an hour,\na minute, a month, and a day of the month to be "
     "specified\n"},
    {"once", kOnce, kNeedHour | kNeedMinute | kNeedMonth | kNeedDay | kNeedYear, 0,
     "%s: ERROR: recurrence type 'once' requires an hour,\na minute, a month, a day of the month, and a year\nto "
     "be specified\n"},
};

// Indexed by Action. Slot 0 is a null pointer, which is why the search in early starts at kAdd and
// never hands that slot to strcmp.
constexpr const char *kActions[] = {nullptr, "add", "update", "remove", "list"};

const char *const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char *const kWeekDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// February has 29 here because a yearly or monthly policy is not tied to one year. The stricter
// test for a dated policy is made separately in validate_args.
constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Months are numbered from 0, so their labels are messages 3 (January) to 14 (December). A value
// outside 0-11 in a stored row gives an empty text instead of reading past the table.
const char *month_name(int month) {
    return month >= 0 && month < 12 ? clcmd::ulabel(kSet, 3 + month, kMonths[month]) : "";
}
// Continues the numbering after the months: messages 15 (Sunday) to 21 (Saturday). A value outside
// 0-6 gives an empty text.
const char *week_day_name(int day) { return day >= 0 && day < 7 ? clcmd::ulabel(kSet, 15 + day, kWeekDays[day]) : ""; }

// Gregorian rule: 2024 and 2000 are leap years, 2023 and 2100 are not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The command line.  Numbers are -1 while absent; the week day has no flag
// of its own (-1 is absent).
struct Request {
    const char *name = nullptr, *recurrence = nullptr, *action = nullptr, *format = nullptr;
    int year = kAbsent, month = kAbsent, day = kAbsent, week_day = kAbsent, hour = kAbsent, minutes = kAbsent;
    // Separate flags are needed because -1 can also be typed: "-h -1" sets hour_given and is then
    // refused as an invalid hour, rather than passing for an absent option.
    bool year_given = false, month_given = false, day_given = false, hour_given = false, minutes_given = false;
    Action act = kNoAction;
};

// Carries the parsed command line from early to run, which are two separate entry points in the
// program table. early fills it; run and the actions read it through const references, and update
// works on its own copy.
Request g_request;

// The format names its argument by position (%1$s), so progname is passed once and printed four
// times. Positional and plain conversions must not be mixed in one format.
void print_usage(const char *progname) {
    clcmd::usay(stderr, kSet, 0, "USAGE: \n%1$s -a add -o <vyrdir> -n <name> -r <recurs>\n\t-y <year> -m <month> -d <day "
                             "of month> -w <day of week>\n\t-h <hour> -M <minutes>\n%1$s -a update -o <vyrdir> -n "
                             "<name> -r <recurs>\n\t-y <year> -m <month> -d <day of month> -w <day of week>\n\t-h "
                             "<hour> -M <minutes>\n%1$s -a remove -o <vyrdir> -n <name>\n%1$s -a list -o <vyrdir> -f "
                             "<format> [-n <name>]\n",
                 progname);
}

// A numeric option: a whole number, else a message and false (atoi would
// have read any text as 0 or a part of it).
bool number_of(const clcmd::Command &cmd, const clcmd::Option &o, int &value, bool *given) {
    int32_t v = 0;
    if (!clcmd::whole_number(o.arg, v)) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: '%s' is not a number (option -%c)\n", cmd.progname(),
                     o.arg, o.letter);
        return false;
    }
    value = v;
    if (given != nullptr) *given = true;
    return true;
}

// Main steps 1 to 3, before the directory is selected: the options, the
// name, the action.  A status, or -1 to go on.
int early(clcmd::Command &cmd) {
    // When an option is repeated, the last one wins, since each case simply overwrites the field.
    // Ranges are not checked here but in validate_args, because list and remove do not use the
    // numbers.
    Request &rq = g_request;
    for (const clcmd::Option &o : cmd.options()) {
        bool ok = true;
        switch (o.letter) {
            case 'a': rq.action = o.arg; break;
            case 'n': rq.name = o.arg; break;
            case 'r': rq.recurrence = o.arg; break;
            case 'f': rq.format = o.arg; break;
            case 'y': ok = number_of(cmd, o, rq.year, &rq.year_given); break;
            case 'm': ok = number_of(cmd, o, rq.month, &rq.month_given); break;
            case 'd': ok = number_of(cmd, o, rq.day, &rq.day_given); break;
            case 'w': ok = number_of(cmd, o, rq.week_day, nullptr); break;
            case 'h': ok = number_of(cmd, o, rq.hour, &rq.hour_given); break;
            case 'M': ok = number_of(cmd, o, rq.minutes, &rq.minutes_given); break;
            default: return cmd.usage();
        }
        // The first bad number ends the run, as number_of has already printed its message.
        if (!ok) return clcmd::kInvalid;
    }
    if (!cmd.operands().empty()) return cmd.usage();
    if (rq.name != nullptr) {
        // The length is tested before the name's form, so an overlong name gets the message that
        // states the limit. Both tests apply to every action, list included, whenever -n is given.
        if (std::strlen(rq.name) > kNameMax) {
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: timer policy name '%s' is longer than %d characters\n",
                         cmd.progname(), rq.name, static_cast<int>(kNameMax));
            return clcmd::kFailed;
        }
        if (cl_name_invalid(rq.name) != 0) {
            clcmd::uputs(stderr, kSet, 38, "ERROR: Invalid timer policy name\n");
            return clcmd::kFailed;
        }
    }
    // Tested after the name, so a run with a bad name and no action reports the name.
    if (rq.action == nullptr) return cmd.usage();
    // The match is exact and case-sensitive: "Add" stays kNoAction and is refused below.
    for (int a = kAdd; a <= kList; ++a)
        if (std::strcmp(rq.action, kActions[a]) == 0) rq.act = static_cast<Action>(a);
    if (rq.act == kNoAction) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid action type '%s'\n", cmd.progname(),
                     rq.action);
        return cmd.usage();
    }
    return -1;
}

// The named policy (get_current_timerpolicy): 1 found, 0 absent, -1 no
// name (message printed), -2 the database failed (message printed).
int read_policy(const clcmd::Command &cmd, const Request &rq, ORVEXtimer &out) {
    if (rq.name == nullptr) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: no timer policy name specified\n", cmd.progname());
        return -1;
    }
    std::vector<ORVEXtimer> rows;
    if (clcmd::read_objects(&ORVEXtimer_CLASS, vyr::crit_equal("policy_name", rq.name).c_str(), rows) != 0) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: failed reading ORVEXtimer VYR.\n", cmd.progname());
        cmd.db_failed();
        return -2;
    }
    if (rows.empty()) return 0;
    // The first row is taken even if several carry the same name.
    out = rows[0];
    return 1;
}

// validate_args: every fault is reported before the result.
bool validate_args(const char *prog, const Request &rq, Recurrence recurrence) {
    bool ok = true;
    if (rq.year_given) {
        if (rq.year < 0) {
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid year '%d'\n", prog, rq.year);
            ok = false;
        } else if (rq.year < 1000) {
            clcmd::usay(stderr, kSet, 37, "%s: ERROR: The year must be 4 digits long and should be greater than or "
                                     "equal to 1900.\n",
                         prog);
            ok = false;
        } else if (rq.year <= kEpoch) {
            // Stored as year - 1900: 1900 would read back as "no year", earlier
            // years as negative numbers.
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid year '%d'\n", prog, rq.year);
            ok = false;
        }
    }
    if (rq.month_given) {
        // The day must come from this run. On update too, "-m 3" without -d is refused even though
        // the stored row has a day.
        if (!rq.day_given) {
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: month '%d' requires day of month.\n", prog,
                         rq.month);
            ok = false;
        } else if (rq.month < 0 || rq.month > 11) {
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid month '%d'\n", prog, rq.month);
            ok = false;
        } else if (rq.day < 1 || rq.day > kMonthDays[rq.month]) {
            clcmd::usay(stderr, kSet, 22, "%s: ERROR: invalid day '%d' for month '%s'\n", prog, rq.day,
                         month_name(rq.month));
            ok = false;
        } else if (recurrence == kOnce && rq.month == 1 && rq.day == 29 && rq.year_given && rq.year > kEpoch &&
                   !leap(rq.year)) {
            // A "once" policy names one date: February 29 must exist in its year.
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid day '%d' for month '%s' of year %d\n",
                         prog, rq.day, month_name(rq.month), rq.year);
            ok = false;
        }
    } else if (rq.day_given) {
        if (rq.day < 1 || rq.day > 31) {
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid day '%d'\n", prog, rq.day);
            ok = false;
        } else if (rq.day > 28) {
            clcmd::usay(stderr, kSet, 23, "%s: WARNING: day '%d' does not occur in all months.\n",
                         prog, rq.day);
        }
    }
    // Runs without a flag: -1 means absent, so it is passed over, while 7 or -2 is refused.
    if (rq.week_day != kAbsent && (rq.week_day < 0 || rq.week_day > 6)) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid week day '%d'\n", prog, rq.week_day);
        ok = false;
    }
    if (rq.hour_given && (rq.hour < 0 || rq.hour > 23)) {
        clcmd::usay(stderr, kSet, 44, "%s: ERROR: invalid hour '%d'\n", prog, rq.hour);
        ok = false;
    }
    if (rq.minutes_given && (rq.minutes < 0 || rq.minutes > 59)) {
        clcmd::usay(stderr, kSet, 45, "%s: ERROR: invalid minute '%d'\n", prog, rq.minutes);
        ok = false;
    }
    return ok;
}

// validate_timerpolicy_action: the recurrence, what it requires of this
// run's options, then validate_args.
bool validate_policy(const char *prog, const Request &rq, const char *recurrence) {
    const RecurrenceRow *row = nullptr;
    for (const RecurrenceRow &r : kRecurrences)
        if (recurrence != nullptr && std::strcmp(recurrence, r.name) == 0) row = &r;
    if (row == nullptr) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: invalid recurrence type '%s'\n", prog,
                     recurrence != nullptr ? recurrence : "");
        return false;
    }
    // Each term is true when the row requires an option that is absent. For weekly, a run with -h
    // and -M but no -w fails on the week day term alone.
    bool missing = ((row->needs & kNeedHour) && !rq.hour_given) || ((row->needs & kNeedMinute) && !rq.minutes_given) ||
                   ((row->needs & kNeedWeekDay) && rq.week_day == kAbsent) ||
                   ((row->needs & kNeedDay) && !rq.day_given) || ((row->needs & kNeedMonth) && !rq.month_given) ||
                   ((row->needs & kNeedYear) && !rq.year_given);
    // A missing option ends the check here, so range faults in the options that were given are not
    // reported in the same run.
    if (missing) {
        clcmd::usay(stderr, kSet, row->number, row->missing, prog);
        return false;
    }
    return validate_args(prog, rq, row->code);
}

// An action's outcome: its status, and whether it tried to change the
// repository (the handle is then reset).
struct Outcome {
    int status;
    bool wrote;
};

// Looks for an existing policy first, then validates, then writes, so a duplicate name is reported
// ahead of faults in the other options.
Outcome add(const clcmd::Command &cmd, const Request &rq) {
    const char *prog = cmd.progname();
    ORVEXtimer t{};
    int found = read_policy(cmd, rq, t);
    if (found == -2) return {clcmd::kFailed, false};
    if (found < 0) return {clcmd::kInvalid, false};
    if (found == 1) {
        clcmd::usay(stderr, kSet, 25, "%s: ERROR: timer policy '%s' already exists.\n", prog, rq.name);
        return {clcmd::kInvalid, false};
    }
    if (!validate_policy(prog, rq, rq.recurrence)) return {clcmd::kInvalid, false};
    t = ORVEXtimer{};
    clcmd::put(t.policy_name, rq.name);
    clcmd::put(t.recurrence, rq.recurrence);
    // Options that were not given get fixed defaults: no year, January, day 1, Sunday, 00:00. A
    // daily policy with -h 2 -M 30 is stored as year 0, month 0, day 1, week day 0, hour 2,
    // minutes 30.
    t.year = rq.year_given ? rq.year - kEpoch : 0;
    t.month = rq.month_given ? rq.month : 0;
    t.day_of_month = rq.day_given ? rq.day : 1;
    t.week_day = rq.week_day != kAbsent ? rq.week_day : 0;
    t.hour = rq.hour_given ? rq.hour : 0;
    t.minutes = rq.minutes_given ? rq.minutes : 0;
    if (vyr_add_obj(&ORVEXtimer_CLASS, &t) < 0) {
        clcmd::usay(stderr, kSet, 26, "%s: ERROR: failed adding '%s' to ORVEXtimer VYR.\n", prog,
                     rq.name);
        return {clcmd::kInvalid, true};
    }
    return {clcmd::kOk, true};
}

// Reads the stored row, merges this run's options over it, validates the merged request and writes
// the same row back.
Outcome update(const clcmd::Command &cmd, const Request &given) {
    const char *prog = cmd.progname();
    ORVEXtimer t{};
    int found = read_policy(cmd, given, t);
    if (found == -2) return {clcmd::kFailed, false};
    if (found < 0) return {clcmd::kInvalid, false};
    if (found == 0) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: timer policy '%s' does not exist.\n", prog,
                     given.name);
        return {clcmd::kInvalid, false};
    }
    // What is not given keeps its stored value; the required options are
    // still those of this run.
    Request rq = given;
    // A std::string copy, since t.recurrence is itself overwritten below. Without -r the stored
    // recurrence decides which options are required: a daily policy updated with -h 5 alone is
    // refused for want of -M.
    std::string recurrence = rq.recurrence != nullptr ? rq.recurrence : clcmd::text_of(t.recurrence);
    // Only the values are filled in; the given flags stay false, so validate_policy can still tell
    // stored values from typed ones.
    if (!rq.month_given) rq.month = t.month;
    if (!rq.day_given) rq.day = t.day_of_month;
    if (rq.week_day == kAbsent) rq.week_day = t.week_day;
    if (!rq.hour_given) rq.hour = t.hour;
    if (!rq.minutes_given) rq.minutes = t.minutes;
    if (!validate_policy(prog, rq, recurrence.c_str())) return {clcmd::kInvalid, false};
    clcmd::put(t.recurrence, recurrence);
    // t still holds the row as read, so skipping the assignment keeps the stored year, which is
    // already counted from 1900 and must not be reduced again.
    if (rq.year_given) t.year = rq.year - kEpoch;
    t.month = rq.month;
    t.day_of_month = rq.day;
    t.week_day = rq.week_day;
    t.hour = rq.hour;
    t.minutes = rq.minutes;
    if (vyr_change_obj(&ORVEXtimer_CLASS, &t) != 0) {
        clcmd::usay(stderr, kSet, 27, "%s: ERROR: failed updating '%s' in ORVEXtimer VYR.\n", prog,
                     rq.name);
        return {clcmd::kInvalid, true};
    }
    return {clcmd::kOk, true};
}

// Refuses while a resource group still names the policy; otherwise such a group would be left
// pointing at a policy that no longer exists.
Outcome remove(const clcmd::Command &cmd, const Request &rq) {
    const char *prog = cmd.progname();
    ORVEXtimer t{};
    int found = read_policy(cmd, rq, t);
    if (found == -2) return {clcmd::kFailed, false};
    if (found < 0) return {clcmd::kFailed, false};
    if (found == 0) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: timer policy '%s' does not exist.\n", prog, rq.name);
        return {clcmd::kFailed, false};
    }
    std::vector<ORVEXresource> users;
    // A group uses the policy when it has a FALLBACK_AT row whose value is the policy name. This
    // search must come before vyr_rm_obj.
    std::string crit = "name = FALLBACK_AT AND " + vyr::crit_equal("value", rq.name);
    if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), users) != 0) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: failed reading ORVEXresource VYR.\n", prog);
        return {cmd.db_failed(), false};
    }
    // One user and several users have separate messages; the second form prints a heading, one
    // line for each group and then the advice.
    if (users.size() == 1) {
        clcmd::usay(stderr, kSet, 39, "ERROR: The Fallback timer policy '%s' is actively used by '%s' resource group. "
                                 "Delete the fallback timer from the resource group before deleting the timer "
                                 "policy.\n",
                     rq.name, clcmd::text_of(users[0].group).c_str());
        return {clcmd::kFailed, false};
    }
    if (users.size() > 1) {
        clcmd::usay(stderr, kSet, 40, "ERROR: The Fallback timer policy '%s' is actively used by the following "
                                           "groups:\n",
                     rq.name);
        for (const ORVEXresource &r : users)
            clcmd::usay(stderr, kSet, 0, "Resource Group: %s\n", clcmd::text_of(r.group).c_str());
        clcmd::uputs(stderr, kSet, 41,
                     "Delete the fallback timer from the resource groups before deleting the timer "
                     "policy.\n");
        return {clcmd::kFailed, false};
    }
    int removed = vyr_rm_obj(&ORVEXtimer_CLASS, vyr::crit_equal("policy_name", rq.name).c_str());
    if (removed < 0) {
        clcmd::usay(stderr, kSet, 28, "%s: ERROR: failed removing '%s' from ORVEXtimer VYR.\n", prog,
                     rq.name);
        return {cmd.db_failed(), false};
    }
    // Nothing matched although read_policy had found the row. It counts as a write that was tried,
    // so run still goes on to the commit and handle reset.
    if (removed == 0) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: timer policy '%s' does not exist.\n", prog, rq.name);
        return {clcmd::kInvalid, true};
    }
    return {clcmd::kOk, true};
}

// Eight fields separated by colons, in the order of the heading that list prints for panu; keep
// the two in step. The daily policy at 2:30 from add prints as name:daily:1900:0:1:0:2:30.
void print_script(const ORVEXtimer &t) {
    clcmd::printf_shown("%s:%s:%d:%d:%d:%d:%d:%d\n", clcmd::text_of(t.policy_name).c_str(),
                clcmd::text_of(t.recurrence).c_str(), t.year + kEpoch, t.month, t.day_of_month, t.week_day, t.hour,
                t.minutes);
}

// The name decides which formats are valid: panu and script need one, list and view refuse one. It
// only reads, so it returns a plain status and not an Outcome.
int list(const clcmd::Command &cmd, const Request &rq) {
    const char *prog = cmd.progname();
    if (rq.format == nullptr) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: action 'list' requires format\n", prog);
        return clcmd::kInvalid;
    }
    const std::string format = rq.format;
    if (rq.name != nullptr) {
        ORVEXtimer t{};
        // The -1 result cannot occur here because the name was just tested, which leaves only -2,
        // 0 and 1 to handle.
        int found = read_policy(cmd, rq, t);
        if (found == -2) return clcmd::kFailed;
        if (found == 0) {
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: timer policy '%s' does not exist\n", prog,
                         rq.name);
            return clcmd::kInvalid;
        }
        if (format == "panu") {
            clcmd::printf_shown("#%s:%s:%s:%s:%s:%s:%s:%s\n", "policy_name", "recurrence", "year", "month", "day_of_month",
                        "week_day", "hour", "minutes");
            print_script(t);
        } else if (format == "script") {
            print_script(t);
        } else {
            clcmd::usay(stderr, kSet, 0, "%s: ERROR: list format '%s' cannot take name argument\n",
                         prog, rq.format);
            return clcmd::kInvalid;
        }
        return clcmd::kOk;
    }
    std::vector<ORVEXtimer> all;
    if (clcmd::read_objects(&ORVEXtimer_CLASS, nullptr, all) != 0) {
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: failed reading ORVEXtimer VYR.\n", prog);
        return cmd.db_failed();
    }
    // The comparison is bounded by the field size, so it never reads past the array. Order is by
    // byte value, with capitals before small letters, and rows with equal names keep the order in
    // which they were read.
    std::stable_sort(all.begin(), all.end(), [](const ORVEXtimer &a, const ORVEXtimer &b) {
        return std::strncmp(a.policy_name, b.policy_name, sizeof a.policy_name) < 0;
    });
    if (format == "list") {
        for (const ORVEXtimer &t : all) clcmd::printf_shown("%s\n", clcmd::text_of(t.policy_name).c_str());
    } else if (format == "view") {
        // The widths repeat those of the rule and the rows below, so change all three together.
        // They pad but do not cut: a name longer than 25 characters pushes its row to the right.
        // With no policies, the heading and rule are still printed.
        clcmd::printf_shown("%-25s %-10s %-4s %-10s %-3s %-10s %4s:%3s\n", clcmd::ulabel(kSet, 29, "Name"),
                            clcmd::ulabel(kSet, 30, "Recurs"), clcmd::ulabel(kSet, 31, "Year"),
                            clcmd::ulabel(kSet, 32, "Month"), clcmd::ulabel(kSet, 33, "Day"),
                            clcmd::ulabel(kSet, 34, "Week Day"), clcmd::ulabel(kSet, 35, "Hour"),
                            clcmd::ulabel(kSet, 36, "Min"));
        std::fputs("------------------------- ---------- ---- ---------- --- ---------- ---- ---\n", stdout);
        for (const ORVEXtimer &t : all)
            clcmd::printf_shown("%-25s %-10s %-4d %-10s %-3d %-10s   %.2d:%.2d \n", clcmd::text_of(t.policy_name).c_str(),
                        clcmd::text_of(t.recurrence).c_str(), t.year + kEpoch, month_name(t.month), t.day_of_month,
                        week_day_name(t.week_day), t.hour, t.minutes);
    } else {
        // Reached for every format other than list and view, unknown words included, and only
        // after the rows were read.
        clcmd::usay(stderr, kSet, 0, "%s: ERROR: list format '%s' requires name argument\n", prog,
                     rq.format);
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

// Opens the class, answers list at once, and runs the other actions inside a write scope,
// committing only if a write was tried.
int run(clcmd::Command &cmd) {
    const Request &rq = g_request;
    // The open call signals failure with the pointer value -1, not with null, so a null test would
    // miss it.
    if (vyr_open_class(&ORVEXtimer_CLASS) == reinterpret_cast<Class *>(-1)) {
        clcmd::usay(stderr, kSet, 2, "%s: ERROR: failed opening VYR class '%s'.\n", cmd.progname(),
                     "ORVEXtimer");
        return clcmd::kInvalid;
    }
    // Returns before the scope is begun, so listing never reaches the commit or the handle reset.
    if (rq.act == kList) return list(cmd, rq);

    clstage::Stage scope;
    // Begun before the action reads anything, so that its checks and its write belong to one
    // scope. All three classes are named: the policies, the resource rows that remove searches,
    // and the cluster object whose handle is reset.
    if (scope.begin({&ORVEXtimer_CLASS, &ORVEXresource_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    // The last branch can only be kRemove: early refuses kNoAction and kList has returned above. A
    // new action needs a branch of its own here, or it would remove the policy.
    Outcome out = rq.act == kAdd ? add(cmd, rq) : rq.act == kUpdate ? update(cmd, rq) : remove(cmd, rq);
    if (!out.wrote) return out.status;
    // A failed commit or reset overrides the action's status, so even an add that went well then
    // ends in an error. If the commit succeeds, a failed write still returns its own status below.
    if (int rc =
            clcmd::commit_change(cmd, scope, clcmd::ulabel(kSet, 0, "ORVEXcluster handle reset was not successful.\n"));
        rc != clcmd::kOk)
        return rc;
    return out.status;
}

}  // namespace

// Ties the entry points together: early parses and checks the options, then run does the work.
// Each letter in the options text except o has a case in early's switch; a letter added here
// without one would end in the usage message.
CLCMD_PROGRAM({
    .names = {{"schedule_admin", run}},
    .purpose = "Adds, changes, removes and lists timer policies (points in time that groups fall back at).",
    .options = "r:n:y:m:d:h:M:w:a:f:o:",
    .repository = clcmd::kRepoOptONoEnv,
    .print_usage = print_usage,
    .path_error = {CL_UTILITIES_CAT, kSet, 1, "%s: ERROR: failed opening VYR directory '%s'.\n"},
    .path_status = clcmd::kInvalid,
    .path_must_exist = true,
    .early = early,
})
