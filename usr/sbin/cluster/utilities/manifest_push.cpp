// manifest_push: sends the member files of file collections from this node
// to every other node through the daemon's file-collection service.
//
//   manifest_push -a              collections marked for automatic
//                                 propagation, only files changed since
//                                 the last run (silent but for the log)
//   manifest_push -s              collections marked for synchronisation
//   manifest_push -m coll ...     the named collections
//
// Every message goes to the utility log "clutils.log".  A file half
// received on this node (in the partial-files log) is never sent: it is
// restored from its backup instead.  A file's modification time is
// recorded (one write scope over ORVEXfcmodtime for the run) only when
// every node received it, so that the next -a run sends it again.
//
// Statuses: 0 every node received every file; 255 some node or file
// failed, or the partial-files log cannot be read; 1 syntax and aborts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <set>
#include <string>
#include <vector>

#include "cl_filecoll.h"
#include "manifest_push_log.h"
#include "cl_filecoll_pf.h"
#include "cl_msgcat.h"
#include "cl_record.h"
#include "cl_stage.h"
#include "clcmd.h"
#include "clgroup.h"
#include "clreadcf.h"
#include "cl_objects.h"
#include "clutils_log.h"
#include "cluster_paths.h"
#include "migcheck.h"
#include "nlk_safefile.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"

namespace {

constexpr int kSet = CLUTILS_CAT_SET;
constexpr const char kSpecial[] = NLK_SPECIAL_FILECOLL;
constexpr const char kVersion[] = "1";
constexpr int kBlock = 4096;
constexpr mode_t kSetId = S_ISUID | S_ISGID;

// Messages go through the node's ordered log while a node exchange runs in
// its own thread (manifest_push_log.h), straight to the utility log else.
#define MSG(n, ...) pushlog::say(false, n, __VA_ARGS__)
#define ERR(n, ...) pushlog::say(true, n, __VA_ARGS__)
#define PERROR(what) pushlog::perror(what)

[[noreturn]] void abort_run() {
    ERR(5, "Aborting file propagation.\n");
    std::exit(1);
}

struct File {
    std::string path;
    bool special = false;
    bool send = true;       // with -a: changed since the last run
    bool delivered = true;  // every node received it (or it was unchanged)
    bool restored = false;  // an incomplete copy that was restored here
    // The restore runs once, in the first node thread to come to the file.
    std::shared_ptr<std::once_flag> restore_once = std::make_shared<std::once_flag>();
};

struct Run {
    filecoll_prop_type method = FILECOLL_PROP_MAN;
    std::string local;
    std::string daemon_log;  // the communication daemon's log, as its nodes place it
    std::vector<File> files;
    std::unordered_map<std::string, uint64_t> stored;  // recorded times by path
};

using Fd = NlkFd;

// The local files' locks while the node threads send them.  A file is
// locked once for all threads (an open file description lock: unlike a
// process's record lock it does not end when some other descriptor of the
// file is closed, as every send's own read descriptor is) and unlocked when
// the last thread is done with it.  It conflicts with the record locks the
// receiver and other writers take, as record_lockfile's lock does.
class FileLocks {
public:
    class Held {
    public:
        Held(FileLocks &locks, const std::string &path) : locks_(locks), path_(path), fd_(locks.acquire(path)) {}
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        ~Held() {
            if (fd_ >= 0) locks_.release(path_);
        }
        int get() const { return fd_; }

    private:
        FileLocks &locks_;
        std::string path_;
        int fd_;
    };

private:
    struct Entry {
        int fd = -1;
        int users = 0;
    };

    // The locked descriptor, or -1 with errno.
    int acquire(const std::string &path) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = held_.find(path);
        if (it != held_.end()) {
            ++it->second.users;
            return it->second.fd;
        }
        Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0) return -1;
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        for (int attempt = 1; ::fcntl(fd.get(), F_OFD_SETLK, &whole) != 0; ++attempt) {
            if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || attempt == RECORD_LOCK_TRIES) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(RECORD_LOCK_WAIT_MS));
        }
        held_[path] = Entry{fd.get(), 1};
        return fd.release();
    }
    void release(const std::string &path) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = held_.find(path);
        if (it == held_.end() || --it->second.users > 0) return;
        ::close(it->second.fd);
        held_.erase(it);
    }

    std::mutex mu_;
    std::unordered_map<std::string, Entry> held_;
};

