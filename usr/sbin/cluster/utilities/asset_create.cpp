// asset_create -g group [-d vyrdir] [-s value] NAME=VALUE [NAME=VALUE ...]
// Sets the complete resource list of one resource group: every value is
// checked against the group's start-up policy and the configuration, the
// list is completed with the rows the system adds itself (default
// attributes, the kept sticky location, other makers' storage, NFS
// version 4), and the group's ORVEXresource rows are replaced by it.  The
// topology data are then re-derived and the cluster handle reset.
//
// A value continues over the blank-separated words of its operand; an
// operand without '=' adds its whole text as one more value of the kind
// before it.  -s takes a value and does nothing.
//
// Every read stays in the chosen directory.  The rows written on the side
// (other makers' volume-group types, the NFS version 4 server and monitor)
// and the replacement are one write scope, opened before the first of them
// and rolled back on every refusal, together with the serial processing
// order of a group with other makers' storage and the topology data
// re-derived from the new rows, so the command changes all or nothing.  Statuses: 0; 1 usage and refusals; 255 the database, a
// missing application server and the service-label network rules; the
// number of volume groups not shareable or not imported.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "clresource.h"
#include "clstorage.h"
#include "orvex_classes.h"

namespace {

namespace R = clresource;
using clgroup::kGoOn;

constexpr size_t kOperandMax = 4095;  // longest NAME=VALUE operand
constexpr int kNotShareable = -2;     // a per-value result: counted, not written

// The state of one run.
struct Run {
    clcmd::Command &cmd;
    std::string group;
    ORVEXgroup record{};
    std::string startup;
    bool debug = false;
    // Flags of accepted values.
    bool filesystem = false, export_v4 = false, export_v23 = false, service_label = false, stable_path = false,
         nfs_network = false, nfs_mount = false, kfq_primary = false, kfq_secondary = false, qen_connections = false,
         qen_pelnet = false;
    bool volume_groups = false;  // a VOLUME_GROUP value was given
    clstorage::Storage storage;
    std::string replacement_network;  // the remembered IPAT-by-replacement network
    std::vector<ORVEXresource> previous;  // the group's rows of the last synchronisation
    int import_failures = 0;

