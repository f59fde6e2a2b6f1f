// host_define: adds, changes, renames, removes and lists the nodes.
//
//   host_define [-d vyrdir] -a name [-p path] [attributes]     add
//   host_define [-d vyrdir] -o old [-n new] [-p path] [attributes]  change
//   host_define [-d vyrdir] -r "names"                          remove
//   host_define [-d vyrdir] [-l]                                list
//   host_define -c                                              colon list
//
// Attributes: -V verbose logging, -D debug level, -i administrator id, -m
// modem number, -b block size, -h console addresses, -s managed system.
// configureNode edits the node rows.  A node has one communication path,
// resolved through the host table when it is given (an add without -p tries
// the node name).  Every successful operation but the colon list ends with
// the controller's "refresh -s nodelinkdKW", whose peer checks follow the
// node list, and exits with the refresh's exit status; a failed refresh is
// said, the change stays.
//
// A change is one step: the node rows, what follows a rename and the
// definition are written in one write scope, so a refused or failed write
// stores nothing.  A removal is one such step per node, in order; the first
// refusal ends the command and the nodes before it stay removed.
//
// Statuses: the refresh's; 1 usage, an invalid option, a name too long,
// more than 8 names to remove, no cluster when adding, a bad attribute
// value; 255 an administrator id too long, a second path, a path that does
// not resolve, a refusal of configureNode, a failed write or handle reset.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_nodecfg.h"
#include "clreadcf.h"
#include "clwritecf.h"
#include "orvex_classes.h"

namespace {

constexpr size_t kMaxNodeName = 32;   // the node name field less its NUL
constexpr size_t kMaxRemovals = 8;    // names one -r takes (the node limit)
constexpr size_t kMaxPathText = 256;  // a communication path as typed

// -N is no option of the command (it is refused as an invalid option), so
// the usage does not offer it.
void print_usage(const char *progname) {
    clcmd::usay(stderr, 1, 180, "Usage:\n\t%s [-d vyrdir] -o oldname -n newname [-b<number>[b | k]] [-m] [-i] [-V "
                           "high/low] -p communication_path\n",
                 progname);
    clcmd::usay(stderr, 1, 181, "Or:\n\t%s [-d vyrdir] [-b<number>[b | k]] [-m] [-i] [-V high/low] -a "
                           "'name(s) -p communication_path'\n",
                 progname);
    clcmd::usay(stderr, 1, 182, "Or:\n\t%s [-d vyrdir] -r name\n", progname);
    clcmd::usay(stderr, 1, 183, "Or:\n\t%s [-d vyrdir]\n", progname);
    clcmd::usay(stderr, 1, 0, "Or:\n\t%s -c\n", progname);
}

// An attribute option: its text and whether it was given.
struct Text {
    std::string value;
    bool given = false;
    char *arg() { return given ? value.data() : nullptr; }   // NULL: leave unchanged
    char *text() { return value.data(); }                     // "" when not given
};

struct Request {
    Text block, modem, admin, logging, debug, consoles, managed;
    std::string name, oldname;
    bool name_given = false, old_given = false, add = false, list = false, colon = false;
    std::vector<std::string> removals;
    bool remove = false;
    CommunicationPathStruct path{};
    bool path_given = false;
};

bool too_long(const std::string &name) {
    if (name.size() <= kMaxNodeName) return false;
    clcmd::fprintf_shown(stderr, "host_define: Node name %s is too long (%d characters at most).\n", name.c_str(),
                 static_cast<int>(kMaxNodeName));
    return true;
}

void set_path(CommunicationPathStruct &p, const std::string &word) {
    std::string cut = word.substr(0, kMaxPathText);
    std::snprintf(p.communication_path, sizeof p.communication_path, "%s", cut.c_str());
    std::snprintf(p.communication_path_user, sizeof p.communication_path_user, "%s", cut.c_str());
}

// The options in order; a status when one ends the command, else -1.
int read_options(clcmd::Command &cmd, Request &rq) {
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'b': rq.block = {o.arg, true}; break;
            case 'm': rq.modem = {o.arg, true}; break;
            case 'V': rq.logging = {o.arg, true}; break;
            case 'D': rq.debug = {o.arg, true}; break;
            case 'h': rq.consoles = {o.arg, true}; break;
            case 's': rq.managed = {o.arg, true}; break;
            case 'i':
                if (std::strlen(o.arg) > CL_MAX_SYS_ADMIN_ID) {
                    clcmd::uputs(stderr, 1, 189, "host_define: Administrator ID cannot exceed 25 characters.");
                    return clcmd::kFailed;
                }
                rq.admin = {o.arg, true};
                break;
            case 'o':
                rq.oldname = o.arg;
                rq.old_given = true;
                break;
            case 'n':
            case 'a':
                if (too_long(o.arg)) return clcmd::kInvalid;
                rq.name = o.arg;
                rq.name_given = o.letter == 'n' || rq.name_given;
                rq.add = o.letter == 'a' || rq.add;
                break;
            case 'l': rq.list = true; break;
            case 'c': rq.colon = true; break;
            case 'r': {
                rq.remove = true;
                std::istringstream words(o.arg);
                for (std::string w; words >> w;) {
                    if (too_long(w)) return clcmd::kInvalid;
                    if (rq.removals.size() == kMaxRemovals) {
                        std::fprintf(stderr, "host_define: At most %d nodes can be removed at once.\n",
                                     static_cast<int>(kMaxRemovals));
                        return clcmd::kInvalid;
                    }
                    rq.removals.push_back(w);
                }
                break;
            }
            case 'p': {
                std::istringstream words(o.arg);
                for (std::string w; words >> w;) {
                    if (rq.path_given) {
                        clcmd::uputs(stderr, 1, 190, "host_define: Only one communication path is allowed.\n");
                        return clcmd::kFailed;
                    }
                    rq.path_given = true;
                    set_path(rq.path, w);
                    if (resolve_communication_paths(&rq.path) != 0) {
                        clcmd::usay(stderr, 1, 191, "host_define: Communication Path \"%s\" could not be resolved. Verify "
                                               "that the communication path can be found in /etc/hosts.\n",
                                     w.c_str());
                        return clcmd::kFailed;
                    }
                }
                break;
            }
            default: {  // -N, -S and every letter outside the option string
                char letter[2] = {static_cast<char>(o.typed), '\0'};
                clcmd::usay(stderr, 1, 0, "\nInvalid option: (%s)\n", letter);
                return cmd.usage();
            }
        }
    }
    return -1;
}

