// qnametabedit: adds an entry to the host table, or adds names to an
// address's line, for the corrective action that repairs "/etc/hosts".
//
//   qnametabedit -a <address> -h <name>       add "<address> <name>"
//   qnametabedit -c <address> -h "<names>"    the address's first line gets
//                                             the names it lacks, after the
//                                             names it has (none removed,
//                                             its comment kept); without
//                                             such a line one is added
//
// Exit status: 0 the table was changed; 1 the table is already as asked
// (nothing written); 2 usage error, refused argument, or the table could
// not be read or written (nothing changed).
//
// Before its first change of a day the table is copied to
// "/etc/hosts.MM_DD_YYYY" (an existing copy of the day is kept).  The new
// table is written to a new file in "/etc" with the old one's mode and
// owner and renamed over it, so a reader sees the old table or the new one,
// never a part.  A table that is not a regular file (a link) is refused,
// not followed.
//
// Runs of the program exclude each other: each holds an exclusive lock on
// the file "/etc/hosts.lock" (created beside the table, never through a
// link) from before it reads the table until the new one is renamed in, so
// concurrent edits each start from the table the one before left.  A run
// waits at most a minute for the lock, then fails with 2.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "cluster_paths.h"
#include "hosttable.h"

namespace {

constexpr int kChanged = 0, kUnchanged = 1, kFailed = 2;
// How long a run waits for another to finish with the table.
constexpr auto kLockWait = std::chrono::seconds(60);
constexpr auto kLockPoll = std::chrono::milliseconds(5);

const char *prog = "qnametabedit";

int fail(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", prog, what.c_str());
    return kFailed;
}

int fail_errno(const std::string &what) { return fail(what + ": " + std::strerror(errno)); }

int usage() {
    std::fprintf(stderr, "usage: %s -a address -h name\n       %s -c address -h \"name ...\"\n", prog, prog);
    return kFailed;
}

// Owns a descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool write_all(int fd, const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Writes text to a new file beside `path`, with mode and owner, flushed
// to disk; its name in *made.  False (nothing left behind) on failure.
bool write_new(const std::string &path, const std::string &text, const struct stat &like, std::string *made) {
    std::string tmp = path.substr(0, path.rfind('/') + 1) + ".hosts.XXXXXX";
    Fd f;
    f.fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (f.fd < 0) return false;
    bool ok = fchown(f.fd, like.st_uid, like.st_gid) == 0 && fchmod(f.fd, like.st_mode & 07777) == 0 &&
              write_all(f.fd, text) && fsync(f.fd) == 0;
    ok = close(f.fd) == 0 && ok;
    f.fd = -1;
    if (!ok) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return false;
    }
    *made = tmp;
    return true;
}

// Takes the table's lock into `lock`: the lock file opened without
// following a link (created when missing) and locked exclusively, waiting
// at most kLockWait.  False with errno set when it cannot be had.
bool lock_table(Fd *lock) {
    lock->fd = open(CL_ETC_HOSTS_LOCK, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lock->fd < 0) return false;
    struct stat st {};
    if (fstat(lock->fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (flock(lock->fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= until) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

std::string backup_name(const std::string &path) {
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02d_%02d_%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return path + suffix;
}

// The day's backup of the old table, unless there is one.
bool backup(const std::string &path, const std::string &text, const struct stat &st) {
    std::string name = backup_name(path);
    struct stat b {};
    if (lstat(name.c_str(), &b) == 0) return true;
    std::string made;
    if (!write_new(path, text, st, &made)) return false;
    // link() never replaces: a backup made meanwhile is kept.
    bool ok = link(made.c_str(), name.c_str()) == 0 || errno == EEXIST;
    int e = errno;
    unlink(made.c_str());
    errno = e;
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0][0] != '\0') {
        const char *slash = std::strrchr(argv[0], '/');
        prog = slash ? slash + 1 : argv[0];
    }
    // Exactly "-a|-c <address> -h <names>": the only two forms the action uses.
    if (argc != 5 || std::strcmp(argv[3], "-h") != 0) return usage();
    HostEdit op;
    if (std::strcmp(argv[1], "-a") == 0)
        op = HostEdit::Add;
    else if (std::strcmp(argv[1], "-c") == 0)
        op = HostEdit::Change;
    else
        return usage();

    // Arguments the edit refuses are refused before anything is touched.
    {
        std::string ignored, why;
        if (hosttable_edit("", op, argv[2], argv[4], &ignored, &why) == HostEditResult::Refused) return fail(why);
    }
    // Held until the program ends: the read, the edit and the rename.
    Fd lock;
    if (!lock_table(&lock)) return fail_errno("cannot lock " CL_ETC_HOSTS_LOCK);

    const std::string path = CL_ETC_HOSTS;
    struct stat st {};
    std::string text;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail_errno(path);
    if (exists) {
        if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file; a link is not followed");
        Fd in;
        in.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (in.fd < 0 || fstat(in.fd, &opened) != 0) return fail_errno(path);
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return fail(path + " changed while read");
        char buf[8192];
        for (ssize_t n; (n = read(in.fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail_errno(path);
            text.append(buf, static_cast<size_t>(n));
        }
    } else {
        st.st_mode = S_IFREG | 0644;
        st.st_uid = geteuid();
        st.st_gid = getegid();
    }

    std::string next, why;
    switch (hosttable_edit(text, op, argv[2], argv[4], &next, &why)) {
        case HostEditResult::Refused: return fail(why);
        case HostEditResult::Unchanged: return kUnchanged;
        case HostEditResult::Changed: break;
    }
    if (exists && !backup(path, text, st)) return fail_errno("cannot back up " + path);
    std::string made;
    if (!write_new(path, next, st, &made)) return fail_errno("cannot write a new " + path);
    if (rename(made.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(made.c_str());
        errno = e;
        return fail_errno("cannot replace " + path);
    }
    Fd dir;
    dir.fd = open(path.substr(0, path.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) fsync(dir.fd);
    return kChanged;
}
