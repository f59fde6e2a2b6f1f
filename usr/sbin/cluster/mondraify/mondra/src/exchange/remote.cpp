// The remote role (mondra -d): one request on descriptor 0, one answer.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "fsutil.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "mondra_services.h"
#include "nlk_plain_line.h"
#include "vyr.h"

namespace {

char *const kFailed = reinterpret_cast<char *>(-1);

// Children handed to the SIGCHLD handler; 0 marks a free slot.  Only the
// handler clears a slot, only mondra_child_detach fills one.
constexpr int kDetachedChildren = 64;
volatile sig_atomic_t detached[kDetachedChildren];

std::vector<std::string> shipped;  // class files written for this request
// The request's own run directory: made fresh (0700) for the request below
// its log directory, holding the shipped classes; removed with the answer.
std::string request_dir;

// In the child: runs the command with its output on `out`.  Never returns.
[[noreturn]] void run_collector_command(const char *command, int out) {
    signal(SIGPIPE, SIG_DFL);  // the role ignores it; a command's pipeline must not
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);  // never the connection
        dup2(null_fd, 2);
    }
    if (out != 1) {
        dup2(out, 1);
    } else {
        fcntl(1, F_SETFD, 0);
    }
    const char *node = mondra_local_nodename();
    const char *dcd = mondra_request_dir();
    setenv("LANG", "C", 1);
    setenv(MONDRA_ENV_NODENAME, node ? node : "", 1);
    setenv(MONDRA_ENV_DCD, (std::string(dcd ? dcd : "") + "/").c_str(), 1);
    // The daemon's rule: such a line runs without the shell in between.
    if (nlk_plain_line(command)) {
        std::vector<char> buf(command, command + std::strlen(command) + 1);
        std::vector<char *> words;
        for (char *p = buf.data(); *p != '\0';) {
            if (*p == ' ') {
                *p++ = '\0';
                continue;
            }
            words.push_back(p);
            while (*p != '\0' && *p != ' ') ++p;
        }
        words.push_back(nullptr);
        execv(words[0], words.data());
        // Not runnable as it stands: the shell runs it and says why.
    }
    execl(CL_SHELL_PROG, "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
}

bool append_from(int fd, char **data, int *size) {
    std::string all;
    char piece[MONDRA_XML_FILE_CHUNK];
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (all.size() + static_cast<size_t>(n) > MONDRA_XML_RAW_MAX) {
            // Larger than a reader takes: the result would never arrive.
            trace("load_filecmd", __LINE__, "Output larger than %d bytes, cut.\n", MONDRA_XML_RAW_MAX);
            break;
        }
        all.append(piece, static_cast<size_t>(n));
        trace("load_filecmd", __LINE__, "%d, %d: %s\n", static_cast<int>(n), static_cast<int>(all.size()), "<data>");
    }
    *size = static_cast<int>(all.size());
    *data = nullptr;
    if (!all.empty()) {
        *data = static_cast<char *>(std::malloc(all.size()));
        if (*data == nullptr) outOfMemory(static_cast<unsigned>(all.size()), __FILE__, __LINE__);
        std::memcpy(*data, all.data(), all.size());
    }
    return true;
}

// Copies a file with system calls: 0, or -1.
int copy_file(const std::string &from, const std::string &to) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return -1;
    int out = mondra_fs::open_private_file(to, 0600);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buf[MONDRA_XML_FILE_CHUNK];
    bool ok = true;
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        ok = write(out, buf, static_cast<size_t>(n)) == n;
    }
    close(in);
    ok = close(out) == 0 && ok;
    return ok ? 0 : -1;
}

// Refreshes the node's class cache.  A class the node does not have is
// simply not copied: the cache client's "No such file or directory" line
// for it is dropped (traced only); every other line it prints, which says
// why the refresh failed, still reaches standard error.
void refresh_class_cache(std::string node, std::vector<std::string> &names) {
    std::vector<char *> files;
    for (std::string &n : names) files.push_back(n.data());
    files.push_back(nullptr);
    std::fflush(stderr);
    FILE *said = std::tmpfile();
    int saved = said ? dup(2) : -1;
    if (saved < 0 || dup2(fileno(said), 2) < 0) {
        if (saved >= 0) close(saved);
        if (said) std::fclose(said);
        cl_vyr_refresh_cache(node.data(), const_cast<char *>(CL_OS_VYRDIR), files.data(), 0);
        return;
    }
    cl_vyr_refresh_cache(node.data(), const_cast<char *>(CL_OS_VYRDIR), files.data(), 0);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(said);
    // The far node words the error in the C locale; this side may not.
    const std::string missing[] = {"No such file or directory\n", std::string(std::strerror(ENOENT)) + "\n"};
    char line[1024];
    while (std::fgets(line, sizeof line, said) != nullptr) {
        if (missing[0] == line || missing[1] == line)
            trace("mondra_sync_qen_vyrs", __LINE__, "A class is missing on node %s\n", node.c_str());
        else
            std::fputs(line, stderr);
    }
    std::fclose(said);
}

}  // namespace

