// bundlestate_show: where every resource group is at run time.
//
//   bundlestate_show [-h] [-v] [-a] [-s|-c] [-t] [-p] [-m] [-r] [-d] [group ...]
//
// Asks the cluster manager over the cluster-manager IPC (the local one when
// it answers, else the first node whose manager answers, relayed by the
// node communication daemons), or over the resource-group information RPC
// while the cluster is migrated node by node from configuration level 6 or
// lower.  Exit 0 when every selected group has been reported, 1 on a usage
// error, an unreadable configuration, an unknown group, no answering
// manager or a failed request, 255 when the configuration directory cannot
// be set or the site class cannot be read.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bundlestate.h"
#include "cl_err_msg.h"
#include "cl_get_label.h"
#include "cl_ipc.h"
#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "clreadcf.h"
#include "clrm_rpc.h"
#include "tuq.h"
#include "vyr.h"

static_assert(sizeof(clrm_rginfo) == CLRM_RGINFO_SIZE, "the RPC fills one clrm_rginfo");

namespace bundlestate {

RunState &run_state() {
    static RunState state;
    return state;
}

const char *label(int number, const char *text) { return catgets(run_state().catd, kSet, number, text); }

void say(FILE *stream, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    clmsg::vprint(stream, {CL_CONDUCTORUTIL_CAT, kSet, number, text}, ap);
    va_end(ap);
}

void sayputs(FILE *stream, int number, const char *text) { std::fputs(label(number, text), stream); }

namespace {

// A short reply, or none after a result of 0: the request failed, and the
// message names this number ("Operation failed, error = 74.").
constexpr int kBadReply = EBADMSG;

// The node-list call of the RPC search: program 200012 version 2.
constexpr int kNodeListTimeout = 5;  // seconds, retry interval and total

// TUQ status request for the manager's subsystem.
constexpr short kStatusBufferSize = 2118;
constexpr int kStatusPacketsMax = 64;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

void print_usage() {
    say(stderr, 51, "Usage: %s [-h] [-v] [-a] [-s|-c] [-t] [-p] [group name(s)]\n", run_state().progname);
}

void print_error(int error, const char *group) {
    const char *prog = run_state().progname;
    switch (error) {
    case 14: say(stderr, 4, "%1$s: Invalid command parameter.\n", prog); break;
    case 2: say(stderr, 3, "%1$s: %2$s not found in Cluster configuration.\n", prog, group); break;
    case CLRM_HOST_UNREACHABLE: say(stderr, 2, "%1$s: Cluster Manager daemon is unavailable.\n", prog); break;
    default: say(stderr, 1, "%1$s: Operation failed, error = %2$d.\n", prog, error); break;
    }
}

// The error number of a failed IPC request: no manager or no daemon reads
// as "unavailable", every other code of the IPC client as itself.
int ipc_error(int result) {
    return result == CLIPC_ERR_CM || result == CLIPC_ERR_COMD ? CLRM_HOST_UNREACHABLE : result;
}

// One node-list call to `addr`: true when the manager there answered.  Only
// the superuser's registration of the program is called (clrm_root_client):
// whatever a local user registered there is no manager.
bool node_list_call(in_addr addr) {
    timeval wait = {kNodeListTimeout, 0};
    CLIENT *clnt = clrm_root_client(addr, CLRM_NODES_VERS, wait);
    if (clnt == nullptr) return false;
    auto nodes = std::make_unique<ACTVnodes>();
    std::memset(nodes.get(), 0, sizeof *nodes);
    enum clnt_stat st =
        clnt_call(clnt, CLRM_GET_ACTIVE_NODES, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)),
                  nullptr, reinterpret_cast<xdrproc_t>(xdr_ACTVnodes), reinterpret_cast<caddr_t>(nodes.get()), wait);
    // The names are not used; what decoding allocated goes back.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ACTVnodes), reinterpret_cast<char *>(nodes.get()));
    clnt_destroy(clnt);
    return st == RPC_SUCCESS;
}

// Does the controller report the manager's subsystem active on this node?
bool manager_active_here() {
    char reply[kStatusBufferSize];
    short len = kStatusBufferSize;
    int cont = TUQ_NEWREQUEST;
    int rc;
    int packets = 0;  // one subsystem's status is a packet or two; never loop on
    do {
        len = kStatusBufferSize;
        rc = tuqstat(nullptr, CL_PILOTD_SUBSYSTEM, 0, &len, reply, &cont);
    } while (rc == 0 && cont != TUQ_END && ++packets < kStatusPacketsMax);
    if (rc != 0 || len <= TUQ_HDR_LEN) return false;
    int entries = (len - TUQ_HDR_LEN) / TUQ_STATCODE_LEN;
    for (int i = entries - 1; i >= 0; --i) {
        statcode entry;
        std::memcpy(&entry, reply + TUQ_HDR_LEN + i * TUQ_STATCODE_LEN, sizeof entry);
        if (entry.objtype == TUQ_OBJ_SUBSYS) return entry.status == TUQ_ST_ACTIVE;
    }
    return false;
}

