// The remote shell and preset commands (RSH 1, REXEC 4): the command line
// checked and prepared, the identity taken, the program run with its
// output framed back.
#include "nodelinkd_services.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "logging.h"
#include "nlk_plain_line.h"
#include "nlk_safefile.h"
#include "nodelinkd.h"
#include "nodelinkd_util.h"
#include "nodelinkd_common.h"
#include "nodelinkd_sec.h"
#include "zq_sec.h"
#include "services_internal.h"
#include "session_keyring.h"

using namespace nlksvc;

namespace {

constexpr const char *kRshErr = "RSH:ERROR";
constexpr int kFrameDataTimeoutMs = 5000;

// A command's program that could not be started, named with the system's
// reason `err`; the name goes through the log's escaping as every value.
void log_exec_failure(const char *program, int err) {
    const char *text = err >= 1 ? strerrordesc_np(err) : nullptr;
    if (text != nullptr)
        log_printf(kMain, "execve (%s): %s\n", program, text);
    else
        log_printf(kMain, "execve (%s): An unknown error occurred with an errno of %d\n", program, err);
}

}  // namespace

namespace {

// ---- rshd_func process state ------------------------------------------------------
volatile sig_atomic_t g_child_status = -1;
volatile sig_atomic_t g_wake_fd = -1;
volatile pid_t g_cmd_pid = -1;
// The low byte of the command's wait status when it was killed by a signal,
// for the relay loop to log: the handler itself must not log.
volatile sig_atomic_t g_cmd_signal = 0;

void on_sigchld(int) {
    int saved = errno;
    int st = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &st, WNOHANG)) > 0) {
        if (pid != g_cmd_pid) continue;
        int code = WIFEXITED(st) ? WEXITSTATUS(st) : 255;
        g_cmd_signal = st & 0xff;
        if (g_wake_fd >= 0) {
            g_child_status = code;
            char one = '1';
            (void)!::write(g_wake_fd, &one, 1);
        }
    }
    errno = saved;
}

struct Identity {
    uid_t uid;
    gid_t nobody_gid;
    bool orvex_known;  // the group "orvex" exists
    gid_t orvex_gid;
};

// Debian's nobody is 65534 and there is no group "nobody" (it is
// "nogroup"): take both from the databases, falling back to 65534.
// Thread-safe look-ups: the daemon's node threads make them.
Identity look_up_ids() {
    Identity id{65534, 65534, false, 0};
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *pwp = nullptr;
    if (::getpwnam_r(NLK_NOBODY_USER, &pw, buf.data(), buf.size(), &pwp) == 0 && pwp != nullptr) {
        id.uid = pw.pw_uid;
        id.nobody_gid = pw.pw_gid;
    }
    group gr{};
    group *grp = nullptr;
    if (::getgrnam_r(NLK_NOBODY_GROUP, &gr, buf.data(), buf.size(), &grp) == 0 && grp != nullptr)
        id.nobody_gid = gr.gr_gid;
    grp = nullptr;
    if (::getgrnam_r(NLK_ORVEX_GROUP, &gr, buf.data(), buf.size(), &grp) == 0 && grp != nullptr) {
        id.orvex_known = true;
        id.orvex_gid = gr.gr_gid;
    }
    return id;
}

// What the daemon knew of the databases when it last looked the
// identities up: a file replaced, rewritten or touched shows.
struct DbStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long long mtime_ns = 0;
    long long ctime_ns = 0;
    bool operator==(const DbStamp &) const = default;
};

