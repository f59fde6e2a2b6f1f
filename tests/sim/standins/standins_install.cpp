// standins_install
//
// Puts in place, on a node without the cluster manager, what the system's
// programs expect from outside it: the stand-ins of the outside programs the
// verification and the events start (shipped in CL_STANDINS_SHARE_DIR, see
// standins.h), the cluster manager's program file (empty: its presence makes
// the node a cluster member), a script that does nothing for each default
// event, the group "orvex", and a stand-in of the mail command where the node
// has no mail system (no mail command or no mail spool).
//
// It adds only what is missing and never replaces a program that is there
// (the system's own ones, a full installation's), the mail command aside
// when the node has no spool for it: run twice, it leaves the node as run
// once.  A file is written beside its place and renamed over it, through a
// directory walked from "/" that follows only root's links.
//
// Exit status: 0 done; 1 usage; 2 not root or something could not be put in
// place (each named on standard error).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cl_run.h"
#include "cluster_paths.h"
#include "nlk_safefile.h"
#include "standins.h"

namespace {

const char kUsage[] = "Usage: standins_install\n";
const char kNothing[] = "#!/bin/sh\n# Stand-in of a default event's script: does nothing.\nexit 0\n";

struct Run {
    int failures = 0;
    int count = 0;                  // files put in place by the current part
    std::vector<std::string> done;  // what this run put in place, part by part

    void fail(const std::string &what, int err) {
        std::fprintf(stderr, "standins_install: %s: %s\n", what.c_str(), std::strerror(err));
        ++failures;
    }
};

std::string read_file(const std::string &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when something (a link included, even a dangling one) is at `path`;
// err gets the failure of the look-up other than "missing".
bool present(const std::string &path, int &err) {
    struct stat st;
    err = 0;
    if (lstat(path.c_str(), &st) == 0) return true;
    if (errno != ENOENT) err = errno;
    return false;
}

// Writes `text` to `path` (mode `mode`), replacing what is there.  0 or an
// errno value.
int put(const std::string &path, const std::string &text, mode_t mode) {
    std::string leaf, tmp;
    NlkFd dir(nlk_open_parent_trusted(path, true, &leaf));
    if (dir.get() < 0) return errno;
    NlkFd fd(nlk_create_beside(dir.get(), leaf, &tmp));
    if (fd.get() < 0) return errno;
    for (size_t off = 0; off < text.size();) {
        ssize_t n = write(fd.get(), text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            unlinkat(dir.get(), tmp.c_str(), 0);
            return err;
        }
        off += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0) {
        int err = errno;
        unlinkat(dir.get(), tmp.c_str(), 0);
        return err;
    }
    return nlk_replace_with(dir.get(), fd.release(), tmp, leaf, mode) == 0 ? 0 : errno;
}

// Puts `text` at `path` unless something is there already.
void put_missing(Run &run, const std::string &path, const std::string &text, mode_t mode) {
    int err;
    if (present(path, err)) return;
    if (err != 0) return run.fail(path, err);
    if (int e = put(path, text, mode); e != 0) return run.fail(path, e);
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

// A mail command without a spool delivers nothing here: the stand-in then
// takes its place (a link, such as Debian's alternatives, is replaced, not
// followed).
void mailer(Run &run) {
    int err_prog, err_spool;
    bool prog = present(CL_MAIL_PROG, err_prog), spool = present(CL_MAIL_SPOOL_DIR, err_spool);
    if (err_prog != 0) return run.fail(CL_MAIL_PROG, err_prog);
    if (err_spool != 0) return run.fail(CL_MAIL_SPOOL_DIR, err_spool);
    if (prog && spool) return;
    bool ok;
    std::string text = read_file(CL_STANDINS_SHARE_DIR "/mail", ok);
    if (!ok) return run.fail(CL_STANDINS_SHARE_DIR "/mail", errno ? errno : EIO);
    if (!spool && mkdir(CL_MAIL_SPOOL_DIR, 0755) != 0 && errno != EEXIST) return run.fail(CL_MAIL_SPOOL_DIR, errno);
    if (int e = put(CL_MAIL_PROG, text, 0755); e != 0) return run.fail(CL_MAIL_PROG, e);
    run.done.push_back("a mail command delivering to " CL_MAIL_SPOOL_DIR);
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
    if (mkdir(CL_STANDIN_DIR, 0755) != 0 && errno != EEXIST) run.fail(CL_STANDIN_DIR, errno);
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
