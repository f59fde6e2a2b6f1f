// linecard_admin: the communication adapters (ORVEXcommadapter), one
// program under five names:
//
//   linecard_create -A name -n node -d device [-p port] [-m] [-l links] [-D dir]
//   linecard_edit   -A name [-N new] [-n node] [-d device] [-p port] [-m] [-l links] [-D dir]
//   linecard_delete -A name|All [-D dir | -o dir]
//   linecard_show, linecard_showall [-c | -z] [-l name] [-D dir]
//
// A device is "hdlcN" or "twdN"; a "twd" device has the ports 0 to 3, and
// no two adapters share one physical port (node and device, with the port
// for "twd").  Every fault of a run is reported before "Command failed.";
// a change and the cluster handle reset are one write scope.  An edit
// without -m keeps the stored multiple-links flag.  An adapter that a link
// names is not removed, and a renamed one is renamed in the links.
// Messages go to standard error, listings to
// standard output.
//
// Statuses: 0 (also an empty listing); 1 usage, a fault, an adapter to
// change that does not exist, an adapter in use; 26 a removal that found
// nothing; 255 a directory or class the database refuses, a failed
// database call.
#include <algorithm>

#include "clcmd.h"
#include "clcommlink.h"
#include "cl_objects.h"

namespace {

using clcommlink::Checks;
using clcommlink::plain;

// Only other() uses this list, handing it to invalid_program_name. Which function runs for a name
// is decided by the table at the end of the file.
constexpr const char *kNames[4] = {"linecard_create", "linecard_edit", "linecard_delete", "linecard_showall"};
constexpr size_t kDirMax = 256;

// Inside this namespace a bare kFailed is this message text, while clcmd::kFailed is an exit
// status. The two must not be swapped when a return is edited.
const char *kFailed = "\nCommand failed.\n";
const char *kDone = "\nCommand completed successfully..\n";

// Options and operands that none of the names takes: status 1, no text.
bool unknown_option(const clcmd::Command &cmd) {
    // The option strings in the table at the end differ by name, so a letter one name accepts,
    // such as N for linecard_edit, can be unknown to another.
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == '?') return true;
    return false;
}

const char *option(const clcmd::Command &cmd, int letter) {
    const char *v = nullptr;
    // The loop runs on after a match, so the last occurrence wins: "-n a -n b" gives "b". Null
    // means the option was not given, which edit() relies on to keep a stored value.
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == letter) v = o.arg;
    return v;
}

bool flag(const clcmd::Command &cmd, int letter) {
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == letter) return true;
    return false;
}

// The allowable links: 2 a name refused (the run ends), 0 several names
// without multiple links allowed, 1 otherwise.  Unknown links only warn.
int allowable_links(const char *prog, Checks &ck, const char *list, bool multiple) {
    if (list == nullptr) return 1;
    // The limit applies to the raw argument, separators included, before it is split into names.
    if (std::strlen(list) > clcommlink::kListMax) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Value '%s' is too long. \n", list);
        return 2;
    }
    const std::vector<std::string> names = clcommlink::words(list);
    for (const std::string &name : names) {
        // Each name gets its own Checks, so a refusal here is not confused with faults already
        // collected in the caller's ck, and the first bad name ends the run.
        Checks one;
        clcommlink::check_adapter_param(prog, one, name.c_str(), "allowable_links_name", clcommlink::kOptional, 0,
                                        clcommlink::kListMax);
        if (!one.ok()) return 2;
        // The check above was given the limit of a whole list, so the shorter limit of one name is
        // tested here.
        if (name.size() > clcommlink::kNameMax) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Link name [%s] is too long.\n", name.c_str());
            return 2;
        }
        std::vector<ORVEXcommlink> links;
        if (clcommlink::read_links(clcommlink::link_crit(name), links) != 0) {
            clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Failed to read ORVEXcommlink VYR. \n");
            std::fprintf(stderr, "%s\n", clcmd::db_text());
            // The failure is passed on through ck as well as the result. Callers test db_failed
            // before they look at the 2, so a failed read ends with the database status and not
            // with "Command failed.".
            ck.db_failed = true;
            return 2;
        }
        if (links.empty()) clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "\nWARNING: The Link Name [%s] is not defined.\n", name.c_str());
    }
    // For the list "a b" the result is 0 without multiple links and 1 with them. A single name, or
    // a list with no words, gives 1 either way.
    return names.size() > 1 && !multiple ? 0 : 1;
}