extern "C" {

void sigchld(int) {
    int saved = errno;
    for (int i = 0; i < kDetachedChildren; ++i) {
        pid_t pid = detached[i];
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) detached[i] = 0;
    }
    errno = saved;
}

void mondra_install_sigchld(void) {
    struct sigaction sa {};
    sa.sa_handler = sigchld;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
}

void mondra_child_detach(pid_t pid) {
    for (int i = 0; i < kDetachedChildren; ++i) {
        if (detached[i] == 0) {
            detached[i] = pid;
            sigchld(SIGCHLD);  // it may have ended already
            return;
        }
    }
}

void mondra_note_shipped_class(const char *name) {
    for (const std::string &s : shipped)
        if (s == name) return;
    shipped.emplace_back(name);
}

const char *mondra_request_dir(void) {
    // The verifying side has no request: its classes lie in its log directory.
    if (!mondra_in_remote_role()) return get_mondraify_logpath();
    if (!request_dir.empty()) return request_dir.c_str();
    const char *log = get_mondraify_logpath();
    const std::string base = log ? log : MONDRA_DEFAULT_LOG_DIR;
    if (mondra_fs::mkdir_p(base, 0700) != 0) return nullptr;
    std::string name = base + "/" MONDRA_REQUEST_DIR_TEMPLATE;
    if (mkdtemp(name.data()) == nullptr) {
        trace("mondra_request_dir", __LINE__, "Cannot make a run directory in %s\n", base.c_str());
        return nullptr;
    }
    request_dir = name;
    return request_dir.c_str();
}

int mondra_request_has_classes(void) { return shipped.empty() ? 0 : 1; }

int mondra_class_shipped(const char *name) {
    for (const std::string &s : shipped)
        if (s == name) return 1;
    return 0;
}

void mondra_remove_shipped_classes(void) {
    if (!request_dir.empty()) {
        mondra_fs::remove_tree(request_dir);
    } else if (const char *dir = get_mondraify_logpath(); dir != nullptr) {
        for (const std::string &name : shipped) unlink((std::string(dir) + "/" + name).c_str());
    }
    request_dir.clear();
    shipped.clear();
}

int load_filecmd(const char *name, char **data, int *size, int type) {
    *data = nullptr;
    *size = 0;
    if (name == nullptr) return 0;
    if (type == COLLECTOR_TYPE_VYR || type == COLLECTOR_TYPE_FILE) {
        trace("load_filecmd", __LINE__, "File/VYR: %s\n", name);
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            trace("load_filecmd", __LINE__, "Unable to open file/command %s\n", name);
            return 0;
        }
        append_from(fd, data, size);
        close(fd);
        return 1;
    }
    if (type != COLLECTOR_TYPE_COMMAND) return 0;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        trace("load_filecmd", __LINE__, "Unable to open file/command %s\n", name);
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        trace("load_filecmd", __LINE__, "Unable to open file/command %s\n", name);
        return 0;
    }
    if (pid == 0) run_collector_command(name, p[1]);
    close(p[1]);
    append_from(p[0], data, size);
    close(p[0]);
    // Our own child: the SIGCHLD handler leaves it to this wait.  Its exit
    // status is not looked at: a failing command yields what it printed.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 1;
}

// The program a command collector starts, when the command names it by
// its path: the text up to the first blank.  Empty for a command the shell
// looks up.
std::string program_of(const std::string &command) {
    if (command.empty() || command[0] != '/') return {};
    return command.substr(0, command.find_first_of(" \t|;&<>"));
}

