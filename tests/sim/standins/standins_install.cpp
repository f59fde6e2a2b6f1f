// standins_install
//
// Puts in place, on a node without the cluster manager, what the system's
// programs expect from outside it: the stand-ins of the outside programs the
// verification, the events and the topology summary start (shipped in
// CL_STANDINS_SHARE_DIR, see standins.h), the cluster manager's program
// file (empty: its presence makes the node a cluster member), a script that
// does nothing for each default event, the group "orvex", a stand-in of
// the mail command where the node has none, and the mail spool "/var/mail"
// where it is missing (root's, group mail, 2775, as Debian makes it).
//
// It adds only what is missing and never replaces what is there (the
// system's own programs, a full installation's, the node's mail command):
// run twice, it leaves the node as run once.  Root runs what it puts in
// place, so it writes only into directories that are root's and writable by
// no one else, every one on the way from "/" (missing ones made 0755), and
// counts as present only root's own regular file that no one else can
// write; a directory or a file otherwise is named on standard error and
// left alone.  A file is written beside its place and renamed over it; no
// link is followed but root's own on the way, and a link's target is
// walked by the same rule (a link of root's into a directory that someone
// else controls is refused).
//
// Exit status: 0 done; 1 usage; 2 not root, or something could not be put
// in place or was left alone (each named on standard error).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "cl_run.h"
#include "cluster_paths.h"
#include "mail_spool.h"
#include "nlk_safefile.h"
#include "standins.h"

namespace {

const char kUsage[] = "Usage: standins_install\n";
const char kNothing[] = "#!/bin/sh\n# Stand-in of a default event's script: does nothing.\nexit 0\n";

struct Run {
    int failures = 0;
    int count = 0;                  // files put in place by the current part
    std::vector<std::string> done;  // what this run put in place, part by part
    std::set<std::string> named;    // directories already named as left alone

    void fail(const std::string &what, int err) {
        std::fprintf(stderr, "standins_install: %s: %s\n", what.c_str(), std::strerror(err));
        ++failures;
    }
    void left_alone(const std::string &what, const char *why) {
        std::fprintf(stderr, "standins_install: %s: %s; left alone\n", what.c_str(), why);
        ++failures;
    }
};

const char kNotRootsDir[] = "not a directory of root's that only root can write";
const char kNotRootsFile[] = "not a regular file of root's that only root can write";

std::string read_file(const std::string &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Root's and writable by no one else (root's group aside).
bool roots_only(const struct stat &st) {
    return st.st_uid == 0 && !(st.st_mode & S_IWOTH) && !((st.st_mode & S_IWGRP) && st.st_gid != 0);
}

// The directory `path` (absolute, normalised), walked from "/" one
// component at a time: each opened without following a link, made 0755
// when missing, and required to be a directory of root's that no one else
// can write.  A link of root's (a system's /var/run) is followed by walking
// its target the same way, from "/" or from the directory that holds it,
// so that every directory on the target's path is checked too; anyone
// else's link, and whatever is not a directory, fails.  Its descriptor; or
// -1 with errno, and for a directory or link that fails the rule (EPERM)
// *bad gets its path.
int open_roots_dir(const std::string &path, std::string *bad) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    constexpr int kMaxLinks = 40;  // as the kernel allows on one path
    auto parts = [](const std::string &text) {
        std::vector<std::string> out;
        std::stringstream in(text);
        for (std::string c; std::getline(in, c, '/');)
            if (!c.empty() && c != ".") out.push_back(c);
        return out;
    };
    auto shown = [](const std::vector<std::string> &where) {
        std::string out;
        for (const std::string &c : where) out += "/" + c;
        return out.empty() ? std::string("/") : out;
    };
    // What is left to walk, the next component last.
    std::vector<std::string> todo = parts(path);
    std::reverse(todo.begin(), todo.end());
    std::vector<std::string> where;  // the directory reached, as a path
    int links = 0;
    NlkFd dir(::open("/", flags));
    for (;;) {
        struct stat st {};
        if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) return -1;
        if (!roots_only(st)) {
            *bad = shown(where);
            errno = EPERM;
            return -1;
        }
        if (todo.empty()) return dir.release();
        const std::string name = todo.back();
        todo.pop_back();
        std::vector<std::string> next_where = where;
        if (name == "..") {
            if (!next_where.empty()) next_where.pop_back();
        } else {
            next_where.push_back(name);
        }
        NlkFd next(::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW));
        if (next.get() < 0 && errno == ENOENT && ::mkdirat(dir.get(), name.c_str(), 0755) == 0)
            next.reset(::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW));
        if (next.get() < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat l {};
            char target[PATH_MAX];
            ssize_t n = -1;
            if (::fstatat(dir.get(), name.c_str(), &l, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(l.st_mode) &&
                l.st_uid == 0 && ++links <= kMaxLinks)
                n = ::readlinkat(dir.get(), name.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                *bad = shown(next_where);
                errno = EPERM;
                return -1;
            }
            const std::string to(target, static_cast<size_t>(n));
            std::vector<std::string> more = parts(to);
            todo.insert(todo.end(), more.rbegin(), more.rend());
            if (to[0] == '/') {
                dir.reset(::open("/", flags));
                where.clear();
            }
            continue;
        }
        if (next.get() < 0) return -1;
        dir.reset(next.release());
        where = std::move(next_where);
    }
}