enum class Op { colon, list_paths, list_names, change, remove, add, usage };

Op operation(const Request &rq) {
    if (rq.colon) return Op::colon;
    if (rq.list) return Op::list_paths;
    if (rq.old_given && !rq.remove && !rq.add) return Op::change;
    if (rq.remove && !rq.old_given && !rq.name_given && !rq.add) return Op::remove;
    if (rq.add && !rq.old_given && !rq.name_given && !rq.remove) return Op::add;
    if (!rq.old_given && !rq.name_given && !rq.remove && !rq.add) return Op::list_names;
    return Op::usage;
}

// Owner of a loaded definition.
struct Definition {
    CDnode *cd = nullptr;
    char **nets = nullptr;
    ~Definition() { cl_release_definition(cd, nets); }
    // Loads it; false (after a message) when nothing could be read.
    bool load() {
        parse_config_file(&cd, &nets);
        if (cd != nullptr) return true;
        std::fputs("host_define: The cluster definition cannot be read.\n", stderr);
        return false;
    }
};

// Everything an addition, a change or a removal of a node reads or writes:
// the node rows, what names the node (communication adapters, the
// verification node of the cluster object, sites, groups) and the
// definition with what its writer reads.  The handle reset goes in the same
// scope: a kill between the change and the reset would leave the change
// unmarked.
std::vector<Class *> node_scope() {
    return {&ORVEXnode_CLASS,  &ORVEXcommadapter_CLASS, &ORVEXcluster_CLASS, &ORVEXsite_CLASS,
            &ORVEXgroup_CLASS, &ORVEXresource_CLASS,    &ORVEXnetwork_CLASS, &ORVEXadapter_CLASS,
            &ORVEXnim_CLASS};
}

int reset_handle(const clcmd::Command &cmd) {
    if (clresetClusterHandle() == 0) return clcmd::kOk;
    clcmd::uputs(stderr, 1, 0, "ORVEXcluster handle reset was not successful.\n");
    return cmd.db_failed();
}

// The controller's refresh of the daemon; its exit status.
int refresh(bool changed) {
    std::fflush(stdout);
    clrun::Result r = clrun::shell(NLK_REFRESH_COMMAND);
    int status = r.status();
    if (status == 0) return clcmd::kOk;
    if (changed)
        std::fprintf(stderr,
                     "host_define: The change is stored, but the node communication daemon was not refreshed "
                     "(refresh ended with %d).\n",
                     status);
    else
        std::fprintf(stderr, "host_define: The node communication daemon was not refreshed (refresh ended with %d).\n",
                     status);
    return status < 0 ? clcmd::kFailed : status & 0xff;
}

// configureNode without ending the process: a bad attribute value is 1, a
// refusal 255.
int configure(const ClNodeRequest &node) {
    int rc = cl_configure_node(node);
    if (rc == CL_NODE_USAGE_ERROR) return clcmd::kInvalid;
    return rc != 0 ? clcmd::kFailed : clcmd::kOk;
}

