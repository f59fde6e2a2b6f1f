// The engine's own rows: cluster services (0), free space (1), inactive
// components (2), the administrator's verification methods (69); and the
// changed-class selection of -V modified.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clcompstat.h"
#include "cluster_paths.h"
#include "proc.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_run.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

// Output of a program started with an argument vector (no shell), its
// standard error discarded; false when it cannot be started.
bool mondra_capture(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string *out) {
    std::vector<char *> args;
    // The pointers borrow the strings of argv, so argv must stay alive and unchanged until run
    // returns. The const_cast only fits the char ** parameter.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    bool started = false;
    int rc = mondra_proc::run(args[0], args.data(), env, out, 127, &started);
    // Exit status 127 counts as "could not be started", the usual convention for a failed exec.
    // Any other status, even a nonzero one, still gives true, so callers have to judge the result
    // by the text in out.
    return started && rc != 127;
}

namespace {

std::string first_line(const std::string &text, size_t width) {
    // Without a newline, find gives npos and the whole text is taken; an empty text gives an empty
    // line.
    std::string line = text.substr(0, text.find('\n'));
    return line.substr(0, width);
}

// A directory decides for `dir` ("/var", "/tmp") when it is dir or lies
// below it.
bool decides_for(const char *directory, const char *dir) {
    size_t n = std::strlen(dir);
    // A match of n characters proves that directory is at least that long, so directory[n] can be
    // read. For dir "/var", "/var" and "/var/adm" are accepted, while "/variable" is refused
    // because its character at index 4 is 'i'.
    return std::strncmp(directory, dir, n) == 0 && (directory[n] == '\0' || directory[n] == '/');
}

}  // namespace

extern "C" {

// The flag is only ever set here, never cleared, so one node that runs cluster services is enough
// to mark the cluster active.
void ver_determine_active_cluster(global_data *gd) {
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const node_data *n = gd->nodedata[i];
        char line[15];
        // The size test comes first, so a node that returned nothing counts as not running without
        // being read. retdata is indexed from zero, hence the -1, whereas mondra_dgets takes the
        // collector number itself.
        bool active = n->retdata[COLLECTOR_COMMAND_CLUSTER_ACTIVE - 1]->size != 0 &&
                      mondra_dgets(gd, line, 0, sizeof line, i, COLLECTOR_COMMAND_CLUSTER_ACTIVE) >= 0 &&
                      std::strcmp(line, "ACTIVE") == 0;
        if (active) {
            CA_cluster_is_active = 1;
            ver_logmsg(275, "Node: %s is running cluster services.\n", n->nodename);
        } else {
            ver_logmsg(274, "Node: %s is not running cluster services.\n", n->nodename);
        }
    }
}

void ver_chk_free_space(global_data *gd) {
    if (global_verify_mode.harvestIP) return;
    static const char *const kDirs[] = {"/var", "/tmp"};
    bool short_of_space = false;
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const node_data *n = gd->nodedata[i];
        // A node without collected output is passed over without an error, so it cannot stop the
        // run.
        if (n->retdata[COLLECTOR_COMMAND_JOURNAL_WRITE - 1]->size == 0) continue;
        // One flag for each entry of kDirs: the first usable line for a directory settles it, and
        // later lines for the same directory on this node are ignored.
        bool decided[2] = {false, false};
        char line[4095];
        // mondra_dgets returns the offset where the next read starts; zero or a negative value
        // ends the loop.
        for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, i, COLLECTOR_COMMAND_JOURNAL_WRITE)) > 0;) {
            char name[33], dir[1025], rfs[11], writable[11], kind[11], source[1025];
            int nfs = 0, free_kb = 0;
            // Each width is one less than its buffer, leaving room for the terminator. A %[^:]
            // conversion needs at least one character, so a line with an empty text field converts
            // fewer than eight fields and is skipped.
            if (std::sscanf(line, "%32[^:]:%1024[^:]:%10[^:]:%10[^:]:%10[^:]:%1024[^:]:%d:%d:", name, dir, rfs,
                            writable, kind, source, &nfs, &free_kb) != 8)
                continue;
            for (int d = 0; d < 2; ++d) {
                // A line with nfs set does not settle the directory, so a later line with nfs 0
                // still can.
                if (decided[d] || nfs != 0 || !decides_for(dir, kDirs[d])) continue;
                decided[d] = true;
                // Exactly MONDRA_FREE_SPACE_KB is enough; only a smaller value is reported.
                if (free_kb < MONDRA_FREE_SPACE_KB) {
                    ver_msg(9999, "\n");
                    ver_error(44, "There is not enough free space in %1$s filesystem on node: %2$s.\n", kDirs[d],
                              n->nodename);
                    short_of_space = true;
                }
            }
        }
    }
    // The exit waits until all nodes have been examined, so one run lists every shortage found.
    if (short_of_space) {
        ver_msg(45,
                "4 MB of free space is required in /tmp and /var to run verification.\nPlease free at least 4 MB "
                "of space in the filesystems mentioned above\nbefore running verification.\n");
        ver_exit(1);
    }
}