// The directory `path` for writing into it, or -1 after naming what is
// wrong (a directory that fails the rule is named once).
int open_place(Run &run, const std::string &path) {
    std::string bad;
    NlkFd dir(open_roots_dir(path, &bad));
    if (dir.get() >= 0) return dir.release();
    if (errno != EPERM || bad.empty())
        run.fail(path, errno);
    else if (run.named.insert(bad).second)
        run.left_alone(bad, kNotRootsDir);
    else
        ++run.failures;
    return -1;
}

// Writes `text` as `leaf` of `dir` (mode `mode`).  0 or an errno value.
int put(int dir, const std::string &leaf, const std::string &text, mode_t mode) {
    std::string tmp;
    NlkFd fd(nlk_create_beside(dir, leaf, &tmp));
    if (fd.get() < 0) return errno;
    for (size_t off = 0; off < text.size();) {
        ssize_t n = write(fd.get(), text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            unlinkat(dir, tmp.c_str(), 0);
            return err;
        }
        off += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0) {
        int err = errno;
        unlinkat(dir, tmp.c_str(), 0);
        return err;
    }
    return nlk_replace_with(dir, fd.release(), tmp, leaf, mode) == 0 ? 0 : errno;
}

// Puts `text` at `path` unless something is there already; what is there
// stays, but anything other than root's own regular file is named.
// `links_ok`: a link of root's counts as root's own (the system's mail
// command is one).
void put_missing(Run &run, const std::string &path, const std::string &text, mode_t mode,
                 bool links_ok = false) {
    const size_t slash = path.rfind('/');
    const std::string leaf = path.substr(slash + 1);
    NlkFd dir(open_place(run, slash == 0 ? "/" : path.substr(0, slash)));
    if (dir.get() < 0) return;
    struct stat st {};
    if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const bool ok = S_ISREG(st.st_mode) ? roots_only(st) : links_ok && S_ISLNK(st.st_mode) && st.st_uid == 0;
        if (!ok) run.left_alone(path, kNotRootsFile);
        return;
    }
    if (errno != ENOENT) return run.fail(path, errno);
    if (int e = put(dir.get(), leaf, text, mode); e != 0) return run.fail(path, e);
    ++run.count;
}

// Notes what the current part put in place: its count and `what`, or
// `what` alone for a part of one file.
void tally(Run &run, const std::string &what, bool counted = true) {
    if (run.count > 0) run.done.push_back(counted ? std::to_string(run.count) + " " + what : what);
    run.count = 0;
}

