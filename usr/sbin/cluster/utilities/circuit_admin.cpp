// circuit_admin: highly available communication links (ORVEXcommlink with
// their ORVEXsna and ORVEXx25 detail rows), one program under five names:
//
//   circuit_create -t type -L link [-a adapters] [-d dlc] [-p ports]
//                  [-l link stations] [-s file] [-n nua] [-i id] [-c prefix]
//                  [-x port] [-D dir]
//   circuit_edit   -L link [-N new] [the same values] [-D dir]
//   circuit_delete -L link|All [-D dir]
//   circuit_show, circuit_showall [-t type|All] [-C | -z] [-n link] [-D dir]
//
// The service type decides which values a link takes and which detail
// rows it has (svc_type_table).  Every fault of a run is reported before
// "Command failed."; a link and its detail rows are written, changed and
// removed in one write scope with the cluster handle reset.  Messages go to
// standard error, listings to standard output.
//
// Statuses: 0; 1 usage, a fault, an empty listing, a stored type none of
// the five; 5 circuit_create of "All"; 25 a removal the database refused;
// 26 a removal that found nothing; 255 a directory or class the database
// refuses, a failed database call, the colon listing without -t.
#include <algorithm>

#include "clcmd.h"
#include "clcommlink.h"
#include "cl_objects.h"

namespace {

using clcommlink::Checks;
using clcommlink::kForbidden;
using clcommlink::kOptional;
using clcommlink::kRequired;
using clcommlink::Mode;
using clcommlink::plain;

// The names passed to invalid_program_name() by other(), which serves the entry of the program
// table that has no name of its own.
constexpr const char *kNames[4] = {"circuit_create", "circuit_edit", "circuit_delete", "circuit_showall"};
const char *kFailed = "\nCommand failed.\n";
const char *kDone = "\nCommand completed successfully..\n";
// The statuses particular to these commands: the first two come from removal() in circuit_delete,
// the last from circuit_create when the type is "All".
constexpr int kRemoveFailed = 25, kNotFound = 26, kCreateAll = 5;

// ---- svc_type_table --------------------------------------------------------

enum Type { kNone = 0, kSnaTop = 1, kSnaLan = 2, kX25 = 3, kSnaX25 = 4, kAll = 5 };

// One service type as the commands see it. The name is both what -t accepts and what is stored in
// svc_type, so changing it would leave stored links with a type that validate_svc_type() no longer
// knows.
struct TypeRow {
    Type type;
    const char *name;
    // These two flags drive which detail rows create() adds, edit() changes, remove() deletes and
    // show() reads. A snax25 link has both set, so it owns one row in each class; "All" has
    // neither because no link is stored under it.
    bool sna, x25;  // the detail rows of its links
    // Printed by show() on standard output when a listing restricted with -t finds no link.
    const char *empty;
};

// The rows stand in the order of the Type numbers starting at 1, since row_of() indexes by number
// instead of searching. A new type has to be put at its own number here, in the mode tables and in
// the headers of show().
constexpr TypeRow kTypes[] = {
    {kSnaTop, "snatop", true, false, "\nThere are no Highly Available SNA-over-LAN links defined.\n"},
    {kSnaLan, "snalan", true, false, "\nThere are no Highly Available SNA links defined.\n"},
    {kX25, "x25", false, true, "\nThere are no Highly Available X.25 links defined.\n"},
    {kSnaX25, "snax25", true, true, "\nThere are no Highly Available SNA-over-X.25 links defined.\n"},
    {kAll, "All", false, false, "\nThere are no Highly Available links (of any type) defined.\n"},
};

// The type must not be kNone, which would index before the table. For example kX25 is 3 and gives
// kTypes[2], the "x25" row. Callers leave on kNone before they get here.
const TypeRow &row_of(Type t) { return kTypes[t - 1]; }

// validate_svc_type: the number of the type, or 0 after the message.
Type validate_svc_type(const char *prog, const char *name) {
    // The match is exact and case-sensitive. A null name, as when circuit_create runs without -t,
    // matches nothing and gets the message with an empty name in it.
    for (const TypeRow &r : kTypes)
        if (name != nullptr && std::strcmp(name, r.name) == 0) return r.type;
    // The list is built from the table, so a type added there appears in the message without
    // further change.
    std::string valid;
    for (const TypeRow &r : kTypes) valid += std::string("\t") + r.name + "\n";
    // The name may be a stored one: shown escaped; the list of types is ours.
    clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Invalid service type '%s';  must be one of the following:\n%s",
               prog, name != nullptr ? name : "", "");
    // Written separately from the message above, whose last argument is left empty, so that the
    // tabs and newlines of the list reach the terminal as they are.
    std::fputs(valid.c_str(), stderr);
    return kNone;
}

// ---- The attribute rules ------------------------------------------------------

struct Attr {
    // The option letter, which Values::of() turns into the value given on the command line. An
    // attribute added to kAttrs needs a case there too, or it is checked as if it had not been
    // given.
    int letter;
    const char *name;
    // The longest value accepted, in characters, passed to check_link_param() with the value.
    size_t max;
};