int add(const clcmd::Command &cmd, Request &rq) {
    if (!rq.path_given) {
        set_path(rq.path, rq.name);
        clcmd::usay(stderr, 1, 192, "host_define: Communication path was not specified, trying to use nodename\n \"%s\" as "
                               "communication path.\n",
                     rq.path.communication_path);
        if (resolve_communication_paths(&rq.path) != 0) {
            clcmd::usay(stderr, 1, 193, "host_define: Could not resolve nodename \"%s\". It will not be used as "
                                   "communication path.\n",
                         rq.path.communication_path);
            rq.path.communication_path[0] = '\0';
        }
    }
    CDnode *none = nullptr;
    char **no_nets = nullptr;
    if (parse_config_file_find_cluster(&none, &no_nets) != 0) {
        clcmd::uputs(stderr, 1, 194,
                     "Please define a cluster using \"Configure an ORVEX Cluster\" PANU menus before adding "
                     "nodes. \n");
        return clcmd::kInvalid;
    }
    clstage::Stage scope;
    if (scope.begin(node_scope()) != 0) return cmd.db_failed();
    int rc = configure({.operation = CL_NODE_ADD,
                        .name = rq.name.data(),
                        .version = 9,
                        .verbose_logging = rq.logging.text(),
                        .debug_level = rq.debug.text(),
                        .sys_admin_id = rq.admin.text(),
                        .modem_number = rq.modem.text(),
                        .max_block_size = rq.block.text(),
                        .communication_path = rq.path.communication_path,
                        .zrk = rq.consoles.text(),
                        .managed_system = rq.managed.text()});
    if (rc != clcmd::kOk) return rc;
    rc = reset_handle(cmd);
    if (rc != clcmd::kOk) return rc;
    return scope.commit() != 0 ? cmd.db_failed() : clcmd::kOk;
}

int change(const clcmd::Command &cmd, Request &rq) {
    if (cl_name_invalid(rq.oldname.c_str()) != 0) return clcmd::kFailed;
    Definition def;
    if (!def.load()) return clcmd::kFailed;
    std::string name = rq.name_given && !rq.name.empty() ? rq.name : rq.oldname;
    clstage::Stage scope;
    if (scope.begin(node_scope()) != 0) return cmd.db_failed();
    int rc = configure({.operation = CL_NODE_CHANGE,
                        .name = name.data(),
                        .oldname = rq.oldname.data(),
                        .verbose_logging = rq.logging.arg(),
                        .debug_level = rq.debug.arg(),
                        .sys_admin_id = rq.admin.arg(),
                        .modem_number = rq.modem.arg(),
                        .max_block_size = rq.block.arg(),
                        .communication_path = rq.path_given ? rq.path.communication_path : nullptr,
                        .zrk = rq.consoles.arg(),
                        .managed_system = rq.managed.arg(),
                        .cdlist = def.cd,
                        .ppc_nets = def.nets});
    if (rc != clcmd::kOk) return rc;
    if (cl_write_config(def.cd, def.nets) < 0) {
        clcmd::fprintf_shown(stderr, "host_define: The cluster definition could not be written; node %s is unchanged.\n",
                     rq.oldname.c_str());
        return clcmd::kFailed;
    }
    rc = reset_handle(cmd);
    if (rc != clcmd::kOk) return rc;
    return scope.commit() != 0 ? cmd.db_failed() : clcmd::kOk;
}

int remove(const clcmd::Command &cmd, Request &rq) {
    Definition def;
    if (!def.load()) return clcmd::kFailed;
    for (std::string &name : rq.removals) {
        clstage::Stage scope;
        if (scope.begin(node_scope()) != 0) return cmd.db_failed();
        int rc = configure({.operation = CL_NODE_REMOVE, .name = name.data(), .cdlist = def.cd, .ppc_nets = def.nets});
        if (rc != clcmd::kOk) return rc;
        rc = reset_handle(cmd);
        if (rc != clcmd::kOk) return rc;
        if (scope.commit() != 0) return cmd.db_failed();
    }
    return rq.removals.empty() ? reset_handle(cmd) : clcmd::kOk;
}

int colon_list() {
    Definition def;
    parse_config_file(&def.cd, &def.nets);
    for (int i = 0; def.cd != nullptr && i < def.cd->cd_nnodes; ++i)
        clcmd::printf_shown("%s%s", i > 0 ? ":" : "", def.cd->cd_md[i].md_name);
    std::printf("\n");
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    Request rq;
    int rc = read_options(cmd, rq);
    if (rc >= 0) return rc;
    if (!cmd.operands().empty()) return cmd.usage();

    Op op = operation(rq);
    switch (op) {
        case Op::colon: return colon_list();
        case Op::usage: return cmd.usage();
        case Op::list_paths:
        case Op::list_names:
            // An empty list prints nothing; the daemon is refreshed all the same.
            configure({.operation = op == Op::list_paths ? CL_NODE_LIST_PATHS : CL_NODE_LIST_NAMES});
            return refresh(false);
        case Op::add: rc = add(cmd, rq); break;
        case Op::change: rc = change(cmd, rq); break;
        case Op::remove: rc = remove(cmd, rq); break;
    }
    return rc != clcmd::kOk ? rc : refresh(true);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"host_define", run}},
    .purpose = "Adds, changes, renames, removes and lists the nodes and their communication paths.",
    .options = "b:cm:i:d:o:n:a:r:V:N:S:D:p:h:s:l",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .init_error = {CL_UTILITIES_CAT, 1, 186, "host_define: vyr_initialize() failed\n"},
})
