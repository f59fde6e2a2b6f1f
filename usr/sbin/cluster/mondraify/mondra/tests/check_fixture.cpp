/*
 * Prepares object repositories on disk, runs one verification in a forked child and gathers what
 * it left behind. The parent loads the repositories first, because the child reads them as soon as
 * it starts. The child turns the settings into the program's global variables, which therefore
 * stay unchanged in the parent and cannot reach the next run. Results come back only through the
 * exit status and files in a per-run scratch directory, including the name of the log directory.
 * Repositories and logs on disk outlive a run, so the loaders empty a repository before filling
 * it.
 */
#include "check_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cl_get_label.h"
#include "cl_vyrget.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "mondra_ca.h"
#include "mondra_checks.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_run.h"
#include "mondra_services.h"
#include "sandbox.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace mondra_test {

namespace {

std::string g_scratch;
// Forked children inherit both the directory name and the exit handler. Without this process id a
// child ending through exit would delete the parent's scratch directory.
pid_t g_scratch_owner = 0;

void remove_scratch() {
    if (g_scratch.empty() || getpid() != g_scratch_owner) return;
    // The error code overload keeps a failed removal from throwing while the process is exiting.
    std::error_code ec;
    fs::remove_all(g_scratch, ec);
}

}  // namespace

const std::string &scratch_dir() {
    if (g_scratch.empty()) {
        if (sandbox::active()) {
            char tmpl[] = "/root/mondra_test.XXXXXX";
            if (mkdtemp(tmpl) != nullptr) g_scratch = tmpl;
        } else {
            g_scratch = scratch::make_dir("mondra_test");
        }
        // Going on with an empty name would make scratch_path("x") return "/x", so the tests would
        // write into the root directory. The process stops instead.
        if (g_scratch.empty()) {
            std::fprintf(stderr, "check fixture: no scratch directory: %s\n", std::strerror(errno));
            std::abort();
        }
        g_scratch_owner = getpid();
        std::atexit(remove_scratch);
    }
    return g_scratch;
}

std::string scratch_path(const std::string &name) { return scratch_dir() + "/" + name; }

// A file that cannot be opened reads as an empty string. run_checks relies on this: a run without
// a log writes no logdir file, and log_dir then stays empty.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_root_file(const std::string &path) {
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
    // hanging on a FIFO. Type and owner are then taken from the open descriptor, not the path, so
    // they describe the very file that is read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        if (fd >= 0) close(fd);
        return "<not a regular file of root's>";
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

void write_file(const std::string &path, const std::string &text) {
    // The temporary stream closes at the end of this statement, so the text has left the program's
    // buffer before a caller starts a tool on the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string node_stanza(const std::string &node) {
    return "ORVEXnode:\n\tname = " + node + "\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\n";
}

int count(const std::string &text, const std::string &part) {
    int n = 0;
    // The search resumes one character after the last match, so overlapping matches count: "aa"
    // stands twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string definition_stanzas(int nodes) {
    std::string s = "ORVEXcluster:\n\tid = 1\n\tname = verify\n\tnodename = node1\n\tsec_level = Standard\n"
                    "\thighest_node_id = " + std::to_string(nodes) + "\n\thighest_network_id = 1\n\n"
                    "ORVEXnim:\n\tname = ether\n\tdesc = \"Ethernet Protocol\"\n\taddrtype = 0\n\tgratarp = 1\n\n"
                    "ORVEXnetwork:\n\tname = net_ether_01\n\tattr = public\n\tnetwork_id = 1\n\tnimname = ether\n"
                    "\talias = 0\n\tnetmask = 255.255.255.0\n\n";
    for (int i = 1; i <= nodes; ++i) {
        std::string n = "node" + std::to_string(i), id = std::to_string(i), addr = "192.0.2." + std::to_string(10 + i);
        // Two rows per node: COMMUNICATION_PATH carries the node's address and VERBOSE_LOGGING the
        // value high. The same address is the adapter's identifier below, so the two must change
        // together.
        for (const char *object : {"COMMUNICATION_PATH", "VERBOSE_LOGGING"})
            s += "ORVEXnode:\n\tname = " + n + "\n\tobject = " + object + "\n\tvalue = " +
                 (std::string(object) == "VERBOSE_LOGGING" ? std::string("high") : addr) + "\n\tnode_id = " + id +
                 "\n\tnode_handle = " + id + "\n\n";
        s += "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " + n + "\n\tip_label = " + n +
             "\n\tfunction = boot\n\tidentifier = " + addr + "\n\tnetmask = 255.255.255.0\n\tinterfacename = eth0\n\n";
    }
    return s;
}