void set_working_host(const char *host) {
    RunState &rs = run_state();
    std::memset(rs.working_hostname, 0, sizeof rs.working_hostname);
    std::memcpy(rs.working_hostname, host, strnlen(host, sizeof rs.working_hostname - 1));
}

int ipc_get_active_nodes() {
    void *out = nullptr;
    int size = 0;
    if (cl_ipc(nullptr, CLIPC_GETACTIVENODES, nullptr, 0, &out, &size) == 0) {
        std::free(out);
        set_working_host(CL_LOCALHOST);
        return 1;
    }
    std::free(out);
    int count = 0;
    char *rows = vyrget(const_cast<char *>("ORVEXnode"), const_cast<char *>("object=VERBOSE_LOGGING"), &count);
    if (rows == nullptr || rows == reinterpret_cast<char *>(-1)) return 0;
    Owned<char> owner(rows);
    auto *nodes = reinterpret_cast<ORVEXnode *>(rows);
    for (int i = 0; i < count; ++i) {
        void *reply = nullptr;
        int reply_size = 0;
        int rc = cl_ipc(nodes[i].name, CLIPC_GETACTIVENODES, nullptr, 0, &reply, &reply_size);
        std::free(reply);
        if (rc == 0) {
            char name[33] = {};
            std::memcpy(name, nodes[i].name, strnlen(nodes[i].name, 32));
            set_working_host(name);
            return 1;
        }
    }
    return 0;
}

int rpc_get_active_nodes() {
    if (manager_active_here()) {
        set_working_host(CL_LOCALHOST);
        return 1;
    }
    std::setlocale(LC_ALL, "");
    CDnode *cd = parse_cf();
    if (cd == nullptr) {
        char *dir = vyr_set_path(nullptr);
        say(stdout, 54, "%s: Could not read cluster configuration from VYR in %s.\n", run_state().progname,
            dir != nullptr && dir != reinterpret_cast<char *>(-1) ? dir : "");
        if (dir != reinterpret_cast<char *>(-1)) std::free(dir);
        return 0;
    }
    int self = nametoindex(get_local_nodename());
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        if (i == self) continue;
        char *name = cd->cd_md[i].md_name;
        if (*name == '\0') continue;
        int count = 0;
        Owned<unsigned long> addrs(get_addrs(name, &count));
        if (addrs == nullptr || count < 1) continue;
        in_addr first{};
        first.s_addr = static_cast<in_addr_t>(addrs.get()[0]);
        hostent *host = gethostbyaddr(&first, sizeof first, AF_INET);
        if (host == nullptr || host->h_addr_list[0] == nullptr) continue;
        in_addr target{};
        std::memcpy(&target, host->h_addr_list[0], sizeof target);
        if (node_list_call(target)) {
            set_working_host(inet_ntoa(first));
            return 1;
        }
    }
    return 0;
}

void find_active_node(int cluster_version, MigrationCheck migration_check) {
    RunState &rs = run_state();
    if (ipc_get_active_nodes()) {
        rs.use_ipc = true;
        return;
    }
    if (migration_check(const_cast<char *>("ANY")) != 0 && cluster_version <= 6 && rpc_get_active_nodes())
        rs.use_rpc = true;
}

void convert_rginfo52(const clrm_rginfo_v52 *reply, clrm_rginfo *result) {
    for (int i = 0; i < CLRM_MAX_NODES && reply->states[i].node_name[0] != '\0'; ++i) {
        const clrm_rgstate_v52 &in = reply->states[i];
        clrm_rgstate &out = result->states[i];
        out.state = in.state;
        out.node_id = in.node_id;
        std::memcpy(out.node_name, in.node_name, sizeof out.node_name);
        std::memcpy(out.type, in.type, sizeof out.type);
        out.priority_override = in.priority_override;
        std::memcpy(out.timer_info, in.timer_info, sizeof out.timer_info);
        out.timer_type = in.timer_type;
        out.priority_override_secondary = in.priority_override_secondary;
    }
}

void convert_rginfo53(const clrm_rginfo_v53 *reply, clrm_rginfo *result) {
    std::memset(result, 0, sizeof *result);
    for (int i = 0; i < CLRM_MAX_NODES && reply->states[i].node_name[0] != '\0'; ++i) {
        const clrm_rgstate_v53 &in = reply->states[i];
        clrm_rgstate &out = result->states[i];
        out.state = in.state;
        out.node_id = in.node_id;
        std::memcpy(out.node_name, in.node_name, sizeof out.node_name);
        std::memcpy(out.type, in.type, sizeof out.type);
        out.priority_override = in.priority_override;
        std::memcpy(out.timer_info, in.timer_info, sizeof out.timer_info);
        out.timer_type = in.timer_type;
        out.priority_override_secondary = in.priority_override_secondary;
    }
}

