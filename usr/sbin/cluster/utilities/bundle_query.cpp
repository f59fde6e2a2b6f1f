// bundle_query [-g group] [-o vyrdir] [-c | [-h] [-f field] [-p]]
//              [-n node ...]
// Prints resource groups: a table of names, policies by their display names
// and nodes (-h a header line first, -f one column only, -p no padding of
// the name), or the colon form with the nodes of the group's primary and
// secondary site (-c, the header line before every group), or with -n the
// groups that all the given nodes share, one name a line.  Reads only.
// Statuses: 0; 1 usage, an unknown column, no group found; 255 the
// database.
#include <cstdio>
#include <cstdlib>

#include "cl_get_nodes.h"
#include "clcmd.h"
#include "clgroup.h"
#include "cl_import.h"
#include "orvex_classes.h"

namespace {

// Most nodes and characters of the -n list.
constexpr size_t kMaxSharedText = 263;

// One column of the table: its -f name, its title and the value's form.
struct Column {
    const char *name;
    int title_number;
    const char *title;
    const char *title_format;
    void (*print)(const ORVEXgroup &g, bool pad);
};

std::string text(const char (&field)[33]) { return clcmd::text_of(field); }

// A display name; NULL for a code outside the policy table.
const char *display(const std::string &code, bool (*known)(const char *)) {
    if (!known(code.c_str())) return nullptr;
    return Policy2String(const_cast<char *>(code.c_str()));
}

void print_group(const ORVEXgroup &g, bool pad) { clcmd::printf_shown(pad ? "%-33s" : "%s", text(g.group).c_str()); }

void print_stype(const ORVEXgroup &g, bool) {
    std::string code = text(g.stype);
    if (code == "PPS" || code == "OES" || code == "OBS")
        clcmd::printf_shown("%-40s ", Policy2String(const_cast<char *>(code.c_str())));
    else
        clcmd::printf_shown("%-21s ", "ignore");
}

void print_policy(const std::string &code, bool (*known)(const char *), const char *format) {
    if (const char *shown = display(code, known)) std::printf(format, shown);
}

void print_startup(const ORVEXgroup &g, bool) { print_policy(text(g.startup_pref), clgroup::startup_known, "%-40s "); }
void print_fallover(const ORVEXgroup &g, bool) {
    print_policy(text(g.fallover_pref), clgroup::fallover_known, "%-45s ");
}
void print_fallback(const ORVEXgroup &g, bool) {
    print_policy(text(g.fallback_pref), clgroup::fallback_known, "%-45s ");
}
void print_nodes(const ORVEXgroup &g, bool) { clcmd::printf_shown("%s", clcmd::text_of(g.nodes).c_str()); }

constexpr Column kColumns[] = {
    {"group", 130, "Resource Group", "%-33s", print_group},
    {"stype", 131, "Site Relationship", "%-21s", print_stype},
    {"startup", 132, "Startup Policy", "%-40s", print_startup},
    {"fallover", 133, "Fallover Policy", "%-45s", print_fallover},
    {"fallback", 134, "Fallback Policy", "%-45s", print_fallback},
    {"nodes", 135, "Participating Nodes", "%-21s", print_nodes},
};

const Column *column_named(const char *name) {
    for (const Column &c : kColumns)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

struct Request {
    const char *group = nullptr, *field = nullptr;
    bool colon = false, header = false, pad = true, shared = false;
    std::vector<std::string> nodes;
};

// -n: the groups every given node takes part in.
int shared_groups(clcmd::Command &cmd, const std::vector<std::string> &nodes) {
    std::string list;
    for (const std::string &n : nodes) list += (list.empty() ? "" : " ") + n;
    if (nodes.size() > static_cast<size_t>(clgroup::kMaxGroupNodes) || list.size() > kMaxSharedText)
        return cmd.usage();
    int count = 0;
    ORVEXgroup *groups = get_nodes_grp(list.data(), &count);
    for (int i = 0; i < count; ++i) clcmd::printf_shown("%s\n", clcmd::text_of(groups[i].group).c_str());
    std::free(groups);
    return clcmd::kOk;
}

void print_colon(const ORVEXgroup &g, const clgroup::Sites &sites) {
    std::string nodes = clcmd::text_of(g.nodes);
    auto [primary, secondary] = clgroup::site_nodes(sites, nodes);
    std::fputs("#group::stype:nodes:startup:fallover:fallback:PRIMARYNODES:SECONDARYNODES\n", stdout);
    clcmd::printf_shown("%s::%s:%s:%s:%s:%s:%s:%s\n", text(g.group).c_str(), text(g.stype).c_str(), nodes.c_str(),
                text(g.startup_pref).c_str(), text(g.fallover_pref).c_str(), text(g.fallback_pref).c_str(),
                primary.c_str(), secondary.c_str());
}

int run(clcmd::Command &cmd) {
    Request r;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'g': r.group = o.arg; break;
            case 'c': r.colon = true; break;
            case 'h': r.header = true; break;
            case 'f': r.field = o.arg; break;
            case 'p': r.pad = false; break;
            case 'n':
                r.shared = true;
                r.nodes.push_back(o.arg);
                break;
            default: return cmd.usage();
        }
    }
    if (r.shared) {
        // The words after the options are more node names.
        r.nodes.insert(r.nodes.end(), cmd.operands().begin(), cmd.operands().end());
        return shared_groups(cmd, r.nodes);
    }
    if (r.colon && (r.field != nullptr || r.header)) return cmd.usage();
    const Column *only = nullptr;
    if (r.field != nullptr && (only = column_named(r.field)) == nullptr) {
        clcmd::rsay(stderr, clgroup::kNoNumber, "%1$s: Invalid field name %2$s.\nValid field names are group, stype, startup, "
                                 "fallover, fallback and nodes.\n",
                     cmd.progname(), r.field);
        return clcmd::kInvalid;
    }

    std::vector<ORVEXgroup> groups;
    std::string crit = r.group != nullptr ? vyr::crit_equal("group", r.group) : "";
    if (clcmd::read_objects(&ORVEXgroup_CLASS, crit.c_str(), groups) != 0) return cmd.db_failed();
    if (groups.empty()) {
        clcmd::rsay(stderr, 281, "%s: Resource Group not found.\n", cmd.progname());
        return clcmd::kInvalid;
    }
    clgroup::Sites sites;
    if (clgroup::read_sites(sites) != 0) sites = clgroup::Sites{};  // no site tables: blank site fields

    if (r.colon) {
        for (const ORVEXgroup &g : groups) print_colon(g, sites);
        return clcmd::kOk;
    }
    if (r.header) {
        for (const Column &c : kColumns)
            if (only == nullptr || only == &c) std::printf(c.title_format, clcmd::rlabel(c.title_number, c.title));
        std::printf("\n");
    }
    for (const ORVEXgroup &g : groups) {
        for (const Column &c : kColumns)
            if (only == nullptr || only == &c) c.print(g, r.pad);
        std::printf("\n");
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundle_query", run}},
    .purpose = "Prints the resource groups with their policies and nodes.",
    .options = "o:g:pchf:n:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 308, "Usage: %s [-g resource_group] [-o objdir] [-c | -h -f field]\n"},
    .usage_status = clcmd::kInvalid,
})