void report_pf(filecoll_pf_event event, int value, const char *path) {
    switch (event) {
    case FILECOLL_PF_NOLOGROW:
        MSG(1, "The entry for clutils.log could not be found in ORVEXlogs VYR.\nUsing default log file %s.\n", path);
        break;
    case FILECOLL_PF_NOMEM:
        ERR(3, "Couldn't allocate memory at line %d.\n", value);
        abort_run();
    case FILECOLL_PF_OPEN:
        ERR(51, "Could not open log file %s for reading.\n", path);
        break;
    case FILECOLL_PF_LENGTH:
        ERR(52, "Invalid string of length %d found in %s.\n", value, path);
        break;
    case FILECOLL_PF_READ:
        ERR(53, "Could not read data from %s.\n", path);
        break;
    case FILECOLL_PF_WRITE:
        ERR(54, "Could not write data to %s.\n", path);
        break;
    }
}

void syntax(bool show) {
    const int keep = log_to_stdout;
    log_to_stdout = show ? 1 : 0;
    MSG(0, "Syntax: %s [ -a | -s | -m <file_collection1 ... file_collectionN>]\n", progname);
    log_to_stdout = keep;
    std::exit(1);
}

// ---- Collections and files ------------------------------------------------------

std::vector<std::string> marked_collections(const char *field) {
    std::vector<ORVEXfilecollection> rows;
    const std::string crit = std::string(field) + " = 1";
    if (clcmd::read_objects(&ORVEXfilecollection_CLASS, crit.c_str(), rows) != 0) {
        ERR(10, "Couldn't read %s VYR.\n", "ORVEXfilecollection");
        abort_run();
    }
    std::vector<std::string> names;
    for (const auto &r : rows) names.push_back(clcmd::text_of(r.name));
    return names;
}

void check_named(const std::vector<std::string> &names) {
    std::vector<ORVEXfilecollection> rows;
    if (clcmd::read_objects(&ORVEXfilecollection_CLASS, "", rows) != 0) {
        ERR(10, "Couldn't read %s VYR.\n", "ORVEXfilecollection");
        abort_run();
    }
    std::set<std::string> known;
    for (const auto &r : rows) known.insert(clcmd::text_of(r.name));
    bool missing = false;
    for (const std::string &n : names) {
        if (known.count(n) != 0) continue;
        ERR(4, "The file collection named %s could not be found in the\nORVEXfilecollection VYR.\n", n.c_str());
        missing = true;
    }
    if (missing) abort_run();
}

void collect_files(const std::vector<std::string> &names, Run &run) {
    std::vector<std::string> copy = names;
    std::vector<char *> argv;
    bool special = false;
    for (std::string &n : copy) {
        argv.push_back(n.data());
        if (n == kSpecial) special = true;
    }
    char **list = nullptr;
    int n = cl_filecoll_get_file_list(argv.data(), static_cast<int>(argv.size()), &list);
    if (n < 0) {
        ERR(11, "Failed to get the list of files for the file collections.\n");
        abort_run();
    }
    for (int i = 0; i < n; ++i) run.files.push_back({list[i], false});
    if (n > 0) std::free(list);
    if (special) {
        list = nullptr;
        n = cl_filecoll_get_special_file_list(&list);
        if (n < 0) {
            ERR(11, "Failed to get the list of files for the file collections.\n");
            abort_run();
        }
        for (int i = 0; i < n; ++i) run.files.push_back({list[i], true});
        std::free(list);
    }
    if (run.files.empty()) {
        ERR(12, "No files were found in the specified file collections.\n");
        abort_run();
    }
}

// The communication daemon's log as the daemon finds it: the directory of
// ORVEXlogs "nodelinkd.log" (its value, else its default), else the
// built-in one.  Read before the node threads start.
std::string daemon_log_path() {
    std::vector<ORVEXlogs> rows;
    std::string dir;
    if (clcmd::read_objects(&ORVEXlogs_CLASS, "name = " NLK_LOG_FILE, rows) == 0 && rows.size() == 1)
        dir = rows[0].value[0] != '\0' ? clcmd::text_of(rows[0].value) : clcmd::text_of(rows[0].defaultdir);
    if (dir.empty()) dir = NLK_DEFAULT_LOG_DIR;
    return dir + "/" NLK_LOG_FILE;
}

// ---- Modification times ---------------------------------------------------------

uint64_t widened(time_t t) { return static_cast<uint64_t>(static_cast<int64_t>(t)); }

// The recorded modification times, by path, in one query; false when the
// class cannot be read.
bool read_times(std::unordered_map<std::string, uint64_t> &stored) {
    std::vector<ORVEXfcmodtime> rows;
    if (clcmd::read_objects(&ORVEXfcmodtime_CLASS, "", rows) != 0) return false;
    for (const auto &r : rows) stored.emplace(clcmd::text_of(r.name), r.modtime);
    return true;
}

