// farm_define, farm_edit, farm_alter: defines the cluster object or changes
// its name and security settings; farm_alter also discovers the nodes
// behind communication paths and their networks (cldiscover.h).
//
//   farm_define [-n name] [-i id] [-s Standard|Kerberos] [-m mode] [-e] [-v]
//               [-p "paths"] [-A] [-K]
//
// Loads the whole definition, edits the cluster fields, writes it back with
// write_config_file in one write with ORVEXdiscovernode of the daemon's
// configuration directory emptied, and lists it with farm_overview (unless
// the node runs without the cluster manager).  A new cluster gets a generated id, security
// "Standard" unless -s says otherwise, distribution policy "node" and
// level 9; the security options apply to a new cluster with the same checks
// as to an existing one.  -i is checked and never stored.  The paths of -p
// are kept for the discovery of farm_alter; under the other names -p only
// makes sure the node communication daemon runs and keeps the first 64
// paths.  farm_alter refuses more paths than its path table holds.
//
// Statuses: 0; 1 usage, a name too long, a mode that is not known, an
// encryption that cannot be honoured, too many paths (farm_alter), a failed
// discovery check; 255 a bad id, security level or name, a database
// failure, a daemon that cannot be started, a refused write; the
// discovery's own statuses (cldiscover.h).
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "clcmd.h"
#include "cldiscover.h"
#include "cl_objects.h"
#include "cl_import.h"
#include "clreadcf.h"
#include "clwritecf.h"
#include "dbprint.h"
#include "orvex_classes.h"

namespace {

constexpr size_t kMaxClusterName = 32;
constexpr size_t kMaxPaths = cldiscover::kMaxPathEntries;  // the path table
constexpr size_t kMaxPathText = 256;

// Message-authentication modes and the crypto module each needs when
// encryption is on.  "none" is held as the empty mode.
struct Mode {
    const char *name;
    const char *module;
};
constexpr Mode kModes[] = {
    {"none", ""},
    {"md5_des", "des"},
    {"md5_3des", "3des"},
    {"md5_aes", "aes256"},
};

const Mode *mode_named(const std::string &name) {
    for (const Mode &m : kModes)
        if (name == m.name) return &m;
    return nullptr;
}

struct Settings {
    std::string name, level, mode, encryption, persistent;
    bool name_given = false, level_given = false, mode_given = false;
    int ids = 0;
    cldiscover::Options discovery;  // -p, -A, -K: farm_alter's discovery
};

void print_usage(const char *progname) {
    clcmd::udbsay(0, 1, 6, "Usage:\n\t%s -i <Id> -n <ClusterName> -s <SecurityLevel>\n", progname);
}

// abs(R xor (seconds | microseconds) xor the sum of the name's bytes), R
// from the 48-bit generator seeded from the system's random source.
int generate_cluster_id(const std::string &name) {
    clcmd::seed_random_generator();
    uint32_t sum = 0;
    for (unsigned char c : name) sum += c;
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) != 0) tv = {};
    int32_t r = static_cast<int32_t>(static_cast<uint32_t>(lrand48()) ^
                                     static_cast<uint32_t>(tv.tv_sec | tv.tv_usec) ^ sum);
    return r < 0 ? (r == INT32_MIN ? 0 : -r) : r;
}

// Makes sure the daemon's controller subsystem runs (option -p).  0, or
// the exit status.
int ensure_daemon() {
    int state = check_nodelinkdKW_subsystem();
    if (state == CL_SUBSYS_INACTIVE) {
        clrun::run({CL_REFRESH_CMD, "-s", CL_INETD_SUBSYSTEM});
        std::printf("Starting nodelinkdKW subsystem\n");
        std::fflush(stdout);
        clrun::run({CL_STARTTUQ_CMD, "-s", NLK_SUBSYSTEM});
        sleep(1);
        state = check_nodelinkdKW_subsystem();
    }
    if (state == CL_SUBSYS_OK) return 0;
    if (state == CL_SUBSYS_INACTIVE)
        clcmd::catputs(stderr, "scripts.cat", 1, 2997,
                       "ERROR: You must start the nodelinkdKW subsystem.\nPlease execute "
                       "/usr/bin/starttuq -s nodelinkdKW\n");
    // The peer-list case has said why already; without a status line the
    // controller itself could not be asked (not running, or no listing).
    if (state == CL_SUBSYS_NO_STATUS)
        clcmd::uputs(stderr, 1, 0,
                     "ERROR: The state of the nodelinkdKW subsystem could not be read from the subsystem "
                     "controller (" CL_LSTUQ_CMD
                     " -s nodelinkdKW).\nMake sure that the subsystem "
                     "controller runs on this node.\n");
    return clcmd::kFailed;
}