void ver_chk_inactive_cluster_components(global_data *) {
    // Starts as null so that the tests below and the final free also work when the call hands over
    // no state.
    componentsState *state = nullptr;
    int rc = get_inactive_components(&state);
    if (rc == 1) {
        ver_logmsg(739, "\tLocal cluster services are not active.\n");
    } else if (rc == -1) {
        ver_logmsg(15, "Error processing Cluster Manager request\n");
    } else if (state == nullptr || state->nodecount == 0) {
        ver_logmsg(740, "\tNo inactive cluster components detected.\n");
    } else {
        ver_warning(437,
                    "Cluster verification detected that some cluster components are\ninactive. Please use the "
                    "matrix below to verify the status of \ninactive components:");
        // The count is also bounded by the array size, here and in the inner loops, so a larger
        // count cannot lead past the arrays.
        for (int i = 0; i < state->nodecount && i < CS_MAX_NODES; ++i) {
            const nodeState &nd = state->node[i];
            ver_msg(471, "Node: %-37s\tState: %s\n", nd.name, statestr(nd.state));
            // For a node that is not up, only the node line is printed; its networks, labels and
            // resource groups are left out.
            if (nd.state != CS_NODE_UP) continue;
            for (int w = 0; w < nd.networkcount && w < CS_MAX_NETWORKS; ++w) {
                const networkState &net = nd.localnetwork[w];
                ver_msg(472, "Network: %-32s\tState: %s\n", net.name, statestr(net.state));
                for (int f = 0; f < net.ifscount && f < CS_MAX_IFS; ++f)
                    ver_msg(473, "Label: %-20s\tAddress: %-15s\tState: %s\n", net.ifs[f].label, net.ifs[f].address,
                            statestr(net.ifs[f].state));
            }
            for (int g = 0; g < nd.rgcount && g < CS_MAX_RGS; ++g)
                ver_msg(474, "Resource Group: %-32s\tState: %s\n", nd.rg[g].name, statestr(nd.rg[g].state));
        }
    }
    std::free(state);
}

// Returns 1 when the method exits with 0, -1 when it fails, -2 when path or name is unusable and
// -3 when no process could be created.
int run_custom_method(const char *path, const char *name) {
    if (path == nullptr || *path == '\0' || name == nullptr) return -2;
    // CA_interactive matters only while CA_enabled is set; otherwise the method is told DISABLED.
    const char *ca = !CA_enabled ? "DISABLED" : CA_interactive ? "INTERACTIVE" : "NON-INTERACTIVE";
    const char *mode = global_verify_mode.verbose_mode ? "VERBOSE" : "NORMAL";
    // The configured path is the program itself: no shell sees it, and the
    // two settings reach it through its environment.
    std::fflush(nullptr);
    // The flush just before this writes pending output first, so messages already issued come
    // ahead of what the method prints.
    pid_t pid = fork();
    if (pid < 0) {
        ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
        return -3;
    }
    if (pid == 0) {
        // Set after the fork, so only the child's environment changes and the engine's own stays
        // as it was.
        setenv("HAVER_CA_SETTING", ca, 1);
        setenv("HAVER_LOGGING_MODE", mode, 1);
        execl(path, path, static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit leaves without running the parent's exit handlers
        // in the child, and the 127 sends the parent into its failure branch.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait; the loop then waits again for the same child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A method ended by a signal fails the WIFEXITED test and is reported as failed, like one with
    // a nonzero status.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ver_msg(37, "Verification of custom method %s completed normally\n", name);
        return 1;
    }
    ver_error(36, "Verification of custom method %s failed\n", name);
    return -1;
}

}  // extern "C"

namespace {

// Runs the command of each VERIFY method in methods_class, but only when objects_class holds at
// least one object of that method's type.
template <typename M>
void run_oem_methods(const char *methods_class, const char *objects_class, const char *label) {
    MondraObjects<M> methods(methods_class, "name = VERIFY");
    for (int i = 0; i < methods.count; ++i) {
        const M &m = methods.list[i];
        std::string crit = vyr::crit_equal("type", m.type);
        int count = 0;
        char *objs = mondra_vyrget(objects_class, crit.c_str(), &count);
        // The value -1 marks a failed read and must not be passed to free. The count is then
        // forced to 0, which skips the method. Otherwise only the count is needed, so the list is
        // released at once.
        if (objs == reinterpret_cast<char *>(-1)) count = 0;
        else std::free(objs);
        if (global_debug) {
            mondra_print(stderr, "%s: vg OEM type = %s\n", "ver_chk_custom_modules", m.type);
            mondra_print(stderr, "%s: OEM %s Type: %s has %d resources configured\n", "ver_chk_custom_modules", label,
                         m.type, count);
        }
        if (count > 0) run_custom_method(m.command, m.command);
    }
}

}  // namespace