// With -a: which files changed since their times were last recorded (a
// failed read counts every file as changed).
void mark_changed(Run &run) {
    if (!read_times(run.stored)) run.stored.clear();
    for (File &f : run.files) {
        struct stat st {};
        if (::stat(f.path.c_str(), &st) != 0) {
            ERR(22, "File %s does not exist on node %s.\n", f.path.c_str(), run.local.c_str());
            f.send = false;
            continue;
        }
        auto it = run.stored.find(f.path);
        f.send = it == run.stored.end() || it->second != widened(st.st_mtim.tv_sec);
    }
}

// The times of the delivered files, in one write scope; failures ignored
// (the file then counts as changed next time).  A row that already holds
// the file's time is left as it stands.
void record_times(Run &run) {
    // Read afresh: a receiver may have stamped rows while the run went on.
    run.stored.clear();
    if (!read_times(run.stored)) run.stored.clear();
    std::vector<std::pair<std::string, uint64_t>> rows;
    for (const File &f : run.files) {
        struct stat st {};
        if (!f.delivered || f.restored || ::stat(f.path.c_str(), &st) != 0) continue;
        auto it = run.stored.find(f.path);
        if (it != run.stored.end() && it->second == widened(st.st_mtim.tv_sec)) continue;
        rows.emplace_back(f.path, widened(st.st_mtim.tv_sec));
    }
    if (rows.empty()) return;
    clstage::Stage scope;
    if (scope.begin({&ORVEXfcmodtime_CLASS}) != 0) return;
    for (const auto &[path, modtime] : rows) {
        const std::string crit = vyr::crit_equal("name", path);
        if (vyr_rm_obj(&ORVEXfcmodtime_CLASS, crit.c_str()) < 0) continue;
        ORVEXfcmodtime obj{};
        clcmd::put(obj.name, path);
        obj.modtime = modtime;
        vyr_add_obj(&ORVEXfcmodtime_CLASS, &obj);
    }
    scope.commit();
}

// ---- Restore of an incomplete file ------------------------------------------------