long long nanoseconds(const timespec &t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

DbStamp stamp_of(const char *file) {
    struct stat st {};
    if (::stat(file, &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// The daemon's copy of the identities, shared by its node threads.
std::mutex g_ids_mutex;
bool g_ids_known = false;
DbStamp g_ids_stamp[2];
Identity g_ids{};

// The identities handed to the service child this thread forks next: the
// child inherits the copy and makes no look-up (a look-up after fork in a
// threaded process may wait for ever on a lock another thread held, and
// costs the command a start of the name service modules).
thread_local bool t_ids_ready = false;
thread_local Identity t_ids{};

Identity nobody_ids() {
    if (t_ids_ready) return t_ids;
    return look_up_ids();
}

char *dup_text(const std::string &s) {
    char *p = ::strdup(s.c_str());
    if (p == nullptr) log_printf(kMain, "Malloc Error\n");
    return p;
}

// REFRESH_SYSLOG touches the log file of a syslog line: only a file that the
// local syslog configuration names as a destination may be touched, so a
// peer cannot create files of its choice as root.
bool syslog_destination(const char *word) {
    std::ifstream in(NLK_SYSLOG_CONF);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string selector, action;
        if (!(fields >> selector >> action)) continue;
        if (!action.empty() && action[0] == '-') action.erase(0, 1);
        if (action == word) return true;
    }
    return false;
}

// A syslog destination a peer may name: an absolute path in the system's
// or the product's log directories without "..", nothing the shell or the
// syslog configuration reads otherwise (the words have passed
// check_string).
bool syslog_destination_path(const char *word) {
    static const char *const kDirs[] = NLK_SYSLOG_DEST_DIRS;
    bool below = false;
    for (const char *dir : kDirs) {
        const std::size_t n = std::strlen(dir);
        below = below || (std::strncmp(word, dir, n) == 0 && word[n] != '\0');
    }
    if (!below) return false;
    for (const char *p = word; (p = std::strstr(p, "..")) != nullptr; p += 2)
        if ((p == word || p[-1] == '/') && (p[2] == '/' || p[2] == '\0')) return false;
    return nlk_normalize_path(word) == word;
}

// The filled ADD_INFO_ETC_SYSLOG command appends its lines one "echo" at a
// time; each append is made conditional on the line not being in the
// configuration yet, so that asking again adds nothing.  The pieces come
// from the fixed table and words without quotes (check_string).
std::string append_missing_lines_only(const std::string &filled) {
    static const std::string kTail = std::string("' >> ") + NLK_SYSLOG_CONF;
    std::string out;
    for (std::size_t at = 0; at < filled.size();) {
        std::size_t end = filled.find(';', at);
        if (end == std::string::npos) end = filled.size();
        const std::string piece = filled.substr(at, end - at);
        at = end + 1;
        const std::size_t open = piece.find('\'');
        const std::size_t close = piece.rfind(kTail);
        if (open == std::string::npos || close == std::string::npos || close <= open) continue;
        const std::string line = piece.substr(open + 1, close - open - 1);
        if (!out.empty()) out += "; ";
        out += "grep -qxF -e '" + line + "' " + NLK_SYSLOG_CONF + " 2>/dev/null || \\echo '" + line + kTail;
    }
    return out;
}

// What a preset command's word must be, checked before anything runs: the
// syslog destinations are written into the syslog configuration and then
// created by root (never through a link); the file the syslog copy reads
// must be root's own.
bool preset_word_allowed(const rexec_entry *preset, const char *word) {
    const std::string id = preset->id;
    if (id == "ADD_INFO_ETC_SYSLOG") return syslog_destination_path(word);
    if (id == "REFRESH_SYSLOG")
        return syslog_destination_path(word) && syslog_destination(word) &&
               nlk_root_only_path(word, nlk_root_path::kCreate);
    return true;
}

// A preset command that works on a fixed file: that file must pass its rule
// whatever the words.
bool preset_files_allowed(const rexec_entry *preset) {
    if (std::strcmp(preset->id, "CP_ETC_SYSLOG") == 0 && !nlk_root_only_path(NLK_SYSLOG_TMP, nlk_root_path::kRead)) {
        log_printf(kMain, "%s: Illegal filename = %s\n", kRshErr, NLK_SYSLOG_TMP);
        return false;
    }
    return true;
}

// Only an installed program runs as root: a regular file owned by root and
// writable by no one else, in directories up to the product directory that
// are root's and writable by no one else.  A file a peer copied in (or a
// local user could change) is refused.  `exists` false: the program is
// missing and its directories alone are checked (no one else can put a
// program there before it is run).
bool installed_program(const std::string &path, bool exists) {
    auto root_only = [](const struct stat &st) {
        return st.st_uid == 0 && !(st.st_mode & S_IWOTH) && (!(st.st_mode & S_IWGRP) || st.st_gid == 0);
    };
    struct stat st {};
    if (exists) {
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !root_only(st)) {
            log_printf(kMain, "%s: Not an installed program = %s\n", kRshErr, path.c_str());
            return false;
        }
    }
    const std::string top = std::string(NLK_PRODUCT_DIR).substr(0, std::strlen(NLK_PRODUCT_DIR) - 1);
    for (std::string dir = path.substr(0, path.rfind('/')); dir.size() >= top.size();
         dir = dir.substr(0, dir.rfind('/'))) {
        if (::lstat(dir.c_str(), &st) != 0) {
            if (errno == ENOENT && !exists) continue;
            return false;
        }
        if (!S_ISDIR(st.st_mode) || !root_only(st)) {
            log_printf(kMain, "%s: Not an installed program = %s\n", kRshErr, path.c_str());
            return false;
        }
    }
    return true;
}

// A product program: the word resolved lexically and through its links
// must stay inside the product tree.  The resolved path is what runs.
bool product_program(const char *word, std::string &resolved) {
    std::string norm = nlk_normalize_path(word);
    if (norm.empty() || norm != word) return false;  // no "..", "." or "//"
    const std::size_t n = std::strlen(NLK_PRODUCT_DIR);
    if (norm.size() <= n || norm.compare(0, n, NLK_PRODUCT_DIR) != 0) return false;
    char real[PATH_MAX];
    if (::realpath(norm.c_str(), real) != nullptr) {
        // A link may point elsewhere inside the tree, never out of it.
        std::string r = real;
        if (r.size() <= n || r.compare(0, n, NLK_PRODUCT_DIR) != 0) return false;
        if (!installed_program(r, true)) return false;
        resolved = r;
        return true;
    }
    // A missing program fails at exec time; a dangling link is refused.
    if (errno != ENOENT) return false;
    struct stat st {};
    if (::lstat(norm.c_str(), &st) == 0) return false;
    if (!installed_program(norm, false)) return false;
    resolved = norm;
    return true;
}

// The words of a line cut at spaces, each with its offset.  By hand: a
// string stream would set up the C++ locale in a service child, a few dozen
// of the daemon's pages written (copied) on every command.
std::vector<std::pair<std::size_t, std::string>> space_words(const std::string &line) {
    std::vector<std::pair<std::size_t, std::string>> words;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        words.emplace_back(i, line.substr(i, j - i));
        i = j;
    }
    return words;
}

}  // namespace