// The adapters holding one physical port: 0 (found set), -1 the read failed.
int port_users(const std::string &node, const std::string &device, const std::string &port,
               std::vector<ORVEXcommadapter> &found) {
    std::string crit = vyr::crit_equal("nodename", node) + " AND " + vyr::crit_equal("driver_name", device);
    // For a "twd" device the port is part of the key, so n1/twd0/1 and n1/twd0/2 can both exist.
    // For other devices the port argument is ignored and a match on node and device is enough.
    if (clcommlink::is_twd(device)) crit += " AND " + vyr::crit_equal("port_number", port);
    return clcmd::read_objects(&ORVEXcommadapter_CLASS, crit.c_str(), found);
}

int adapters_named(const std::string &name, std::vector<ORVEXcommadapter> &found) {
    return clcmd::read_objects(&ORVEXcommadapter_CLASS, vyr::crit_equal("name", name).c_str(), found);
}

// Unlike command_failed(), this prints the database's own text, leaves out "Command failed." and
// returns the database failure status.
int read_failed() {
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Failed to read ORVEXcommadapter VYR. \n");
    std::fprintf(stderr, "%s\n", clcmd::db_text());
    return clcmd::kFailed;
}

int command_failed() {
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, kFailed);
    return clcmd::kInvalid;
}

// Links name their adapters: a renamed adapter is renamed in them.
int rename_in_links(const std::string &old_name, const std::string &new_name) {
    std::vector<ORVEXcommlink> links;
    // An empty criterion reads every link, because the adapter names sit inside a list field and
    // have to be compared word by word here.
    if (clcommlink::read_links("", links) != 0) return -1;
    for (ORVEXcommlink &l : links) {
        std::vector<std::string> names = clcommlink::words(clcmd::text_of(l.adapter_names).c_str());
        // Whole words are compared, so renaming "ad1" leaves a link that names only "ad10" alone.
        if (std::find(names.begin(), names.end(), old_name) == names.end()) continue;
        std::string list;
        // The list is rebuilt in its old order with single spaces between names: with "b" renamed
        // to "x", "a b c" becomes "a x c".
        for (const std::string &n : names) list += (list.empty() ? "" : " ") + (n == old_name ? new_name : n);
        clcmd::put(l.adapter_names, list);
        // Links changed earlier in the loop are not undone here. The -1 makes store() return
        // before commit_change, so this function must run inside the caller's write scope.
        if (vyr_change_obj(&ORVEXcommlink_CLASS, &l) != 0) return -1;
    }
    return 0;
}