enum class Form { Action, AppState, Short, Verbose, Default };

Form chosen_form() {
    const RunState &rs = run_state();
    if (rs.action) return Form::Action;
    if (rs.show_app_state) return Form::AppState;
    if (rs.short_output) return Form::Short;
    if (rs.verbose || rs.show_pol) return Form::Verbose;
    return Form::Default;
}

// One IPC request for a group; the reply body when it holds at least `need`
// bytes, else nullptr with *error set.
Owned<void> ipc_request(int type, const void *body, int body_size, size_t need, int *error) {
    const RunState &rs = run_state();
    char *node = std::strncmp(rs.working_hostname, CL_LOCALHOST, 10) == 0
                     ? nullptr
                     : const_cast<char *>(rs.working_hostname);
    void *out = nullptr;
    int size = 0;
    int rc = cl_ipc(node, type, const_cast<void *>(body), body_size, &out, &size);
    Owned<void> reply(out);
    if (rc != 0) {
        *error = ipc_error(rc);
        return nullptr;
    }
    if (reply == nullptr || size < 0 || static_cast<size_t>(size) < need) {
        *error = kBadReply;
        return nullptr;
    }
    return reply;
}

// The group's state record by the transport and configuration level;
// false with *error set when the request fails.
bool fetch_rginfo(const char *name, int cluster_version, clrm_rginfo *info, int *error) {
    std::memset(info, 0, sizeof *info);
    if (run_state().use_rpc) {
        if (clrm_host_get_rginfo(run_state().working_hostname, name, info) == 0) return true;
        *error = errno;
        return false;
    }
    if (cluster_version == 7) {
        Owned<void> r = ipc_request(CLIPC_RGINFO, name, static_cast<int>(std::strlen(name)) + 1,
                                    sizeof(clrm_rginfo_v52), error);
        if (!r) return false;
        convert_rginfo52(static_cast<const clrm_rginfo_v52 *>(r.get()), info);
        return true;
    }
    clrm_rginfo_request req{};
    std::memcpy(req.version_string, CLRM_VERSION_STRING, sizeof CLRM_VERSION_STRING - 1);
    req.version = cluster_version == 8 ? CLRM_REQUEST_V53 : CLRM_REQUEST_CURRENT;
    std::memcpy(req.rgname, name, strnlen(name, CLRM_NAME_SIZE - 1));
    if (cluster_version == 8) {
        Owned<void> r = ipc_request(CLIPC_RGINFO, &req, sizeof req, sizeof(clrm_rginfo_v53), error);
        if (!r) return false;
        convert_rginfo53(static_cast<const clrm_rginfo_v53 *>(r.get()), info);
        return true;
    }
    Owned<void> r = ipc_request(CLIPC_RGINFO, &req, sizeof req, sizeof(clrm_rginfo), error);
    if (!r) return false;
    std::memcpy(info, r.get(), sizeof *info);
    return true;
}

}  // namespace