void prepare_service_ids() {
    const DbStamp now[2] = {stamp_of(NLK_PASSWD_FILE), stamp_of(NLK_GROUP_FILE)};
    std::lock_guard<std::mutex> lock(g_ids_mutex);
    if (!g_ids_known || now[0] != g_ids_stamp[0] || now[1] != g_ids_stamp[1]) {
        g_ids = look_up_ids();
        g_ids_stamp[0] = now[0];
        g_ids_stamp[1] = now[1];
        g_ids_known = true;
    }
    t_ids = g_ids;
    t_ids_ready = true;
}

const rexec_entry rexec_table[] = {
    {"REFRESH_NODELINKD", "refresh -s nodelinkdKW"},
    {"PANU", "panutty $"},
    {"CP_ETC_SYSLOG", "cp /tmp/syslog.conf.tmp /etc/syslog.conf"},
    {"ADD_INFO_ETC_SYSLOG",
     "echo '# ORVEX/KW for QEN Informational Messages from ORVEX/KW for QEN' >> /etc/syslog.conf;  "
     "\\echo 'local0.info $' >> /etc/syslog.conf; \\echo '# ORVEX/KW for QEN Messages from Cluster "
     "Scripts' >> /etc/syslog.conf; \\echo 'user.notice $' >> /etc/syslog.conf; \\echo '# ORVEX/KW "
     "for QEN Messages from Cluster Daemons' >> /etc/syslog.conf; \\echo 'daemon.notice $' >> "
     "/etc/syslog.conf"},
    {"REFRESH_SYSLOG", "touch $;\\refresh -s syslogd; \\rm -f /tmp/syslog.conf.tmp"},
    {"QMIBQUERY", "/usr/kw/sbin/cluster/utilities/mib_dump $ $"},
    {"RM_CLPOL", "rm -f /usr/kw/sbin/cluster/etc/clpol"},
    {"FILECOLL_UPDATE_MODTIME", "/usr/kw/sbin/cluster/utilities/manifest_admin -u"},
    {"QLOOPPROBE", "/usr/sbin/qloopprobe -a $ -L"},
    {"kpvsitename", "/usr/sbin/kpvsitename"},
    {nullptr, nullptr},
};

int count_args(char *msg) {
    if (msg == nullptr) return 0;
    int n = 0;
    bool in_word = false;
    for (const char *p = msg; *p != '\0'; ++p) {
        if (*p == ' ') {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++n;
        }
    }
    return n;
}

int check_string(char *str) {
    for (const char *p = str; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("-_:/.=", c) != nullptr;
        if (!ok) {
            log_printf(kMain, "%s: Bad symbol '%c' in the string %s\n", kRshErr, c, str);
            return 1;
        }
    }
    return 0;
}

