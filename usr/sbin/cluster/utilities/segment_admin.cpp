// segment_admin: adds (-a), changes (-m) or removes (-d) a network of the
// cluster definition.
//
//   segment_admin -a -n net -i module [-t public|private|serial] [-l yes|no]
//                 [-b address] [-e mask] [-c default|hb_over_alias] [-s mask]
//   segment_admin -m -n net -i module [-o newname] [-t ...] [-l ...] [-b ...]
//                 [-e ...] [-c ...] [-s mask] [-p preference]
//   segment_admin -d -n net
//
// The whole definition is loaded, changed in memory through the core
// library's network operations and written back with one write_config_file
// (its own write scope); every refusal before that writes nothing.  The
// change mode's steps run in a fixed order, each on what the earlier ones
// changed: heartbeat-alias rule, public-to-private conversion, the checks
// of IP address takeover by aliases, the service-label distribution
// preference, the module lookup, modifynetwork.
//
// Directory: VYRDIR, else "/etc/kw/objrepos".  Statuses: 0; 1 for a usage
// error, a value longer than its field, a refusal of a rule or of the core
// library, a failed write; 255 for a database failure, no cluster, a bad
// netmask, an unknown module.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_edit.h"
#include "clpif.h"
#include "endpoint_common.h"
#include "orvex_classes.h"