// Writes the adapter (added, or changed in place; `renamed_from` its name
// before an edit that renames it) and resets the cluster handle, as one
// scope.
int store(const clcmd::Command &cmd, const ORVEXcommadapter &a, bool add, const std::string &renamed_from = "") {
    clstage::Stage scope;
    // All three classes are named before the first write: the adapter row, the links that a rename
    // rewrites, and the cluster object whose handle is reset.
    if (scope.begin({&ORVEXcommadapter_CLASS, &ORVEXcommlink_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    // The two calls report failure differently: adding fails only on a negative result, changing
    // on any result but zero. One test for both would misread one of them.
    if ((add ? vyr_add_obj(&ORVEXcommadapter_CLASS, &a) < 0 : vyr_change_obj(&ORVEXcommadapter_CLASS, &a) != 0))
        return cmd.db_failed();
    // create() leaves renamed_from empty, while edit() passes the stored name every time.
    // Comparing it with the name now in the row skips the pass over the links when the name did
    // not change.
    if (!renamed_from.empty() && renamed_from != clcmd::text_of(a.name) &&
        rename_in_links(renamed_from, clcmd::text_of(a.name)) != 0)
        return cmd.db_failed();
    // The success message comes only after the commit has returned kOk. Any other status goes back
    // to the caller unchanged.
    if (int rc = clcmd::commit_change(cmd, scope, plain("ORVEXcluster handle reset was not successful.\n"));
        rc != clcmd::kOk)
        return rc;
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, kDone);
    return clcmd::kOk;
}

int create(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    if (unknown_option(cmd) || !cmd.operands().empty()) return clcmd::kInvalid;
    if (!clcommlink::open_adapters(cmd)) return clcmd::kFailed;
    // Each of these is null when its option is missing. The checks below record a fault but do not
    // return, so the code up to the final ck.ok() test has to allow for null.
    const char *name = option(cmd, 'A'), *node = option(cmd, 'n'), *device = option(cmd, 'd'),
               *port = option(cmd, 'p'), *links = option(cmd, 'l');
    const bool multiple = flag(cmd, 'm');
    Checks ck;
    clcommlink::check_adapter_param(prog, ck, cmd.repository_option(), "vyrdir", clcommlink::kOptional, 0, kDirMax);
    clcommlink::check_adapter_param(prog, ck, node, "node_name", clcommlink::kRequired, 0, clcommlink::kNameMax);
    clcommlink::check_adapter_param(prog, ck, device, "driver_name", clcommlink::kRequired, 1, clcommlink::kNameMax);
    const bool twd = device != nullptr && clcommlink::is_twd(device);
    // The port is required and checked only for a "twd" device. With any other device a given -p
    // is ignored, and an empty port is stored.
    if (twd) clcommlink::check_adapter_param(prog, ck, port, "port_number", clcommlink::kRequired, 0, 1);
    clcommlink::check_adapter_param(prog, ck, name, "name", clcommlink::kRequired, 0, clcommlink::kNameMax);
    if (ck.db_failed) return clcmd::kFailed;
    int allowed = allowable_links(prog, ck, links, multiple);
    if (ck.db_failed) return clcmd::kFailed;
    // A 2 ends the run at once, whereas a 0 only adds a fault, so the name and port tests below
    // still get to report theirs.
    if (allowed == 2) return command_failed();
    if (allowed == 0) {
        clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0,
                       "ERROR: Multiple allowable links can't be specified \nwhen multiple links allowed is set to "
                       "FALSE.\n");
        ck.fault();
    }
    std::vector<ORVEXcommadapter> found;
    if (name != nullptr) {
        if (adapters_named(name, found) != 0) return read_failed();
        if (!found.empty()) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Adapter name %s is already in use.\n", name);
            ck.fault();
        }
    }
    // The search needs a complete key. If a part is missing, the checks above have dealt with it,
    // and a search would build its criterion from a null pointer.
    if (node != nullptr && device != nullptr && (!twd || port != nullptr)) {
        if (port_users(node, device, twd ? port : "", found) != 0) return read_failed();
        if (!found.empty()) {
            if (twd)
                clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "ERROR: node/device/port combination [%s/%s/%s] \nalready in use. Adapter must "
                                 "refer to a unique physical port.\n",
                             node, device, port);
            else
                clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "ERROR: node/device pair [%s/%s] already in use. \nAdapter must refer to a unique "
                                 "physical port.\n",
                             node, device);
            ck.fault();
        }
    }
    // Every collected fault stops the run here. The lines below use name, node and device, and the
    // port for "twd", without a null test, so this gate must stay ahead of them.
    if (!ck.ok()) return command_failed();
    ORVEXcommadapter a{};
    clcmd::put(a.name, name);
    clcmd::put(a.nodename, node);
    clcmd::put(a.driver_name, device);
    clcmd::put(a.port_number, twd ? port : "");
    a.multiple_links_allowed = multiple ? 1 : 0;
    clcmd::put(a.allowable_links, links != nullptr ? links : "");
    return store(cmd, a, true);
}