int collector_generic(int index, int fd) {
    const collector_struct &c = mondra_collectors[index];
    std::string source;
    switch (c.type) {
    case COLLECTOR_TYPE_VYR:
        source = std::string(CL_OS_VYRDIR) + "/" + (c.collectors ? c.collectors : "");
        break;
    case COLLECTOR_TYPE_FILE:
    case COLLECTOR_TYPE_COMMAND:
        source = c.collectors ? c.collectors : "";
        break;
    default:
        source = "Invalid type of data to request.";
        break;
    }
    xml_MondraData r{};
    r.index = c.identifier;
    mondra_set_text(&r.description, c.description.message);
    trace("collector_generic", __LINE__, "Loading %s\n", source.c_str());
    // A program that is not there yields no output, which the checks would
    // read as a node without the data (no host entries, no log line): the
    // result says which program is missing, and the check names it.
    const std::string program = c.type == COLLECTOR_TYPE_COMMAND ? program_of(source) : std::string();
    if (!program.empty() && access(program.c_str(), X_OK) != 0) {
        const char *node = mondra_local_nodename();
        const std::string why = "The program " + program + " that collects these data is " +
                                (errno == ENOENT ? "missing" : "not executable") + " on node " +
                                (node != nullptr ? node : "") + ".\n";
        trace("collector_generic", __LINE__, "%s", why.c_str());
        mondra_collector_error(&r, why.c_str(), MONDRA_MSG_NOENTRY);
    } else if (!load_filecmd(source.c_str(), &r.data, &r.size, c.type)) {
        trace("collector_generic", __LINE__, "Error loading file or command: %s\n", source.c_str());
        mondra_collector_error(&r, "File does not exist, unable to open file.\n", 978);
    } else {
        trace("collector_generic", __LINE__, "Loaded (size = %d)\n", r.size);
    }
    int rc = send_MondraData(fd, &r);
    std::free(r.data);
    std::free(r.description);
    for (int i = 0; i < r.nErrors; ++i) {
        std::free(r.errors[i]->message);
        std::free(r.errors[i]);
    }
    std::free(r.errors);
    return rc;
}

int collector_file(int index, int fd) { return collector_generic(index, fd); }
int collector_command(int index, int fd) { return collector_generic(index, fd); }

int collector_custom(int index, int fd) {
    const collector_struct &c = mondra_collectors[index];
    if (c.collect_func == nullptr) return 0;
    xml_MondraData r{};
    c.collect_func(index, &r);
    r.index = c.identifier;
    std::free(r.description);
    r.description = nullptr;
    mondra_set_text(&r.description, c.description.message);
    int rc = send_MondraData(fd, &r);
    std::free(r.data);
    std::free(r.description);
    for (int k = 0; k < 2; ++k) {
        mondra_collect_message **list = k == 0 ? r.errors : r.warnings;
        int count = k == 0 ? r.nErrors : r.nWarnings;
        for (int i = 0; list && i < count; ++i) {
            if (list[i] == nullptr) continue;
            std::free(list[i]->message);
            for (char *p : list[i]->parameter) std::free(p);
            std::free(list[i]);
        }
        std::free(list);
    }
    return rc;
}

int collector_run(int fd) {
    if (xml_global.collectors == nullptr || xml_global.collectors->list == nullptr) return 1;
    std::string list = xml_global.collectors->list;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string piece = list.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        int id = std::atoi(piece.c_str());
        if (id < 1 || id > MONDRA_XML_MAX_COLLECTOR_ID) {
            trace("collector_run", __LINE__, "Collector id: %s = %d is out of bounds.\n", piece.c_str(), id);
            continue;
        }
        int index = get_collector_index(id);
        if (index < 0) {
            trace("collector_run", __LINE__, "Collector id = %d not found in mondra_collectors structure\n", id);
            continue;
        }
        const collector_struct &c = mondra_collectors[index];
        trace("collector_run", __LINE__,
              "Collector [id = %d index = %d]\n\tdescription = %s\n\tcollectors = %s\n\ttype = %d\n\n", id, index,
              c.description.message ? c.description.message : "", c.collectors ? c.collectors : "",
              static_cast<int>(c.type));
        int rc = 1;
        switch (c.type) {
        case COLLECTOR_TYPE_FILE:
            rc = collector_file(index, fd);
            break;
        case COLLECTOR_TYPE_COMMAND:
            rc = collector_command(index, fd);
            break;
        case COLLECTOR_TYPE_CUSTOM:
            rc = collector_custom(index, fd);
            break;
        default:
            break;  // operating-system classes travel by the class copies
        }
        if (rc != 1) return rc;
    }
    return 1;
}

