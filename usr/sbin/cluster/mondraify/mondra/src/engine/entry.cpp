// The verifying side's entry: options, listings, the web page head, the
// already-running test and the definition of the run.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cl_err_msg.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "mondra_run.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr.h"

extern "C" {

// The strings are heap copies owned by this list, and a null pointer ends it. It stays null until
// -m names a method, so mondra_option_custom and not this pointer tells whether -m was given.
char **module_list_global = nullptr;
int output_file = 0;
int exit_error = 0, in_synchronization = 0, starting_nodes = 0;
int start_cluster_svc = 0, manage_RG_auto = 0, no_res_offline_CA = 0;
int mondra_option_topology = 0, mondra_option_resource = 0, mondra_option_custom = 0;
int mondra_option_discovery = 0, mondra_option_none = 0, mondra_modified_mode = 0;

// Only the presence of the variables counts, so a request with an empty query string is still a
// web run.
int isWebPANURunning(void) { return std::getenv("QUERY_STRING") != nullptr || std::getenv("REQUEST_URI") != nullptr; }

// Closes a pre and a center element that the page must have opened before, and leaves a new pre
// open so that the text after it keeps its line breaks. The script finds messages by the span
// classes ver_info and ver_warning, so a class renamed elsewhere must be renamed here too. It goes
// to stderr, as the error texts of this code do.
void printQDXHeader(void) {
    std::fputs("</pre></center>\n"
               "<script type=\"text/javascript\">\n"
               "function mondraChangeSpanDisplay(state) {\n"
               "  var spans = document.getElementsByTagName('span');\n"
               "  for (var i = 0; i < spans.length; i++) {\n"
               "    if (spans[i].className == 'ver_info' || spans[i].className == 'ver_warning')\n"
               "      spans[i].style.display = state;\n"
               "  }\n"
               "}\n"
               "function mondraShowAllMsgs() { mondraChangeSpanDisplay(''); }\n"
               "function mondraShowOnlyErrorMsgs() { mondraChangeSpanDisplay('none'); }\n"
               "function mondraMsgChange(id) {\n"
               "  if (id.checked) mondraShowOnlyErrorMsgs(); else mondraShowAllMsgs();\n"
               "}\n"
               "</script>\n"
               "<input type=\"checkbox\" onclick=\"mondraMsgChange(this)\">Show only verification errors\n"
               "<br><br><hr>\n"
               "<pre style=\"margin-left: 15px; font-size: normal; text-align: left; align: left\">\n",
               stderr);
}

// Each check is printed as a line "#name" with a single '#', while all lines about it carry two.
// Taking away that one '#' selects the check, so explanatory lines must keep both.
void mondra_list_all_checks(void) {
    std::fputs("########################################################\n## mondraify checks in order of execution\n"
               "## Note: Uncomment the single '#' lines to enable the verification check.\n##\n##\n"
               "########################################################\n",
               stdout);
    for (const verification_check_struct *r = verification_checks; r->check_type != CHECK_TYPE_END; ++r) {
        std::printf("\n########################################################\n##%s\n##\n#%s\n##\n",
                    r->description.message ? r->description.message : "", r->name);
        // An identifier of 0 ends a row's list before the array does, and an identifier with no
        // row in the collector table is passed over.
        for (int id : r->collector_identifiers) {
            if (id == 0) break;
            int c = get_collector_index(id);
            if (c < 0) continue;
            const char *d = mondra_collectors[c].description.message;
            std::printf("##\tcollector ID %d: %s\n", id, d ? d : "");
        }
    }
    std::fflush(stdout);
}

}  // extern "C"