// In the order they are checked.  The X.25 port is stored in 8 characters.
constexpr Attr kAttrs[] = {
    {'d', "DLC", clcommlink::kNameMax}, {'c', "country_prefix", 3}, {'n', "local_nua", 15},
    {'i', "network_id", 1},             {'x', "x25_port", clcommlink::kX25PortMax},
};

// The modes of kAttrs by type, for create and for edit.
constexpr Mode kCreateModes[5][5] = {
    {kRequired, kForbidden, kForbidden, kForbidden, kForbidden},  // snatop
    {kRequired, kForbidden, kForbidden, kForbidden, kForbidden},  // snalan
    {kForbidden, kOptional, kRequired, kOptional, kRequired},     // x25
    {kRequired, kOptional, kRequired, kOptional, kRequired},      // snax25
};
// What creation requires is optional here, because a value left out keeps what is stored; what a
// type forbids stays forbidden. The columns follow kAttrs and the rows follow type - 1. The fifth
// row, that of "All", is not filled in, and both commands return for that type before indexing.
constexpr Mode kEditModes[5][5] = {
    {kOptional, kForbidden, kForbidden, kForbidden, kForbidden},
    {kOptional, kForbidden, kForbidden, kForbidden, kForbidden},
    {kForbidden, kOptional, kOptional, kOptional, kOptional},
    {kOptional, kOptional, kOptional, kOptional, kOptional},
};

// The values of the command line.
struct Values {
    // A null pointer means the option was not given, which is different from an empty string. The
    // pointers are the option arguments themselves, not copies, so the Command must outlive this
    // object.
    const char *type = nullptr, *link = nullptr, *new_link = nullptr, *adapters = nullptr, *prefix = nullptr,
               *dlc = nullptr, *network_id = nullptr, *stations = nullptr, *nua = nullptr, *ports = nullptr,
               *service = nullptr, *x25_port = nullptr;
    // type_given lets circuit_edit and circuit_delete refuse -t, which their option strings
    // accept. bad records an unexpected letter or an operand, and each command turns it into a
    // usage status before it does anything else.
    bool type_given = false, bad = false;

    // Lets the loops over kAttrs fetch each value by its letter, so that the rules can stay in a
    // table. Only the five letters of kAttrs are known here; the lists and file names are checked
    // by functions of their own.
    const char *of(int letter) const {
        switch (letter) {
            case 'd': return dlc;
            case 'c': return prefix;
            case 'n': return nua;
            case 'i': return network_id;
            case 'x': return x25_port;
        }
        return nullptr;
    }
};

// Collects the options for create, edit and remove without judging them. When a letter is
// repeated, the last one wins. show() reads its own options, since its letters differ.
Values values_of(const clcmd::Command &cmd) {
    Values v;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 't': v.type = o.arg; v.type_given = true; break;
            case 'L': v.link = o.arg; break;
            case 'N': v.new_link = o.arg; break;
            case 'a': v.adapters = o.arg; break;
            case 'c': v.prefix = o.arg; break;
            case 'd': v.dlc = o.arg; break;
            case 'i': v.network_id = o.arg; break;
            case 'l': v.stations = o.arg; break;
            case 'n': v.nua = o.arg; break;
            case 'p': v.ports = o.arg; break;
            case 's': v.service = o.arg; break;
            case 'x': v.x25_port = o.arg; break;
            default: v.bad = true; break;
        }
    }
    // None of the three commands takes an operand, so a stray word is treated like an unknown
    // option.
    if (!cmd.operands().empty()) v.bad = true;
    return v;
}

// A whole list or file name fits its field (256 characters).
void check_width(const char *prog, Checks &ck, const char *value, const char *attr) {
    // A value not given passes, and so does one of exactly the limit: 256 characters are accepted
    // and 257 are a fault. This measures the whole string; the length of each name in a list is
    // tested separately.
    if (value == nullptr || std::strlen(value) <= clcommlink::kListMax) return;
    clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Attribute '%s' too long; length is %d, max is %d.\n", prog, attr,
                 static_cast<int>(std::strlen(value)), static_cast<int>(clcommlink::kListMax));
    // The fault is only noted, so the checks that follow still run and can report theirs before
    // the command fails.
    ck.fault();
}