void outside_programs(Run &run) {
    for (const standins::Standin &s : standins::table()) {
        bool ok;
        std::string text = read_file(std::string(CL_STANDINS_SHARE_DIR "/") + s.script, ok);
        if (!ok) {
            run.fail(std::string(CL_STANDINS_SHARE_DIR "/") + s.script, errno ? errno : EIO);
            continue;
        }
        put_missing(run, s.path, text, 0755);
    }
    tally(run, "outside programs");
}

// The script paths ("cmd = ...") of the default events' stanzas.
std::vector<std::string> event_scripts(const std::string &stanzas) {
    std::vector<std::string> paths;
    std::istringstream lines(stanzas);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 6, "cmd = ") != 0) continue;
        std::string path = line.substr(at + 6);
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
        // Only the events' own scripts of the product tree.
        if (path.rfind(CL_PRODUCT_PREFIX, 0) == 0 && nlk_normalize_path(path.c_str()) == path) paths.push_back(path);
    }
    return paths;
}

void default_events(Run &run) {
    bool ok;
    std::string stanzas = read_file(CL_EVENT_STANZA, ok);
    if (!ok) return run.fail(CL_EVENT_STANZA, errno ? errno : EIO);
    for (const std::string &path : event_scripts(stanzas)) put_missing(run, path, kNothing, 0755);
    tally(run, "default event scripts");
}

void manager_file(Run &run) {
    put_missing(run, CL_PILOTD_PATH, "", 0644);
    tally(run, "the cluster manager's file", false);
}

void orvex_group(Run &run) {
    if (getgrnam(NLK_ORVEX_GROUP) != nullptr) return;
    clrun::Options o;
    o.timeout_ms = 30000;
    clrun::Result r = clrun::run({CL_GROUPADD_PROG, "-r", NLK_ORVEX_GROUP}, o);
    if (!r.ok()) {
        std::fprintf(stderr, "standins_install: %s -r %s: status %d\n", CL_GROUPADD_PROG, NLK_ORVEX_GROUP,
                     r.status());
        ++run.failures;
        return;
    }
    run.done.push_back("the group " NLK_ORVEX_GROUP);
}

// The mail stand-in where the node has no mail command (the node's own,
// a link such as Debian's alternatives included, is kept), and the spool
// where it is missing: the node's own mail command needs it too.
void mailer(Run &run) {
    bool ok;
    std::string text = read_file(CL_STANDINS_SHARE_DIR "/mail", ok);
    if (!ok) return run.fail(CL_STANDINS_SHARE_DIR "/mail", errno ? errno : EIO);
    put_missing(run, CL_MAIL_PROG, text, 0755, true);
    tally(run, "a mail command delivering to " CL_MAIL_SPOOL_DIR, false);
    bool made = false;
    NlkFd spool(mailspool::open_spool(true, &made));
    if (spool.get() < 0) return run.fail(CL_MAIL_SPOOL_DIR, errno);
    if (made) run.done.push_back("the mail spool " CL_MAIL_SPOOL_DIR);
}

}  // namespace

int main(int argc, char **argv) {
    (void)argv;
    if (argc != 1) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (geteuid() != 0) {
        std::fputs("standins_install: must be run by root\n", stderr);
        return 2;
    }
    umask(022);
    Run run;
    // The stand-ins' own directory: root's programs write there.
    NlkFd standin_dir(open_place(run, CL_STANDIN_DIR));
    outside_programs(run);
    manager_file(run);
    default_events(run);
    orvex_group(run);
    mailer(run);
    std::string line;
    for (const std::string &d : run.done) line += (line.empty() ? "" : ", ") + d;
    if (!line.empty())
        std::printf("standins_install: put in place: %s\n", line.c_str());
    else if (run.failures == 0)
        std::puts("standins_install: nothing missing");
    return run.failures == 0 ? 0 : 2;
}