// Copies the backup over the file, without following a link on either path
// and never with set-uid or set-gid bits; else the file's times go to the
// epoch so that it counts as older than any copy elsewhere.
void restore(File &f) {
    f.restored = true;
    const std::string backup = std::string(NLK_FILEBACKUP_DIR) + f.path;
    Fd src(nlk_open_confined(backup, O_RDONLY, 0, false));
    struct stat st {};
    if (src.get() >= 0 && ::fstat(src.get(), &st) == 0) {
        // A copy that fails is removed from the directory it was written in,
        // held open: the path, looked up again, may lead elsewhere by then.
        std::string leaf;
        Fd dir(nlk_open_parent_confined(f.path, false, &leaf));
        Fd dst(dir.get() >= 0 ? nlk_open_leaf(dir.get(), leaf, O_WRONLY | O_CREAT, 0600) : -1);
        if (dst.get() >= 0 && ::ftruncate(dst.get(), 0) == 0) {
            std::vector<char> block(kBlock);
            for (off_t left = st.st_size; left > 0;) {
                ssize_t r = ::read(src.get(), block.data(), static_cast<size_t>(left < kBlock ? left : kBlock));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    ERR(53, "Could not read data from %s.\n", backup.c_str());
                    ::unlinkat(dir.get(), leaf.c_str(), 0);
                    return;
                }
                if (!filecoll_write_all(dst.get(), block.data(), static_cast<size_t>(r))) {
                    ERR(54, "Could not write data to %s.\n", f.path.c_str());
                    ::unlinkat(dir.get(), leaf.c_str(), 0);
                    return;
                }
                left -= r;
            }
            if (::fchown(dst.get(), st.st_uid, st.st_gid) != 0) PERROR("chown");
            if (::fchmod(dst.get(), st.st_mode & 07777 & ~kSetId) != 0) PERROR("chmod");
            const timespec times[2] = {{st.st_mtim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
            if (::futimens(dst.get(), times) != 0) PERROR("utime");
            char when[64] = "";  // ctime_r: restores may run in several node threads
            if (::ctime_r(&st.st_mtim.tv_sec, when) == nullptr) when[0] = '\0';
            MSG(55, "It has been replaced with its earlier version from %s", when);
            return;
        }
    }
    MSG(56, "Resetting the modification time to epoch\n");
    Fd file(nlk_open_confined(f.path, O_RDONLY, 0, false));
    const timespec epoch[2] = {{0, 0}, {0, 0}};
    if (file.get() < 0 || ::futimens(file.get(), epoch) != 0) PERROR("utime");
}

// ---- The exchange ---------------------------------------------------------------

class Stream {
public:
    Stream(int sock, const std::string &node) : sock_(sock), node_(node) {}
    ~Stream() {
        record_delete(rec_);
        dissociate(fp_);
    }
    bool open() {
        fp_ = associate(sock_);
        if (fp_ == nullptr) {
            PERROR("associate");
            return false;
        }
        rec_ = record_new();
        if (rec_ == nullptr) {
            PERROR("record_new");
            return false;
        }
        return true;
    }
    bool send(record_enum type, const std::vector<std::string> &f) {
        // The record's fields, the ones past its count passed but never read.
        int rc = -1;
        const char *w[6] = {};
        const std::size_t n = f.size();
        for (std::size_t i = 0; i < n && i < 6; ++i) w[i] = f[i].c_str();
        if (n == 1 || n == 3 || n == 6)
            rc = record_write(fp_, type, static_cast<int>(n), w[0], w[1], w[2], w[3], w[4], w[5]);
        else
            errno = EINVAL;
        if (rc != 0) {
            PERROR("record_write");
            ERR(31, "Could not write data to stream to node %s.\n", node_.c_str());
            return false;
        }
        return true;
    }
    bool next() {
        if (record_get_next(fp_, rec_) != 0) {
            PERROR("record_get_next");
            ERR(32, "Could not read data from stream from node %s.\n", node_.c_str());
            return false;
        }
        return true;
    }
    int field(int i) const { return i < rec_->argc ? std::atoi(rec_->args[i]) : 0; }
    record_enum type() const { return rec_->type; }
    FP fp() const { return fp_; }

private:
    int sock_;
    std::string node_;
    FP fp_ = nullptr;
    record_t *rec_ = nullptr;
};

void remote_error(int number, const char *format, const std::string &node, const std::string &path, int err) {
    ERR(number, format, node.c_str(), path.c_str(), err, std::strerror(err));
}

// A file on its way to one node.
struct Sending {
    File *file = nullptr;
    std::unique_ptr<FileLocks::Held> lock;
    // The file read and sent, the one whose size and mode went out.
    std::unique_ptr<Fd> data = std::make_unique<Fd>();
    long size = 0;
};

// A member file opened for reading: its directories walked from "/"
// following only root's own links, the file itself never through a link
// (and never waiting on anything but a regular file).  Whoever can change
// a directory on the way or the name itself (a user's file in a
// collection) cannot turn what root reads and sends to another file after
// the checks.  The descriptor, or -1 with errno.
int open_member(const std::string &path) {
    std::string leaf;
    Fd dir(nlk_open_parent_trusted(nlk_normalize_path(path.c_str()), false, &leaf));
    if (dir.get() < 0) return -1;
    return ::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// What the first steps for a file came to.
enum class Begun { skipped, failed, sent };

// The local checks for one file, its lock, and its file record: `sent`
// when the record went out (the node's answer is still to come); `skipped`
// and `failed` have logged why (`failed` still owes message 37).
Begun begin_file(Stream &s, File &f, const std::string &node, const Run &run, FileLocks &locks, Sending &out) {
    const char *path = f.path.c_str();
    int state = cl_filecoll_checkfile(const_cast<char *>(path));
    if (state != FC_FILEOK) {
        switch (state) {
        case FC_NOFILE: ERR(22, "File %s does not exist on node %s.\n", path, run.local.c_str()); break;
        case FC_NOTREG: ERR(23, "File %s is not a regular file on node %s.\n", path, run.local.c_str()); break;
        case FC_EMPTY: ERR(24, "File %s is an empty file on node %s.\n", path, run.local.c_str()); break;
        case FC_NAME:
            if (f.path.size() > FC_PATH_MAX)
                ERR(67,
                    "File %s cannot be propagated: its name holds %zu characters, more than the %d that a file "
                    "record leaves for it (a node reads at most %d characters of a record).\n",
                    path, f.path.size(), FC_PATH_MAX, FC_RECORD_MAX);
            else
                ERR(25, "File %s is an invalid file name\nthat is not supported by ORVEX file collections.\n", path);
            break;
        default: ERR(21, "Could not stat file %s on node %s.\n", path, run.local.c_str()); break;
        }
        ERR(26, "File %s will not be propagated to node %s.\n", path, node.c_str());
        return Begun::skipped;
    }
    if (file_inlog(path)) {
        ERR(57, "File %s will not be propagated to node %s because it is incomplete.\n", path, node.c_str());
        std::call_once(*f.restore_once, [&f] { restore(f); });
        return Begun::skipped;
    }
    out.data = std::make_unique<Fd>(open_member(f.path));
    if (f.special) {
        struct stat st {};
        const bool regular = out.data->get() >= 0 && ::fstat(out.data->get(), &st) == 0 && S_ISREG(st.st_mode);
        if (!regular || ::fchmod(out.data->get(), (st.st_mode & 07777) | S_IXUSR) != 0)
            MSG(27, "WARNING: Could not set owner execute permissions on file\n%s on node %s.\n", path,
                run.local.c_str());
        else
            MSG(28, "Successfully set owner execute permission on file %s\non node %s.\n", path, run.local.c_str());
    }
    out.file = &f;
    out.lock = std::make_unique<FileLocks::Held>(locks, f.path);
    if (out.lock->get() < 0) {
        PERROR("record_lockfile");
        ERR(29, "Could not lock file %s on node %s.\n", path, run.local.c_str());
        ERR(26, "File %s will not be propagated to node %s.\n", path, node.c_str());
        return Begun::skipped;
    }
    // The lock and the data are the same file, a regular one.
    struct stat st {}, locked {};
    bool examined =
        out.data->get() >= 0 && ::fstat(out.data->get(), &st) == 0 && ::fstat(out.lock->get(), &locked) == 0;
    if (examined && (!S_ISREG(st.st_mode) || st.st_dev != locked.st_dev || st.st_ino != locked.st_ino)) {
        errno = ESTALE;
        examined = false;
    }
    if (!examined) {
        PERROR("stat");
        ERR(30, "Could not examine file %s on node %s.\n", path, run.local.c_str());
        return Begun::failed;
    }
    // The file's own numbers decide whether its record fits a node's line.
    if (const std::size_t length = cl_filecoll_record_length(path, &st); length > FC_RECORD_MAX) {
        ERR(68,
            "File %s cannot be propagated: its file record, with the file's size, mode, owner, group and "
            "modification time, would hold %zu characters, more than the %d a node reads.\n",
            path, length, FC_RECORD_MAX);
        ERR(26, "File %s will not be propagated to node %s.\n", path, node.c_str());
        return Begun::skipped;
    }
    out.size = static_cast<long>(st.st_size);
    if (!s.send(RECORD_FILE, {f.path, std::to_string(out.size), std::to_string(static_cast<long>(st.st_mode)),
                              std::to_string(static_cast<long>(st.st_uid)),
                              std::to_string(static_cast<long>(st.st_gid)),
                              std::to_string(static_cast<long>(st.st_mtim.tv_sec))}))
        return Begun::failed;
    return Begun::sent;
}

// The node's answer to the file record, then the data: true when the data
// went out (the final answer is still to come); false has logged why.
bool send_data(Stream &s, const Sending &f, const std::string &node) {
    const char *path = f.file->path.c_str();
    if (!s.next()) return false;
    if (s.type() == RECORD_OK) {
        if (s.field(0) == FILEPROP_BACKUPFAIL)
            ERR(42,
                "Remote node %s could not backup file %s to %s.\nProceeding to overwrite existing file on "
                "remote node.\n",
                node.c_str(), path, NLK_FILEBACKUP_DIR);
        if (record_load_fd(s.fp(), f.data->get(), f.size) >= 0) return true;
        PERROR("record_load_file");
        ERR(33, "Could not send file %s to node %s.\n", path, node.c_str());
        return false;
    }
    const std::string &name = f.file->path;
    switch (s.field(0)) {
    case FILEPROP_LOCKFAIL:
        remote_error(34, "Remote node %s could not lock file %s\nRemote system error %d: %s\n", node, name,
                     s.field(1));
        break;
    case FILEPROP_OPENFAIL:
        remote_error(39, "Remote node %s could not open file %s\nRemote system error %d: %s\n", node, name,
                     s.field(1));
        break;
    case FILEPROP_PATHFAIL:
        remote_error(41, "Remote node %s could not create path to file %s\nRemote system error %d: %s\n", node,
                     name, s.field(1));
        break;
    case FILEPROP_INVFILE:
        // The receiver's reason, when it gives one (an older node does not).
        if (s.field(1) == FILEPROP_INV_NOTMEMBER)
            ERR(58, "The file %s is not in a file collection of remote node %s.\n", path, node.c_str());
        else if (s.field(1) == FILEPROP_INV_RECORD)
            ERR(59, "Remote node %s could not read the record of file %s.\n", node.c_str(), path);
        else
            ERR(38, "The file %s on remote node %s is not a regular file.\n", path, node.c_str());
        break;
    default:
        ERR(49, "Remote node %s had the following system error %d:\n%s\n", node.c_str(), s.field(0),
            std::strerror(s.field(0)));
    }
    return false;
}

// The node's final answer for a file whose data went out.
bool stored(Stream &s, const Sending &f, const std::string &node) {
    if (!s.next()) return false;
    if (s.type() == RECORD_OK) {
        // The receiver's note, when it gives one (an older node does not):
        // the file is there, so it is a warning, with what to do about it.
        if (s.field(1) == FILEPROP_STORED_NOEXEC)
            MSG(66,
                "WARNING: Remote node %s stored file %s without execute permission:\nit is not root's, or it "
                "replaces no program of root's there.\nMake it a program on node %s (as root, chmod u+x); until "
                "then it does not run there.\n",
                node.c_str(), f.file->path.c_str(), node.c_str());
        return true;
    }
    remote_error(50, "Remote node %s could not write file %s.\nRemote system error %d: %s\n", node, f.file->path,
                 s.field(0));
    return false;
}

void told(bool ok, const File &f, const std::string &node) {
    if (ok) MSG(40, "Successfully propagated file %s to node %s.\n", f.path.c_str(), node.c_str());
    else ERR(37, "Failed to propagate file %s to node %s.\n", f.path.c_str(), node.c_str());
}

// Every file to the node on its open stream; `missed` marks those it did
// not store.  One round trip a file: the next file's record goes out
// before the node's final answer for the previous file is read (the node
// reads it after giving that answer).  The next file's own messages wait
// until the previous file's are logged, so the log reads file after file.
int send_files(Stream &s, const std::string &node, Run &run, FileLocks &locks, std::vector<char> &missed) {
    int sent = 0;
    Sending waiting;  // data sent, final answer not read yet
    auto settle = [&] {
        if (waiting.file == nullptr) return;
        const bool ok = stored(s, waiting, node);
        told(ok, *waiting.file, node);
        if (ok) ++sent;
        else missed[static_cast<std::size_t>(waiting.file - run.files.data())] = 1;
        waiting = Sending{};
    };
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        File &f = run.files[i];
        if (!f.send) continue;
        Sending next;
        pushlog::Held held;
        const Begun begun = begin_file(s, f, node, run, locks, next);
        held.stop();
        settle();
        held.replay();
        if (begun == Begun::sent && send_data(s, next, node)) {
            waiting = std::move(next);
            continue;
        }
        if (begun != Begun::skipped) told(false, f, node);
        missed[i] = 1;
    }
    settle();
    return sent;
}

// What opening a node's stream came to.  `single`: this node's daemon
// works as a single system and was not asked for the node.
enum class Opened { ready, failed, migrating, version, single };

// The cluster manager's program file is on this node now.
bool pilotd_present() {
    struct stat st;
    return ::stat(CL_PILOTD_PATH, &st) == 0;
}

// Connects to the node's file-collection service and exchanges the
// introduction; logs what went wrong.
Opened open_stream(const std::string &node, const Run &run, Fd &sock, std::unique_ptr<Stream> &s) {
    sock.reset(cl_socket(FILECOLL_NODELINKD));
    if (sock.get() < 0) {
        ERR(13, "Could not create nodelinkd service socket.\n");
        return Opened::failed;
    }
    char target[33] = {};
    std::strncpy(target, node.c_str(), sizeof target - 1);
    int why = CL_REFUSED_UNSAID;
    if (cl_connect_why(sock.get(), target, &why) != 0) {
        // This node's own daemon in single-system mode: said once for the
        // run, by the first node (serve_node).
        if (why == CL_CLIENT_SINGLE_SYSTEM) return Opened::single;
        ERR(14, "Could not connect nodelinkd service socket to node %s.\n", node.c_str());
        if (why == CL_CLIENT_LOGIN_REFUSED) {
            // A node that refuses this node's login says why only in its
            // own log.
            ERR(62, "Node %s was reached, but its communication daemon did not take the login of node %s: the "
                    "reason is in its log %s on node %s.\n",
                node.c_str(), run.local.c_str(), run.daemon_log.c_str(), node.c_str());
        } else if (why == CL_CLIENT_NOT_REACHED) {
            ERR(63, "Node %s was not reached: no connection to its communication daemon could be opened from node "
                    "%s.\n",
                node.c_str(), run.local.c_str());
        } else {
            ERR(61, "The reason is in the communication daemon's log %s on node %s, or on node %s when that node "
                    "was not reached.\n",
                run.daemon_log.c_str(), node.c_str(), run.local.c_str());
        }
        return Opened::failed;
    }
    s = std::make_unique<Stream>(sock.get(), node);
    if (!s->open()) return Opened::failed;
    if (!s->send(RECORD_INTRO_FILECOLL, {kVersion, std::to_string(static_cast<int>(run.method)), run.local}) ||
        !s->next())
        return Opened::failed;
    if (s->type() != RECORD_RESP_FILECOLL) {
        ERR(48, "Remote node %s failed to respond correctly to initial file\npropagation request.\n", node.c_str());
        return Opened::failed;
    }
    if (s->field(1) == FILEPROP_MIG) {
        ERR(19, "Remote node %s is in a cluster migration.\nFile propagation is not supported in a migrating "
                "cluster.\n",
            node.c_str());
        return Opened::migrating;
    }
    if (s->field(1) == FILEPROP_VER) {
        ERR(17,
            "Remote node %s does not support file propagation version %s.\nThe remote node is not at the same "
            "cluster version.\n",
            node.c_str(), kVersion);
        return Opened::version;
    }
    return Opened::ready;
}

// What the node threads share.
struct Shared {
    explicit Shared(std::size_t nodes) : log(nodes), introduced(static_cast<std::ptrdiff_t>(nodes)) {}
    pushlog::NodeLog log;
    FileLocks locks;
    // Every node has answered (or failed) its introduction.
    std::latch introduced;
    std::mutex mu;
    // The first node in list order that refused the run (migration or
    // version): the run aborts after the nodes before it are served.
    std::size_t refused = SIZE_MAX;
    // The first node that this node's daemon, working as a single system,
    // was not asked for.
    std::size_t single = SIZE_MAX;
};

// Everything to the node with list index `index`, in a thread of its own;
// `missed` marks the files it did not receive.  False when the node failed.
bool serve_node(std::size_t index, const std::string &node, Run &run, Shared &sh, std::vector<char> &missed) {
    pushlog::t_log = &sh.log;
    pushlog::t_node = index;
    Fd sock(-1);
    std::unique_ptr<Stream> s;
    Opened opened;
    {
        // What the opening says follows the "Starting" line, which is not
        // said for a node that this node's daemon was not asked for.
        pushlog::Held held;
        opened = open_stream(node, run, sock, s);
        held.stop();
        if (opened != Opened::single) MSG(18, "Starting file propagation to remote node %s.\n", node.c_str());
        held.replay();
    }
    if (opened == Opened::migrating || opened == Opened::version) {
        std::lock_guard<std::mutex> g(sh.mu);
        sh.refused = std::min(sh.refused, index);
    }
    if (opened == Opened::single) {
        std::lock_guard<std::mutex> g(sh.mu);
        sh.single = std::min(sh.single, index);
    }
    sh.introduced.arrive_and_wait();
    std::size_t refused = 0, single = 0;
    {
        std::lock_guard<std::mutex> g(sh.mu);
        refused = sh.refused;
        single = sh.single;
    }
    if (index > refused) sh.log.drop(index);  // the run ends before this node
    if (index >= refused) return false;
    bool all = true;
    if (opened == Opened::single) {
        // The daemon answers for no other node: the cause once, before the
        // first node's failure.
        if (index == single) {
            if (pilotd_present())
                ERR(64, "The communication daemon on node %s works as a single system and reaches no other node: "
                        "the cluster manager file %s was missing when it started. The file is there now: restart "
                        "the %s subsystem.\n",
                    run.local.c_str(), CL_PILOTD_PATH, NLK_SUBSYSTEM);
            else
                ERR(60, "The cluster manager file %s is missing on node %s: its communication daemon works as a "
                        "single system and reaches no other node.\n",
                    CL_PILOTD_PATH, run.local.c_str());
        }
        for (std::size_t i = 0; i < run.files.size(); ++i)
            if (run.files[i].send) missed[i] = 1;
        all = false;
    } else if (opened != Opened::ready) {
        // Nothing reached the node: the next run sends it every file again.
        ERR(36, "Could not start data stream to node %s.\n", node.c_str());
        for (std::size_t i = 0; i < run.files.size(); ++i)
            if (run.files[i].send) missed[i] = 1;
        all = false;
    } else {
        const int sent = send_files(*s, node, run, sh.locks, missed);
        for (std::size_t i = 0; i < run.files.size(); ++i)
            if (missed[i] != 0) all = false;
        if (!s->send(RECORD_TOTAL, {std::to_string(sent)})) all = false;
        MSG(43, "Total number of files propagated to node %s: %d\n", node.c_str(), sent);
    }
    s.reset();
    sock.reset(-1);
    if (!all) ERR(20, "File propagation to node %s failed.\n", node.c_str());
    return all;
}

int propagate(Run &run) {
    std::vector<std::string> all;
    if (clgroup::read_cluster_nodes(all) != 0 || all.empty()) {
        ERR(10, "Couldn't read %s VYR.\n", "ORVEXnode");
        abort_run();
    }
    if (run.method == FILECOLL_PROP_AUTO) mark_changed(run);
    std::vector<std::string> nodes;
    for (const std::string &node : all)
        if (node != run.local) nodes.push_back(node);
    // Whether the daemon works as a single system was decided when it
    // started: it says so when asked for a node, whatever the file's state
    // now (serve_node).
    run.daemon_log = daemon_log_path();
    // One thread and one connection per node (a cluster has at most eight
    // nodes); the messages come out node after node.
    Shared sh(nodes.size());
    std::vector<std::vector<char>> missed(nodes.size(), std::vector<char>(run.files.size(), 0));
    std::vector<char> ok(nodes.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        threads.emplace_back([&, i] {
            ok[i] = serve_node(i, nodes[i], run, sh, missed[i]) ? 1 : 0;
            sh.log.finish(i);
        });
    for (std::thread &t : threads) t.join();
    // The file went away under a daemon that still reaches the nodes.
    if (!nodes.empty() && sh.single == SIZE_MAX && !pilotd_present())
        MSG(65, "WARNING: The cluster manager file %s is missing on node %s: its communication daemon still "
                "reaches the other nodes, but works as a single system after its next start.\n",
            CL_PILOTD_PATH, run.local.c_str());
    if (sh.refused != SIZE_MAX) abort_run();
    bool failed = false;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (ok[n] == 0) failed = true;
        for (std::size_t i = 0; i < run.files.size(); ++i)
            if (missed[n][i] != 0) run.files[i].delivered = false;
    }
    record_times(run);
    return failed ? 255 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *slash = std::strrchr(argv[0], '/');
    progname = const_cast<char *>(slash != nullptr ? slash + 1 : argv[0]);
    vyr_initialize();
    clutils_log_open();
    filecoll_pf_report = report_pf;

    Run run;
    std::vector<std::string> names;
    const std::string opt = argc > 1 ? argv[1] : "";
    if (argc < 2) syntax(true);
    if (opt == "-s") {
        if (argc != 2) syntax(true);
        run.method = FILECOLL_PROP_SYNC;
        MSG(8, "File collection propagation called during cluster verify/sync.\n");
        log_to_stdout = 1;
    } else if (opt == "-a") {
        if (argc != 2) syntax(false);
        run.method = FILECOLL_PROP_AUTO;
        log_to_stdout = 0;
    } else if (opt == "-m" && argc > 2) {
        run.method = FILECOLL_PROP_MAN;
        MSG(9, "Manual file collection propagation called.\n");
        log_to_stdout = 1;
        names.assign(argv + 2, argv + argc);
        check_named(names);
    } else {
        syntax(false);
    }

    if (migration_check(const_cast<char *>("ANY")) != 0) {
        ERR(2, "The local node is in a migration or upgrade.  File collection\npropagation is not supported during a "
               "migration or upgrade.\n");
        abort_run();
    }
    if (run.method == FILECOLL_PROP_SYNC) {
        names = marked_collections("prop_sync");
        if (names.empty()) {
            ERR(6, "No file collections found for propagation during cluster sync.\n");
            abort_run();
        }
    } else if (run.method == FILECOLL_PROP_AUTO) {
        names = marked_collections("prop_auto");
        if (names.empty()) return 0;
        MSG(7, "Automatic file collection propagation called.\n");
    }
    MSG(45, "The following file collections will be processed:\n");
    std::string line;
    for (const std::string &n : names) line += n + " ";
    MSG(0, "%s\n", line.c_str());

    collect_files(names, run);
    const char *local = get_local_nodename();
    if (local == nullptr || local[0] == '\0') {
        ERR(47, "The local node name could not be determined.\n");
        abort_run();
    }
    run.local = local;
    if (read_file_inlog() != 0) return 255;
    const int rc = propagate(run);
    clean_pf();
    return rc;
}