extern "C" {

void ver_chk_custom_modules(global_data *) {
    // Every class is read from the run's configuration directory.
    MondraObjects<ORVEXcustom> customs("ORVEXcustom", "type = verify");
    // Both OEM passes come before the early return below, so they run even when no custom method
    // and no module list exists.
    run_oem_methods<ORVEXoemvgmethods>("ORVEXoemvgmethods", "ORVEXoemvolumegroup", "VG");
    run_oem_methods<ORVEXoemfsmethods>("ORVEXoemfsmethods", "ORVEXoemfilesystem", "FS");
    if (customs.count == 0 && module_list_global == nullptr) return;
    if (module_list_global == nullptr) {
        for (int i = 0; i < customs.count; ++i) run_custom_method(customs.list[i].value, customs.list[i].name);
        return;
    }
    // The list ends with a null pointer, and methods run in its order. When several methods share
    // a name, the first one read is taken; an unknown name is reported and the loop goes on.
    for (char **m = module_list_global; *m != nullptr; ++m) {
        int found = -1;
        for (int i = 0; i < customs.count && found < 0; ++i)
            if (std::strcmp(customs.list[i].name, *m) == 0) found = i;
        if (found < 0)
            ver_error(38, "Method %s does not exists\n", *m);
        else
            run_custom_method(customs.list[found].value, customs.list[found].name);
    }
}

int isClusterActive(void) {
    std::string out;
    // When the program cannot be run, the cluster is taken as inactive. LANG=C asks for
    // untranslated output, which the comparison with a fixed word depends on.
    if (!mondra_capture({CL_RECONF_APPLY_PROG, "-a"}, {"LANG=C"}, &out)) return 0;
    // The whole first line: "INACTIVE" holds "ACTIVE" too.
    return first_line(out, 511) == "ACTIVE" ? 1 : 0;
}

// Returns 0 once each class in vyr_id_map is marked and the selection applied, or -1 when the
// modified mode cannot be used.
int mondra_vyr_modified_map(void) {
    if (!isClusterActive()) {
        ver_warning(981,
                    "The cluster is currently inactive.  Modified mode verification can only proceed when cluster "
                    "services are running.\nVerification will proceed in normal mode.\n\n");
        return -1;
    }
    ver_warning(983,
                "Running cluster verification in modified mode verifies only those HA components that have "
                "changed.\nIf you have made system level changes to your cluster nodes, please re-execute "
                "verification in normal mode.\n");
    for (int i = 0; vyr_id_map[i].id != 0; ++i) {
        std::string active = std::string(CL_ACTIVE_VYRDIR) + "/" + vyr_id_map[i].name;
        std::string stored = std::string(CL_DEFAULT_VYRDIR) + "/" + vyr_id_map[i].name;
        std::string out;
        // One run sums both copies, so the first output line belongs to the active file and the
        // second to the stored one.
        if (!mondra_capture({CL_SUM_PROG, active, stored}, {}, &out)) {
            // This text is built for the message only; the program itself was started from the
            // argument vector.
            std::string command = std::string(CL_SUM_PROG) + " " + active + " " + stored + " 2>/dev/null";
            ver_msg(984,
                    "INTERNAL ERROR: Unable to run in modified mode, execution of command \n'%s'\nfailed. Modified "
                    "mode flag -V will be ignored.\n",
                    command.c_str());
            // Classes handled earlier in the loop may already be marked as changed; resetting the
            // whole map leaves no partial selection behind.
            for (int k = 0; vyr_id_map[k].id != 0; ++k) vyr_id_map[k].dcd_modified = VYR_MAP_UNCHANGED;
            return -1;
        }
        int sum[2] = {0, 0}, blocks[2] = {0, 0};
        size_t at = 0;
        for (int l = 0; l < 2 && at < out.size(); ++l) {
            size_t end = out.find('\n', at);
            // When the last line has no newline, it takes the rest of the output and at moves to
            // the end, which stops the loop.
            std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? out.size() : end + 1;
            char file[256];
            // Two numbers suffice, the file name being optional; a line with fewer is zeroed so
            // that no half-read value is compared.
            if (std::sscanf(line.c_str(), "%d %d %255s", &sum[l], &blocks[l], file) < 2) sum[l] = blocks[l] = 0;
        }
        // Both numbers must agree. Lines starting "1234 5" and "1234 6" have equal sums but
        // different block counts, so the class is marked as changed.
        if (sum[0] == sum[1] && blocks[0] == blocks[1]) {
            vyr_id_map[i].dcd_modified = VYR_MAP_UNCHANGED;
        } else {
            vyr_id_map[i].dcd_modified = VYR_MAP_CHANGED;
            std::fprintf(stderr, "%s Modified\n", vyr_id_map[i].name);
        }
    }
    mondra_apply_changed_classes();
    return 0;
}

}  // extern "C"