namespace {

constexpr size_t kFieldWidth = 32;       // names, masks, addresses, module, settings
constexpr size_t kPreferenceWidth = 63;  // distribution preference

enum Mode { kNone = 0, kChange = 1, kAdd = 2, kRemove = 3 };
enum TypeCode { kUnchanged = -1, kPublic = 1, kPrivate = 2, kSerial = 3 };

// The command's option record.
struct Request {
    Mode mode = kNone;
    std::string name, new_name, module, alias, hb_addr, hb_netmask, netmask;
    std::string method = "default";
    std::string preference = "rdp_none";
    bool preference_given = false;
    int type = kUnchanged;
};

struct Run {
    clcmd::Command *cmd = nullptr;
    const char *prog = "";
    endpoint::Definition def;
    std::vector<ORVEXnim> nims;
    Request rq;
};

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

HA_Network *network_named(const Run &run, const std::string &name) {
    return const_cast<HA_Network *>(clpif::find_network(run.def.cd, name.c_str()));
}

// Index of the network in the definition's name list, or -1.
int network_index(const Run &run, const std::string &name) {
    const int count = clpif::network_count(run.def.cd);
    for (int j = 0; j < count; ++j)
        if (name == clpif::network_name(run.def.nets, count, j)) return j;
    return -1;
}

// The heads of node i's four lists at network index j.
struct Heads {
    IFSnode **boot, **svc, **stby, **pers;
};
Heads heads(const Run &run, int i, int j) {
    MDnode &md = run.def.cd->cd_md[i];
    return {md.md_boot_ifs != nullptr ? &md.md_boot_ifs[j] : nullptr,
            md.md_svc_ifs != nullptr ? &md.md_svc_ifs[j] : nullptr,
            md.md_stby_ifs != nullptr ? &md.md_stby_ifs[j] : nullptr,
            md.md_persistent_ifs != nullptr ? &md.md_persistent_ifs[j] : nullptr};
}
IFSnode *head(IFSnode **slot) { return slot != nullptr ? *slot : nullptr; }
bool of_network(const IFSnode *f, const std::string &name) { return f != nullptr && name == f->ifs_netname; }

void print_usage(const char *prog) {
    clcmd::usay(stderr, 1, 251, "Usage:\n\t%s -a -n <networkname> -s \"subnet list to add, eg. 10.10.10/24 "
                             "10.10.11/24\" -t <public/private/serial> -i <nimtype>\n",
                 prog);
    clcmd::usay(stderr, 1, 400, "OR\n\t%s -m -n <networkname> -o <new networkname> -s \"subnet list to add, eg. "
                             "10.10.10/24 10.10.11/24\" -r \"subnet list to remove, eg. 10.10.10/24 10.10.11/24\" -t "
                             "<public/private/serial> -i <nimtype> -l <enable/unsupported/disable> -b <base address "
                             "for heartbeat> -e <netmask for heartbeat addresses> -c <default/hb_over_alias>\n",
                 prog);
    clcmd::usay(stderr, 1, 253, "OR\n\t%s -d -n <networkname>\n", prog);
    clcmd::usay(stderr, 1, 20, "OR\n\t%s -m -n <networkname> -p <service label distribution preference>\n",
                 prog);
}

// The options, in command-line order: -1 to go on, else the status.
int read_options(Run &run) {
    Request &rq = run.rq;
    struct Text {
        char letter;
        std::string *field;
        const char *what;
    };
    const Text texts[] = {{'n', &rq.name, "network name"},       {'o', &rq.new_name, "new network name"},
                          {'i', &rq.module, "network module"},   {'b', &rq.hb_addr, "heartbeat base address"},
                          {'e', &rq.hb_netmask, "heartbeat netmask"}, {'s', &rq.netmask, "netmask"}};
    for (const clcmd::Option &o : run.cmd->options()) {
        const Text *text = nullptr;
        for (const Text &t : texts)
            if (t.letter == o.letter) text = &t;
        if (text != nullptr) {
            if (!endpoint::fits(o.arg, kFieldWidth, text->what)) return clcmd::kInvalid;
            *text->field = o.arg;
            if (o.letter == 'b') rq.method = "hb_over_alias";
            continue;
        }
        switch (o.letter) {
            case 'a':
            case 'm':
            case 'd':
                if (rq.mode != kNone) return run.cmd->usage();
                rq.mode = o.letter == 'a' ? kAdd : o.letter == 'm' ? kChange : kRemove;
                break;
            case 't':
                if (same(o.arg, "public")) rq.type = kPublic;
                else if (same(o.arg, "private")) rq.type = kPrivate;
                else if (same(o.arg, "serial")) rq.type = kSerial;
                break;
            case 'l':
                if (same(o.arg, "yes")) {
                    rq.alias = "1";
                } else if (same(o.arg, "no")) {
                    rq.alias = "2";
                } else {
                    clcmd::usay(stderr, 1, 292, "%s: Invalid value %s for IpatViaAliasing (-l) flag.\n",
                                 run.prog, o.arg);
                    return run.cmd->usage();
                }
                break;
            case 'c':
                if (!same(o.arg, "hb_over_alias") && !same(o.arg, "default")) return run.cmd->usage();
                rq.method = o.arg;
                break;
            case 'p':
                if (!endpoint::fits(o.arg, kPreferenceWidth, "distribution preference")) return clcmd::kInvalid;
                rq.preference = o.arg;
                rq.preference_given = true;
                break;
            default: return run.cmd->usage();
        }
    }
    if (rq.mode == kNone) return run.cmd->usage();
    // Every dotted mask is a mask, 255.255.255.255 included.
    in_addr mask{};
    if (!rq.netmask.empty() && inet_pton(AF_INET, rq.netmask.c_str(), &mask) != 1) {
        clcmd::usay(stderr, 1, 255, "%s: Incorrect netmask %s is specified. Please enter the netmask in format "
                                         "X.X.X.X\n",
                     run.prog, rq.netmask.c_str());
        return clcmd::kFailed;
    }
    return -1;
}

// Monitoring over heartbeat aliases needs a base address.
void heartbeat_alias_rule(Request &rq) {
    if (rq.method != "hb_over_alias" || !rq.hb_addr.empty()) return;
    clcmd::usay(stderr, 1, 401, "Warning: Monitor method of %s was specified but no base address was "
                                     "provided.\nWithout a base address, default monitoring will be used.\n",
                 rq.method.c_str());
    rq.method = "default";
    rq.hb_addr.clear();
    rq.hb_netmask.clear();
}

// The module of -i, or NULL after "Could not find nim in ORVEXnim!".  An IP
// module's takeover by aliases is the default only: it applies when neither
// -l nor a private conversion decided the setting, and then gives "1", or
// "0" for a network that is or becomes private (a private network never
// aliases).
const ORVEXnim *module_lookup(Run &run) {
    Request &rq = run.rq;
    for (const ORVEXnim &n : run.nims)
        if (rq.module == clcmd::text_of(n.name)) {
            if (n.addrtype == 0 && rq.alias.empty()) {
                const HA_Network *net = network_named(run, rq.name);
                bool is_private = rq.type == kPrivate ||
                                  (rq.type == kUnchanged && net != nullptr && same(net->attr, "private"));
                rq.alias = is_private ? "0" : "1";
            }
            return &n;
        }
    std::fputs("\nCould not find nim in ORVEXnim!", stderr);
    return nullptr;
}

// rationalize_private_network: a public network of only boot or only
// service labels made private; its boot labels become node-bound service
// labels.  False after the message when refused.
bool rationalize_private_network(Run &run) {
    Request &rq = run.rq;
    HA_Network *net = network_named(run, rq.name);
    if (net == nullptr) return true;
    if (!rq.new_name.empty() && rq.new_name != rq.name && network_named(run, rq.new_name) != nullptr) return true;
    if (same(net->attr, "private") && rq.type == kPublic) {
        clcmd::usay(stderr, 1, 403, "ERROR: Cannot change network %s from private to public.\nYou must delete "
                                         "this network first then redefine it.\n",
                     rq.name.c_str());
        return false;
    }
    if (rq.type != kPrivate) return true;
    CDnode *cd = run.def.cd;
    int found_j = -1;
    bool boot = false, svc = false, stby = false, pers = false;
    for (int i = 0; i < cd->cd_nnodes && found_j < 0; ++i)
        for (int j = 0; j < cd->cd_md[i].md_nnets && found_j < 0; ++j) {
            Heads h = heads(run, i, j);
            boot = of_network(head(h.boot), rq.name);
            svc = of_network(head(h.svc), rq.name);
            stby = of_network(head(h.stby), rq.name);
            pers = of_network(head(h.pers), rq.name);
            if (boot || svc || stby || pers) found_j = j;
        }
    if (found_j < 0) {
        clcmd::usay(stderr, 1, 404, "ERROR: Cannot change network %s from public to private.\nYou must add "
                                         "interfaces to this network before changing the attribute.\n",
                     rq.name.c_str());
        return false;
    }
    if ((boot && (svc || stby || pers)) || (svc && (stby || pers))) {
        clcmd::usay(stderr, 1, 405, "ERROR: Network %s has a mix of interface types.\nOnly networks with all "
                                         "boot or all service labels can be converted to private.\n",
                     rq.name.c_str());
        return false;
    }
    clcmd::put(net->attr, "private");
    clcmd::put(net->alias, "0");
    rq.alias = "0";
    if (!boot) return true;
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        if (found_j >= cd->cd_md[i].md_nnets) continue;
        Heads h = heads(run, i, found_j);
        IFSnode *first = head(h.boot);
        if (first == nullptr || h.svc == nullptr) continue;
        IFSnode *last = nullptr;
        int moved = 0;
        for (IFSnode *f = first; f != nullptr; f = f->ifs_next, ++moved) {
            f->ifs_attr = static_cast<uint8_t>((f->ifs_attr & ~IFS_ATTR_BOOT) | IFS_ATTR_SERVICE | IFS_ATTR_NODEBOUND);
            last = f;
        }
        // Service labels already on the list stay, after the converted ones.
        last->ifs_next = *h.svc;
        if (*h.svc != nullptr) (*h.svc)->ifs_prev = last;
        *h.svc = first;
        *h.boot = nullptr;
        cd->cd_md[i].md_nboot -= moved;
        cd->cd_md[i].md_nsvc += moved;
    }
    return true;
}