int bundlestate_main(int argc, char **argv, MigrationCheck migration_check) {
    RunState &rs = run_state();
    rs = RunState{};
    rs.catd = get_catd(CL_CONDUCTORUTIL_CAT);
    rs.cluster_catd = get_catd(CL_CLUSTER_CAT);
    const char *base = std::strrchr(argv[0], '/');
    base = base != nullptr ? base + 1 : argv[0];
    std::memcpy(rs.progname, base, strnlen(base, sizeof rs.progname - 1));

    int opt;
    bool short_flag = false;
    while ((opt = getopt(argc, argv, "sphtvcadrm")) != -1) {
        switch (opt) {
        case 'h':
            print_usage();
            return 0;
        case 's':
        case 'c':
            short_flag = rs.short_output = true;
            break;
        case 'p': rs.show_pol = true; break;
        case 't': rs.poll_timer = true; break;
        case 'v': rs.verbose = true; break;
        case 'a': rs.action = true; break;
        case 'd': rs.debug = true; break;
        case 'r': rs.printPreviousOnline = true; break;
        case 'm': rs.show_app_state = true; break;
        default:
            print_usage();
            return 1;
        }
    }
    // Each counted option is expected as a word of its own: the words after
    // the first k are the group names (getopt has moved the options ahead).
    int k = short_flag + rs.show_pol + rs.poll_timer + rs.verbose + rs.action + rs.show_app_state;
    std::vector<const char *> names;
    for (int i = 1 + k; i < argc; ++i) names.push_back(argv[i]);

    const char *dir = std::getenv(CL_ENV_VYRDIR);
    if (dir == nullptr || std::strcmp(dir, CL_OS_VYRDIR) == 0) dir = CL_DEFAULT_VYRDIR;
    char *previous = vyr_set_path(dir);
    if (previous == reinterpret_cast<char *>(-1)) vyr_err();
    std::free(previous);

    int count = 0;
    char *rows = vyrget(const_cast<char *>("ORVEXcluster"), nullptr, &count);
    if (rows == nullptr || rows == reinterpret_cast<char *>(-1) || count <= 0) {
        std::fputs("Failed to read ORVEXcluster VYR.\n", stderr);
        return 1;
    }
    Owned<char> cluster_rows(rows);
    rs.clstr = reinterpret_cast<const ORVEXcluster *>(rows);
    const int cluster_version = rs.clstr->cluster_version;

    int ngroups = 0;
    rows = vyrget(const_cast<char *>("ORVEXgroup"), nullptr, &ngroups);
    if (rows == nullptr || rows == reinterpret_cast<char *>(-1) || ngroups <= 0) {
        say(stdout, 52, "%s: Failed reading resource group configuration from vyr.\n", rs.progname);
        return 1;
    }
    Owned<char> group_rows(rows);
    auto *groups = reinterpret_cast<const ORVEXgroup *>(rows);

    std::vector<const ORVEXgroup *> selected;
    if (names.empty()) {
        for (int i = 0; i < ngroups; ++i) selected.push_back(&groups[i]);
    } else {
        for (const char *name : names) {
            const ORVEXgroup *found = nullptr;
            for (int i = 0; i < ngroups && found == nullptr; ++i)
                if (std::strcmp(groups[i].group, name) == 0) found = &groups[i];
            if (found == nullptr) {
                say(stdout, 53, "%s: Resource group %s not found in resource group configuration.\n", rs.progname,
                    name);
                return 1;
            }
            selected.push_back(found);
        }
    }

    const Form form = chosen_form();
    // The sites are read once, before anything is printed, and only when a
    // node column will name them.
    if (form != Form::Action && form != Form::Short) {
        for (const ORVEXgroup *g : selected) {
            if (!uses_sites(g)) continue;
            if (!load_sites()) {
                std::fputs("ORVEXsite VYR failed.\n", stderr);
                return 255;
            }
            break;
        }
    }

    if (rs.poll_timer) {
        set_working_host(CL_LOCALHOST);
        rs.use_ipc = true;
    } else {
        find_active_node(cluster_version, migration_check);
    }
    if (!rs.use_ipc && !rs.use_rpc) {
        say(stderr, 2, "%s: Cluster Manager daemon is unavailable.\n", rs.progname);
        return 1;
    }

    Owned<clrm_rginfo> info(static_cast<clrm_rginfo *>(std::calloc(1, sizeof(clrm_rginfo))));
    if (info == nullptr) {
        std::perror("calloc");
        return 1;
    }
    bool heading_done = false;
    for (const ORVEXgroup *group : selected) {
        char name[CLRM_NAME_SIZE] = {};
        std::memcpy(name, group->group, strnlen(group->group, CLRM_NAME_SIZE - 1));
        int error = 0;
        if (form == Form::Action) {
            // The actions of the event in progress come only from the IPC.
            if (!rs.use_ipc) {
                print_error(14, name);
                return 1;
            }
            Owned<void> r = ipc_request(CLIPC_RGACTIONINFO, name, static_cast<int>(std::strlen(name)) + 1,
                                        sizeof(clrm_rgactioninfo_t), &error);
            if (!r) {
                print_error(error, name);
                return 1;
            }
            if (!heading_done) print_action_heading();
            heading_done = true;
            print_default_actioninfo(static_cast<const clrm_rgactioninfo_t *>(r.get()), group);
            continue;
        }
        if (!fetch_rginfo(name, cluster_version, info.get(), &error)) {
            print_error(error, name);
            return 1;
        }
        if (rs.debug) print_debug_output();
        switch (form) {
        case Form::AppState:
            if (!heading_done) print_rg_app_state_heading();
            print_rg_app_states(info.get(), group);
            break;
        case Form::Short:
            if (!heading_done) print_shortheading();
            print_short_output(info.get(), group);
            break;
        case Form::Verbose:
            if (!heading_done) display_cluster_name();
            print_static_group_info(group);
            print_dynamic_info(group, info.get());
            break;
        default:
            if (!heading_done) print_default_heading();
            print_default_info(info.get(), group);
            break;
        }
        heading_done = true;
    }
    return 0;
}

}  // namespace bundlestate