// The adapter list: no duplicates, valid names of at most 32 characters,
// each an adapter that exists (every unknown one is reported).  False on a
// fault.
bool check_adapters(const char *prog, Checks &ck, const char *list) {
    const std::vector<std::string> names = clcommlink::words(list);
    if (clcommlink::has_duplicates(names)) {
        clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Duplicate adapter names specified.\n");
        return false;
    }
    bool ok = true;
    for (const std::string &name : names) {
        // A fresh Checks for each name, because ck may already hold faults from earlier checks,
        // and testing it here would reject a good adapter for another option's fault.
        Checks one;
        // The limit given is that of the whole list, so the length of a single name is left to the
        // test below, which has its own message. A name of 40 characters is within 256 and is
        // stopped there by the limit of 32.
        clcommlink::check_link_param(prog, one, name.c_str(), "adapter_names", kOptional, clcommlink::kListMax);
        if (!one.ok()) return false;
        if (name.size() > clcommlink::kNameMax) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Adapter name [%s] is too long.\n", name.c_str());
            return false;
        }
        std::vector<ORVEXcommadapter> found;
        if (clcmd::read_objects(&ORVEXcommadapter_CLASS, vyr::crit_equal("name", name).c_str(), found) != 0) {
            clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Failed to read ORVEXcommadapter VYR. \n");
            std::fprintf(stderr, "%s\n", clcmd::db_text());
            // Set in the caller's Checks, not in the local one, so that create() and edit() can
            // tell a database failure from a wrong name and return 255 instead of 1.
            ck.db_failed = true;
            return false;
        }
        if (found.empty()) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Adapter [%s] is Unknown. \nAdd adapters before adding links.\n", name.c_str());
            // An unknown adapter does not end the loop, unlike the other faults. With the list "a1
            // a2 a3" where a1 and a3 do not exist, both are reported in one run.
            ok = false;
        }
    }
    return ok;
}

// Ports or link stations: no duplicates, valid names of at most 8
// characters; the first bad name ends the check.
bool check_sna_names(const char *prog, const char *list, bool ports) {
    // Works as check_adapters() does for the form of the names, but looks nothing up: ports and
    // link stations are checked only for duplicates, characters and length.
    const std::vector<std::string> names = clcommlink::words(list);
    if (clcommlink::has_duplicates(names)) {
        clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0,
                       ports ? "Duplicate port names specified.\n" : "Duplicate link station names specified.\n");
        return false;
    }
    for (const std::string &name : names) {
        // As with adapters, a separate Checks shows whether this one name is good. The result goes
        // back as a bool, and the caller decides how to record the fault.
        Checks one;
        clcommlink::check_link_param(prog, one, name.c_str(), ports ? "sna_ports" : "link_stations", kOptional,
                                     clcommlink::kListMax);
        if (!one.ok()) return false;
        if (name.size() > clcommlink::kSnaNameMax) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, ports ? "Port name [%s] is too long.\n" : "Link Station name [%s] is too long.\n",
                         name.c_str());
            return false;
        }
    }
    return true;
}

// The common ending for faults in the user's values, once their own messages are out: the closing
// line and status 1. Database failures leave through db_failed() or with kFailed and do not print
// this line.
int command_failed() {
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, kFailed);
    return clcmd::kInvalid;
}

// The text, then the database's when it failed (a read that found no row
// has no text of the database's).
int db_failed(const char *text) {
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, text);
    // Circuit_edit and circuit_delete also come here when the named link does not exist. The read
    // itself succeeded then, so only the caller's text is printed, but the status is still 255.
    if (vyrerrno != 0) std::fprintf(stderr, "%s\n", clcmd::db_text());
    return clcmd::kFailed;
}

// The link's detail row of a class: 1 found, 0 none, -1 the read failed.
template <typename T>
int detail_row(Class *cls, const std::string &link, T &out) {
    std::vector<T> rows;
    // The three results matter to the callers: a failed read ends the command, while a missing row
    // is accepted and leaves out as the caller initialised it. Callers therefore pass a zeroed
    // object, whose fields then read as empty.
    if (clcmd::read_objects(cls, clcommlink::link_crit(link).c_str(), rows) != 0) return -1;
    if (rows.empty()) return 0;
    out = rows[0];
    return 1;
}

// What circuit_edit and circuit_delete start with: no -t, the adapters'
// class, the link's name.  A status, or -1 to go on.
int named_link(const clcmd::Command &cmd, const Values &v, Checks &ck) {
    // The type of an existing link comes from its stored row and cannot be changed, so giving -t
    // is a usage error here.
    if (v.bad || v.type_given) return clcmd::kInvalid;
    if (!clcommlink::open_adapters(cmd)) return clcmd::kFailed;
    // The name is required, but a fault is only noted in ck. The caller has to test ck before
    // using v.link, which may be null after this call.
    clcommlink::check_link_param(cmd.progname(), ck, v.link, "link_name", kRequired, clcommlink::kNameMax);
    return -1;
}

// ---- circuit_create -------------------------------------------------------------