// rationalize_args_for_IPAT_via_Alias: takeover by aliases can be switched
// off only without persistent labels, on only without node-bound labels.
bool rationalize_ipat_via_alias(Run &run) {
    const Request &rq = run.rq;
    const HA_Network *net = network_named(run, rq.name);
    int j = network_index(run, rq.name);
    if (net == nullptr || j < 0 || rq.alias == net->alias) return true;
    CDnode *cd = run.def.cd;
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        if (j >= cd->cd_md[i].md_nnets) continue;
        Heads h = heads(run, i, j);
        if (same(net->alias, "1") && rq.alias == "2") {
            const IFSnode *p = head(h.pers);
            if (p != nullptr && p->ifs_persistent != 0) {
                clcmd::fprintf_shown(stderr,
                             "ERROR: There are persistent service IP labels configured on this network %s. Without "
                             "removing these IP labels, \"Enable IP Address Takeover via IP Aliases\" can not be set "
                             "to \"No\".",
                             rq.name.c_str());
                return false;
            }
        } else if (!same(net->alias, "1")) {
            const IFSnode *s = head(h.svc);
            if (s != nullptr && (s->ifs_attr & IFS_ATTR_NODEBOUND)) {
                clcmd::fprintf_shown(stderr,
                             "ERROR: There are node-bound service IP labels configured on this network %s. Without "
                             "removing these IP labels, \"Enable IP Address Takeover via IP Aliases\" can not be set "
                             "to \"Yes\".",
                             rq.name.c_str());
                return false;
            }
        }
    }
    return true;
}

// The stored numbers of the distribution preferences.
struct Preference {
    const char *name;
    int32_t number;
};
constexpr Preference kPreferences[] = {
    {"rdp_none", 0},
    {"rdp_collocation", 1},
    {"rdp_anti_collocation", 2},
    {"sldp_collocation_with_persistent", 0x103},
    {"sldp_anti_collocation_with_persistent", 0x203},
};

