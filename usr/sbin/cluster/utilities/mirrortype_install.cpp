// mirrortype_install: the method paths of one replication type.
//
//   mirrortype_install -t WMX|TOLB|NUBRO|JOXTOLB|DRVG [-d vyrdir] NAME=VALUE ...
//   mirrortype_install -t <type> [-d vyrdir] -r
//
// NAME is one of the 17 method fields of ORVEXrresmethods; a value replaces
// the stored path of that field, the other fields keep theirs.  -r removes
// the type's object.  The removal of the stored object and the addition of
// the new one are one write scope: a failed addition keeps the stored
// methods, and a removal with nothing stored writes nothing.
//
// Statuses: 0; 1 usage (an unknown type word or NAME, nothing to do);
// 255 database failures.
#include <cstring>
#include <string>
#include <vector>

#include "clcmd.h"
#include "orvex_classes.h"

namespace {

using Path = char (ORVEXrresmethods::*)[sizeof(ORVEXrresmethods::prevg_online)];

struct Field {
    const char *name;
    Path path;
};
const Field kFields[] = {
    {"prevg_online", &ORVEXrresmethods::prevg_online},
    {"postvg_online", &ORVEXrresmethods::postvg_online},
    {"prevg_offline", &ORVEXrresmethods::prevg_offline},
    {"postvg_offline", &ORVEXrresmethods::postvg_offline},
    {"set_primary", &ORVEXrresmethods::set_primary},
    {"clear_primary", &ORVEXrresmethods::clear_primary},
    {"join_cleanup", &ORVEXrresmethods::join_cleanup},
    {"leave_cleanup", &ORVEXrresmethods::leave_cleanup},
    {"net_initialization", &ORVEXrresmethods::net_initialization},
    {"net_cleanup", &ORVEXrresmethods::net_cleanup},
    {"site_merge", &ORVEXrresmethods::site_merge},
    {"site_isolation", &ORVEXrresmethods::site_isolation},
    {"site_initialization", &ORVEXrresmethods::site_initialization},
    {"site_cleanup", &ORVEXrresmethods::site_cleanup},
    {"ss_load", &ORVEXrresmethods::ss_load},
    {"ss_unload", &ORVEXrresmethods::ss_unload},
    {"predisk_available", &ORVEXrresmethods::predisk_available},
};

// The type words in either case and their numbers.
struct Type {
    const char *upper, *lower;
    int number;
};
const Type kTypes[] = {{"WMX", "wmx", 1}, {"TOLB", "tolb", 2}, {"NUBRO", "nubro", 3}, {"JOXTOLB", "joxtolb", 4},
                       {"DRVG", "drvg", 5}};

void print_usage(const char *progname) {
    clcmd::usay(stderr, 1, 69, "Usage: %s -t <WMX | TOLB | NUBRO | JOXTOLB | DRVG> [-d vyrdir] NAME=VALUE [NAME=VALUE "
                             "...]\n",
                 progname);
    clcmd::usay(stderr, 1, 71, "       %s -t <WMX | TOLB |NUBRO |JOXTOLB |DRVG> [-d vyrdir] [-r]\n",
                 progname);
    clcmd::uputs(stderr, 1, 70,
                 "where NAME=VALUE can be:\n [prevg_online=<path>] \n [postvg_online=<path>] \n "
                 "[prevg_offline=<path>] \n [postvg_offline=<path>] \n [set_primary=<path>] \n "
                 "[clear_primary=<path>] \n [join_cleanup=<path>] \n [leave_cleanup=<path>] \n "
                 "[net_initialization=<path>] \n [net_cleanup=<path>] \n [site_merge=<path>] \n "
                 "[site_isolation=<path> ] \n [site_initialization=<path>] \n [site_cleanup=<path>] \n "
                 "[predisk_available=<path>] \n");
}

int run(clcmd::Command &cmd) {
    int type = 0;
    bool remove = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 't':
                type = 0;
                for (const Type &t : kTypes)
                    if (std::strcmp(o.arg, t.upper) == 0 || std::strcmp(o.arg, t.lower) == 0) type = t.number;
                if (type == 0) return cmd.usage();
                break;
            case 'r': remove = true; break;
            default: cmd.usage(); break;  // told, and the parsing goes on
        }
    }
    const std::vector<std::string> &args = cmd.operands();
    if (type == 0 || (args.empty() && !remove)) return cmd.usage();

    std::vector<ORVEXrresmethods> stored;
    const std::string crit = "type = " + std::to_string(type);
    if (clcmd::read_objects(&ORVEXrresmethods_CLASS, crit.c_str(), stored) != 0) return cmd.db_failed();
    ORVEXrresmethods methods = stored.empty() ? ORVEXrresmethods{} : stored[0];
    methods.type = type;
    for (const std::string &a : args) {
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1, a.find(' ', eq + 1) - eq - 1);
        const Field *field = nullptr;
        for (const Field &f : kFields)
            if (name == f.name) field = &f;
        if (field == nullptr) return cmd.usage();
        if (value.size() >= sizeof(methods.*(field->path))) {
            clcmd::fprintf_shown(stderr, "%s: the path of %s is longer than %d characters.\n", cmd.progname(),
                         field->name, static_cast<int>(sizeof(methods.*(field->path)) - 1));
            return clcmd::kInvalid;
        }
        if (!value.empty()) clcmd::put(methods.*(field->path), value);
    }
    if (remove && stored.empty()) return clcmd::kOk;  // nothing to remove, nothing written

    clstage::Stage scope;
    if (scope.begin({&ORVEXrresmethods_CLASS}) != 0) return cmd.db_failed();
    if (!stored.empty() && vyr_rm_obj(&ORVEXrresmethods_CLASS, crit.c_str()) < 0) return cmd.db_failed();
    if (!remove && vyr_add_obj(&ORVEXrresmethods_CLASS, &methods) < 0) return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"mirrortype_install", run}},
    .purpose = "Sets or removes the methods of a replicated-resource type.",
    .options = "d:t:r",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
})