namespace {

// A verifying run: neither a node's remote role (-d), which answers some
// run's request and ends, nor another run's listing (-A).
bool verifying_instance(const char *pid) {
    // The kernel gives the arguments in this file with a null byte after each. A process that has
    // ended since it was found fails the open and counts as no run.
    std::string path = std::string("/proc/") + pid + "/cmdline";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    std::string args;
    char buf[1024];
    // Reading stops once 65536 bytes are held, so a huge command line costs bounded memory and
    // only its first part is searched for the options.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && args.size() < 65536;) args.append(buf, n);
    std::fclose(f);
    size_t at = args.find('\0');  // the program's name
    // For "mondra\0-b\0-A\0" the first null is at 6, so the first argument is "-b" from 7 to 9 and
    // the next is "-A", which returns false. Without it the walk ends when no byte follows the
    // last null.
    while (at != std::string::npos && at + 1 < args.size()) {
        size_t end = args.find('\0', at + 1);
        std::string a = args.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (a == "-d" || a == "-A") return false;
        at = end;
    }
    return true;
}

}  // namespace

extern "C" {

// Returns the lowest matching process id above *cursor and moves the cursor to it, or returns -1
// and leaves the cursor alone. Every call scans /proc afresh, as its entries come in no promised
// order. With 300, 120 and 210 running and a cursor of 0, successive calls give 120, 210, 300 and
// then -1.
int getpidbyname(const char *name, int *cursor) {
    if (name == nullptr || cursor == nullptr) return -1;
    DIR *d = opendir("/proc");
    if (d == nullptr) return -1;
    const int self = static_cast<int>(getpid());
    int best = -1;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Entries that are not wholly a number are no processes. The caller's own id is left out,
        // so a listing does not report itself.
        if (end == e->d_name || *end != '\0' || pid <= *cursor || pid == self) continue;
        // An id that is not below the best so far cannot win, so its files need not be opened.
        if (best != -1 && pid >= best) continue;
        std::string comm_path = std::string("/proc/") + e->d_name + "/comm";
        FILE *f = std::fopen(comm_path.c_str(), "r");
        // Processes may end at any point during the scan, so a file that cannot be opened or read
        // only rules out that one entry.
        if (f == nullptr) continue;
        char comm[64] = "";
        bool ok = std::fgets(comm, sizeof comm, f) != nullptr;
        std::fclose(f);
        if (!ok) continue;
        // The kernel ends the name with a newline, which would spoil the comparison. It also keeps
        // at most 15 characters of a name, so a longer one passed in cannot match.
        comm[std::strcspn(comm, "\n")] = '\0';
        if (std::strcmp(comm, name) != 0) continue;
        // A process that ended and waits to be reaped runs nothing.
        std::string stat_path = std::string("/proc/") + e->d_name + "/stat";
        FILE *st = std::fopen(stat_path.c_str(), "r");
        if (st == nullptr) continue;
        char stat[512] = "";
        size_t got = std::fread(stat, 1, sizeof stat - 1, st);
        std::fclose(st);
        stat[got] = '\0';
        // The line reads like "812 (mondra) S 1", with the state two characters after the closing
        // parenthesis. The name may itself hold parentheses or spaces, so the last ')' is the one
        // to look for.
        const char *close_paren = std::strrchr(stat, ')');
        if (close_paren == nullptr || close_paren[1] != ' ' || close_paren[2] == 'Z' || close_paren[2] == 'X') continue;
        if (!verifying_instance(e->d_name)) continue;
        best = static_cast<int>(pid);
    }
    closedir(d);
    if (best != -1) *cursor = best;
    return best;
}

// Prints one id to a line and nothing else. mondra_isAlreadyRunning on the asking node parses
// exactly this form, so other text added here would be ignored there.
void mondra_listActive(void) {
    int cursor = 0;
    for (int pid; (pid = getpidbyname("mondra", &cursor)) != -1;) std::printf("%d\n", pid);
    std::fflush(stdout);
}