// The options in order; a status when one ends the command, else -1.
int read_options(clcmd::Command &cmd, Settings &s, bool alter) {
    bool encryption = false, persistent = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'A': s.discovery.assistant = true; break;
            case 'K': s.discovery.keep_single = true; break;
            case 'v': persistent = true; break;
            case 'e': encryption = true; break;
            case 'm': {
                const Mode *m = mode_named(o.arg);
                if (m == nullptr) {
                    clcmd::usay(stderr, 1, 0, "%1$s: Invalid Message Authentication mode %2$s.\nValid modes are none, "
                                             "md5_des, md5_3des and md5_aes.\n",
                                 cmd.progname(), o.arg);
                    return clcmd::kInvalid;
                }
                s.mode = m == &kModes[0] ? "" : m->name;
                s.mode_given = true;
                break;
            }
            case 'i': {
                if (++s.ids > 1) return cmd.usage();
                int id = 0;
                if (check_int(o.arg, &id) == 0) {
                    clcmd::uputs(stderr, 1, 24, " INVALID NUMBER");
                    return clcmd::kFailed;
                }
                break;  // checked, never stored
            }
            case 's':
                if (cl_security_invalid(o.arg) != 0) return clcmd::kFailed;
                s.level = o.arg;
                s.level_given = true;
                break;
            case 'n':
                if (s.name_given) return cmd.usage();
                s.name_given = true;
                if (std::strlen(o.arg) > kMaxClusterName) {
                    clcmd::usay(stderr, 1, 0, "%1$s: Cluser name %2$s is too long.\nMaximum allowed cluster name is "
                                             "%3$d characters.\n",
                                 cmd.progname(), o.arg, static_cast<int>(kMaxClusterName));
                    return clcmd::kInvalid;
                }
                s.name = o.arg;
                break;
            case 'p': {
                if (SSAA == 0) {
                    int rc = ensure_daemon();
                    if (rc != 0) return rc;
                }
                // farm_alter keeps every path: its discovery refuses more
                // than its table holds instead of dropping them unseen.
                const size_t keep = alter ? SIZE_MAX : kMaxPaths;
                std::vector<std::string> &paths = s.discovery.paths;
                std::string words = o.arg;
                size_t at = 0;
                while (paths.size() < keep) {
                    at = words.find_first_not_of(' ', at);
                    if (at == std::string::npos) break;
                    size_t end = words.find(' ', at);
                    paths.push_back(words.substr(at, std::min(end - at, kMaxPathText)));
                    at = end;
                }
                break;
            }
            default:
                return cmd.usage();
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();

    if (s.level_given && !persistent) s.persistent = "Disabled";
    if (persistent) s.persistent = "Enabled";
    if (s.mode_given && !encryption) s.encryption = "Disabled";
    if (s.mode_given && encryption) {
        if (s.mode.empty()) {
            clcmd::uputs(stderr, 1, 15,
                         "Cannot set Encryption to Yes, Message Authentication mode must be different "
                         "from 'none'\n");
            return clcmd::kInvalid;
        }
        char module[64];
        std::snprintf(module, sizeof module, CL_CRYPTO_MODULE_FMT, mode_named(s.mode)->module);
        struct stat st {};
        if (stat(module, &st) != 0) {
            clcmd::usay(stderr, 1, 16, "Crypto module %s is not found, cannot set encryption to Yes\n",
                         module);
            return clcmd::kInvalid;
        }
    }
    if (encryption) s.encryption = "Enabled";
    return -1;
}

// The security options on the loaded or new cluster.
void apply_security(CDnode &cd, const Settings &s) {
    if (s.level_given) clcmd::put(cd.cd_seclevel, s.level);
    if (s.mode_given) clcmd::put(cd.cd_seclevel_msg, s.mode);
    if (!s.persistent.empty()) clcmd::put(cd.cd_sec_persistent, s.persistent);
    if (!s.encryption.empty()) clcmd::put(cd.cd_sec_encryption, s.encryption);
}