int create(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    const Values v = values_of(cmd);
    if (v.bad) return clcmd::kInvalid;
    if (!clcommlink::open_adapters(cmd)) return clcmd::kFailed;
    // Done before the attribute checks because the type selects their row in kCreateModes. Both
    // returns below are needed: kNone would index before the table, and "All" is not a type a link
    // can have.
    const Type type = validate_svc_type(prog, v.type);
    if (type == kNone) return clcmd::kInvalid;
    if (type == kAll) return kCreateAll;
    Checks ck;
    // Every attribute is checked, given or not, since a missing required one and a present
    // forbidden one are both faults. For x25, -d is forbidden while -n and -x are required.
    for (size_t i = 0; i < std::size(kAttrs); ++i)
        clcommlink::check_link_param(prog, ck, v.of(kAttrs[i].letter), kAttrs[i].name, kCreateModes[type - 1][i],
                                     kAttrs[i].max);
    clcommlink::check_link_param(prog, ck, v.link, "link_name", kRequired, clcommlink::kNameMax);
    if (ck.db_failed) return clcmd::kFailed;
    // The name is null here when -L was missing; that fault is already noted, and the remaining
    // checks still run so that theirs are reported too.
    if (v.link != nullptr) {
        std::vector<ORVEXcommlink> same;
        if (clcommlink::read_links(clcommlink::link_crit(v.link), same) != 0 || !same.empty()) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Link name %s is already in use.\n", v.link);
            // A name in use ends the run at once, without the width, adapter, port and station
            // checks below.
            return command_failed();
        }
    }
    check_width(prog, ck, v.adapters, "adapter_names");
    check_width(prog, ck, v.stations, "link_stations");
    check_width(prog, ck, v.ports, "sna_ports");
    check_width(prog, ck, v.service, "app_svc_file");
    if (!check_adapters(prog, ck, v.adapters)) ck.fault();
    // Tested straight after the adapter check, the one among these that reads the repository, so
    // that a failed read gives 255 and is not followed by "Command failed.".
    if (ck.db_failed) return clcmd::kFailed;
    if (!check_sna_names(prog, v.stations, false)) ck.fault();
    if (!check_sna_names(prog, v.ports, true)) ck.fault();
    if (!ck.ok()) return command_failed();

    const TypeRow &row = row_of(type);
    clstage::Stage scope;
    // ORVEXcluster is part of the scope although no field of it is set here, because the change
    // ends with a reset of the cluster handle. All the checks come first, so that nothing is
    // opened for writing on a faulty command line.
    if (scope.begin({&ORVEXcommlink_CLASS, &ORVEXsna_CLASS, &ORVEXx25_CLASS, &ORVEXcluster_CLASS}) != 0)
        return db_failed("");
    ORVEXcommlink link{};
    clcmd::put(link.link_name, v.link);
    clcmd::put(link.svc_type, row.name);
    clcmd::put(link.adapter_names, v.adapters != nullptr ? v.adapters : "");
    // Each failed add returns before commit_change(), so the link is not committed without the
    // detail rows its type calls for.
    if (vyr_add_obj(&ORVEXcommlink_CLASS, &link) < 0) return db_failed("Error while adding new object to ORVEXcommlink VYR\n");
    // An option that was not given is stored as an empty string; clcmd::put() is thus never handed
    // a null pointer for the detail rows.
    auto text = [](const char *s) { return s != nullptr ? s : ""; };
    if (row.sna) {
        ORVEXsna sna{};
        clcmd::put(sna.link_name, v.link);
        clcmd::put(sna.dlc, text(v.dlc));
        clcmd::put(sna.ports, text(v.ports));
        clcmd::put(sna.link_stations, text(v.stations));
        clcmd::put(sna.app_svc_file, text(v.service));
        if (vyr_add_obj(&ORVEXsna_CLASS, &sna) < 0) return db_failed("Error while adding new object to ORVEXsna VYR\n");
    }
    // Not an else: a snax25 link passes through both blocks and ends up with three objects, the
    // link and two detail rows, while a snalan link has two.
    if (row.x25) {
        ORVEXx25 x{};
        clcmd::put(x.link_name, v.link);
        clcmd::put(x.local_nua, text(v.nua));
        clcmd::put(x.network_id, text(v.network_id));
        clcmd::put(x.country_prefix, text(v.prefix));
        clcmd::put(x.port_name, text(v.x25_port));
        // For a snax25 link the service file is kept in both detail rows. circuit_edit updates
        // both as well, and the listing shows the one from ORVEXsna.
        clcmd::put(x.app_svc_file, text(v.service));
        if (vyr_add_obj(&ORVEXx25_CLASS, &x) < 0) return db_failed("Error while adding new object to ORVEXx25 VYR\n");
    }
    if (int rc = clcmd::commit_change(cmd, scope, plain("ORVEXcluster handle reset was not successful.\n"));
        rc != clcmd::kOk)
        return rc;
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, kDone);
    return clcmd::kOk;
}

// ---- circuit_edit -----------------------------------------------------------------

