// topo_report: lists the cluster topology of the configuration classes.
// One program under seven names; the name chooses the listing:
//
//   topo_report [-w]                                the full listing
//   host_show [-w] [-c] [-S] [-i node] [-p]         the nodes
//   farm_show [-w] [-c] [-S] [-s] [-n] [-N] [-g] [-i id]   the cluster
//   segment_show [-w] [-c] [-S] [-b] [-r] [-n net]  the networks
//   endpoint_show [-C] [-w] [-c] [-S] [-x] [-p] [-P] [-i node] [-n name]
//                                                   the interfaces
//   segment_view [-n "net net ..."]                 networks with labels
//   farm_overview [-c] [-n] [-w] [-i] [-m] [operands]   the summary
//
// Every name loads the definition with parse_config_file and changes
// nothing.  Statuses: 0; 255 for a bad option or value, a definition that
// cannot be loaded, an unknown node, cluster id or interface.
// farm_overview: 0, or 1 for a -c operand that names no cluster.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "clpif.h"
#include "clreadcf.h"
#include "dbprint.h"
#include "migcheck.h"
#include "orvex_classes.h"

#include "topo_report/topo_report.h"

using namespace topo;

namespace {

// ---- Start-up ----------------------------------------------------------------------
// getopt's own words for a refused option (the skeleton keeps getopt quiet).
int bad_option(const clcmd::Command &cmd, const clcmd::Option &o, const char *optstring) {
    // A zero o.typed must not reach strchr: it would match the terminating NUL of optstring, and
    // at[1] would then read past the end.
    const char *at = o.typed != 0 ? std::strchr(optstring, o.typed) : nullptr;
    // A letter followed by ':' in optstring takes a value, so its refusal means the value was
    // absent. With "wi:cSp", 'i' gets the first message and 'z' the second.
    if (at != nullptr && at[1] == ':')
        clcmd::fprintf_shown(stderr, "%s: option requires an argument -- '%c'\n", cmd.progname(), o.typed);
    else
        clcmd::fprintf_shown(stderr, "%s: invalid option -- '%c'\n", cmd.progname(), o.typed);
    return clcmd::kFailed;
}

// The checker answers 0 for a name it accepts, so the sense is turned round here.
bool relaxed_ok(const char *value) { return cl_isname_invalid_relaxed(value) == 0; }

// Turns the options into fields of S, which the listings read later. Returns -1 to go on, or a
// status of zero or more that report hands back at once. S.listing and S.prog must be set before
// the call, since a letter can mean different things under different names.
int parse_options(clcmd::Command &cmd, const char *optstring) {
    for (const clcmd::Option &o : cmd.options()) {
        // For the summary a letter chooses a section instead of setting a flag, and the last one
        // wins: -c -n acts as -n.
        if (S.listing == Listing::kSummary) {
            if (o.letter == '?') {
                clcmd::usay(stderr, 1, 76, "Usage: %s [-c] [-n] [-w] [-i] [-m]\n", S.prog);
                return clcmd::kFailed;
            }
            S.overview_option = static_cast<char>(o.letter);
            continue;
        }
        switch (o.letter) {
            case 'w': S.warnings_off = true; break;
            case 'c': S.colon = true; break;
            case 'S': S.headers = false; break;
            case 'C': S.change_adapter = true; break;
            case 'x': S.names_only = true; break;
            case 'P': S.pick_list = true; break;
            case 'b': S.subnet_flag = true; break;
            case 'r': S.no_serial = true; break;
            case 's': S.show_sec = true; break;
            case 'N': S.show_localnode = true; break;
            case 'g': S.ignore_errors = true; break;
            case 'p':
                S.show_persistent = true;
                // Under host_show this flag also makes report send stderr to /dev/null.
                if (S.listing == Listing::kHosts) S.host_persistent = true;
                break;
            case 'i':
                if (!relaxed_ok(o.arg)) return clcmd::kFailed;
                // The separate flag records that an id was typed, because the number alone cannot
                // tell: atoi gives 0 both for "0" and for text without digits.
                if (S.listing == Listing::kCluster) {
                    S.cluster_id_opt = std::atoi(o.arg);
                    S.cluster_id_given = true;
                } else {
                    S.node_name = o.arg;
                }
                break;
            case 'n':
                // In the cluster listing -n is a plain flag without a value, so o.arg is not read
                // on this branch. The view takes a list of names here, the other listings a single
                // one.
                if (S.listing == Listing::kCluster) {
                    S.show_nodes = true;
                } else if (S.listing == Listing::kView) {
                    std::string value = o.arg;
                    size_t pos = 0;
                    // Splits at single spaces. For "net_a net_b" the first pass finds the space at
                    // 5, takes "net_a" and moves pos to 6; the second finds none, takes "net_b"
                    // and leaves the loop.
                    for (;;) {
                        size_t end = value.find(' ', pos);
                        std::string piece = value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                        // The cut comes before the check, so what is checked is exactly what is
                        // stored.
                        piece = piece.substr(0, 32);
                        if (!relaxed_ok(piece.c_str())) return clcmd::kFailed;
                        // Names after the hundredth are dropped without a message, yet they are
                        // still checked, so a bad one ends the run all the same.
                        if (S.networks_to_show.size() < 100) S.networks_to_show.push_back(piece);
                        if (end == std::string::npos) break;
                        pos = end + 1;
                    }
                } else {
                    if (!relaxed_ok(o.arg)) return clcmd::kFailed;
                    S.name = o.arg;
                    // A lookup by name must also reach persistent labels, which the interface
                    // listing passes over unless this flag is set.
                    if (S.listing == Listing::kInterfaces) S.show_persistent = true;
                }
                break;
            default: return bad_option(cmd, o, optstring);
        }
    }
    // Operands are kept only beside a section letter, at most 99 of them. Without a letter the
    // whole summary is printed and the operands have no effect.
    if (S.listing == Listing::kSummary && S.overview_option != 0)
        for (const std::string &op : cmd.operands())
            if (S.overview_params.size() < 99) S.overview_params.push_back(op);
    return -1;
}

// The common path of the named listings: options, repository, definition, derived fields of S,
// then one listing. Once parse_config_file has been called, each way out must release the
// definition, and the listings may use S.cd and S.nets only until then.
int report(clcmd::Command &cmd, Listing listing, const char *optstring) {
    S.listing = listing;
    S.prog = cmd.progname();
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    int status = parse_options(cmd, optstring);
    if (status >= 0) return status;
    if (S.warnings_off) dbprint_set_levels(0, 0, 0);
    // The menu tool reads the persistent form alone: errors are not shown,
    // the status still tells them.
    if (S.host_persistent && std::freopen("/dev/null", "w", stderr) == nullptr) return clcmd::kFailed;

    // A directory the caller put in the environment is left in force. The default is selected only
    // when the variable is unset, empty or equal to CL_OS_VYRDIR.
    const char *env = std::getenv(CL_ENV_VYRDIR);
    if ((env == nullptr || env[0] == '\0' || std::strcmp(env, CL_OS_VYRDIR) == 0) &&
        !clcmd::select_repository(CL_DEFAULT_VYRDIR))
        return cmd.db_failed();

    int rc = parse_config_file(&S.cd, &S.nets);
    if (rc < 0) {
        // S.cd can still be null after a failed load, so the pointer is tested before cd_id. The
        // -g flag drops only this first message; the reading error below is still reported and the
        // status stays kFailed.
        if (listing == Listing::kCluster && (S.cd == nullptr || S.cd->cd_id == -1) && !S.ignore_errors)
            clcmd::usay(stderr, 1, 4, "%s: No cluster defined\n", S.prog);
        clcmd::udbsay(1, 1, 2, "%s: Error reading configuration\n", S.prog);
        cl_release_definition(S.cd, S.nets);
        return clcmd::kFailed;
    }
    // A load can succeed and still hold no cluster; a cd_id of -1 marks that case.
    if (S.cd == nullptr || S.cd->cd_id == -1) {
        clcmd::udbsay(0, 1, 4, "%s: No cluster defined\n", S.prog);
        cl_release_definition(S.cd, S.nets);
        return clcmd::kFailed;
    }
    // Worked out once here, before any listing runs. An empty message or encryption setting is
    // shown as "None", and persistence is "Yes" only for the exact text "Enabled".
    S.nnodes = S.cd->cd_nnodes;
    S.i_networks = clpif::network_count(S.cd);
    S.sec_msg = S.cd->cd_seclevel_msg[0] != '\0' ? S.cd->cd_seclevel_msg : "None";
    S.sec_enc = S.cd->cd_sec_encryption[0] != '\0' ? S.cd->cd_sec_encryption : "None";
    S.sec_pers = std::strcmp(S.cd->cd_sec_persistent, "Enabled") == 0 ? "Yes" : "No";
    // Needs the loaded definition. An unknown name gives an index at or past S.nnodes, which the
    // interface case below tests before any list is walked.
    if (S.node_name != nullptr) S.node_index = name_to_index(S.node_name, S.cd);

    int result = 0;
    switch (listing) {
        case Listing::kFull: result = full_listing(); break;
        case Listing::kHosts: result = host_listing(); break;
        case Listing::kInterfaces:
            // An unknown node is refused as host_show refuses it.
            if (S.node_name != nullptr && S.node_index >= S.nnodes) {
                clcmd::udbsay(0, 1, 99, "ERROR: Invalid node name %s\n", S.node_name);
                result = -1;
            } else if (S.names_only) {
                result = names_only_listing();
            } else if (S.pick_list) {
                result = pick_list();
            } else {
                result = interface_listing();
            }
            break;
        case Listing::kNetworks: result = network_listing(); break;
        case Listing::kCluster: result = cluster_listing(); break;
        case Listing::kView: result = network_view(); break;
        case Listing::kSummary: result = summary(); break;
    }
    std::fflush(stdout);
    cl_release_definition(S.cd, S.nets);
    // The summary's 0 or 1 is already an exit status and passes through unchanged; the other
    // listings signal failure with a negative result.
    if (listing == Listing::kSummary) return result;
    return result < 0 ? clcmd::kFailed : clcmd::kOk;
}

#define TOPO_NAME(fn, listing, opts) \
    int fn(clcmd::Command &cmd) { return report(cmd, listing, opts); }
// These option strings repeat the ones in the names table at the end. bad_option reads the copy
// passed here to choose its wording, so a letter added or removed must change in both places.
TOPO_NAME(run_view, Listing::kView, "n:")
TOPO_NAME(run_full, Listing::kFull, "w")
TOPO_NAME(run_hosts, Listing::kHosts, "wi:cSp")
TOPO_NAME(run_networks, Listing::kNetworks, "wn:cSbr")
TOPO_NAME(run_interfaces, Listing::kInterfaces, "Cwi:n:cSxpP")
TOPO_NAME(run_cluster, Listing::kCluster, "wi:cSsnNg")
TOPO_NAME(run_summary, Listing::kSummary, "cnwim")
#undef TOPO_NAME

int run_unknown(clcmd::Command &cmd) {
    // This path does not pass through report, so it has to set up the message output itself.
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    clcmd::udbsay(0, 1, 78, "Invalid program name: %s\n", cmd.progname());
    return clcmd::kFailed;
}

}  // namespace

// The entry with a null name stands last and leads to run_unknown, for a program name that none of
// the entries above it matches.
CLCMD_PROGRAM({
    .names = {{"segment_view", run_view, "n:"},
              {"topo_report", run_full, "w"},
              {"host_show", run_hosts, "wi:cSp"},
              {"segment_show", run_networks, "wn:cSbr"},
              {"endpoint_show", run_interfaces, "Cwi:n:cSxpP"},
              {"farm_show", run_cluster, "wi:cSsnNg"},
              {"farm_overview", run_summary, "cnwim"},
              {nullptr, run_unknown, ""}},
    .purpose = "Lists the cluster topology: cluster, nodes, networks and interfaces (seven listings by name).",
    .options = "",
    .permute = false,
    .repository = clcmd::kRepoSelected,
    .usage = {},
    .usage_status = clcmd::kFailed,
    .print_usage = nullptr,
    .path_error = {},
    .path_status = clcmd::kFailed,
    .init_error = {CL_UTILITIES_CAT, 1, 77, "topo_report: vyr_initialize() failed\n"},
})