int parse_args(char *msg, char **cmd, char **argv, char **envir, int *nobody, int rexec) {
    *nobody = -1;
    std::string line = msg;
    // Words with their offsets in the line, for the unsplit shell rest.
    std::vector<std::pair<std::size_t, std::string>> words = space_words(line);
    if (words.empty()) {
        log_printf(kMain, "%s: Illegal command = '%s'\n", "ERROR", msg);
        return 1;
    }
    std::size_t w = 0;
    std::vector<char> term(words[0].second.begin(), words[0].second.end());
    term.push_back('\0');
    if (check_string(term.data()) != 0) return 1;
    const char *tz = std::getenv(NLK_ENV_TZ);
    const char *nls = std::getenv(NLK_ENV_NLSPATH);
    envir[0] = dup_text("TERM=" + words[0].second);
    envir[1] = dup_text(std::string(NLK_ENV_VYRDIR) + "=" + NLK_DEFAULT_VYRDIR);
    envir[2] = dup_text(NLK_CMD_PATH_ENV);
    envir[3] = dup_text(std::string(NLK_ENV_TZ) + "=" + std::string(tz ? tz : "").substr(0, 255));
    envir[4] = dup_text(std::string(NLK_ENV_NLSPATH) + "=" + std::string(nls ? nls : "").substr(0, 1023));
    // Marks the command as a peer's: the configuration layer then reads
    // classes only from root's own directories.
    envir[5] = dup_text(std::string(CL_ENV_PEER_REQUEST) + "=1");
    envir[6] = nullptr;
    for (int i = 0; i < 6; ++i)
        if (envir[i] == nullptr) return 1;
    ++w;
    const std::string vyrdir_word = std::string(NLK_ENV_VYRDIR) + "=";
    if (w < words.size() && words[w].second.compare(0, vyrdir_word.size(), vyrdir_word) == 0) {
        std::vector<char> v(words[w].second.begin(), words[w].second.end());
        v.push_back('\0');
        if (check_string(v.data()) != 0) return 1;
        std::free(envir[1]);
        envir[1] = dup_text(words[w].second);
        if (envir[1] == nullptr) return 1;
        ++w;
    }
    if (w >= words.size()) {
        log_printf(kMain, "%s: Parsing error\n", "ERROR");
        return 1;
    }
    const std::string &word = words[w].second;
    int argc = 0;
    const rexec_entry *preset = nullptr;
    if (rexec != 0) {
        for (const rexec_entry *e = rexec_table; e->id != nullptr; ++e)
            if (word == e->id) preset = e;
        if (preset == nullptr) {
            log_printf(kMain, "%s: Cannot find the command id %s in the rexec table\n", kRshErr,
                       word.c_str());
            return 1;
        }
        if (!preset_files_allowed(preset)) return 1;
        *cmd = dup_text(NLK_SHELL_PROG);
        argv[argc++] = dup_text("ksh");
        argv[argc++] = dup_text("-c");
        *nobody = NLK_AS_ROOT;
    } else if (word.compare(0, std::strlen(NLK_PRODUCT_DIR), NLK_PRODUCT_DIR) == 0) {
        std::string base = word.substr(word.rfind('/') + 1);
        if (base.empty()) {
            log_printf(kMain, "%s: No command was given\n", "ERROR");
            return 1;
        }
        std::string resolved;
        if (!product_program(word.c_str(), resolved)) {
            log_printf(kMain, "%s: Illegal command = '%s'\n", kRshErr, word.c_str());
            return 1;
        }
        *cmd = dup_text(resolved);
        argv[argc++] = dup_text(base);
        *nobody = NLK_AS_ROOT;
    } else if (word.compare(0, 6, "vyrget") == 0 || word.compare(0, 11, "/bin/vyrget") == 0 ||
               word.compare(0, 15, "/usr/bin/vyrget") == 0) {
        // Always the class-read program itself: a longer word naming
        // another path under it would run that with group orvex.
        *cmd = dup_text(NLK_VYRGET_PROG);
        argv[argc++] = dup_text("vyrget");
        *nobody = NLK_AS_NOBODY_ORVEX;
    } else {
        *cmd = dup_text(NLK_SHELL_PROG);
        argv[0] = dup_text("ksh");
        argv[1] = dup_text("-c");
        argv[2] = dup_text(line.substr(words[w].first));
        argv[3] = nullptr;
        *nobody = NLK_AS_NOBODY;
        return (*cmd && argv[0] && argv[1] && argv[2]) ? 0 : 1;
    }
    if (*cmd == nullptr) return 1;
    for (int i = 0; i < argc; ++i)
        if (argv[i] == nullptr) return 1;
    ++w;
    std::string filled;
    const char *tpl = preset != nullptr ? preset->command : nullptr;
    for (std::size_t k = 0; w < words.size(); ++w, ++k) {
        std::vector<char> v(words[w].second.begin(), words[w].second.end());
        v.push_back('\0');
        if (check_string(v.data()) != 0) return 1;
        if (preset == nullptr) {
            argv[argc] = dup_text(words[w].second);
            if (argv[argc++] == nullptr) return 1;
            continue;
        }
        const char *dollar = std::strchr(tpl, '$');
        if (dollar == nullptr) continue;  // surplus words are ignored
        if (!preset_word_allowed(preset, v.data())) {
            log_printf(kMain, "%s: Illegal filename = %s\n", kRshErr, v.data());
            return 1;
        }
        filled.append(tpl, dollar);
        filled += words[w].second;
        tpl = dollar + 1;
    }
    if (preset != nullptr) {
        for (; *tpl != '\0'; ++tpl) filled += *tpl == '$' ? ' ' : *tpl;
        if (std::strcmp(preset->id, "ADD_INFO_ETC_SYSLOG") == 0) filled = append_missing_lines_only(filled);
        argv[argc] = dup_text(filled);
        if (argv[argc++] == nullptr) return 1;
    }
    argv[argc] = nullptr;
    return 0;
}

int set_tty_mode(uid_t uid, gid_t gid, mode_t mode, char *ttyname) {
    if (::chown(ttyname, uid, gid) != 0) {
        log_printf(kMain, "%s: Cannot set TTY owner to UID=%d,GID=%d\n", kRshErr,
                   static_cast<int>(uid), static_cast<int>(gid));
        return 1;
    }
    if (::chmod(ttyname, mode) != 0) {
        log_printf(kMain, "%s: Cannot set TTY mode, TTY=%s\n", kRshErr, ttyname);
        return 1;
    }
    return 0;
}