std::string logs_stanza(const std::string &value) {
    return "ORVEXlogs:\n\tname = mondraify.log\n\tdescription = \"verification log\"\n\tdefaultdir = " +
           std::string(MONDRA_DEFAULT_LOG_DIR) + "\n\tvalue = \"" + value + "\"\n\trfs = false\n\n";
}

namespace {

// Runs a program with VYRDIR set; its standard error is handed back on failure.
std::string run_tool(const std::vector<std::string> &argv, const std::string &vyrdir) {
    // The path is formed before the fork because the first call of scratch_path creates the
    // directory, and that must happen in the parent.
    std::string err = scratch_path("check_fixture_tool.err");
    pid_t pid = fork();
    if (pid == 0) {
        if (!vyrdir.empty()) setenv(CL_ENV_VYRDIR, vyrdir.c_str(), 1);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            // Both output streams go to the one file, so a tool that complains on standard output
            // is reported too.
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] has to be a full path, and the argument array
        // must end with the null pointer added above.
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, and 127 makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit with 0 is success; death by a signal is a failure. The failure text
    // begins with the program's path, so it is not empty even when the tool printed nothing, and
    // callers can test for emptiness.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    return argv[0] + ": " + read_file(err);
}

// Empties a directory (which may be a mount point of the sandbox).
void clear_dir(const std::string &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Only the entries are removed and the directory itself is kept, since a mount point cannot be
    // removed while it is mounted.
    for (const auto &e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

// A fresh repository with every configuration class and the stanzas.
std::string load_repository(const std::string &dir, const std::string &stanzas) {
    clear_dir(dir);
    // The class tool gets the directory as an argument, while the add command below finds it
    // through VYRDIR. The classes must exist before stanzas are added to them.
    if (auto e = run_tool({VYR_MKCLASSES_BIN, dir}, ""); !e.empty()) return e;
    if (stanzas.empty()) return std::string();
    std::string file = scratch_path("check_fixture.stanza");
    write_file(file, stanzas);
    return run_tool({VYRADD_BIN, file}, dir);
}

// Classes of their own descriptors in dir, filled from stanzas.
std::string load_classes(const std::string &dir, const std::vector<OsClass> &classes) {
    if (classes.empty()) return std::string();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The object database path belongs to the whole process, so the parent's old path is kept here
    // and put back once the classes are created.
    char *was = vyr_set_path(dir.c_str());
    if (was == reinterpret_cast<char *>(-1)) return "vyr_set_path " + dir;
    std::string stanzas;
    for (const OsClass &c : classes) {
        // A class that already exists is accepted and its stanzas are added to it. This matters
        // for the local classes, where load_repository has just filled the same directory with
        // classes.
        if (vyr_create_class(c.descriptor) != 0 && vyrerrno != VYR_E_EXISTS)
            return "create " + std::string(c.descriptor->classname) + ": " + std::to_string(vyrerrno);
        stanzas += c.stanzas;
    }
    vyr_terminate();
    char *back = vyr_set_path(was);
    if (back != reinterpret_cast<char *>(-1)) std::free(back);
    std::free(was);
    if (stanzas.empty()) return std::string();
    std::string file = scratch_path("check_fixture_os.stanza");
    write_file(file, stanzas);
    return run_tool({VYRADD_BIN, file}, dir);
}

// Builds the null pointer for an empty list, otherwise an array of separately allocated messages.
// The array has no end marker, so the caller stores the count beside it; size leaves out the
// terminating null.
mondra_collect_message **messages(const std::vector<NodeMessage> &list) {
    if (list.empty()) return nullptr;
    auto **out = static_cast<mondra_collect_message **>(std::calloc(list.size(), sizeof(void *)));
    for (size_t i = 0; i < list.size(); ++i) {
        out[i] = static_cast<mondra_collect_message *>(std::calloc(1, sizeof(mondra_collect_message)));
        out[i]->msgcat_id = list[i].msgcat_id;
        out[i]->size = static_cast<int>(list[i].text.size());
        out[i]->message = strdup(list[i].text.c_str());
    }
    return out;
}

std::string cache_dir(const std::string &node) {
    return std::string(CL_VYRCACHE_DEFAULT_DIR) + node + "/_etc_objrepos";
}

// The child: one run, ended through ver_exit.
[[noreturn]] void child(const CheckRun &run, const std::string &scratch) {
    const Settings &s = run.settings;
    // The environment comes first so that the program functions called below already see it.
    for (const auto &[name, value] : run.env) setenv(name.c_str(), value.c_str(), 1);
    global_verify_mode.topology = s.topology;
    global_verify_mode.resource = s.resource;
    global_verify_mode.custom = s.custom;
    global_verify_mode.harvestIP = s.harvestIP;
    global_verify_mode.webpanu = s.web;
    global_verify_mode.verbose_mode = s.verbose || s.debug;
    global_debug = s.debug;
    mondra_report_only_warnings_and_errors = s.only_warnings_and_errors;
    // Corrective value 2 sets both flags and 1 only the first. A run from the web front end gets
    // neither, whatever the value.
    CA_enabled = s.corrective != 0 && !s.web;
    CA_interactive = s.corrective == 2 && !s.web;
    max_error = s.max_error;
    if (!s.methods.empty()) {
        // One extra zeroed slot ends the list with a null pointer: two methods take three slots.
        module_list_global = static_cast<char **>(std::calloc(s.methods.size() + 1, sizeof(char *)));
        for (size_t i = 0; i < s.methods.size(); ++i) module_list_global[i] = strdup(s.methods[i].c_str());
    }
    mondra_set_text(&cmdline, s.cmdline.c_str());
    mondra_set_text(&progname, NLK_MONDRA_PROG);
    mondra_set_text(&QENvyrdir, CL_OS_VYRDIR);
    mondra_set_text(&HAvyrdir, s.snapshot.empty() ? CL_DEFAULT_VYRDIR : s.snapshot.c_str());
    snapshot = !s.snapshot.empty();
    if (s.check_file) {
        std::string f = scratch + "/checks";
        write_file(f, *s.check_file);
        mondra_set_text(&file_execute_checks, f.c_str());
    }
    // HAvyrdir, the snapshot directory or the default, must be in force before the definition and
    // the classes are read below.
    char *was = vyr_set_path(HAvyrdir);
    if (was != reinterpret_cast<char *>(-1)) std::free(was);

    if (run.open_log) {
        if (open_logfile(HAvyrdir, HAvyrdir, global_verify_mode.verbose_mode) != 0) std::exit(1);
        // The parent cannot see the child's memory, so the log directory's name is handed over in
        // this file.
        write_file(scratch + "/logdir", get_mondraify_logpath());
    }
    if (run.definition) {
        setenv(CL_ENV_VYRDIR, HAvyrdir, 1);
        if (parse_config_file(&CDlist_global, &ppc_networks) == -1) {
            std::fprintf(stderr, "check fixture: no cluster definition\n");
            std::exit(255);
        }
        set_cdnode(CDlist_global);
        mondra_set_text(&localnodename, get_local_nodename());
        char mode[32] = "";
        ver_get_secmode(mode);
        std::snprintf(sec_mode, sizeof sec_mode, "%s", mode);
    }
    mondra_disable_unspecified_checks(s.topology, s.resource, s.harvestIP, s.custom);
    if (get_vyrs() != 0) {
        ver_error(4, "Unable to load HA VYRs into memory\n");
        std::exit(1);
    }
    if (run.open_log && !s.harvestIP && verlog_create_current() != 0) std::exit(255);
    cache_init();

    static std::vector<node_data *> entries;
    for (const FixtureNode &n : run.nodes) {
        node_data *e = mondra_new_node_data(n.name.c_str());
        for (const auto &[id, r] : n.results) {
            // Collector identifiers start at 1 and slots at 0, so identifier 1 fills retdata[0].
            // Identifiers outside the range are passed over without a message.
            if (id < 1 || id > MONDRA_RETDATA_SLOTS) continue;
            data *d = e->retdata[id - 1];
            if (!r.bytes.empty()) {
                // One byte more than the result holds a closing null, which size does not count:
                // "ab" takes 3 bytes and has size 2. An empty result leaves data_p as
                // mondra_new_node_data made it.
                d->data_p = static_cast<char *>(std::malloc(r.bytes.size() + 1));
                std::memcpy(d->data_p, r.bytes.data(), r.bytes.size());
                d->data_p[r.bytes.size()] = '\0';
            }
            d->size = static_cast<unsigned>(r.bytes.size());
            d->errors = messages(r.errors);
            d->nErrors = static_cast<int>(r.errors.size());
            d->warnings = messages(r.warnings);
            d->nWarnings = static_cast<int>(r.warnings.size());
            d->error = r.errors.empty() ? 0 : 1;
        }
        if (run.open_log && !n.os_classes.empty()) {
            std::error_code ec;
            std::string to = std::string(get_mondraify_logpath()) + "/" MONDRA_RUN_CURRENT "/" + n.name;
            for (const OsClass &c : n.os_classes)
                for (const std::string suffix : {"", CL_VYR_VC_SUFFIX}) {
                    std::string from = cache_dir(n.name) + "/" + c.descriptor->classname + suffix;
                    // A class need not have a second file with the suffix, so only files that
                    // exist are copied.
                    if (fs::exists(from))
                        fs::copy_file(from, to + "/" + c.descriptor->classname + suffix,
                                      fs::copy_options::overwrite_existing, ec);
                }
        }
        entries.push_back(e);
    }
    // The pointer is taken after the last push_back, because a growing vector may move its
    // elements and leave an earlier pointer dangling.
    mondra_gd.number_of_nodes = static_cast<int>(entries.size());
    mondra_gd.nodedata = entries.data();
    update_node_names();

    for (const std::string &name : run.rows) {
        int at = get_check_index_by_name(name.c_str());
        // An unknown row name ends the run with status 99, so a misspelt name does not pass for a
        // row that found nothing.
        if (at < 0) {
            std::fprintf(stderr, "check fixture: no row %s\n", name.c_str());
            std::exit(99);
        }
        // A row that the run's settings rule out is skipped, just as if it had not been named.
        if (!mondra_row_runs(&verification_checks[at])) continue;
        mondra_run_row(at);
    }
    if (run.body) run.body(&mondra_gd);

    if (run.open_log && !s.harvestIP) {
        // A single counted error sends the run directory to fail; warnings alone do not change
        // this choice unless they raise current_error.
        if (current_error < 1)
            verlog_current_to_pass();
        else
            verlog_current_to_fail();
    }
    ver_exit(1);
    std::exit(0);  // the remote role returns from ver_exit
}

// Lists paths relative to root. A link to a directory gets no trailing slash, and the final sort
// is needed because directory iteration has no fixed order. A missing root gives an empty list.
void list_tree(const fs::path &root, std::vector<std::string> &out) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root, ec).string();
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
}

}  // namespace