int edit(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    if (unknown_option(cmd) || !cmd.operands().empty()) return clcmd::kInvalid;
    if (!clcommlink::open_adapters(cmd)) return clcmd::kFailed;
    const char *name = option(cmd, 'A'), *new_name = option(cmd, 'N'), *node = option(cmd, 'n'),
               *device = option(cmd, 'd'), *port = option(cmd, 'p'), *links = option(cmd, 'l');
    Checks ck;
    clcommlink::check_adapter_param(prog, ck, cmd.repository_option(), "vyrdir", clcommlink::kOptional, 0, kDirMax);
    clcommlink::check_adapter_param(prog, ck, name, "name", clcommlink::kRequired, 0, clcommlink::kNameMax);
    clcommlink::check_adapter_param(prog, ck, node, "node_name", clcommlink::kOptional, 0, clcommlink::kNameMax);
    clcommlink::check_adapter_param(prog, ck, device, "driver_name", clcommlink::kOptional, 0, clcommlink::kNameMax);
    clcommlink::check_adapter_param(prog, ck, new_name, "name", clcommlink::kOptional, 0, clcommlink::kNameMax);
    if (ck.db_failed) return clcmd::kFailed;
    std::vector<ORVEXcommadapter> found;
    if (new_name != nullptr) {
        if (adapters_named(new_name, found) != 0) return read_failed();
        if (!found.empty()) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Adapter name %s is already in use.\n", new_name);
            ck.fault();
        }
    }
    // The stored adapter: its multiple-links flag stays unless -m is given.
    std::vector<ORVEXcommadapter> stored;
    if (name != nullptr && adapters_named(name, stored) != 0) stored.clear();
    // Because the stored flag counts too, an adapter that already allows multiple links accepts -l
    // "a b" without -m. It also means an edit can turn the flag on but not off.
    const bool multiple = flag(cmd, 'm') || (!stored.empty() && stored[0].multiple_links_allowed == 1);
    int allowed = allowable_links(prog, ck, links, multiple);
    if (ck.db_failed) return clcmd::kFailed;
    if (allowed == 2) return command_failed();
    if (allowed == 0) {
        clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0,
                       "Multiple allowable_links can't be specified \nwhen multiple_links_allowed is set to FALSE.\n");
        ck.fault();
    }
    if (stored.empty()) {
        clcmd::say(stdout, CL_CLCOMMLINK_CAT, 1, 0, "%s : ERROR: commadapter %s is not defined.\n", prog,
                   name != nullptr ? name : "");
        return clcmd::kInvalid;
    }
    // The edit works on a copy of the whole stored row, so fields that are not overwritten below
    // go back as they were, and stored[0] still holds the old name for store().
    ORVEXcommadapter a = stored[0];
    const std::string old_node = clcmd::text_of(a.nodename), old_device = clcmd::text_of(a.driver_name),
                      old_port = clcmd::text_of(a.port_number);
    // Options are laid over the stored values: an adapter at n1/twd0/1 edited with only -p 2 is
    // checked and stored as n1/twd0/2.
    const std::string eff_node = node != nullptr ? node : old_node, eff_device = device != nullptr ? device : old_device,
                      eff_port = port != nullptr ? port : old_port;
    const bool twd = clcommlink::is_twd(eff_device);
    // Null is passed when there is neither a -p nor a stored port. Moving an adapter from hdlc0 to
    // twd0 without -p therefore counts as a missing required port.
    if (twd)
        clcommlink::check_adapter_param(prog, ck, port != nullptr || !old_port.empty() ? eff_port.c_str() : nullptr,
                                        "port_number", clcommlink::kRequired, 0, 1);
    // Without this test an edit that leaves the port alone, such as a plain rename, would find the
    // adapter's own row and report the port as in use. A port difference counts only for "twd".
    bool moved = eff_node != old_node || eff_device != old_device || (twd && eff_port != old_port);
    if (moved && (twd || eff_device.rfind("hdlc", 0) == 0)) {
        if (port_users(eff_node, eff_device, eff_port, found) != 0) return read_failed();
        if (!found.empty()) {
            if (twd)
                clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "node/device/port combination [%s/%s/%s] already in use.\nAdapter must refer to a "
                                 "unique physical port.\n",
                             eff_node.c_str(), eff_device.c_str(), eff_port.c_str());
            else
                clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "node/device pair [%s/%s] already in use.\nAdapter must refer to a unique physical "
                                 "port.\n",
                             eff_node.c_str(), eff_device.c_str());
            ck.fault();
        }
    }
    if (!ck.ok()) return command_failed();
    if (new_name != nullptr) clcmd::put(a.name, new_name);
    clcmd::put(a.nodename, eff_node);
    clcmd::put(a.driver_name, eff_device);
    // An adapter that leaves a "twd" device loses its port: twd0 with port 2 changed to hdlc1 is
    // stored with an empty port.
    clcmd::put(a.port_number, twd ? eff_port : "");
    a.multiple_links_allowed = multiple ? 1 : 0;
    // Without -l the stored list stays as it is.
    if (links != nullptr) clcmd::put(a.allowable_links, links);
    return store(cmd, a, false, clcmd::text_of(stored[0].name));
}