// Starts this program with -A on every configured node and reads back the process ids. Returns 1
// after naming the busy nodes on stderr, else 0. A node that cannot be asked or does not answer
// counts as idle, so one that is down does not block verification.
int mondra_isAlreadyRunning(void) {
    int count = 0;
    char *r = mondra_vyrget("ORVEXnode", "object=COMMUNICATION_PATH", &count);
    // Without a node list there is nobody to ask, and the run is allowed to go on.
    if (r == reinterpret_cast<char *>(-1) || r == nullptr) return 0;
    std::vector<std::string> nodes;
    for (int i = 0; i < count; ++i) nodes.emplace_back(reinterpret_cast<ORVEXnode *>(r)[i].name);
    std::free(r);
    const char *local = get_local_nodename();
    const std::string local_name = local ? local : "";
    const std::string own = std::to_string(getpid());

    // Every node is asked at once; each answer is read until its end or
    // the common deadline.
    struct Ask {
        // A pid of -1 means no child was started, and an fd of -1 means there is nothing more to
        // read. The entry shares its index with the node's name in nodes.
        pid_t pid = -1;
        int fd = -1;
        std::string out;
    };
    std::vector<Ask> asks(nodes.size());
    std::fflush(nullptr);
    for (size_t i = 0; i < nodes.size(); ++i) {
        int p[2];
        // Close-on-exec keeps the pipe ends out of the programs started below. The copy that dup2
        // makes at descriptor 1 does not carry the flag, so it survives execl.
        if (pipe2(p, O_CLOEXEC) != 0) continue;
        pid_t pid = fork();
        if (pid < 0) {
            close(p[0]);
            close(p[1]);
            continue;
        }
        if (pid == 0) {
            dup2(p[1], 1);
            int null = open(CL_DEV_NULL, O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 2);
            }
            execl(CL_REMOTE_INVOKE_PROG, CL_REMOTE_INVOKE_PROG, nodes[i].c_str(), NLK_MONDRA_PROG, "-A",
                  static_cast<char *>(nullptr));
            // Reached only when execl fails. Leaving through _exit keeps the child from running
            // the exit handlers it inherited from this run.
            _exit(127);
        }
        // The read end reports end of file only when no write end is open, so the parent must give
        // up its own copy or every answer would last until the deadline.
        close(p[1]);
        asks[i].pid = pid;
        asks[i].fd = p[0];
    }
    // One deadline covers all nodes, so the wait does not grow with the size of the cluster.
    const time_t deadline = std::time(nullptr) + MONDRA_ALREADY_SECONDS;
    for (;;) {
        // The poll set is rebuilt each round from the descriptors still open, and who maps a place
        // in it back to its index in asks.
        std::vector<pollfd> fds;
        std::vector<size_t> who;
        for (size_t i = 0; i < asks.size(); ++i)
            if (asks[i].fd >= 0) {
                fds.push_back({asks[i].fd, POLLIN, 0});
                who.push_back(i);
            }
        time_t now = std::time(nullptr);
        if (fds.empty() || now >= deadline) break;
        // The timeout is what remains until the deadline, in milliseconds: 3 seconds left gives
        // 3000. The test above guarantees at least one second, so the value is never negative,
        // which would mean waiting for ever.
        int n = poll(fds.data(), fds.size(), static_cast<int>((deadline - now) * 1000));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Ask &a = asks[who[k]];
            char buf[MONDRA_ALREADY_LINE];
            ssize_t got = read(a.fd, buf, sizeof buf);
            // An answer stops growing once it holds 64 times MONDRA_ALREADY_LINE bytes. Further
            // data is still read but thrown away, so a talkative node cannot fill memory or stall
            // on a full pipe.
            if (got > 0 && a.out.size() < 64 * MONDRA_ALREADY_LINE) {
                a.out.append(buf, static_cast<size_t>(got));
            } else if (got <= 0 && !(got < 0 && errno == EINTR)) {
                close(a.fd);
                a.fd = -1;
            }
        }
    }
    std::string list;
    for (size_t i = 0; i < asks.size(); ++i) {
        Ask &a = asks[i];
        // Still open here means that the node had not finished by the deadline; the lines it did
        // send are judged all the same.
        if (a.fd >= 0) close(a.fd);
        if (a.pid > 0) {
            // The signal comes before the wait so that a child stuck on a silent node does not
            // hold up this run. A child that has already ended keeps its id until waitpid, so the
            // signal cannot reach an unrelated process.
            kill(a.pid, SIGTERM);
            while (waitpid(a.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        // Any line that is a process id counts, except this run's own
        // line on its own node; whole lines are compared.
        bool running = false;
        size_t at = 0;
        while (at < a.out.size() && !running) {
            size_t end = a.out.find('\n', at);
            std::string line = a.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? a.out.size() : end + 1;
            // The remote side may send other text, such as a login banner, so a line with anything
            // but digits is not taken for a process id.
            if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
            // This run and, until they start remote_invoke, its own
            // children (which the local listing may catch) are not another run.
            bool ours = line == own;
            for (const Ask &child : asks) ours = ours || (child.pid > 0 && line == std::to_string(child.pid));
            // Process ids are unique only within one node, so the same number from another node is
            // a different process and does count. When the local name is unknown, these ids are
            // passed over on every node.
            if (ours && (local_name.empty() || nodes[i] == local_name)) continue;
            running = true;
        }
        if (running) list += nodes[i] + " ";
    }
    if (list.empty()) return 0;
    std::fprintf(stderr,
                 mondra_catgets(MONDRA_MSG_SET, 43,
                                "ERROR: Cluster verification is already running on the\nfollowing nodes: %s\n\nPlease "
                                "wait for verification to complete before starting another run.\n"),
                 list.c_str());
    return 1;
}

// Loads the cluster configuration into *list and ppc_networks. The environment variable must be
// set before vyr_initialize, and HAvyrdir must hold a directory by then. A failed setenv or parse
// ends the process, with status 1 for lack of memory and 255 otherwise, so callers get no error
// value to test.
int ver_get_ndlayout(CDnode **list) {
    if (setenv(CL_ENV_VYRDIR, HAvyrdir, 1) != 0) {
        if (errno == ENOMEM) {
            std::fputs(mondra_catgets(MONDRA_MSG_SET, 13, "FATAL ERROR: Ran out of memory!\n\n"), stderr);
            std::exit(1);
        }
        std::fprintf(stderr,
                     mondra_catgets(MONDRA_MSG_SET, 33, "%1$s: Fatal Error: Unable to reset the HA VYR directory.\n"),
                     progname);
        std::exit(255);
    }
    if (vyr_initialize() != 0) vyr_err();
    if (parse_config_file(list, &ppc_networks) == -1) {
        std::fprintf(stderr,
                     mondra_catgets(MONDRA_MSG_SET, 34,
                                    "%1$s: Fatal Error, could not read cluster configuration from the VYR.\n"),
                     progname);
        std::exit(255);
    }
    return 0;
}

namespace {

// A colon marks an option that takes an argument. The arguments of -a and -G are consumed but not
// looked at.
const char kOptions[] = "TDNa:lV:e:o:R:ASrtsbcvOdx:w:m:f:C:G:";

// The result is the exit status, so callers can print the help and return in one statement.
int usage(const char *name) {
    std::fprintf(stderr,
                 mondra_catgets(MONDRA_MSG_SET, 28,
                                "%1$s\t[-e error_count] [-R output_file] [-o vyrdir] [-x QEN vyrdir] [-r] [-b] [-c] "
                                "[-s] [-m]\n\t[-V normal | modified ] [-v] [-C yes | interactive ] [-A] [-w]\n"),
                 name);
    return 255;
}

// The -m list: the option's argument and every argument after it, each at
// most 32 bytes.
int method_list(int argc, char **argv, int first, const char *attached) {
    // Returns -1 when parsing may go on and 1 when memory runs out. A later -m replaces the list
    // of an earlier one instead of adding to it.
    std::vector<const char *> words;
    if (attached != nullptr) words.push_back(attached);
    for (int i = first; i < argc; ++i) words.push_back(argv[i]);
    for (char **m = module_list_global; m && *m; ++m) std::free(*m);
    std::free(module_list_global);
    // The zeroed array has two slots more than there are words, so a null pointer follows the last
    // name even when every word is kept.
    module_list_global = static_cast<char **>(std::calloc(words.size() + 2, sizeof(char *)));
    if (module_list_global == nullptr) {
        std::fputs(mondra_catgets(MONDRA_MSG_SET, 13, "FATAL ERROR: Ran out of memory!\n\n"), stderr);
        return 1;
    }
    size_t n = 0;
    for (const char *w : words) {
        // A name that is too long is reported and left out, while the rest of the list still
        // stands. The width includes the ending null, hence the subtraction.
        if (std::strlen(w) > MONDRA_METHOD_NAME_WIDTH - 1) {
            std::fprintf(stderr,
                         mondra_catgets(MONDRA_MSG_SET, 27, "Method name %1$s can not be longer than %2$d bytes.\n"), w,
                         MONDRA_METHOD_NAME_WIDTH - 1);
            continue;
        }
        char *copy = static_cast<char *>(std::calloc(1, MONDRA_METHOD_NAME_WIDTH));
        if (copy == nullptr) {
            std::fputs(mondra_catgets(MONDRA_MSG_SET, 13, "FATAL ERROR: Ran out of memory!\n\n"), stderr);
            return 1;
        }
        std::snprintf(copy, MONDRA_METHOD_NAME_WIDTH, "%s", w);
        module_list_global[n++] = copy;
    }
    return -1;
}

// True when the file opens for reading and its first byte can be read
// (a directory opens, but fails the read); errno tells why not.
bool check_file_readable(const char *path) {
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return false;
    errno = 0;
    // An empty file gives end of file without an error, so it counts as readable.
    std::fgetc(f);
    const bool ok = !std::ferror(f);
    // fclose may change errno, and the caller prints the reason from it.
    const int err = errno;
    std::fclose(f);
    errno = err;
    return ok;
}

// Returns -1 when the run may go on, or 255 as the exit status.
int redirect_output(int argc, char **argv, const char *file) {
    // The output file may hold what the run shows: only its owner reads it.
    int fd = open(file, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Descriptor 0 is refused too: output_file starts at 0, so that value could not be told from
    // no file at all.
    if (fd <= 0) {
        std::fprintf(stderr, mondra_catgets(MONDRA_MSG_SET, 25, "%s: Fatal Error: could not open output file %s.\n"),
                     argv[0], file);
        return 255;
    }
    // Text still buffered belongs to the old destination, so it must go out before the descriptors
    // change.
    std::fflush(nullptr);
    dup2(fd, 2);
    dup2(fd, 1);
    output_file = fd;
    const char *base = std::strrchr(argv[0], '/');
    std::string head = std::string(base ? base + 1 : argv[0]) + " ";
    for (int i = 1; i < argc; ++i) head += std::string(argv[i]) + " ";
    time_t now = std::time(nullptr);
    head += "    ";
    // The text from ctime ends in a newline, which closes the header line. For "/usr/sbin/mondra
    // -b" the line holds "mondra -b", spaces and the date.
    head += std::ctime(&now);
    std::fputs(head.c_str(), stderr);
    return -1;
}

}  // namespace

// Returns -1 when the run should go on, otherwise the exit status. Options take effect in the
// order given: -R before -l sends the listing to the file, because descriptor 1 has already moved.
// Resetting optind makes each call start from the first argument.
int mondra_parse_options(int argc, char **argv) {
    optind = 1;
    opterr = 1;
    for (int c; (c = getopt(argc, argv, kOptions)) != -1;) {
        switch (c) {
        case 'T':
            global_trace = 1;
            std::fputs("++ Debug Tracing Enabled, logged to /var/orvex/mondraify/mondra_debug.log\n\n", stderr);
            break;
        case 'D':
            global_debug = 1;
            global_verify_mode.verbose_mode = 1;
            std::fputs("++ Debug Verbose Output Enabled, logging to stderr\n\n", stderr);
            break;
        case 'N':
            mondra_option_none = 1;
            break;
        case 'a':
        case 's':
            break;
        case 'c':
            exit_error = 1;
            break;
        case 'G':
            starting_nodes = 1;
            break;
        case 'l':
            mondra_list_all_checks();
            return 0;
        case 'V':
            if (std::strcmp(optarg, "modified") == 0)
                mondra_modified_mode = 1;
            else if (std::strcmp(optarg, "normal") == 0)
                mondra_modified_mode = 0;
            else
                return usage(argv[0]);
            break;
        case 'e':
            // Text that does not start with a number reads as 0, which stands for all errors.
            max_error = std::atoi(optarg);
            if (max_error < 0) {
                std::fprintf(stderr,
                             mondra_catgets(MONDRA_MSG_SET, 26,
                                            "%1$s: Error count must be 0 (for all) or greater (for a specific "
                                            "number).\n"),
                             argv[0]);
                return 255;
            }
            break;
        case 'o':
            snapshot = 1;
            mondra_set_text(&HAvyrdir, optarg);
            break;
        case 'R':
            if (int rc = redirect_output(argc, argv, optarg); rc >= 0) return rc;
            break;
        case 'A':
            mondra_listActive();
            // The status is 255 even after a good listing. mondra_isAlreadyRunning reads only the
            // lines and ignores the status.
            return 255;
        case 'S':
            mondra_report_only_warnings_and_errors = 1;
            break;
        case 'r':
            mondra_option_resource = 1;
            break;
        case 't':
            mondra_option_topology = 1;
            break;
        case 'b':
            global_verify_mode.verbose_mode = 1;
            break;
        case 'v':
            mondra_option_discovery = 1;
            break;
        case 'O':
            no_res_offline_CA = 1;
            break;
        case 'd':
            mondraify_daemon = 1;
            break;
        case 'x':
            mondra_set_text(&QENvyrdir, optarg);
            break;
        case 'w':
            // Shown only when -D came before -w on the command line.
            if (global_debug) std::fputs("WE are starting cluster sevices\n", stderr);
            if (std::strcmp(optarg, "auto") == 0)
                start_cluster_svc = manage_RG_auto = 1;
            else if (std::strcmp(optarg, "manual") == 0) {
                // Starting all the same, with groups managed by hand.
                start_cluster_svc = 1;
                // Cleared explicitly, as an earlier "-w auto" may have set it.
                manage_RG_auto = 0;
            }
            else
                return usage(argv[0]);
            break;
        case 'm':
            mondra_option_custom = 1;
            // "All" names no method, so the list is left as it is.
            if (std::strcmp(optarg, "All") != 0) {
                // Compares pointers, not text, to tell "-m foo bar" from "-mfoo bar". In the
                // first, optarg is argv[2] and optind is 3, so the list starts at 2 with foo. In
                // the second, optarg points inside argv[1], so foo is passed as the attached word
                // and the list goes on at 2 with bar.
                bool separate = optind >= 2 && argv[optind - 1] == optarg;
                int rc = separate ? method_list(argc, argv, optind - 1, nullptr)
                                  : method_list(argc, argv, optind, optarg);
                if (rc >= 0) return rc;
            }
            break;
        case 'f':
            // A check file that cannot be read would select no row and the
            // run would report success having checked nothing.
            if (!check_file_readable(optarg)) {
                std::fprintf(stderr, "%s: Fatal Error: could not read check file %s: %s.\n", argv[0], optarg,
                             std::strerror(errno));
                return 1;
            }
            mondra_set_text(&file_execute_checks, optarg);
            break;
        case 'C':
            if (std::strcmp(optarg, "yes") == 0) {
                CA_enabled = 1;
                // Cleared in case an earlier -C asked for interactive mode; the last one given
                // decides.
                CA_interactive = 0;
            } else if (std::strcmp(optarg, "interactive") == 0) {
                // The web front end cannot answer questions.
                CA_enabled = global_verify_mode.webpanu ? 0 : 1;
                CA_interactive = global_verify_mode.webpanu ? 0 : 1;
            } else {
                return usage(argv[0]);
            }
            break;
        // getopt has already printed its own message for an unknown option or a missing argument,
        // since opterr is 1.
        default:
            return usage(argv[0]);
        }
    }
    return -1;
}

}  // extern "C"