CheckOutcome run_checks(const CheckRun &run) {
    CheckOutcome o;
    // The comma form used here and below stores the error and then returns the outcome, so a
    // failed setup starts no child and leaves status at -1.
    if (auto e = load_repository(CL_DEFAULT_VYRDIR, run.config); !e.empty()) return o.setup_error = e, o;
    // The local class directory is rebuilt only when the run brings something for it; otherwise it
    // keeps what an earlier run or the test put there.
    if (!run.os_config.empty() || !run.os_classes.empty()) {
        if (auto e = load_repository(CL_OS_VYRDIR, ""); !e.empty()) return o.setup_error = e, o;
        if (auto e = load_classes(CL_OS_VYRDIR, run.os_classes); !e.empty()) return o.setup_error = e, o;
        if (!run.os_config.empty()) {
            std::string file = scratch_path("check_fixture_local.stanza");
            write_file(file, run.os_config);
            if (auto e = run_tool({VYRADD_BIN, file}, CL_OS_VYRDIR); !e.empty()) return o.setup_error = e, o;
        }
    }
    // A node's cached classes are exactly the run's: nothing of an earlier
    // run of the same test stays.
    for (const FixtureNode &n : run.nodes) {
        if (!n.os_classes.empty()) clear_dir(cache_dir(n.name));
        if (auto e = load_classes(cache_dir(n.name), n.os_classes); !e.empty()) return o.setup_error = e, o;
    }

    std::string tmpl = scratch_path("run.XXXXXX");
    // mkdtemp replaces the X characters inside tmpl itself, so the real name can be copied only
    // after this call.
    if (mkdtemp(tmpl.data()) == nullptr) return o.setup_error = "mkdtemp", o;
    std::string scratch = tmpl;
    // Text still buffered at the fork would be copied into the child and flushed into its out
    // file, spoiling the captured output.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((scratch + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((scratch + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        child(run, scratch);
    }
    int status = 0;
    // A signal may interrupt the wait, and the loop then waits again, so the output files are not
    // read while the child is still writing.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        o.status = WEXITSTATUS(status);
    } else {
        o.signal = WTERMSIG(status);
    }
    o.out = read_file(scratch + "/out");
    o.err = read_file(scratch + "/err");
    o.log_dir = read_file(scratch + "/logdir");
    if (!o.log_dir.empty()) {
        o.log = read_file(o.log_dir + "/" MONDRA_LOG_FILE);
        list_tree(o.log_dir, o.listing);
    }
    std::error_code ec;
    // Only the per-run scratch directory goes. The log directory stays, so a test can inspect it
    // or start another run on top of it.
    fs::remove_all(scratch, ec);
    return o;
}

std::string resource_stanza(const std::string &group, const std::string &kind, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + group + "\n\tname = " + kind + "\n\tvalue = \"" + value + "\"\n\n";
}

// The log is still opened here, as open_log keeps its default of true; only the cluster definition
// is left out.
CheckOutcome run_rows(const std::vector<std::string> &rows, const std::string &config,
                      std::vector<FixtureNode> reached) {
    CheckRun r;
    r.config = config;
    r.nodes = std::move(reached);
    r.definition = false;
    r.rows = rows;
    return run_checks(r);
}

int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    // Overlapping matches count as in count(), but an empty part gives 0 here, where count() would
    // return the text's length plus one.
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string make_repository(const std::string &dir, const std::string &stanzas) {
    return load_repository(dir, stanzas);
}

}  // namespace mondra_test