namespace {

// Why the identity cannot be taken: in the log and on the command's error
// output, which reaches the requester (else it saw only the status 124).
int cannot_drop(const char *format, const char *name) {
    log_printf(kMain, format, name);
    std::fprintf(stderr, "%s: ", kRshErr);
    std::fprintf(stderr, format, name);
    return 1;
}

}  // namespace

int set_nobody(int pseudo, int group) {
    Identity id = nobody_ids();
    if (pseudo != 0 && ::fchown(0, id.uid, id.nobody_gid) != 0) return 1;
    if (pseudo != 0 && ::fchmod(0, 0622) != 0) return 1;
    gid_t gid = id.nobody_gid;
    const char *gname = NLK_NOBODY_GROUP;
    if (group == NLK_AS_NOBODY_ORVEX) {
        if (!id.orvex_known) return cannot_drop("Group '%s' does NOT exist\n", NLK_ORVEX_GROUP);
        gid = id.orvex_gid;
        gname = NLK_ORVEX_GROUP;
    }
    // The daemon's session keyring holds the keys of whoever started the
    // daemon (root's login session): the command gets a new one, made
    // while still root, so that neither it nor another process of its
    // user reaches them.
    if (!keyring::join_new_session()) return cannot_drop("Cannot join a new session keyring for %s\n", NLK_NOBODY_USER);
    if (::setgid(gid) != 0) return cannot_drop("Cannot set GID to %s\n", gname);
    // Supplementary groups: only the chosen one, never root's.
    if (::setgroups(1, &gid) != 0) return cannot_drop("Cannot init user groups and set GID to %s\n", gname);
    if (::setuid(id.uid) != 0) return cannot_drop("Cannot set UID to %s\n", NLK_NOBODY_USER);
    return 0;
}

