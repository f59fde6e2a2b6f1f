// endpoint_edit: changes one interface, IP label or device of the cluster
// definition, or moves an interface to another network.
//
//   endpoint_edit [-n node] [-T staticservice] -a old:new:type:network:attr:function:addr:hwaddr:netmask:if:site
//   endpoint_edit [-n node] -l label -w network [-I interface]
//
// The words of the command line are joined first (process_args).  The
// definition of the selected repository is changed in memory while the
// options are read and written back with one write_config_file; the node
// communication daemon is refreshed after it.  A renamed label is renamed
// in every resource of every group that names it.
//
// Statuses: 0; 1 usage, a label longer than its field; 255 database
// failures, undefined nodes, labels and networks, refused records, an
// identical move, a failed write; after the write, the refresh's status
// when it fails.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

#include "cl_procutil.h"
#include "cl_resgroup.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "endpoint_common.h"
#include "orvex_classes.h"

namespace {

using endpoint::fits;
using endpoint::kNameWidth;

constexpr uint8_t kStaticServiceAttr = IFS_ATTR_NODEBOUND | IFS_ATTR_SERVICE | IFS_ATTR_PUBLIC;  // 134

void print_usage(const char *progname) {
    clcmd::udbsay(0, 1, 55, "Usage:\n\t%s [-n <name>] ", progname);
    dbputs(0, clcmd::ulabel(1, 56,
                            "-a <adapter>:[<newadapter>]:[<net-type>]:[<net-name>]:[<attr>]:[<func>]:[<ipaddr|device-"
                            "file>]:[<hwaddr>]\n"));
}

struct Freer {
    void operator()(IFSnode *p) const { std::free(p); }
};
using Record = std::unique_ptr<IFSnode, Freer>;

struct Run {
    clcmd::Command *cmd = nullptr;
    endpoint::Definition def;
    bool node_given = false, static_service = false, changed_given = false;
    std::string nodename, move_label, move_network, ifname;
    bool move_label_given = false, move_network_given = false;
    int node = -1;                // index of the -n node, or -1
    Record old_ifs;               // the interface as it was
    IFSnode *changed = nullptr;   // the changed copy, linked by addifs