void mondra_remote_daemon(int sock) {
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    char header[MONDRA_XML_HEADER_SIZE + 1] = {};
    ssize_t n;
    do {
        n = read(sock, header, MONDRA_XML_HEADER_SIZE);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    header[n] = '\0';
    char *comma = std::strchr(header, ',');
    if (comma) *comma = '\0';
    char node[MONDRA_NODE_NAME_WIDTH];
    // The name is cut to the field on purpose.
    std::snprintf(node, sizeof node, "%.*s", static_cast<int>(sizeof node - 1), header);
    mondra_set_text(&localnodename, node);
    std::snprintf(sec_mode, sizeof sec_mode, "%s", comma ? comma + 1 : "");
    trace("daemon", __LINE__, "daemon: recieved buffer: %s\n", header);
    mondra_install_sigchld();
    parse_xml_stream(sock, mondra_xml_grammar_parser, nullptr, nullptr);
    // A corrective-action request ships no class: nothing is read for it.
    if (!global_verify_mode.correctiveActionDaemon && mondra_request_has_classes()) {
        char *was = vyr_set_path(mondra_request_dir());
        if (was != kFailed) {
            std::free(was);
            get_vyrs();
        }
        was = vyr_set_path(CL_OS_VYRDIR);
        if (was != kFailed) std::free(was);
    }
    if (global_verify_mode.correctiveActionDaemon) {
        trace("daemon", __LINE__, "corrective action daemon = 1\n");
        send_ca_xml_response(sock);
    } else {
        send_xml_response(sock);
    }
    mondra_remove_shipped_classes();
}

int mondra_start_remote_role(void) {
    {
        // Standard output and error are closed; /dev/null holds their
        // numbers, so that no later file takes them.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (null_fd > 2) close(null_fd);
        }
        mondra_remote_daemon(0);
        mondra_close_logfile();
        std::exit(0);
    }
    return -1;
}

int mondra_sync_qen_vyrs(const char *nodename) {
    if (nodename == nullptr || nodename[0] == '\0' || std::strchr(nodename, '/') != nullptr ||
        std::strcmp(nodename, ".") == 0 || std::strcmp(nodename, "..") == 0)
        return 0;
    std::vector<std::string> names;
    for (const verification_check_struct *row = verification_checks; row->check_type != CHECK_TYPE_END; ++row) {
        if (!mondra_row_enabled(row)) continue;
        for (int id : row->collector_identifiers) {
            if (id == 0) break;
            int c = get_collector_index(id);
            if (c < 0 || mondra_collectors[c].type != COLLECTOR_TYPE_VYR) continue;
            // A device's settings are read with its availability: HwUnit
            // comes with every copy of HwSetting.
            std::vector<std::string> wanted = {mondra_collectors[c].collectors};
            if (wanted[0] == CL_HWSETTING_CLASS) wanted.push_back(CL_HWUNIT_CLASS);
            for (const std::string &name : wanted) {
                bool have = false;
                for (const std::string &n : names) have = have || n == name;
                if (!have && names.size() < MONDRA_XML_SYNC_CLASSES) names.push_back(name);
            }
        }
    }
    if (names.empty()) return 0;
    std::string node = nodename;
    refresh_class_cache(node, names);
    const char *cache = cache_directory();
    std::string from = std::string(cache && cache[0] ? cache : CL_VYRCACHE_DEFAULT_DIR);
    if (from.back() != '/') from += '/';
    std::string srcdir = CL_OS_VYRDIR;
    for (char &ch : srcdir)
        if (ch == '/') ch = '_';
    from += node + "/" + srcdir + "/";
    const char *logdir = get_mondraify_logpath();
    std::string to = std::string(logdir ? logdir : MONDRA_DEFAULT_LOG_DIR) + "/" MONDRA_RUN_CURRENT "/" + node + "/";
    for (const std::string &n : names) {
        trace("mondra_sync_qen_vyrs", __LINE__, "Syncronizing vyr %s using command %s\n", n.c_str(), "copy");
        // A class without its ".vc" file still lands.
        copy_file(from + n, to + n);
        copy_file(from + n + ".vc", to + n + ".vc");
    }
    return 0;
}

}  // extern "C"
