// ids_assign [-R file] class ...: completes the staging copy of the
// configuration in "/tmp/orvex_objrepos" before it is distributed, class by
// class in the order given:
//
//   ORVEXnode, ORVEXnetwork  node and network ids (cl_assign_*_ids)
//   ORVEXadapter             the interface names of boot interfaces from the
//                            node's cached device attributes, of service and
//                            standby labels from the node's own device
//                            attributes through the global object database
//   ORVEXwulksvcs            the instance number, one above the larger of
//                            the default and the active directory's
//   ORVEXgroup, ORVEXresource  ids of groups and resources (VYRDIR, else the
//                            default directory): duplicates cleared, then the
//                            lowest free ids in name order
//
// and, for every class named, one cluster object per node in
// "<staging>/<node>", naming that node.  -R appends standard output and
// standard error to a file (created 0600, never through a link).
//
// The staging directory is a fixed path under /tmp: it is used only when it
// is a real directory owned by root that no one else may write, so that
// nobody can plant a directory or a link there first.
//
// Statuses: 0 every class done (also without classes); 1 usage, a refused
// staging directory or log file, the first class that fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cl_err_msg.h"
#include "cl_vyrget.h"
#include "clcmd.h"
#include "cl_objects.h"
#include "cl_ids.h"
#include "clreadcf.h"
#include "hwdev.h"
#include "orvex_classes.h"

namespace {

constexpr int kSet = 1;
const std::string kStaging = CL_TMP_VYRDIR;

std::vector<std::string> g_classes;

void print_usage(const char *progname) {
    clcmd::usay(stderr, kSet, 1, "Usage: %s [-s] [-h] [-n nodename] [-R output_file] [classname classname ..]\n",
                 progname);
}

// -R: the log takes standard output and standard error.  A file that is
// not a regular one, or a link, is refused.
bool open_log(const char *progname, const char *path) {
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        clcmd::say(stderr, MONDRA_CATALOGUE, 1, 25, "%s: Fatal Error: could not open output file %s.\n",
                     progname, path);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    bool ok = dup2(fd, STDOUT_FILENO) >= 0 && dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    return ok;
}

// The staging directory as it must be: a directory (not a link to one),
// owned by root, writable by its owner only.
bool staging_safe() {
    struct stat st {};
    return lstat(kStaging.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The options, the class names, the staging directory: before the
// directory is selected.  A status, or -1 to go on.
int early(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 'R') return cmd.usage();
        if (!open_log(cmd.progname(), o.arg)) return clcmd::kInvalid;
    }
    g_classes = cmd.operands();
    if (g_classes.empty()) return clcmd::kOk;
    if (!staging_safe()) {
        clcmd::usay(stdout, kSet, 0, "Fatal Error: %s must be a directory owned by root and writable by no one else.\n",
                    kStaging.c_str());
        return clcmd::kInvalid;
    }
    return -1;
}

// Selects a directory that exists (the database itself would find out
// only at the first class it uses).
bool select_dir(const std::string &dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && clcmd::select_repository(dir)) return true;
    clcmd::usay(stdout, kSet, 0, "Fatal Error: vyr_set_path(%s) failed \n", dir.c_str());
    return false;
}

// A node name that names one directory below another: no '/', not "."
// or "..", not empty.
bool path_safe(const std::string &node) {
    return !node.empty() && node != "." && node != ".." && node.find('/') == std::string::npos;
}

// ---- ORVEXnode, ORVEXnetwork ------------------------------------------------

template <typename T>
bool assign_ids(Class *cls, int (*assign)(T *, int), int read_number, const char *read_text, int assign_number,
                const char *assign_text) {
    std::vector<T> rows;
    if (clcmd::read_objects(cls, nullptr, rows) != 0) {
        clcmd::uputs(stdout, kSet, read_number, read_text);
        return false;
    }
    if (assign(rows.data(), static_cast<int>(rows.size())) < 0) {
        clcmd::uputs(stderr, kSet, assign_number, assign_text);
        return false;
    }
    return true;
}