    int invalid_node(const std::string &name) const {
        clcmd::udbsay(0, 1, 99, "ERROR: Invalid node name %s.\n", name.c_str());
        return clcmd::kFailed;
    }
};

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Two interfaces that a move would leave as they are.
bool compifs(const IFSnode &a, const IFSnode &b) {
    return same(a.ifs_name, b.ifs_name) && a.ifs_addrtype == b.ifs_addrtype && same(a.ifs_addr, b.ifs_addr) &&
           same(a.ifs_haddr, b.ifs_haddr) && a.ifs_network == b.ifs_network && same(a.ifs_netname, b.ifs_netname) &&
           same(a.ifs_type, b.ifs_type) && same(a.ifs_interfacename, b.ifs_interfacename) &&
           a.ifs_attr == b.ifs_attr;
}

// -a old:record, done while the option is read: a status, or -1.
int change(Run &run, const std::string &value) {
    clcmd::Command &cmd = *run.cmd;
    size_t colon = value.find(':');
    if (colon == std::string::npos) return cmd.usage();
    std::string old = value.substr(0, colon), record = value.substr(colon + 1);
    std::string label = record.substr(0, record.find(':'));
    if (!fits(label, kNameWidth, "IP label")) return clcmd::kInvalid;
    if (cl_check_string(label.c_str(), HACHARACTER_SET_2, stderr) != 0) return clcmd::kFailed;
    run.old_ifs.reset(getifs(-1, old.data(), run.def.cd));
    if (run.old_ifs == nullptr) return clcmd::kFailed;
    Record copy(getifs(-1, old.data(), run.def.cd));
    if (copy == nullptr) return clcmd::kFailed;
    if (rmifs_removenetworkoption(-1, old.data(), run.def.nets, run.def.cd, 0) != 0) return clcmd::kFailed;
    if (run.static_service) copy->ifs_attr = kStaticServiceAttr;

    // The record is applied to the copy: the same parse as a new record,
    // on the fields the copy already has.
    if (cl_reserve_network_names(&run.def.nets, 1) != 0) {
        std::fputs("ERROR: memory reallocation failure\n", stderr);
        return clcmd::kInvalid;
    }
    const int first_nnets = run.def.cd->cd_nnodes > 0 ? run.def.cd->cd_md[0].md_nnets : 0;
    int rc = modifs(record.data(), run.def.nets, copy.get(), run.def.cd);
    if (run.def.cd->cd_nnodes > 0) run.def.cd->cd_md[0].md_nnets = first_nnets;
    if (rc != 0) return clcmd::kFailed;
    run.changed = copy.release();
    run.changed_given = true;
    return -1;
}

int read_options(Run &run) {
    clcmd::Command &cmd = *run.cmd;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == '?') {
            if (o.typed == 'm') continue;  // -m without a value is ignored
            return cmd.usage();
        }
        const std::string v = o.arg != nullptr ? o.arg : "";
        switch (o.letter) {
            case 'a':
                if (run.changed_given) return cmd.usage();  // one change per run
                if (int rc = change(run, v); rc >= 0) return rc;
                break;
            case 'T':
                // Only a following -a is made node-bound; other words change nothing.
                if (v == "staticservice") run.static_service = true;
                break;
            case 'n':
                if (v.rfind("-m", 0) == 0) break;  // a netmask, which changes nothing
                if (run.node_given) return cmd.usage();
                run.node_given = true;
                if (cl_name_invalid(v.c_str()) != 0) return clcmd::kFailed;
                run.node = name_to_index(v.c_str(), run.def.cd);
                if (run.node >= run.def.cd->cd_nnodes) return run.invalid_node(v);
                run.nodename = v;
                break;
            case 'l':
                if (run.move_label_given) return cmd.usage();
                run.move_label_given = true;
                run.move_label = v;
                break;
            case 'w':
                if (run.move_network_given) return cmd.usage();
                run.move_network_given = true;
                run.move_network = v;
                break;
            case 'I':
                if (!fits(v, kNameWidth, "interface name")) return clcmd::kInvalid;
                run.ifname = v;
                break;
            case 'm':
                break;
            default:
                return cmd.usage();
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();
    return -1;
}

int commit(Run &run) {
    if (write_config_file(run.def.cd, run.def.nets) < 0) return clcmd::kFailed;
    return endpoint::refresh(run.cmd->progname());
}

bool no_site(const char *site) { return site[0] == '\0' || same(site, "ignore"); }

int change_mode(Run &run) {
    const IFSnode &old = *run.old_ifs;
    IFSnode &ch = *run.changed;
    if (!same(ch.ifs_name, old.ifs_name) && !no_site(old.ifs_sitename))
        clcmd::usay(stderr, 1, 57, "IP Label %s has been associated with site %s", ch.ifs_name,
                     old.ifs_sitename);
    else if (!same(ch.ifs_sitename, old.ifs_sitename) && !no_site(ch.ifs_sitename))
        clcmd::usay(stderr, 1, 58, "Site %s has been associated with IP Label %s", ch.ifs_sitename,
                     old.ifs_name);
    else if (!same(ch.ifs_netname, old.ifs_netname) && !no_site(old.ifs_sitename))
        clcmd::usay(stderr, 1, 59, "Network %s has been associated with site %s", ch.ifs_netname,
                     old.ifs_sitename);

    if (run.node_given && isDuplicateSerialInterface(run.nodename.c_str(), &ch, run.def.cd)) {
        clcmd::usay(stderr, 1, 23, "ERROR: Serial Communication Device [%s] already exists on node [%s].\n\"Serial "
                                 "Device/Node Name\" pair should be unique in a ORVEX cluster.\n",
                     ch.ifs_addr, run.nodename.c_str());
        return clcmd::kFailed;
    }
    const std::string old_label = old.ifs_name, new_label = ch.ifs_name;
    if (addifs(run.node, run.changed, run.def.cd) != 0) return clcmd::kFailed;
    set_network_attr_adapt(run.changed);
    if (same(old.ifs_type, "zln"))
        std::printf("WARNING!!:If switch network does not include base subnet,kfx0 will be assumed.\n");

    // Every resource that names the label follows it, in every group.
    if (readResGroupData() != 0) return clcmd::kFailed;
    if (old_label != new_label && cl_update_resource_values(old_label.c_str(), new_label.c_str()) < 0)
        return clcmd::kFailed;
    return commit(run);
}

HA_Network *network_named(const Run &run, const std::string &name) {
    for (HA_Network *n = run.def.cd->list_of_networks; n != nullptr; n = n->next)
        if (clcmd::text_of(n->name) == name) return n;
    return nullptr;
}

int move_mode(Run &run) {
    std::string &label = run.move_label;
    if (cl_check_string(label.c_str(), HACHARACTER_SET_2, stderr) != 0) return clcmd::kFailed;
    Record old(getifs(-1, label.data(), run.def.cd));
    if (old == nullptr) return clcmd::kFailed;

    InterfaceInfo rec{};
    clcmd::put(rec.hostname, label);
    const char *function = (old->ifs_attr & IFS_ATTR_SERVICE)   ? "service"
                           : (old->ifs_attr & IFS_ATTR_BOOT)    ? "boot"
                           : (old->ifs_attr & IFS_ATTR_STANDBY) ? "standby"
                           : old->ifs_persistent != 0           ? "persistent"
                                                                : "";
    clcmd::put(rec.interfaceFunction, function);
    clcmd::put(rec.logical_interface, run.ifname);
    rec.nodeId = run.node;

    HA_Network *net = network_named(run, run.move_network);
    if (net == nullptr) {
        std::fputs("\nCould not find ORVEXNetwork object!", stderr);
        return clcmd::kFailed;
    }
    NetworkInfo ni{};
    clcmd::put(ni.netName, run.move_network);
    clcmd::put(ni.linkType, clcmd::text_of(net->nimname));
    // The network keeps its own attribute: a move never turns a private
    // network public.
    std::string attr = clcmd::text_of(net->attr);
    if (attr.empty()) attr = net->addrtype == 0 ? "public" : "serial";
    clcmd::put(ni.netAttr, attr);
    clcmd::put(ni.netMask, clcmd::text_of(net->netmask));
    clcmd::put(rec.netMask, old->ifs_netmask[0] != '\0' ? clcmd::text_of(old->ifs_netmask) : clcmd::text_of(net->netmask));

    const std::string stanza = makeStanza(rec, ni);
    IFSnode *moved = endpoint::parse_record(stanza, run.def);
    if (moved == nullptr) {
        std::fprintf(stderr, "ERROR: modifs failure [%s]\n", stanza.c_str());
        return clcmd::kFailed;
    }
    // The address the writer will give it, so that an unchanged interface
    // compares equal.
    if (moved->ifs_addrtype == 0 && moved->ifs_addr[0] == '\0') {
        struct hostent *h = cl_gethostbyname(moved->ifs_name);
        char dotted[INET_ADDRSTRLEN] = "";
        if (h != nullptr && h->h_addrtype == AF_INET && h->h_addr_list[0] != nullptr &&
            inet_ntop(AF_INET, h->h_addr_list[0], dotted, sizeof dotted) != nullptr)
            clcmd::put(moved->ifs_addr, dotted);
    }
    if (compifs(*moved, *old)) {
        int count = 0;
        ORVEXadapter *rows = getadapter(vyr::crit_equal("ip_label", label).c_str(), &count);
        if (rows == nullptr) {
            std::free(moved);
            return clcmd::kFailed;
        }
        bool same_node = count > 0 && clcmd::text_of(rows[0].nodename) == run.nodename;
        std::free(rows);
        if (same_node) {
            std::printf("Interface is identical: %s\n", label.c_str());
            std::free(moved);
            return clcmd::kFailed;
        }
    }
    if (rmifs(-1, label.data(), run.def.nets, run.def.cd) != 0) return clcmd::kFailed;
    if (addifs(run.node, moved, run.def.cd) != 0) return clcmd::kFailed;
    set_network_attr_adapt(moved);
    if (same(moved->ifs_type, "zln"))
        std::printf("WARNING!!:If switch network does not include base subnet,kfx0 will be assumed.\n");
    return commit(run);
}

int run_command(clcmd::Command &cmd) {
    dbprint_init(DBPRINT_STREAM, 0, 0, 0, nullptr);
    Run run;
    run.cmd = &cmd;
    if (int rc = endpoint::load(cmd.progname(), run.def); rc != 0) return rc;
    dbprint_set_levels(1, 0, 0);
    if (int rc = read_options(run); rc >= 0) return rc;
    if (!run.move_label_given && !run.changed_given) return cmd.usage();
    if (run.move_label_given) return move_mode(run);
    return change_mode(run);
}

const clcmd::Program kProgram = {
    .names = {{"endpoint_edit", run_command}},
    .options = "l:w:n:a:m:T:hI:",
    .repository = clcmd::kRepoSelected,
    .print_usage = print_usage,
    .init_error = {CL_UTILITIES_CAT, 1, 52, "endpoint_edit: vyr_initialize() failed\n"},
};

}  // namespace

int main(int argc, char **argv) {
    // The words after an option belong to it: "-a old : new" is -aold:new.
    process_args(&argc, argv);
    return clcmd::main_of(kProgram, argc, argv);
}