int edit(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    const Values v = values_of(cmd);
    Checks ck;
    // A status of 0 or more ends the command; -1 means go on, with any fault in the name held in
    // ck.
    if (int rc = named_link(cmd, v, ck); rc >= 0) return rc;
    clcommlink::check_link_param(prog, ck, v.new_link, "link_name", kOptional, clcommlink::kNameMax);
    if (!ck.ok()) return ck.db_failed ? clcmd::kFailed : command_failed();
    std::vector<ORVEXcommlink> links;
    if (clcommlink::read_links(clcommlink::link_crit(v.link), links) != 0 || links.empty())
        return db_failed("Error while reading new object to ORVEXcommlink VYR\n");
    // A copy of the whole stored object: only the fields given on the command line are overwritten
    // below, and the rest go back unchanged. The detail rows are handled the same way.
    ORVEXcommlink link = links[0];
    check_width(prog, ck, v.adapters, "adapter_names");
    if (!check_adapters(prog, ck, v.adapters)) ck.fault();
    if (ck.db_failed) return clcmd::kFailed;
    const std::string stored_type = clcmd::text_of(link.svc_type);
    // The stored type decides which attributes may be changed. It has to be one of the four real
    // types, because it indexes kEditModes and row_of() further down.
    const Type type = validate_svc_type(prog, stored_type.c_str());
    if (type == kNone || type == kAll) return clcmd::kInvalid;
    if (!ck.ok()) return command_failed();
    ORVEXsna sna{};
    ORVEXx25 x{};
    // Both classes are read whatever the type is. A result of 0 is no error: the zeroed object
    // then gives empty stored values in the loop below, and the update of that class is skipped
    // later.
    int has_sna = detail_row(&ORVEXsna_CLASS, v.link, sna);
    if (has_sna < 0) return db_failed("Error while reading ORVEXsna VYR.\n");
    int has_x25 = detail_row(&ORVEXx25_CLASS, v.link, x);
    if (has_x25 < 0) return db_failed("Error while reading ORVEXx25 VYR.\n");
    for (size_t i = 0; i < std::size(kAttrs); ++i) {
        const char *value = v.of(kAttrs[i].letter);
        // Only the DLC, the local address and the port have a stored value to compare with. The
        // other two attributes get an empty one, which makes same false for them.
        const std::string stored = kAttrs[i].letter == 'd'   ? clcmd::text_of(sna.dlc)
                                   : kAttrs[i].letter == 'n' ? clcmd::text_of(x.local_nua)
                                   : kAttrs[i].letter == 'x' ? clcmd::text_of(x.port_name)
                                                             : std::string();
        // Tells check_link_param() that the given value is the one this link already has. If the
        // stored DLC is "d1", then -d d1 gives true and -d d2 gives false. An empty stored value
        // never counts as the same.
        const bool same = value != nullptr && !stored.empty() && stored == value;
        clcommlink::check_link_param(prog, ck, value, kAttrs[i].name, kEditModes[type - 1][i], kAttrs[i].max, same);
    }
    check_width(prog, ck, v.stations, "link_stations");
    check_width(prog, ck, v.ports, "sna_ports");
    check_width(prog, ck, v.service, "app_svc_file");
    if (ck.db_failed) return clcmd::kFailed;
    if (!ck.ok()) return command_failed();
    // Giving the present name as the new one is allowed. Without the comparison the search would
    // find the link itself and report its name as in use.
    if (v.new_link != nullptr && std::strcmp(v.new_link, v.link) != 0) {
        std::vector<ORVEXcommlink> same;
        if (clcommlink::read_links(clcommlink::link_crit(v.new_link), same) != 0) return db_failed("");
        if (!same.empty()) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Link name %s is already in use.\n", v.new_link);
            return clcmd::kInvalid;
        }
    }
    // check_sna_names() has already said what is wrong with the name; this adds a line of its own.
    // A bad station name ends the command before the ports are looked at.
    if (!check_sna_names(prog, v.stations, false)) {
        clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, "\nInvalid link station name.\n");
        return command_failed();
    }
    if (!check_sna_names(prog, v.ports, true)) {
        clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, "\nInvalid port name(s).\n");
        return command_failed();
    }

    const TypeRow &row = row_of(type);
    clstage::Stage scope;
    if (scope.begin({&ORVEXcommlink_CLASS, &ORVEXsna_CLASS, &ORVEXx25_CLASS, &ORVEXcluster_CLASS}) != 0)
        return db_failed("");
    // The name is what ties a link to its detail rows, so it is changed here and in both blocks
    // below within the same scope. If one were left out, detail_row() would find nothing under the
    // new name.
    if (v.new_link != nullptr) clcmd::put(link.link_name, v.new_link);
    if (v.adapters != nullptr) clcmd::put(link.adapter_names, v.adapters);
    if (vyr_change_obj(&ORVEXcommlink_CLASS, &link) != 0)
        return db_failed("Error while adding new object to ORVEXcommlink VYR\n");
    // Both conditions are needed: the type must call for the row and the row must have been found.
    // No row is added here for a link that has none.
    if (row.sna && has_sna == 1) {
        if (v.new_link != nullptr) clcmd::put(sna.link_name, v.new_link);
        if (v.dlc != nullptr) clcmd::put(sna.dlc, v.dlc);
        if (v.ports != nullptr) clcmd::put(sna.ports, v.ports);
        if (v.stations != nullptr) clcmd::put(sna.link_stations, v.stations);
        // A snax25 link keeps the service file in two rows, so the same value is also put into the
        // ORVEXx25 row below to keep them equal.
        if (v.service != nullptr) clcmd::put(sna.app_svc_file, v.service);
        if (vyr_change_obj(&ORVEXsna_CLASS, &sna) != 0) return db_failed("Error while modifying object in ORVEXsna VYR.\n");
    }
    if (row.x25 && has_x25 == 1) {
        if (v.new_link != nullptr) clcmd::put(x.link_name, v.new_link);
        if (v.prefix != nullptr) clcmd::put(x.country_prefix, v.prefix);
        if (v.network_id != nullptr) clcmd::put(x.network_id, v.network_id);
        if (v.nua != nullptr) clcmd::put(x.local_nua, v.nua);
        if (v.x25_port != nullptr) clcmd::put(x.port_name, v.x25_port);
        if (v.service != nullptr) clcmd::put(x.app_svc_file, v.service);
        if (vyr_change_obj(&ORVEXx25_CLASS, &x) != 0) return db_failed("Error while modifying ORVEXx25 VYR.\n");
    }
    if (int rc = clcmd::commit_change(cmd, scope, plain("ORVEXcluster handle reset was not successful.\n"));
        rc != clcmd::kOk)
        return rc;
    clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, kDone);
    return clcmd::kOk;
}