// ---- ORVEXadapter -----------------------------------------------------------

// The name of the first device attribute row read (the interface that holds
// the address), or "" when none matched.
std::string first_interface(char *objects, int count) {
    if (objects == nullptr || count < 1) return {};
    return clcmd::text_of(reinterpret_cast<const HwSetting *>(objects)[0].name);
}

std::string device_crit(const std::string &address) {
    return std::string("attribute = ") + HWDEV_ATTR_NETADDR + " and " + vyr::crit_equal("value", address);
}

// The interface name of a boot row: from the node's cache of its
// operating-system classes on this node.
std::string boot_interface(const std::string &node, const std::string &address) {
    char cache[CL_CACHE_DIR_SIZE] = {};
    cache_create_path(const_cast<char *>(CL_OS_VYRDIR), cache, sizeof cache, const_cast<char *>(node.c_str()));
    std::string crit = device_crit(address);
    int count = 0;
    char *objects = nvyrget(const_cast<char *>("HwSetting"), cache, const_cast<char *>(crit.c_str()), &count);
    if (objects == reinterpret_cast<char *>(-1)) {
        clcmd::usay(stdout, kSet, 0, "Cannot read the device attributes of node %s in %s.\n", node.c_str(), cache);
        return {};
    }
    std::unique_ptr<char, decltype(&std::free)> owner(objects, std::free);
    return first_interface(objects, count);
}

// The interface name of a service or standby label: from the node's own
// operating-system classes, through the global object database.
std::string remote_interface(const std::string &node, const std::string &address) {
    std::string crit = device_crit(address);
    int count = 0;
    char *objects = gvyrget(const_cast<char *>(node.c_str()), const_cast<char *>("HwSetting"),
                            const_cast<char *>(CL_OS_VYRDIR), const_cast<char *>(crit.c_str()), &count);
    if (objects == reinterpret_cast<char *>(-1)) {
        clcmd::usay(stdout, kSet, 0, "Cannot read the device attributes of node %s.\n", node.c_str());
        return {};
    }
    std::unique_ptr<char, decltype(&std::free)> owner(objects, std::free);
    return first_interface(objects, count);
}

bool assign_interfaces() {
    std::vector<ORVEXadapter> rows;
    if (clcmd::read_objects(&ORVEXadapter_CLASS, nullptr, rows) != 0) {
        clcmd::uputs(stdout, kSet, 34, "Fatal Error: Cannot read ORVEXadapter VYR.\n");
        return false;
    }
    bool ok = true;
    for (ORVEXadapter &row : rows) {
        const std::string type = clcmd::text_of(row.type), function = clcmd::text_of(row.function),
                          node = clcmd::text_of(row.nodename), address = clcmd::text_of(row.identifier);
        if (type == "rs232") continue;
        const bool boot = function == "boot";
        if (!boot && function != "service" && function != "standby") continue;
        if (node.empty() || address.empty() || !path_safe(node)) {
            if (!boot) continue;
            clcmd::uputs(stdout, kSet, 35, "Fatal Error: Empty fields in ORVEXadapter VYR class.\n");
            return false;
        }
        std::string name = boot ? boot_interface(node, address) : remote_interface(node, address);
        if (name.empty()) continue;
        clcmd::put(row.interfacename, name);
        if (vyr_change_obj(&ORVEXadapter_CLASS, &row) != 0) {
            clcmd::uputs(stdout, kSet, 37, "Fatal Error: Unable to update ORVEXadapter Class.\n");
            std::printf("%s\n", clcmd::db_text());
            ok = false;
        }
    }
    return ok;
}

// ---- The per-node cluster objects -------------------------------------------