// The links that name one of the adapters (all of them for "All").
std::vector<std::string> users_of(const std::vector<ORVEXcommlink> &links, const std::string &adapter, bool all) {
    std::vector<std::string> users;
    for (const ORVEXcommlink &l : links) {
        const std::vector<std::string> names = clcommlink::words(clcmd::text_of(l.adapter_names).c_str());
        // For "All" a link counts as soon as it names any adapter, otherwise only when the exact
        // name is one of its words.
        if (all ? !names.empty() : std::find(names.begin(), names.end(), adapter) != names.end())
            users.push_back(clcmd::text_of(l.link_name));
    }
    return users;
}

int remove(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    if (unknown_option(cmd) || !cmd.operands().empty()) return clcmd::kInvalid;
    // The directory of -o has to be selected before open_adapters runs, so that the classes are
    // opened there.
    if (const char *dir = option(cmd, 'o'); dir != nullptr && !clcmd::select_repository(dir)) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Cannot set VYR path to %s", prog, dir);
        clcmd::fprintf_shown(stderr, "%s%s\n", plain(", as specified by command line.\n"), clcmd::db_text());
        return clcmd::kFailed;
    }
    if (!clcommlink::open_adapters(cmd)) return clcmd::kFailed;
    const char *name = option(cmd, 'A');
    Checks ck;
    clcommlink::check_adapter_param(prog, ck, name, "name", clcommlink::kRequired, 0, clcommlink::kNameMax);
    // This return also protects the strcmp below, which needs a name that is not null.
    if (!ck.ok()) return ck.db_failed ? clcmd::kFailed : clcmd::kInvalid;
    // The word is matched exactly, so "all" is taken as an ordinary adapter name.
    const bool all = std::strcmp(name, "All") == 0;

    clstage::Stage scope;
    if (scope.begin({&ORVEXcommadapter_CLASS, &ORVEXcommlink_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    // Links name their adapters: an adapter in use stays.
    std::vector<ORVEXcommlink> links;
    // The links are read after the scope has begun, so the test for use and the removal it permits
    // belong to the same scope.
    if (clcommlink::read_links("", links) != 0) return cmd.db_failed();
    std::vector<std::string> users = users_of(links, name, all);
    // One link in use is enough to stop the run before anything is removed. With "All", a single
    // used adapter keeps all of them.
    if (!users.empty()) {
        std::string list;
        for (const std::string &u : users) list += (list.empty() ? "" : " ") + u;
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0,
                   "%s: Adapter %s is used by the communication link(s) %s and cannot be removed.\n", prog, name,
                   list.c_str());
        return clcmd::kInvalid;
    }
    // The empty criterion for "All" matches every adapter. A negative result is a failure,
    // otherwise it is the number of rows removed.
    int removed = vyr_rm_obj(&ORVEXcommadapter_CLASS, all ? "" : vyr::crit_equal("name", name).c_str());
    if (removed < 0) return cmd.db_failed();
    int status = clcmd::kOk;
    if (removed == 0) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Object [%s] not found in ORVEXcommadapter VYR\n", name);
        // The run goes on to the commit and the closing message even though nothing was removed.
        // The 26 is returned only if the commit succeeds, since a commit failure returns its own
        // status first.
        status = 26;
    }
    if (int rc = clcmd::commit_change(cmd, scope, plain("ORVEXcluster handle reset was not successful.\n"));
        rc != clcmd::kOk)
        return rc;
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, kDone);
    return status;
}