// ---- circuit_delete ---------------------------------------------------------------

int remove(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    const Values v = values_of(cmd);
    Checks ck;
    if (int rc = named_link(cmd, v, ck); rc >= 0) return rc;
    if (!ck.ok()) return ck.db_failed ? clcmd::kFailed : command_failed();
    const bool all = std::strcmp(v.link, "All") == 0;
    // The same criterion serves the read and the removal, so the links listed below are those that
    // are removed. For "All" it is empty, which restricts neither of them.
    const std::string crit = all ? "" : clcommlink::link_crit(v.link);
    const std::string dir = cmd.repository();
    // Turns the result of vyr_rm_obj() into a status with its message: a negative count gives 25,
    // zero gives 26, and one or more gives kOk without a message.
    auto removal = [&](const char *cls, const std::string &what, int removed) {
        if (removed < 0) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Error removing specified objects (%s) from '%s' VYR in directory '%s'.\n",
                         prog, what.c_str(), cls, dir.c_str());
            return kRemoveFailed;
        }
        if (removed == 0) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Object(s) specified by '%s' not found in '%s' VYR in directory '%s'.\n",
                         prog, what.c_str(), cls, dir.c_str());
            return kNotFound;
        }
        return clcmd::kOk;
    };

    clstage::Stage scope;
    if (scope.begin({&ORVEXcommlink_CLASS, &ORVEXsna_CLASS, &ORVEXx25_CLASS, &ORVEXcluster_CLASS}) != 0)
        return db_failed("");
    // The links are read before they are removed because their names and types are needed
    // afterwards to find the detail rows. The read is made inside the scope, together with the
    // removals that depend on it.
    std::vector<ORVEXcommlink> links;
    if (clcommlink::read_links(crit, links) != 0 || links.empty())
        return db_failed("Error while reading new object to ORVEXcommlink VYR\n");
    if (int rc = removal("ORVEXcommlink", crit, vyr_rm_obj(&ORVEXcommlink_CLASS, crit.c_str())); rc != clcmd::kOk)
        return rc;
    // The reset is made here, separately from the commit, which waits until the detail rows are
    // gone too.
    if (!clcmd::reset_handle(plain("ORVEXcluster handle reset was not successful.\n"))) return db_failed("");
    // Each removed link's own detail rows: none of them is left behind.
    int status = clcmd::kOk;
    for (const ORVEXcommlink &link : links) {
        const std::string name = clcmd::text_of(link.link_name), own = clcommlink::link_crit(name);
        const Type type = validate_svc_type(prog, clcmd::text_of(link.svc_type).c_str());
        if (type == kNone || type == kAll) continue;
        const TypeRow &row = row_of(type);
        if (row.sna) {
            int rc = removal("ORVEXsna", own, vyr_rm_obj(&ORVEXsna_CLASS, own.c_str()));
            if (rc == kRemoveFailed) return rc;
            // A missing detail row is remembered but does not stop the work. If the first of two
            // links has no ORVEXsna row, both links are still removed and committed, and the
            // command returns 26.
            if (rc == kNotFound) status = kNotFound;
        }
        if (row.x25) {
            int removed = vyr_rm_obj(&ORVEXx25_CLASS, own.c_str());
            // Only a failure is passed to removal(). A count of zero is accepted without a message
            // and leaves the status as it was.
            if (removed < 0) return removal("ORVEXx25", own, removed);
        }
    }
    // Reached only when no removal failed; the earlier returns leave without a commit.
    if (scope.commit() != 0) return db_failed("");
    return status;
}

// ---- circuit_show --------------------------------------------------------------

struct Record {
    std::vector<std::string> labels;  // labelled form
    // A printf format with one %s for each entry of labels: 6 for the two SNA types, 8 for x25 and
    // 11 for snax25. It points to a string literal, so there is nothing to free.
    const char *stanza;
};