bool node_clusters() {
    std::vector<ORVEXnode> paths;
    if (!select_dir(kStaging)) return false;
    if (clcmd::read_objects(&ORVEXnode_CLASS, "object = COMMUNICATION_PATH", paths) != 0) {
        clcmd::uputs(stdout, kSet, 30, "Fatal Error: Cannot read ORVEXnode VYR.\n");
        return false;
    }
    if (paths.empty()) return true;
    if (!select_dir(CL_DEFAULT_VYRDIR)) return false;
    std::vector<ORVEXcluster> clusters;
    if (clcmd::read_objects(&ORVEXcluster_CLASS, nullptr, clusters) != 0 || clusters.empty()) {
        clcmd::uputs(stdout, kSet, 0, "Fatal Error: Cannot read ORVEXcluster VYR.\n");
        return false;
    }
    for (const ORVEXnode &path : paths) {
        const std::string node = clcmd::text_of(path.name), dir = kStaging + "/" + node;
        ORVEXcluster copy = clusters[0];
        clcmd::put(copy.nodename, node);
        copy.handle = path.node_handle;
        if (!path_safe(node) || !select_dir(dir)) return false;
        clstage::Stage scope;
        if (scope.begin({&ORVEXcluster_CLASS}) != 0 || vyr_rm_obj(&ORVEXcluster_CLASS, "") < 0) {
            clcmd::usay(stdout, kSet, 0, "Fatal Error: cannot remove objects from ORVEXcluster in %s\n",
                        dir.c_str());
            return false;
        }
        if (vyr_add_obj(&ORVEXcluster_CLASS, &copy) < 0 || scope.commit() != 0) {
            clcmd::usay(stdout, kSet, 0, "Fatal Error: Cannot add objects to ORVEXcluster in %s\n", dir.c_str());
            return false;
        }
    }
    return true;
}

// ---- ORVEXwulksvcs --------------------------------------------------------------

bool raise_instance() {
    std::vector<ORVEXwulksvcs> current;
    if (clcmd::read_objects(&ORVEXwulksvcs_CLASS, nullptr, current) != 0 || current.empty()) {
        clcmd::uputs(stdout, kSet, 38, "Fatal Error: Cannot read ORVEXwulksvcs VYR.\n");
        return false;
    }
    ORVEXwulksvcs tuning = current[0];
    int32_t instance = tuning.instanceNum + 1;
    struct stat st {};
    if (stat(CL_ACTIVE_VYRDIR, &st) == 0 && S_ISDIR(st.st_mode) && clcmd::select_repository(CL_ACTIVE_VYRDIR)) {
        std::vector<ORVEXwulksvcs> active;
        if (clcmd::read_objects(&ORVEXwulksvcs_CLASS, nullptr, active) == 0 && !active.empty())
            instance = std::max(instance, active[0].instanceNum + 1);
    }
    if (!select_dir(CL_DEFAULT_VYRDIR)) return false;
    tuning.instanceNum = instance;
    if (vyr_change_obj(&ORVEXwulksvcs_CLASS, &tuning) != 0) {
        clcmd::uputs(stdout, kSet, 0, "Fatal Error: Unable to update ORVEXwulksvcs Class.\n");
        std::printf("%s\n", clcmd::db_text());
        return false;
    }
    return true;
}

// ---- Group and resource ids ------------------------------------------------------