    explicit Run(clcmd::Command &c) : cmd(c) {}
    const char *prog() const { return cmd.progname(); }
    const char *grp() const { return group.c_str(); }
};

int too_long(const Run &run, const std::string &what, int limit) {
    clcmd::rsay(stderr, 169, "%1$s: Error: The length of the %2$s field is > %3$d.\n", run.prog(),
                 what.c_str(), limit);
    return clcmd::kInvalid;
}

// The text after the first '=' of the first operand that begins with kind
// and holds a '=' (getResourceType); false when there is none.
bool resource_type(const std::vector<std::string> &ops, const std::string &kind, std::string &value) {
    for (const std::string &op : ops) {
        size_t eq = op.find('=');
        if (op.rfind(kind, 0) == 0 && eq != std::string::npos) {
            value = op.substr(eq + 1);
            return true;
        }
    }
    return false;
}

// Whether the first operand named `name` holds exactly `value` (an empty
// value for NULL) (ck_name_value: 0 when it does, 1 when it does not or
// there is no such operand).
bool names_value(const std::vector<std::string> &ops, const std::string &name, const char *value) {
    for (const std::string &op : ops) {
        size_t eq = op.find('=');
        if (op.substr(0, eq) != name) continue;
        std::string v = eq == std::string::npos ? "" : op.substr(eq + 1);
        return v == (value != nullptr ? value : "");
    }
    return false;
}

// Reads a class with a criterion; -1 on a database failure.
template <typename T>
int read(Class *cls, const std::string &crit, std::vector<T> &out) {
    return clcmd::read_objects(cls, crit.c_str(), out);
}

std::string both(const std::string &a, const std::string &b) { return a + " and " + b; }

// ---- The per-value rules (cl_check_resource) ------------------------------
// kGoOn accepted, kNotShareable, or the exit status after the message.

int service_label_rules(Run &run, const std::string &label) {
    std::vector<ORVEXadapter> adapters;
    if (read(&ORVEXadapter_CLASS, vyr::crit_equal("ip_label", label), adapters) != 0) return run.cmd.db_failed();
    if (adapters.empty()) {
        clcmd::rsay(stderr, 173, "ERROR: Shared service IP '%s' does not exists or not properly configured.\n",
                     label.c_str());
        return clcmd::kInvalid;
    }
    const ORVEXadapter &a = adapters.front();
    if (a.nodebound == 1) {
        clcmd::rsay(stderr, 7, "ERROR: Node-bound service label '%1$s' is not allowed to add in the resource group.\n",
                     label.c_str());
        return clcmd::kInvalid;
    }
    if (clcmd::text_of(a.function) == "persistent") {
        clcmd::rsay(stderr, 8, "ERROR: Persistent label '%1$s' is not allowed to add in the resource group.\n",
                     label.c_str());
        return clcmd::kInvalid;
    }
    std::vector<ORVEXnetwork> nets;
    if (read(&ORVEXnetwork_CLASS, vyr::crit_equal("name", clcmd::text_of(a.network)), nets) != 0)
        return run.cmd.db_failed();
    if (nets.empty()) {
        clcmd::rsay(stderr, 174, "ERROR: Shared service IP label '%1$s' does not belong to a ORVEXnetwork\n",
                     label.c_str());
        return clcmd::kFailed;
    }
    const std::string net = clcmd::text_of(nets.front().name);
    if (clcmd::text_of(nets.front().alias) != "1") {
        // Takeover by replacement: one label of such a network per group.
        if (run.replacement_network.empty()) {
            run.replacement_network = net;
        } else if (run.replacement_network == net) {
            clcmd::say(stderr, MONDRA_CATALOGUE, 4, 7646, "Resource Group '%1$s' contains multiple service IP labels from the same IPAT via "
                                    "replacement network. A resource group may contain service IP labels from "
                                    "different IPAT via replacement networks in the same resource group.\n",
                         run.grp());
            return clcmd::kInvalid;
        }
    }
    if (!run.replacement_network.empty()) {
        std::vector<ORVEXadapter> on_net;
        if (read(&ORVEXadapter_CLASS, vyr::crit_equal("network", run.replacement_network), on_net) != 0)
            return run.cmd.db_failed();
        if (on_net.empty()) {
            clcmd::rputs(stderr, clgroup::kNoNumber, "ERROR: No network interfaces defined on this network...\n");
            return clcmd::kFailed;
        }
        if (run.startup == "OUDP")
            for (const ORVEXadapter &x : on_net)
                if (clcmd::text_of(x.function) == "service") {
                    clcmd::rputs(stderr, 163,
                                 "ERROR: The distributed and non-distributed resource groups cannot be "
                                 "configured on the same network. \n");
                    return clcmd::kFailed;
                }
    }
    return kGoOn;
}

// One refusal message of the start-up rules: (progname, group, start-up).
int startup_refusal(const Run &run, int number, const char *text) {
    clcmd::rsay(stderr, number, text, run.prog(), run.grp(), run.startup.c_str());
    return clcmd::kInvalid;
}

int check_resource(Run &run, const std::string &kind, const std::string &value) {
    // 1. Flags.
    if (kind == R::kFilesystem) run.filesystem = true;
    if (kind == R::kExportFilesystemV4) run.export_v4 = true;
    if (kind == R::kExportFilesystem) run.export_v23 = true;
    if (kind == R::kServiceLabel) run.service_label = true;
    if (kind == R::kStableStoragePath) run.stable_path = true;
    if (kind == R::kKfqPrimary) run.kfq_primary = true;
    if (kind == R::kKfqSecondary) run.kfq_secondary = true;

    // 2. A delayed-fallback timer must exist.
    if (kind == R::kFallbackAt) {
        std::vector<ORVEXtimer> timers;
        if (read(&ORVEXtimer_CLASS, vyr::crit_equal("policy_name", value), timers) != 0) return run.cmd.db_failed();
        if (timers.empty()) {
            clcmd::rsay(stderr, 192, "%1$s: Delayed Fallback Timer '%2$s' does not exist.\n", run.prog(),
                         value.c_str());
            return clcmd::kInvalid;
        }
    }
    const bool fencing = kind == R::kSsaDiskFencing && value == "true";
    // 3. Every start-up but "online on all available nodes".
    if (run.startup != "OAAN") {
        if (kind == R::kConcurrentVolumeGroup)
            return startup_refusal(run, 178,
                                   "%1$s: Resource Group '%2$s' with a Startup Policy '%3$s' does not support Concurrent "
                                   "Volume Groups. Only the Resource Groups with 'Online On All Available Nodes' as "
                                   "startup policy support Concurrent Volume Groups.\n");
        if (fencing)
            return startup_refusal(run, 179,
                                   "%1$s: Resource Group '%2$s' with a Startup Policy '%3$s' does not support SSA Disk "
                                   "Fencing. Only the Resource Groups with 'Online On All Available Nodes' as startup "
                                   "policy support SSA Disk Fencing.\n");
        if (kind == R::kMountFilesystem) {
            if (clstorage::check_nfs_mount(value) != 0) return clcmd::kInvalid;
            run.nfs_mount = true;
        }
        if (kind == R::kNfsNetwork) run.nfs_network = true;
    }
    // 4. Distributed groups.
    if (run.startup == "OUDP") {
        if (kind == R::kConcurrentVolumeGroup)
            return startup_refusal(run, 180,
                                   "%1$s: Invalid resource in resource group '%2$s'. The Distributed Resource Groups "
                                   "cannot support Concurrent Resources.\n");
        if (fencing)
            return startup_refusal(run, 179,
                                   "%1$s: Invalid resource in resource group '%2$s'. The Distributed Resource Groups "
                                   "cannot support SSA Disk Fencing. \n");
        if (kind == R::kKfqSecondary) {
            // The group is the message's third argument; the second, which the
            // text skips, is read as an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
            clcmd::usay(stderr, 12, 4, "%1$s: Resource group %3$s contains secondary KFQ class. Only resource groups "
                                     "with 'Online On Hone Node Only' and 'Online On First Available Node' startup "
                                     "policy may contain secondary classes.\n",
                         run.prog(), 0, run.grp());
#pragma GCC diagnostic pop
            return clcmd::kInvalid;
        }
    }
    // 5. Groups online on all available nodes.
    if (run.startup == "OAAN") {
        if (kind == R::kServiceLabel)
            return startup_refusal(run, 187,
                                   "%1$s: Resource Group '%2$s' with a Startup Policy '%3$s' does not support a Service "
                                   "IP Label.\n");
        if (kind == R::kFilesystem || kind == R::kExportFilesystem || kind == R::kExportFilesystemV4 ||
            kind == R::kNfsNetwork || kind == R::kMountFilesystem)
            return startup_refusal(run, 188,
                                   "%1$s: Resource Group '%2$s' with a Startup Policy '%3$s' does not support any types "
                                   "of filesystems.\n");
        if (kind == R::kVolumeGroup)
            return startup_refusal(run, 189,
                                   "%1$s: Resource Group '%2$s' with a Startup Policy '%3$s' does not support "
                                   "non-concurrent volume groups.\n");
        if (kind == R::kNodePriorityPolicy) {
            clcmd::rputs(stderr, 172,
                         "Dynamic Node Priority not available for Resource Groups with Startup Policy "
                         "'Online On All Available Nodes'.\n");
            return clcmd::kInvalid;
        }
        if (kind == R::kKfqSecondary) {
            clcmd::usay(stderr, 12, 4, "%1$s: Resource Group %2$s with a Startup Policy %3$s contains secondary KFQ "
                                     "class. Only Cascading-like Resource Groups may contain secondary classes.\n",
                         run.prog(), run.grp(), run.startup.c_str());
            return clcmd::kInvalid;
        }
    }
    // 6. Service labels.
    if (kind == R::kServiceLabel) {
        int rc = service_label_rules(run, value);
        if (rc != kGoOn) return rc;
    }
    // 7. A timer on a group that never falls back: said, and kept.
    if (kind == R::kFallbackAt && run.startup == "OAAN")
        clcmd::rsay(stderr, 193, "%1$s: Resource Group '%2$s' with a Startup Policy '%3$s' does not support "
                                      "delayed fallback timers.\n",
                     run.prog(), run.grp(), run.startup.c_str());
    // 8. Volume groups that are to be imported must be shareable.
    if ((kind == R::kVolumeGroup || kind == R::kConcurrentVolumeGroup) && !value.empty() && run.storage.auto_import) {
        clstorage::Shareable rc = run.storage.shareable(run.record, kind, value);
        if (rc == clstorage::kDbFailed) return clcmd::kFailed;
        if (rc == clstorage::kRefused) return clcmd::kInvalid;
        if (rc == clstorage::kNotShared) return kNotShareable;
        if (!run.storage.auto_import) return clcmd::kInvalid;
    }
    return kGoOn;
}

// ---- The steps --------------------------------------------------------------

// Step 2: the group's rows in the last synchronised configuration, from the
// active directory when there is one; then the chosen directory again.
int read_previous(Run &run) {
    struct stat st {};
    if (stat(CL_ACTIVE_VYRDIR, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!clcmd::select_repository(CL_ACTIVE_VYRDIR)) return run.cmd.db_failed();
        int rc = R::read_rows(run.group, run.previous);
        if (!clcmd::select_repository(run.cmd.repository())) return run.cmd.db_failed();
        if (rc != 0) {
            // An active directory without the class holds no rows of the group.
            run.previous.clear();
        }
        return kGoOn;
    }
    if (R::read_rows(run.group, run.previous) != 0) return run.cmd.db_failed();
    return kGoOn;
}

// Step 9: the operands into the list.
int take_operands(Run &run, const std::vector<clcmd::Assignment> &operands, R::RowList &list) {
    for (const clcmd::Assignment &a : operands) {
        std::vector<std::string> values;
        for (size_t i = 0; i < a.values.size(); ++i) {
            if (a.values[i].find(':') != std::string::npos || (i == 0 && a.name.find(':') != std::string::npos)) {
                clcmd::rsay(stderr, 168, "%1$s: Colons are not allowed in resource group fields.\n",
                             run.prog());
                return clcmd::kInvalid;
            }
            if (i > 0) {
                values.push_back(a.values[i]);  // a continuing operand is one value
                continue;
            }
            // The words up to a second '='.
            std::string first = a.values[0].substr(0, a.values[0].find('='));
            for (const std::string &w : clgroup::words(first)) values.push_back(w);
        }
        if (a.name.size() > R::kKindMax) return too_long(run, a.name, static_cast<int>(R::kKindMax) + 1);
        if (a.name == R::kVolumeGroup && run.storage.other_count() > 0) values = run.storage.native_volume_groups();

        for (const std::string &v : values) {
            if (v.size() > R::kValueMax) return too_long(run, a.name, static_cast<int>(R::kValueMax) + 1);
            if (!v.empty() && a.name == R::kQenConnectionsServices) run.qen_connections = true;
            if (!v.empty() && a.name == R::kQenPelnetServices) run.qen_pelnet = true;
            int rc = check_resource(run, a.name, v);
            if (rc == kNotShareable) {
                ++run.import_failures;
                continue;
            }
            if (rc != kGoOn) return rc;
            if (run.storage.auto_import && (a.name == R::kVolumeGroup || a.name == R::kConcurrentVolumeGroup) &&
                !run.storage.import_if_needed(v))
                run.import_failures = 1;
            if (run.debug)
                clcmd::fprintf_shown(stderr, "Group:%s Resource Name:%s Resource Value:%s\n", run.grp(), a.name.c_str(),
                             v.c_str());
            list.append(a.name, v);
        }
        if (a.name == R::kApplications) {
            for (const std::string &v : values) {
                clcmd::fprintf_shown(stderr, "check for server [%s]\n", v.c_str());
                std::vector<ORVEXserver> servers;
                if (read(&ORVEXserver_CLASS, vyr::crit_equal("name", v), servers) != 0 || servers.empty()) {
                    clcmd::fprintf_shown(stderr,
                                 "ERROR: Application server [%s] does not exist.\nDefine the application server "
                                 "before adding it to the resource group.\n",
                                 v.c_str());
                    return clcmd::kFailed;
                }
            }
        }
    }
    return kGoOn;
}

int asset_create(clcmd::Command &cmd, Run &run) {
    const char *v = std::getenv(CL_ENV_VERBOSE_LOGGING);
    run.debug = v != nullptr && std::strcmp(v, "high") == 0;
    if (run.debug) std::fputs("Debugging turned on\n", stderr);
    const char *group = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'g':
                if (std::strlen(o.arg) > clgroup::kNameMax) return too_long(run, o.arg, clgroup::kNameMax + 1);
                group = o.arg;
                break;
            case 's': break;  // accepted, no effect
            default: return cmd.usage();
        }
    }
    if (group == nullptr || cmd.operands().empty()) return cmd.usage();
    const std::vector<clcmd::Assignment> operands = clcmd::parse_assignments(cmd.operands());
    // A first operand without '=' continues nothing; a kind must have a name.
    for (const clcmd::Assignment &a : operands)
        if (a.name.empty()) return cmd.usage();
    for (const std::string &op : cmd.operands())
        if (op.size() > kOperandMax) return too_long(run, op.substr(0, op.find('=')), kOperandMax + 1);
    run.group = group;

    // A name outside the name rule names no group: say so before it reaches
    // any criterion or look-up.
    string_properties rule{};
    rule.isAlphaAllowed = rule.isNumericAllowed = rule.isUnderscoreAllowed = rule.bMustBeginWithCharacter = 1;
    const bool named_right = cl_isNameValid(group, &rule, 0, nullptr) == CL_NAME_OK;

    if (named_right) {
        int rc = read_previous(run);
        if (rc != kGoOn) return rc;
    }

    // Steps 3 and 4: automatic import, and the volume groups split by maker.
    run.storage.auto_import = !names_value(cmd.operands(), R::kVgAutoImport, "false");
    run.storage.progname = cmd.progname();
    run.storage.debug = run.debug;
    run.storage.directory = cmd.repository();
    std::string vg_value;
    run.volume_groups = !names_value(cmd.operands(), R::kVolumeGroup, nullptr) &&
                        resource_type(cmd.operands(), R::kVolumeGroup, vg_value);
    if (run.volume_groups && named_right) {
        int rc = run.storage.split_volume_groups(vg_value, run.group);
        if (rc != kGoOn) return rc;
    }
    std::string fs_value;
    if (resource_type(cmd.operands(), R::kFilesystem, fs_value) && !fs_value.empty())
        run.storage.split_filesystems(fs_value);

    // Step 5: the group.
    std::vector<ORVEXgroup> groups;
    if (named_right && read(&ORVEXgroup_CLASS, vyr::crit_equal("group", run.group), groups) != 0)
        return cmd.db_failed();
    if (groups.empty()) {
        clcmd::rsay(stderr, 164, "%1$s: Resource Group '%2$s' does not exist.\n", run.prog(), run.grp());
        return clcmd::kInvalid;
    }
    run.record = groups.front();
    run.startup = clcmd::text_of(run.record.startup_pref);

    // Steps 6 to 8: the sticky location, the cluster, the ids.
    std::vector<ORVEXresource> sticky;
    if (read(&ORVEXresource_CLASS, both(R::group_crit(run.group), vyr::crit_equal("name", R::kStickyLocation)), sticky) != 0)
        return cmd.db_failed();
    std::vector<ORVEXcluster> cluster;
    if (read(&ORVEXcluster_CLASS, "", cluster) != 0 || cluster.empty()) {
        std::fputs("Failed to read the cluster VYR\n", stderr);
        return clcmd::kFailed;
    }
    int highest = 0;
    std::vector<ORVEXresource> current;
    if (R::highest_id(highest) != 0 || R::read_rows(run.group, current) != 0) return cmd.db_failed();
    R::RowList list(run.group, R::IdRule(current, highest));

    // Step 9.
    int rc = take_operands(run, operands, list);
    if (rc != kGoOn) return rc;

    // From here on the writes on the side: one scope with the replacement.
    // It names the classes this run may write: the type classes when there
    // are types to write or to purge, the server classes when an NFS
    // version 4 export may need its server.
    int types = clstorage::any_oem_types();
    if (types < 0) return cmd.db_failed();
    const bool oem = types > 0 || run.storage.other_count() > 0;
    std::vector<Class *> classes = {&ORVEXresource_CLASS, &ORVEXcluster_CLASS};
    if (oem) classes.insert(classes.end(), {&ORVEXoemvolumegroup_CLASS, &ORVEXoemfilesystem_CLASS});
    if (run.export_v4) classes.insert(classes.end(), {&ORVEXserver_CLASS, &ORVEXmonitor_CLASS});
    clgroup::add_derivation_classes(classes);
    clstage::Stage scope;
    if (scope.begin(classes) != 0) return cmd.db_failed();

    // Step 10: other makers' volume groups.
    rc = run.storage.other_maker_rows(list);
    if (rc != kGoOn) return rc;

    // Steps 11 to 13.
    if (clcmd::text_of(cluster.front().rg_distribution_policy) == "network" && run.startup == "OUDP" &&
        !run.service_label) {
        clcmd::rsay(stderr, 186, "%1$s: Resource Group '%2$s' with startup_policy 'Online Using Distribution "
                                      "Policy' requires a Service IP Label when the global distribution policy is "
                                      "set to 'network'.\n",
                     run.prog(), run.grp());
        return clcmd::kInvalid;
    }
    if (run.kfq_secondary && !run.kfq_primary) {
        clcmd::usay(stderr, 12, 5, "%1$s: Secondary KFQ class specified without a primary class.\n",
                     run.prog());
        return clcmd::kInvalid;
    }
    if (run.qen_connections && run.qen_pelnet) {
        clcmd::rputs(stderr, 331,
                     "ERROR : Pelnet services and QEN Connections Services Cannot coexist in the same "
                     "Resource Group. \n");
        return clcmd::kInvalid;
    }
    // Steps 14 and 15.
    if (!sticky.empty()) list.append(R::kStickyLocation, clcmd::text_of(sticky.front().value));
    if (run.volume_groups && !run.filesystem) list.append(R::kFilesystem, "ALL");

    // Step 16: the NFS rules.
    clstorage::NfsFlags nfs;
    nfs.mount = run.nfs_mount;
    nfs.network = run.nfs_network;
    nfs.export_v4 = run.export_v4;
    nfs.export_v23 = run.export_v23;
    nfs.service_label = run.service_label;
    nfs.stable_path = run.stable_path;
    nfs.volume_groups = run.volume_groups;
    nfs.filesystem = run.filesystem;
    rc = run.storage.nfs_rules(nfs, run.group, run.previous, list);
    if (rc != kGoOn) return rc;

    // Step 17.
    R::add_default_attributes(list);

    // Step 18.
    if (run.import_failures != 0) {
        clcmd::rputs(stderr, 208, "Could not perform all imports.\n");
        clcmd::rputs(stderr, 209, "No VYR values were changed.\n");
        return run.import_failures;
    }

    // Step 19, the tidying of the other makers' types, the handle.
    if (R::replace_rows(run.group, list.rows()) != 0) return cmd.db_failed();
    if (oem && clstorage::purge_oem_values() < 0) return cmd.db_failed();
    if (clresetClusterHandle() != 0) return cmd.db_failed();
    // The processing order and the topology data derived from the new rows
    // go with them.
    if ((run.storage.other_count() > 0 || run.storage.other_filesystems() > 0) &&
        run.storage.serial_order(run.group) != 0)
        return cmd.db_failed();
    const clgroup::Derived derived = clgroup::rederive_topology();
    if (derived == clgroup::Derived::partial) return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    if (derived == clgroup::Derived::not_written) clgroup::report_not_derived();
    return clcmd::kOk;
}

int run_asset_create(clcmd::Command &cmd) {
    Run run(cmd);
    int status = asset_create(cmd, run);
    // Imports made on the nodes are not undone by a later refusal.
    if (status != clcmd::kOk && !run.storage.imported().empty()) {
        std::string names;
        for (const std::string &vg : run.storage.imported()) names += " " + vg;
        clcmd::rsay(stderr, clgroup::kNoNumber, "%1$s: WARNING: These volume groups were imported on the nodes "
                                                     "and stay imported:%2$s\n",
                     cmd.progname(), names.c_str());
    }
    return status;
}

void print_usage(const char *progname) {
    clcmd::rsay(stderr, 167, "Usage: %s -g group [-d vyrdir] NAME=VALUE [NAME=VALUE ...]\n", progname);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"asset_create", run_asset_create}},
    .purpose = "Sets the complete resource list of one resource group (service labels, application servers, "
               "storage ...).",
    .options = "d:g:s:",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
})