// The labels and stanza of each type, in the order of its fields.
Record record_of(Type t) {
    // The order of the labels must match the order in which show() collects the fields, because
    // they are paired by position. A field added in one place has to be added in the other and in
    // the stanza format.
    const std::vector<std::string> sna = {"Name", "Network Type", "SNA DLC", "SNA Port(s)", "SNA Link Station(s)",
                                          "Application Service File"};
    const std::vector<std::string> x25 = {"Name",          "Network Type",     "X.25 Adapter(s)",
                                          "X.25 Port",     "X.25 Address/NUA", "X.25 Network ID",
                                          "X.25 Country Code", "Application Service File"};
    const std::vector<std::string> both = {"Name",           "Network Type",     "X.25 Adapter(s)",
                                           "X.25 Port",      "X.25 Address/NUA", "X.25 Network ID",
                                           "X.25 Country Code", "SNA DLC",        "SNA Port(s)",
                                           "SNA Link Station(s)", "Application Service File"};
    switch (t) {
        case kSnaTop:
            return {sna, "ORVEXsnatoplink:\n\tlink_name \t= \"%s\"\n\tsvc_type \t= \"%s\"\n\tdlc \t\t= \"%s\"\n\tports "
                         "\t\t= \"%s\"\n\tlink_stations \t= \"%s\"\n\tapp_svc_file \t= \"%s\"\n\n"};
        case kSnaLan:
            return {sna, "ORVEXsnalink:\n\tlink_name\t= \"%s\"\n\tsvc_type \t= \"%s\"\n\tdlc \t\t= \"%s\"\n\tports "
                         "\t\t= \"%s\"\n\tlink_stations \t= \"%s\"\n\tapp_svc_file\t= \"%s\"\n\n"};
        case kX25:
            return {x25, "ORVEXx25link:\n\tlink_name \t= \"%s\"\n\tsvc_type \t= \"%s\"\n\tadapter_names \t= "
                         "\"%s\"\n\tx25_port_name \t= \"%s\"\n\tlocal_nua \t= \"%s\"\n\tnetwork_id \t= "
                         "\"%s\"\n\tcountry_prefix \t= \"%s\"\n\tapp_svc_file \t= \"%s\"\n\n"};
        // This is snax25: show() has already skipped stored types that are unknown or "All".
        default:
            return {both, "ORVEXsnax25link:\n\tlink_name \t= \"%s\"\n\tsvc_type \t= \"%s\"\n\tadapter_names \t= "
                          "\"%s\"\n\tx25_port_name \t= \"%s\"\n\tlocal_nua \t= \"%s\"\n\tnetwork_id \t= "
                          "\"%s\"\n\tcountry_prefix \t= \"%s\"\n\tdlc \t\t= \"%s\"\n\tports \t\t= "
                          "\"%s\"\n\tlink_stations \t= \"%s\"\n\tapp_svc_file \t= \"%s\"\n\n"};
    }
}

