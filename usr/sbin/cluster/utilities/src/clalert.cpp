/*
 * Keeps the alert program in the notify lists of events and turns command options into ORVEXpager
 * records. The two event functions take one name at a time: they read the event, work out the new
 * comma-separated list in memory, and replace the record only if the list has to change. They stop
 * at the first failure and undo nothing themselves, so events handled earlier have already been
 * rewritten. MethodOptions collects arguments through take, and its checks belong before record,
 * which relies on them. Failures are reported on stderr where they are found and come back as a
 * nonzero status or false.
 */
#include "clalert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cl_objects.h"

namespace clalert {

namespace {

const char *const kPath = CL_ALERT_SEND_PROG;

// Blanks inside the item stay, so "  a b " becomes "a b". An item of blanks only becomes empty,
// which also keeps the second search from failing.
std::string trimmed(const std::string &item) {
    size_t b = item.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = item.find_last_not_of(" \t");
    return item.substr(b, e - b + 1);
}

// An empty item between commas is kept, so "a,,b" gives three items, while an empty list gives
// none and "a," gives just one.
std::vector<std::string> items(const std::string &notify) {
    std::vector<std::string> out;
    std::stringstream in(notify);
    for (std::string item; std::getline(in, item, ',');) out.push_back(trimmed(item));
    return out;
}

// The event of that name: 1 found, 0 none, -1 on a database failure
// (after message 3 in the caller's form).
int read_event(const std::string &name, ORVEXevent &event, const char *vyrget_format) {
    std::vector<ORVEXevent> found;
    if (clcmd::read_objects(&ORVEXevent_CLASS, vyr::crit_equal("name", name).c_str(), found) != 0) {
        // The caller's format must take a string and then an integer, in that order.
        clcmd::usay(stderr, 8, 3, vyrget_format, "ORVEXevent", vyrerrno);
        return -1;
    }
    if (found.empty()) return 0;
    event = found[0];
    return 1;
}

// Removes the event and adds it with the new notify field: 0, or the
// status after message 5 or 6.
int rewrite(ORVEXevent event, const std::string &notify) {
    const std::string crit = vyr::crit_equal("name", clcmd::text_of(event.name));
    // The criterion is the name, which the new record shares, so adding first would let this call
    // delete the new record as well.
    if (vyr_rm_obj(&ORVEXevent_CLASS, crit.c_str()) == -1) return delete_failed("ORVEXevent");
    clcmd::put(event.notify, notify);
    if (vyr_add_obj(&ORVEXevent_CLASS, &event) == -1) return add_failed("ORVEXevent");
    return 0;
}

}  // namespace

// Reads vyrerrno when called, so it must follow the failed call directly, before another
// repository call can change the number. The same holds for delete_failed.
int add_failed(const char *cls) {
    clcmd::usay(stderr, 8, 6, "Cannot add %s, Error = %d\n", cls, vyrerrno);
    return clcmd::kInvalid;
}

int delete_failed(const char *cls) {
    clcmd::usay(stderr, 8, 5, "Cannot delete %s object, Error = %d\n", cls, vyrerrno);
    return clcmd::kInvalid;
}

bool set_directory() {
    const char *env = std::getenv(CL_ENV_VYRDIR);
    // The default directory is used only when the variable is not set at all.
    const char *dir = env != nullptr ? env : CL_DEFAULT_VYRDIR;
    if (clcmd::select_repository(dir)) return true;
    clcmd::usay(stderr, 8, 2, "Cannot set VYR path to %s\n", dir);
    return false;
}

// Compares whole trimmed items, so the program followed by arguments, or a longer path containing
// it, does not count.
bool notify_has(const std::string &notify) {
    for (const std::string &item : items(notify))
        if (item == kPath) return true;
    return false;
}

// Returns the list unchanged when the program is already in it; add_to_events compares the two
// strings to see that nothing needs writing.
std::string notify_added(const std::string &notify) {
    if (notify_has(notify)) return notify;
    return notify.empty() ? std::string(kPath) : notify + "," + kPath;
}

// Drops every occurrence and tidies the rest. With P for the program, "a, P,,b" becomes "a,b", and
// "P" alone becomes an empty list.
std::string notify_removed(const std::string &notify) {
    std::string out;
    for (const std::string &item : items(notify)) {
        if (item.empty() || item == kPath) continue;
        if (!out.empty()) out += ",";
        out += item;
    }
    return out;
}

std::vector<std::string> words(const std::string &list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int read_methods(std::vector<ORVEXpager> &out, const std::string &criteria) {
    return clcmd::read_objects(&ORVEXpager_CLASS, criteria.c_str(), out);
}

int add_to_events(const std::vector<std::string> &events, const char *vyrget_format) {
    for (const std::string &name : events) {
        ORVEXevent event{};
        int found = read_event(name, event, vyrget_format);
        if (found < 0) return clcmd::kInvalid;
        // An event that does not exist is skipped without a message and does not affect the
        // status.
        if (found == 0) continue;
        const std::string notify = clcmd::text_of(event.notify);
        const std::string added = notify_added(notify);
        if (added == notify) continue;
        // The test is >= because the terminating null needs a byte too: a field of 256 bytes would
        // hold at most 255 characters.
        if (added.size() >= sizeof event.notify) {
            clcmd::usay(stderr, 8, kNoNumber, "The notify commands of event %s have no room left for %s\n",
                         name.c_str(), kPath);
            return clcmd::kInvalid;
        }
        if (int rc = rewrite(event, added); rc != 0) return rc;
    }
    return 0;
}

// Takes the program out of the named events, except those that a method in keepers still lists.
int remove_from_events(const std::vector<std::string> &events, const std::vector<ORVEXpager> &keepers,
                       const char *vyrget_format) {
    for (const std::string &name : events) {
        bool kept = false;
        for (const ORVEXpager &m : keepers)
            for (const std::string &e : words(clcmd::text_of(m.eventname))) kept = kept || e == name;
        if (kept) continue;
        ORVEXevent event{};
        int found = read_event(name, event, vyrget_format);
        if (found < 0) return clcmd::kInvalid;
        if (found == 0) continue;
        const std::string notify = clcmd::text_of(event.notify);
        if (!notify_has(notify)) continue;
        if (int rc = rewrite(event, notify_removed(notify)); rc != 0) return rc;
    }
    return 0;
}

int reset_handle() {
    if (clresetClusterHandle() == 0) return 0;
    clcmd::uputs(stderr, 8, kNoNumber, "ORVEXcluster handle reset was not successful.\n");
    std::fprintf(stderr, "%s\n", clcmd::reset_failure_reason().c_str());
    return clcmd::kFailed;
}

// Stores the argument pointer without copying it, and a repeated option replaces the earlier one.
// False means that the letter is not accepted, which includes -c unless the caller allows a new
// name.
bool MethodOptions::take(const clcmd::Option &o, bool with_new_name) {
    switch (o.letter) {
        case 'm': method = o.arg; return true;
        case 'n': nodes = o.arg; return true;
        case 'N': number = o.arg; return true;
        case 'e': events = o.arg; return true;
        case 'f': file = o.arg; return true;
        case 'r': retry = o.arg; return true;
        case 'd': desc = o.arg; return true;
        case 't': timeout = o.arg; return true;
        case 'c':
            if (!with_new_name) return false;
            new_name = o.arg;
            return true;
        default: return false;
    }
}

// Description, retry count and timeout are not required, as record fills them in.
bool MethodOptions::complete() const {
    return method != nullptr && nodes != nullptr && number != nullptr && events != nullptr && file != nullptr;
}

// Options not given pass. Text that does not start with a number is read by atoi as 0, so both
// tests refuse it.
int MethodOptions::check_numbers() const {
    if (timeout != nullptr && std::atoi(timeout) <= 0) {
        clcmd::uputs(stderr, 8, 35, "Negative or zero value was defined for timeout\n");
        return clcmd::kInvalid;
    }
    if (retry != nullptr && (std::atoi(retry) < 1 || std::atoi(retry) > 99)) {
        clcmd::uputs(stderr, 8, 36, "Retry count selected is out of the range: 1-99\n");
        return clcmd::kInvalid;
    }
    return 0;
}

int MethodOptions::check_address() const {
    if (number == nullptr || !number_has_control(number)) return 0;
    // The @ sign only selects the wording; the status is the same.
    if (std::strchr(number, '@') != nullptr)
        clcmd::uputs(stderr, 8, kNoNumber, "The e-mail address given with -N holds a control character\n");
    else
        clcmd::uputs(stderr, 8, kNoNumber, "The number given with -N holds a control character\n");
    return clcmd::kInvalid;
}

// Call it only after complete has returned true, since nodes, number, file and events are used
// without a null test. A new name replaces the method name; a missing retry count becomes 3 and a
// missing timeout 45.
ORVEXpager MethodOptions::record() const {
    ORVEXpager m{};
    clcmd::put(m.methodname, new_name != nullptr ? new_name : method);
    clcmd::put(m.desc, desc != nullptr ? desc : "");
    clcmd::put(m.nodename, nodes);
    clcmd::put(m.dialnum, number);
    clcmd::put(m.filename, file);
    clcmd::put(m.eventname, events);
    m.retrycnt = static_cast<int16_t>(retry != nullptr ? std::atoi(retry) : 3);
    m.timeout = static_cast<int16_t>(timeout != nullptr ? std::atoi(timeout) : 45);
    return m;
}

}  // namespace clalert