// One id step over a class whose objects carry `id`: the second of each
// pair of equal positive ids keeps it and the first is cleared; then every
// object without an id, in `before` order, gets the lowest id that no
// object of the class holds (one database look-up per candidate).  The
// writes are one scope: a failed write leaves the class as it was.  The
// number of failures.
template <typename T>
int assign_ids_of(Class *cls, const char *func, bool (*before)(const T &, const T &)) {
    const char *env = std::getenv(CL_ENV_VYRDIR);
    if (!select_dir(env != nullptr ? env : CL_DEFAULT_VYRDIR)) return 1;
    auto failed = [&](const char *call) {
        vyr_err_func(const_cast<char *>(func), const_cast<char *>(call), vyrerrno);
        return 1;
    };
    clstage::Stage scope;
    if (scope.begin({cls}) != 0) return failed("vyr_lock");
    std::vector<T> rows;
    if (clcmd::read_objects(cls, "id > 0", rows) != 0) return failed("vyr_get_list");
    std::stable_sort(rows.begin(), rows.end(), [](const T &a, const T &b) { return a.id < b.id; });
    int errors = 0;
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i].id == rows[i + 1].id) {
            rows[i].id = 0;
            if (vyr_change_obj(cls, &rows[i]) != 0) errors += failed("vyr_add_obj");
        }
    if (clcmd::read_objects(cls, "id <= 0", rows) != 0) return errors + failed("vyr_get_list");
    std::sort(rows.begin(), rows.end(), before);
    int32_t counter = 0;
    std::vector<char> buffer(static_cast<size_t>(cls->structsize));
    for (T &row : rows) {
        void *held = nullptr;
        do {
            ++counter;
            held = vyr_get_first(cls, ("id = " + std::to_string(counter)).c_str(), buffer.data());
        } while (held != nullptr && held != reinterpret_cast<void *>(-1));
        if (held == reinterpret_cast<void *>(-1)) return errors + failed("vyr_get_first");
        row.id = counter;
        if (vyr_change_obj(cls, &row) != 0) errors += failed("vyr_add_obj");
    }
    if (errors == 0 && scope.commit() != 0) return failed("vyr_commit");
    return errors;
}

int collate(const char *a, size_t na, const char *b, size_t nb) {
    return std::strcoll(std::string(a, strnlen(a, na)).c_str(), std::string(b, strnlen(b, nb)).c_str());
}

bool group_before(const ORVEXgroup &a, const ORVEXgroup &b) {
    int c = collate(a.group, sizeof a.group, b.group, sizeof b.group);
    return c != 0 ? c < 0 : a._id < b._id;
}

bool resource_before(const ORVEXresource &a, const ORVEXresource &b) {
    int c = collate(a.group, sizeof a.group, b.group, sizeof b.group);
    if (c == 0) c = collate(a.name, sizeof a.name, b.name, sizeof b.name);
    return c != 0 ? c < 0 : a._id < b._id;
}

// ---- The run ------------------------------------------------------------------

bool class_step(const std::string &name) {
    if (!select_dir(kStaging)) return false;
    if (name == "ORVEXnode" &&
        !assign_ids<ORVEXnode>(&ORVEXnode_CLASS, cl_assign_node_ids, 30, "Fatal Error: Cannot read ORVEXnode VYR.\n",
                               31, "Fatal Error: Cannot assign Node Ids.\n"))
        return false;
    if (name == "ORVEXnetwork" &&
        !assign_ids<ORVEXnetwork>(&ORVEXnetwork_CLASS, cl_assign_network_ids, 32,
                                  "Fatal Error: Cannot read ORVEXnetwork VYR.\n", 33,
                                  "Fatal Error: Cannot assign Network Ids.\n"))
        return false;
    if (name == "ORVEXadapter" && !(select_dir(kStaging) && assign_interfaces())) return false;
    if (!node_clusters() || !select_dir(CL_DEFAULT_VYRDIR)) return false;
    if (name == "ORVEXwulksvcs" && !raise_instance()) return false;
    return true;
}

int run(clcmd::Command &) {
    const char *local = get_local_nodename();
    if (local == nullptr || *local == '\0') {
        clcmd::uputs(stdout, kSet, 39, "ERROR: Could not find local node in configuration.\n");
        return clcmd::kInvalid;
    }
    for (const std::string &name : g_classes) {
        if (!class_step(name)) return clcmd::kInvalid;
        if (name == "ORVEXgroup" && assign_ids_of<ORVEXgroup>(&ORVEXgroup_CLASS, "assign_group_ids", group_before) != 0)
            return clcmd::kInvalid;
        if (name == "ORVEXresource" &&
            assign_ids_of<ORVEXresource>(&ORVEXresource_CLASS, "assign_resource_ids", resource_before) != 0)
            return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"ids_assign", run}},
    .purpose = "Completes the ids of the staging copy of the configuration before it is distributed.",
    .options = "hR:",
    .repository = clcmd::kRepoFixedTmp,
    .print_usage = print_usage,
    .path_must_exist = true,
    .early = early,
})