// Prints a stanza format with the fields in order (at most eleven).
void print_stanza(const char *format, const std::vector<std::string> &f) {
    // Unused places hold an empty string, so the call below can pass eleven arguments for every
    // format. The shorter formats use the first 6 or 8 of them. The pointers refer to the strings
    // in f, which must not change before the call.
    std::vector<const char *> a(11, "");
    for (size_t i = 0; i < f.size() && i < a.size(); ++i) a[i] = f[i].c_str();
    clcmd::printf_shown(format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
}

// Selects the links, sorts them by name and prints each in one of three forms: colon-separated,
// stanza or labelled. The colon form takes precedence when both -C and -z are given.
int show(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    const char *type_name = nullptr, *one = nullptr;
    bool colon = false, stanza = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 't': type_name = o.arg; break;
            case 'C': colon = true; break;
            case 'z': stanza = true; break;
            // Asking for a single link implies the colon form, so -n also needs -t.
            case 'n': one = o.arg; colon = true; break;
            default: return clcmd::kInvalid;
        }
    }
    if (colon && type_name == nullptr) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: ERROR: -C specified without -t\n", prog);
        return clcmd::kFailed;
    }
    // Without -t the listing covers every type, the same as -t All, and no condition on svc_type
    // is added.
    Type type = kAll;
    std::string crit;
    if (type_name != nullptr) {
        type = validate_svc_type(prog, type_name);
        if (type != kAll) crit = vyr::crit_equal("svc_type", type_name);
    }
    // The conditions are joined when both exist: -t x25 with -n asks for a link of that name and
    // that type, while -t All with -n asks for the name alone.
    if (one != nullptr) crit = (crit.empty() ? "" : crit + " and ") + clcommlink::link_crit(one);
    if (colon && type != kNone) {
        static const char *const kHeaders[] = {
            "#link_name:svc_type:dlc:ports:link_stations:app_svc_file\n",
            "#link_name:svc_type:dlc:ports:link_stations:app_svc_file\n",
            "#link_name:svc_type:adapter_names:port_name:local_nua:network_id:country_prefix:app_svc_file\n",
            "#link_name:svc_type:adapter_names:port_name:local_nua:network_id:country_prefix:dlc:ports:link_stations:"
            "app_svc_file\n",
        };
        // The header is written before the links are read, so it also precedes the message of an
        // empty listing. For "All" there is none, since the lines then differ in their fields from
        // link to link.
        if (type != kAll) std::fputs(kHeaders[type - 1], stdout);
    }
    std::vector<ORVEXcommlink> links;
    // An unknown type skips the read and leaves the list empty, so it ends below with status 1.
    // The text for an empty listing is held back in that case, because validate_svc_type() has
    // already reported.
    if (type != kNone && clcommlink::read_links(crit, links) != 0) return db_failed("");
    if (links.empty()) {
        if (type_name != nullptr && type != kNone) clcmd::catputs(stdout, CL_CLCOMMLINK_CAT, 1, 0, row_of(type).empty);
        return clcmd::kInvalid;
    }
    // The comparison is limited to the size of the field, so it does not depend on a terminating
    // null. Links with equal names keep the order in which they were read.
    std::stable_sort(links.begin(), links.end(), [](const ORVEXcommlink &a, const ORVEXcommlink &b) {
        return std::strncmp(a.link_name, b.link_name, sizeof a.link_name) < 0;
    });
    for (const ORVEXcommlink &link : links) {
        const std::string name = clcmd::text_of(link.link_name), svc = clcmd::text_of(link.svc_type);
        // The stored type decides the layout, which matters when links of several types are
        // listed. A link with an unknown type gets the message and is left out, and the listing
        // goes on.
        const Type t = validate_svc_type(prog, svc.c_str());
        if (t == kNone || t == kAll) continue;
        ORVEXsna sna{};
        ORVEXx25 x{};
        // Only a failed read ends the listing. A link without its detail row is still shown, with
        // those fields empty.
        if (row_of(t).sna && detail_row(&ORVEXsna_CLASS, name, sna) < 0) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: ERROR: snalink '%s' is not defined.\n", prog,
                       crit.c_str());
            return clcmd::kInvalid;
        }
        if (row_of(t).x25 && detail_row(&ORVEXx25_CLASS, name, x) < 0) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: ERROR: x25link '%s' is not defined.\n", prog,
                       crit.c_str());
            return clcmd::kInvalid;
        }
        // Name and type come first for every link. The SNA types then add 4 fields for a total of
        // 6; the others add 5, and after those either 4 more for snax25, making 11, or 1 for x25,
        // making 8.
        std::vector<std::string> f = {name, svc};
        if (t == kSnaTop || t == kSnaLan) {
            f.insert(f.end(), {clcmd::text_of(sna.dlc), clcmd::text_of(sna.ports), clcmd::text_of(sna.link_stations),
                               clcmd::text_of(sna.app_svc_file)});
        } else {
            f.insert(f.end(), {clcmd::text_of(link.adapter_names), clcmd::text_of(x.port_name),
                               clcmd::text_of(x.local_nua), clcmd::text_of(x.network_id),
                               clcmd::text_of(x.country_prefix)});
            if (t == kSnaX25)
                f.insert(f.end(), {clcmd::text_of(sna.dlc), clcmd::text_of(sna.ports),
                                   clcmd::text_of(sna.link_stations), clcmd::text_of(sna.app_svc_file)});
            else
                f.push_back(clcmd::text_of(x.app_svc_file));
        }
        const Record rec = record_of(t);
        if (colon) {
            std::string line;
            // Empty fields keep their place, so the columns stay in line with the header. A snalan
            // link k1 with only the DLC d1 set prints as k1:snalan:d1:::, with six fields.
            for (size_t i = 0; i < f.size(); ++i) line += (i ? ":" : "") + f[i];
            clcmd::printf_shown("%s\n", line.c_str());
        } else if (stanza) {
            print_stanza(rec.stanza, f);
        } else {
            for (size_t i = 0; i < f.size(); ++i)
                clcmd::printf_shown("%-30s: %s\n", clcmd::label(CL_CLUSTER_CAT, 1, 0, rec.labels[i].c_str()),
                                    f[i].c_str());
            // An empty line separates the links in the labelled form; the stanza formats bring
            // their own.
            std::fputs("\n", stdout);
        }
    }
    return clcmd::kOk;
}

int other(clcmd::Command &cmd) { return clcommlink::invalid_program_name(cmd.progname(), kNames); }

}  // namespace

// The name the program is run under selects the function and its options. Circuit_edit and
// circuit_delete accept -t only for named_link() to refuse it, and the two show names behave
// alike.
CLCMD_PROGRAM({
    .names = {{"circuit_create", create, "D:t:L:a:c:d:i:l:n:p:s:x:"},
              {"circuit_edit", edit, "D:t:L:N:a:c:d:i:l:n:p:s:x:"},
              {"circuit_delete", remove, "D:t:L:"},
              {"circuit_show", show, "D:t:Czn:"},
              {"circuit_showall", show, "D:t:Czn:"},
              {nullptr, other, ""}},
    .purpose = "Adds, changes, removes and lists the highly available communication links.",
    .options = "",
    .repository = clcmd::kRepoOptCapitalD,
    .path_must_exist = true,
    .path_report = clcommlink::report_path,
})