// rationalize_args_for_distribution_preference: the preference's number
// in every service label of the network.  Never refuses.
void rationalize_distribution_preference(Run &run) {
    Request &rq = run.rq;
    const HA_Network *net = network_named(run, rq.name);
    if (net == nullptr) return;
    if (!same(net->alias, "1") && rq.preference != "rdp_none") {
        clcmd::usay(stderr, 1, 23, "Warning: Cannot change distribution preference for non-aliasing network "
                                        "%s.\nClearing preference setting.\n",
                     rq.name.c_str());
        rq.preference = "rdp_none";
    }
    CDnode *cd = run.def.cd;
    int found_j = -1;
    for (int i = 0; i < cd->cd_nnodes && found_j < 0; ++i)
        for (int j = 0; j < cd->cd_md[i].md_nnets && found_j < 0; ++j)
            if (of_network(head(heads(run, i, j).svc), rq.name)) found_j = j;
    if (found_j < 0) {
        clcmd::usay(stderr, 1, 24, "Warning: Network %s does not appear to have any service labels.\nClearing "
                                        "preference setting.\n",
                     rq.name.c_str());
        rq.preference = "rdp_none";
        return;
    }
    const Preference *pref = nullptr;
    for (const Preference &p : kPreferences)
        if (rq.preference == p.name) pref = &p;
    if (pref == nullptr) {
        clcmd::usay(stderr, 1, 22, "ERROR: Distribution preference [%s] is not a supported option.\nClearing "
                                        "preference setting for network %s\n",
                     rq.preference.c_str(), rq.name.c_str());
        rq.preference = "rdp_none";
        pref = &kPreferences[0];
    }
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        if (found_j >= cd->cd_md[i].md_nnets) continue;
        for (IFSnode *f = head(heads(run, i, found_j).svc); f != nullptr; f = f->ifs_next) f->ifs_ecount = pref->number;
    }
}

int add_mode(Run &run) {
    Request &rq = run.rq;
    heartbeat_alias_rule(rq);
    const ORVEXnim *nim = module_lookup(run);
    if (nim == nullptr) return clcmd::kFailed;
    if (nim->addrtype == 0) {
        if (rq.type == kUnchanged || rq.type == kSerial) rq.type = kPublic;
    } else {
        rq.type = kSerial;
    }
    if (addnetwork(run.def.nets, run.def.cd, rq.name.data(), rq.module.data(), rq.type, rq.alias.data(),
                   rq.hb_addr.data(), rq.hb_netmask.data(), rq.method.data(), rq.netmask.data(), -1) < 0)
        return clcmd::kInvalid;
    return -1;
}

int change_mode(Run &run) {
    Request &rq = run.rq;
    heartbeat_alias_rule(rq);
    if (!rationalize_private_network(run)) return clcmd::kInvalid;
    if (!rationalize_ipat_via_alias(run)) return clcmd::kInvalid;
    if (rq.preference_given) rationalize_distribution_preference(run);
    if (module_lookup(run) == nullptr) return clcmd::kFailed;
    if (modifynetwork(run.def.nets, run.def.cd, rq.name.data(), rq.new_name.data(), rq.module.data(), rq.type,
                      rq.alias.data(), rq.hb_addr.data(), rq.hb_netmask.data(), rq.method.data(), rq.netmask.data(),
                      -1) != 0)
        return clcmd::kInvalid;
    return -1;
}

int run_command(clcmd::Command &cmd) {
    dbprint_init(DBPRINT_STREAM, 0, 0, 0, nullptr);
    Run run;
    run.cmd = &cmd;
    run.prog = cmd.progname();
    if (int rc = endpoint::load(run.prog, run.def); rc != 0) return rc;
    if (clcmd::read_objects(&ORVEXnim_CLASS, "", run.nims) != 0) return cmd.db_failed();
    if (run.def.cd->cd_name[0] == '\0') {
        clcmd::udbsay(0, 1, 4, "%s: No cluster defined\n", run.prog);
        return clcmd::kFailed;
    }
    dbprint_set_levels(1, 0, 0);
    if (int rc = read_options(run); rc >= 0) return rc;

    int rc = -1;
    switch (run.rq.mode) {
        case kAdd: rc = add_mode(run); break;
        case kChange: rc = change_mode(run); break;
        case kRemove:
            if (removenetwork(run.def.nets, run.def.cd, run.rq.name.data(), 1) != 0) rc = clcmd::kInvalid;
            break;
        case kNone: break;
    }
    if (rc >= 0) return rc;
    if (write_config_file(run.def.cd, run.def.nets) < 0) return clcmd::kInvalid;
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"segment_admin", run_command}},
    .purpose = "Adds, changes or removes a network of the cluster definition.",
    .options = "dmao:n:t:i:l:b:e:s:c:p:",
    .repository = clcmd::kRepoEnvDefault,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .init_error = {CL_UTILITIES_CAT, 1, 254, "segment_admin: vyr_initialize() failed\n"},
})