int show(clcmd::Command &cmd) {
    if (unknown_option(cmd)) return clcmd::kInvalid;
    const char *one = option(cmd, 'l');
    const bool colon = flag(cmd, 'c'), stanza = flag(cmd, 'z');
    const char *format = stanza ? "ORVEXcommadapter:\n\tname =\t\t\t\t\"%s\"\n\tnodename =\t\t\t\"%s\"\n\tdriver_name =\t\t\t\"%s\"\n"
                                  "\tport_number =\t\t\t\"%s\"\n\tmultiple_links_allowed =\t%s\n\tallowable_links =\t\t\"%s\"\n\n"
                         : colon ? "\"%s\":\"%s\":\"%s\":\"%s\":%s:\"%s\"\n"
                                 : "%-16s %-16s %-8s %-4s %-6s %s\n";
    // A single adapter asked for with -l is printed as bare colon-separated fields, whichever of
    // -c and -z was given.
    if (one != nullptr) format = "%s:%s:%s:%s:%s:%s\n";
    std::vector<ORVEXcommadapter> rows;
    if (clcmd::read_objects(&ORVEXcommadapter_CLASS, one != nullptr ? vyr::crit_equal("name", one).c_str() : nullptr,
                            rows) != 0)
        return cmd.db_failed();
    // This also covers -l with a name that matches nothing: the message is printed and the status
    // is still 0.
    if (rows.empty()) {
        clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, "\nThere are no adapters known to ORVEX.\n");
        return clcmd::kOk;
    }
    if (colon) {
        clcmd::printf_shown("#%s:%s:%s:%s:%s:%s\n", "name", "nodename", "driver_name", "port_number", "multiple_links_allowed",
                    "allowable_links");
    } else if (!stanza) {
        // The headings go through the same format as the rows, so the columns line up. Any format
        // used here must take exactly six strings.
        std::printf(format, "Name", "Node", "Driver", "Port", "MLinks", "Allowable Links");
        std::printf(format, "----------------", "----------------", "--------", "----", "------", "----------------");
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ORVEXcommadapter &a, const ORVEXcommadapter &b) {
        // The comparison is bounded by the field size, so it does not depend on a terminating NUL
        // in the name. The order is by byte value, which puts "B" before "a".
        return std::strncmp(a.name, b.name, sizeof a.name) < 0;
    });
    for (const ORVEXcommadapter &a : rows)
        clcmd::printf_shown(format, clcmd::text_of(a.name).c_str(), clcmd::text_of(a.nodename).c_str(),
                    clcmd::text_of(a.driver_name).c_str(), clcmd::text_of(a.port_number).c_str(),
                    a.multiple_links_allowed == 1 ? "true" : "false", clcmd::text_of(a.allowable_links).c_str());
    return clcmd::kOk;
}

// The table entry with a null name leads here, for a program name that none of the other entries
// match.
int other(clcmd::Command &cmd) { return clcommlink::invalid_program_name(cmd.progname(), kNames); }

}  // namespace

// Each name has its own option string, so the common one is empty. A colon marks a letter that
// takes a value: -m, -c and -z take none, -N belongs to linecard_edit alone and -o to
// linecard_delete.
CLCMD_PROGRAM({
    .names = {{"linecard_create", create, "D:A:n:d:p:ml:"},
              {"linecard_edit", edit, "D:A:n:d:p:ml:N:"},
              {"linecard_delete", remove, "D:A:o:"},
              {"linecard_show", show, "D:czl:"},
              {"linecard_showall", show, "D:czl:"},
              {nullptr, other, ""}},
    .purpose = "Adds, changes, removes and lists the communication adapters of the links.",
    .options = "",
    .repository = clcmd::kRepoOptCapitalD,
    .path_must_exist = true,
    .path_report = clcommlink::report_path,
})