namespace {

// Runs a plain line directly; returns only when that is not possible (not
// plain, too many words, or the program cannot be run), so that the shell
// then runs the line and reports as it always does.
void exec_plain_line(const char *line, char *const envir[]) {
    if (!nlk_plain_line(line)) return;
    constexpr int kMaxWords = 256;
    std::vector<char> buf(line, line + std::strlen(line) + 1);
    std::vector<char *> words;
    for (char *p = buf.data(); *p != '\0';) {
        if (*p == ' ') {
            *p++ = '\0';
            continue;
        }
        if (words.size() == kMaxWords) return;
        words.push_back(p);
        while (*p != '\0' && *p != ' ') ++p;
    }
    words.push_back(nullptr);
    ::execve(words[0], words.data(), envir);
}

// A command line in socket mode, worked out in full before its process
// exists: that process then only moves descriptors, takes its identity and
// runs the program, all plain system calls, so it can be started with vfork
// instead of copying this process (a copy costs as much as a program start
// here).  Terminal mode, and lines whose identity cannot be taken this way,
// keep the full path of run_command.
struct Prepared {
    std::vector<std::string> words, env;  // the program's arguments, environment
    std::string program;
    std::vector<char *> argv, envir;      // null-terminated views of the above
    std::vector<std::string> plain_words; // a plain line's own words, else empty
    std::vector<char *> plain;
    bool as_root = true;
    uid_t uid = 0;
    gid_t gid = 0;
};

enum class Preparation { kReady, kRefused, kFullPath };

std::vector<char *> views(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (std::string &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The words of a plain line as exec_plain_line cuts them; false when the
// line is not plain or has too many words (the shell then runs it).
bool plain_words(const std::string &line, std::vector<std::string> &out) {
    constexpr std::size_t kMaxWords = 256;
    if (!nlk_plain_line(line.c_str())) return false;
    std::vector<std::pair<std::size_t, std::string>> words = space_words(line);
    if (words.empty() || words.size() > kMaxWords) return false;
    for (auto &w : words) out.push_back(std::move(w.second));
    return true;
}

Preparation prepare_command(const std::string &request, int rexec, Prepared &p) {
    std::vector<char> msg(request.begin(), request.end());
    msg.push_back('\0');
    const int nargs = count_args(msg.data());
    std::vector<char *> argv(static_cast<size_t>(nargs) + NLK_RSH_EXTRA_ARGS, nullptr);
    std::vector<char *> envir(NLK_RSH_ENV_SLOTS, nullptr);
    char *cmd = nullptr;
    int nobody = -1;
    const bool parsed = parse_args(msg.data(), &cmd, argv.data(), envir.data(), &nobody, rexec) == 0;
    if (parsed) {
        p.program = cmd;
        for (char *a : argv)
            if (a != nullptr) p.words.emplace_back(a);
        for (char *e : envir)
            if (e != nullptr) p.env.emplace_back(e);
    }
    std::free(cmd);
    for (char *a : argv) std::free(a);
    for (char *e : envir) std::free(e);
    if (!parsed) return Preparation::kRefused;
    p.as_root = nobody == NLK_AS_ROOT;
    if (!p.as_root) {
        Identity id = nobody_ids();
        p.uid = id.uid;
        p.gid = id.nobody_gid;
        if (nobody == NLK_AS_NOBODY_ORVEX) {
            // A missing group is logged and refused by the full path.
            if (!id.orvex_known) return Preparation::kFullPath;
            p.gid = id.orvex_gid;
        }
    }
    p.argv = views(p.words);
    p.envir = views(p.env);
    if (nobody == NLK_AS_NOBODY && p.words.size() > 2 && plain_words(p.words[2], p.plain_words))
        p.plain = views(p.plain_words);
    return Preparation::kReady;
}

// The vfork child of a prepared command: never returns.  It shares this
// process's memory until it runs the program, so it changes nothing but
// its own descriptors, signal state and identity, and makes no call that
// may take a library lock or allocate.
// A command's standard descriptors: its socket or terminal as input and
// output, the error pipe's write end as error output; the originals go.
// System calls only (also fit for a vfork child).
void become_command_fds(int io, int err_w, int err_r) {
    ::dup2(io, 0);
    ::dup2(io, 1);
    ::dup2(err_w, 2);
    if (io > 2) ::close(io);
    if (err_w > 2) ::close(err_w);
    if (err_r > 2) ::close(err_r);
}

[[noreturn]] void exec_prepared(const Prepared &p, const sigset_t *mask, int master, int cmd_sock, int err_w,
                                int err_r, int wake_r, int wake_w, int report_w) {
    ::signal(SIGCHLD, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, mask, nullptr);
    ::close(wake_r);
    ::close(wake_w);
    ::close(master);
    become_command_fds(cmd_sock, err_w, err_r);
    static const char kSetsid[] = "RSH:ERROR: setsid() failed\n";
    if (::setsid() < 0) {
        (void)!::write(2, kSetsid, sizeof kSetsid - 1);
        _exit(NLK_RSH_E_SETSID);
    }
    // Another user's command: a session keyring of its own, as set_nobody
    // gives it.
    if (!p.as_root && (!keyring::join_new_session() || ::setgid(p.gid) != 0 || ::setgroups(1, &p.gid) != 0 ||
                       ::setuid(p.uid) != 0))
        _exit(NLK_RSH_E_NOBODY);
    if (!p.plain.empty()) ::execve(p.plain[0], p.plain.data(), p.envir.data());
    ::execve(p.program.c_str(), p.argv.data(), p.envir.data());
    // The error number goes to the service, which logs it as a failed
    // exec in a forked command process is logged.
    const int err = errno;
    (void)!::write(report_w, &err, sizeof err);
    _exit(NLK_RSH_E_EXEC);
}

// The command's process id, or -1.  Kept out of line: nothing of the
// caller's frame is live across vfork.  `fds`: master, command socket,
// error pipe (write, read), wake pipe (read, write), exec report (write;
// closed on exec).
__attribute__((noinline)) pid_t start_prepared(const Prepared &p, const sigset_t *mask, const int fds[7]) {
    pid_t pid = ::vfork();
    if (pid == 0) exec_prepared(p, mask, fds[0], fds[1], fds[2], fds[3], fds[4], fds[5], fds[6]);
    return pid;
}

// The command process: never returns.
// `refused`: the line was parsed and refused already (and logged so).
[[noreturn]] void run_command(const std::string &request, bool pseudo, int master,
                              const char *slave_name, int cmd_sock, int err_w, int err_r,
                              int wake_r, int wake_w, int rexec, bool refused) {
    signal(SIGCHLD, SIG_DFL);
    g_wake_fd = -1;
    ::close(wake_r);
    ::close(wake_w);
    int io = cmd_sock;
    if (pseudo) {
        io = ::open(slave_name, O_RDWR | O_NOCTTY);
        if (io < 0) {
            log_printf(kMain, "%s: Slave TTY error\n", kRshErr);
            _exit(1);
        }
    }
    // The service's own end of the command's socket or terminal.
    ::close(master);
    std::vector<char> msg(request.begin(), request.end());
    msg.push_back('\0');
    become_command_fds(io, err_w, err_r);
    int nargs = count_args(msg.data());
    const char *rest = std::strchr(msg.data(), ' ');
    log_printf(kMain, "RSH: Command='%s',pid=%d\n", rest != nullptr ? rest + 1 : "",
               static_cast<int>(::getpid()));
    std::vector<char *> argv(static_cast<size_t>(nargs) + NLK_RSH_EXTRA_ARGS, nullptr);
    std::vector<char *> envir(NLK_RSH_ENV_SLOTS, nullptr);
    char *cmd = nullptr;
    int nobody = -1;
    if (refused || parse_args(msg.data(), &cmd, argv.data(), envir.data(), &nobody, rexec) != 0) {
        std::fprintf(stderr, "%s: Access denied\n", kRshErr);
        log_printf(kMain, "%s: Access denied\n", kRshErr);
        _exit(NLK_RSH_E_DENIED);
    }
    if (::setsid() < 0) {
        std::fprintf(stderr, "%s: setsid(): error=%d\n", kRshErr, errno);
        log_printf(kMain, "%s: setsid(): error=%d\n", kRshErr, errno);
        _exit(NLK_RSH_E_SETSID);
    }
    if (pseudo) {
        int t = ::open(slave_name, O_RDWR);
        if (t >= 0) ::ioctl(t, TIOCSCTTY, 0);
        int check = t >= 0 ? ::open(NLK_DEV_TTY, O_RDWR) : -1;
        if (check < 0) {
            std::fprintf(stderr, "%s: cannot open controlling tty\n", kRshErr);
            log_printf(kMain, "%s: Cannot open controlling tty\n", kRshErr);
            _exit(NLK_RSH_E_CTTY);
        }
        ::close(check);
        if (t > 2) ::close(t);
        if (nobody == NLK_AS_ROOT &&
            set_tty_mode(0, 0, 0622, const_cast<char *>(slave_name)) != 0) {
            std::fprintf(stderr, "%s: cannot set controlling tty\n", kRshErr);
            log_printf(kMain, "%s: Cannot set controlling tty\n", kRshErr);
            _exit(NLK_RSH_E_TTYMODE);
        }
    }
    if (nobody != NLK_AS_ROOT && set_nobody(pseudo ? 1 : 0, nobody) != 0) {
        std::fprintf(stderr, "%s: Cannot set 'nobody' privs\n", kRshErr);
        log_printf(kMain, "%s: Cannot set 'nobody' privs\n", kRshErr);
        _exit(NLK_RSH_E_NOBODY);
    }
    for (int log : {NODELINKD_LOG, NODELINKDDIAG_LOG})
        if (logfiles[log].stream != nullptr)
            ::fcntl(fileno(logfiles[log].stream), F_SETFD, FD_CLOEXEC);
    if (nobody == NLK_AS_NOBODY) exec_plain_line(argv[2], envir.data());
    ::execve(cmd, argv.data(), envir.data());
    log_exec_failure(cmd, errno);
    _exit(NLK_RSH_E_EXEC);
}

}  // namespace

int rshd_func(int service_type) {
    const int rexec = service_type == REXEC ? 1 : 0;
    unsigned char word[HCR_WORD_SIZE];
    if (read_full(0, word, sizeof word, -1) != 0) {
        log_printf(kDiag, "%s: read error\n", kRshErr);
        return 1;
    }
    hostcmd_run_header first = hcr_decode(hcr_from_wire(word));
    if (first.msgsize > NLK_RSH_MAX_REQUEST) {
        log_printf(kMain, "%s: Command is too long = %d\n", kRshErr, static_cast<int>(first.msgsize));
        return 1;
    }
    std::string request(first.msgsize, '\0');
    if (first.msgsize > 0 && read_full(0, request.data(), first.msgsize, kFrameDataTimeoutMs) != 0)
        return 1;
    request.resize(std::strlen(request.c_str()));
    const bool pseudo = first.pseudo != 0;

    int master = -1, cmd_sock = -1;
    std::string slave;
    if (pseudo) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        const char *name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                               ? ::ptsname(master)
                               : nullptr;
        if (name == nullptr) {
            log_printf(kMain, "%s: Master TTY error\n", kRshErr);
            return 1;
        }
        slave = name;
    } else {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            log_printf(kMain, "%s: Cannot open socket\n", kRshErr);
            return 1;
        }
        master = sv[0];
        cmd_sock = sv[1];
    }
    int errp[2], wake[2];
    if (::pipe(errp) != 0) {
        log_printf(kMain, "%s: pipe opening error\n", kRshErr);
        return 1;
    }
    g_child_status = -1;
    g_cmd_signal = 0;
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        log_printf(kMain, "%s: pipe opening error\n", kRshErr);
        return 1;
    }
    g_wake_fd = wake[1];
    struct sigaction sa {};
    sa.sa_handler = on_sigchld;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGCHLD, &sa, nullptr);

    Prepared prepared;
    const Preparation prep = pseudo ? Preparation::kFullPath : prepare_command(request, rexec, prepared);
    int report[2] = {-1, -1};  // the vfork child's exec error number
    const bool fast = prep == Preparation::kReady && ::pipe2(report, O_CLOEXEC) == 0;
    if (fast)
        for (int log : {NODELINKD_LOG, NODELINKDDIAG_LOG})
            if (logfiles[log].stream != nullptr) ::fcntl(fileno(logfiles[log].stream), F_SETFD, FD_CLOEXEC);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    const int fds[7] = {master, cmd_sock, errp[1], errp[0], wake[0], wake[1], report[1]};
    pid_t pid = fast ? start_prepared(prepared, &old, fds) : ::fork();
    if (pid < 0) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        log_printf(kMain, "%s: cannot fork\n", kRshErr);
        return 1;
    }
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        run_command(request, pseudo, master, slave.c_str(), cmd_sock, errp[1], errp[0], wake[0],
                    wake[1], rexec, prep == Preparation::kRefused);
    }
    if (fast) {
        // vfork returns once the child has run the program or given up.
        ::close(report[1]);
        const std::size_t sp = request.find(' ');
        log_printf(kMain, "RSH: Command='%s',pid=%d\n",
                   sp != std::string::npos ? request.c_str() + sp + 1 : "", static_cast<int>(pid));
        int err = 0;
        if (::read(report[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err))
            log_exec_failure(prepared.program.c_str(), err);
        ::close(report[0]);
    }
    g_cmd_pid = pid;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (cmd_sock >= 0) ::close(cmd_sock);
    ::close(errp[1]);

    bool out_end = false, err_end = false;
    bool kill_logged = false;
    bool input_gone = false;  // the command's input can no longer be written
    auto log_kill = [&] {
        if (kill_logged || g_child_status == -1 || g_cmd_signal == 0) return;
        kill_logged = true;
        log_printf(kMain, "Process, PID=%d, has been killed by the signal # = %d\n", static_cast<int>(pid),
                   static_cast<int>(g_cmd_signal));
    };
    // Not zero-filled: its pages are written only when output comes.
    std::unique_ptr<char[]> buf(new char[NLK_RSH_READ_PIECE + 1]);
    for (;;) {
        if (g_child_status != -1 && out_end && err_end) break;
        pollfd pfd[4];
        int n = 0;
        pfd[n++] = {wake[0], POLLIN, 0};
        pfd[n++] = {0, POLLIN, 0};
        const int out_i = out_end ? -1 : n;
        if (!out_end) pfd[n++] = {master, POLLIN, 0};
        const int err_i = err_end ? -1 : n;
        if (!err_end) pfd[n++] = {errp[0], POLLIN, 0};
        int r = ::poll(pfd, static_cast<nfds_t>(n), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            log_printf(kDiag, "%s: select error=%d\n", kRshErr, errno);
            break;
        }
        if (pfd[0].revents != 0) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
            log_kill();
        }
        if (out_i >= 0 && pfd[out_i].revents != 0) {
            ssize_t got = ::read(master, buf.get(), NLK_RSH_READ_PIECE);
            if (got <= 0) {
                out_end = true;
            } else {
                hostcmd_run_header h{};
                h.output = 1;
                h.msgsize = static_cast<unsigned>(got);
                if (send_frame(1, h, buf.get()) != 0) return 1;
            }
        }
        if (err_i >= 0 && pfd[err_i].revents != 0) {
            ssize_t got = ::read(errp[0], buf.get(), NLK_RSH_READ_PIECE);
            if (got <= 0) {
                err_end = true;
            } else {
                hostcmd_run_header h{};
                h.output = 2;
                h.msgsize = static_cast<unsigned>(got);
                // One log line per piece, its own line ends escaped.
                std::size_t len = static_cast<std::size_t>(got);
                if (buf[len - 1] == '\n') --len;
                log_printf(kMain, "%.*s\n", static_cast<int>(len), buf.get());
                if (send_frame(1, h, buf.get()) != 0) return 1;
            }
        }
        if (pfd[1].revents != 0) {
            unsigned char w[HCR_WORD_SIZE];
            if (read_full(0, w, sizeof w, -1) != 0) {
                ::kill(-pid, SIGHUP);
                log_printf(kDiag, "%s: read error\n", kRshErr);
                break;
            }
            hostcmd_run_header h = hcr_decode(hcr_from_wire(w));
            if (h.input == 0) {
                if (h.msgsize > 0 && read_full(0, buf.get(), h.msgsize, kFrameDataTimeoutMs) != 0) return 1;
                // A command that has ended (or could not be started) takes
                // no more input: what comes for it is dropped, as for a
                // command that does not read it, and its status still goes
                // back.
                if (h.msgsize > 0 && !input_gone && write_full(master, buf.get(), h.msgsize) != 0) input_gone = true;
            } else if (pseudo) {
                log_printf(kMain, "%s: TTY error, Hangup\n", kRshErr);
                ::kill(pid, SIGHUP);
                // The terminal is released to root, never left open to all.
                set_tty_mode(0, 0, 0600, slave.data());
                return 1;
            } else {
                ::shutdown(master, SHUT_WR);
            }
        }
    }
    log_kill();
    int status = g_child_status;
    log_printf(kMain, "RSH:COMPLETED: exit code = %d, pid=%d\n", status, static_cast<int>(pid));
    if (pseudo) set_tty_mode(0, 0, 0600, slave.data());
    hostcmd_run_header last{};
    last.respcode = 1;
    last.response = status == -1 ? 255u : static_cast<unsigned>(status) & 0xffu;
    return send_frame(1, last, nullptr) == 0 ? 0 : 1;
}