// Removes every temporary discovery entry of the selected directory; its
// failure (no such class there) is no failure of the command.
int empty_temporary_names() {
    vyr_rm_obj(&ORVEXdiscovernode_CLASS, "");
    return 0;
}

int define(clcmd::Command &cmd, bool alter) {
    Settings s;
    int rc = read_options(cmd, s, alter);
    if (rc >= 0) return rc;

    endpoint::Definition def;
    const int loaded = parse_config_file_ignore_errors(&def.cd, &def.nets);
    const bool exists = loaded >= 0;
    if (def.cd == nullptr) return cmd.db_failed();
    // A definition without nodes leaves out the local node name stored with
    // the cluster; the write would otherwise clear it.
    if (loaded == CL_LOAD_NO_NODES)
        if (const char *local = get_local_nodename()) clcmd::put(def.cd->cd_nodename, local);
    for (HA_Network *n = def.cd->list_of_networks; n != nullptr; n = n->next) n->discnet = -1;

    int nims = 0;
    void *modules = get_objects(&ORVEXnim_CLASS, nullptr, &nims);
    if (modules == nullptr) return clcmd::kFailed;  // get_objects printed the database's text
    std::free(modules);  // read for the discovery of farm_alter

    if (s.name.empty()) {
        if (!exists) {
            clcmd::udbsay(0, 1, 378, "%s: Cluster name must be specified\n", cmd.progname());
            return cmd.usage();
        }
        s.name = clcmd::text_of(def.cd->cd_name);
    } else if (cl_name_invalid(s.name.c_str()) != 0) {
        return clcmd::kFailed;
    }

    CDnode &cd = *def.cd;
    int id = cd.cd_id;
    if (!exists) {
        id = generate_cluster_id(s.name);
        std::memset(cd.cd_name, 0, sizeof cd.cd_name);
        clcmd::put(cd.cd_seclevel, "Standard");
        clcmd::put(cd.rg_distribution_policy, "node");
        cd.cd_cluster_version = 9;
    }
    apply_security(cd, s);
    cd.cd_id = id;
    clcmd::put(cd.cd_name, s.name);

    if (alter) {
        // The discovery writes and loads the definition again.
        if (int status = cldiscover::discover(cmd.progname(), def, s.discovery); status != 0) return status;
        def.cd->cd_id = id;
        clcmd::put(def.cd->cd_name, s.name);
    }

    // Temporary discovery entries never outlive the command: they go in
    // the same write as the definition; on their own only when that write
    // cannot take them or the definition is refused.
    int written = -1;
    const cldiscover::Joint joint = cldiscover::write_emptying_names(def, empty_temporary_names, written);
    if (joint != cldiscover::Joint::kJoint) written = write_config_file(def.cd, def.nets);
    const bool emptied = joint == cldiscover::Joint::kJoint && written >= 0;
    if (SSAA == 0) {
        clcmd::uputs(stderr, 1, 13, "\n\nCurrent cluster configuration:\n\n");
        std::fflush(stdout);
        clrun::run({CL_FARM_OVERVIEW_PROG});
    }
    if (!emptied) {
        if (!clcmd::select_repository(CL_CONFIG_DIR)) return clcmd::kFailed;
        empty_temporary_names();
    }
    return written < 0 ? clcmd::kFailed : clcmd::kOk;
}

int start(clcmd::Command &cmd) {
    check_for_ssaa_config();
    return define(cmd, false);
}

int start_alter(clcmd::Command &cmd) {
    check_for_ssaa_config();
    return define(cmd, true);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"farm_define", start}, {"farm_edit", start}, {"farm_alter", start_alter}},
    .purpose = "Defines the cluster or changes its name and security; as farm_alter it also discovers the "
               "nodes and their networks.",
    .options = "Ai:n:s:Khp:vm:e",
    .repository = clcmd::kRepoSelected,
    .print_usage = print_usage,
    .init_error = {CL_UTILITIES_CAT, 1, 1, "farm_define: vyr_initialize() failed\n"},
    .levelled = true,
})
