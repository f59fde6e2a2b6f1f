// File-collection receiver: checks each file a sender propagates, backs up
// the old copy, writes the new one with the sender's owner, mode and times
// and keeps the log of copies that did not finish.
#include "vyr_crit.h"
#include "filecoll_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cl_filecoll.h"
#include "cl_stage.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "logging.h"
#include "migcheck.h"
#include "nlk_safefile.h"
#include "nodelinkd_services.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

constexpr int kMain = NODELINKD_LOG;
constexpr mode_t kSetId = S_ISUID | S_ISGID;

using Fd = NlkFd;

// Exclusive flock of the receiver's lock file for the life of the object:
// the partial-files log and the back-up tree are rewritten only under it.
class ExchangeLock {
public:
    ExchangeLock() {
        fd_.reset(nlk_open_confined(NLK_FILECOLL_LOCK_FILE, O_RDWR | O_CREAT, 0600, true));
        if (fd_.get() < 0) {
            log_perror(kMain, "open", __FILE__, __LINE__);
            return;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(FILECOLL_LOCK_WAIT_S);
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > give_up) {
                log_perror(kMain, "flock", __FILE__, __LINE__);
                fd_.reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        held_ = true;
    }
    bool held() const { return held_; }

private:
    Fd fd_;
    bool held_ = false;
};


// Reads the log afresh and applies one change, all under the lock, so that
// an exchange running beside this one keeps its entries.
int update_log(const char *path, bool insert) {
    ExchangeLock lock;
    if (!lock.held() || read_file_inlog() != 0) return -1;
    if (insert) {
        if (insert_file_inlog(const_cast<char *>(path)) != 0) return -1;
    } else {
        delete_file_inlog(const_cast<char *>(path));
    }
    return write_file_inlog();
}

int answer(FP fp, record_enum type, const std::string &a) {
    return record_write(fp, type, 1, a.c_str());
}

int answer(FP fp, record_enum type, const std::string &a, int err) {
    std::string e = std::to_string(err);
    return record_write(fp, type, 2, a.c_str(), e.c_str());
}

bool number(const char *text, long long lo, long long hi, long long *out) {
    if (text == nullptr || text[0] == '\0') return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The files this node keeps in its collections: the files of every defined
// collection, and the special collection's scripts when it is defined.
// Read once per exchange.
class LocalFiles {
public:
    bool contains(const std::string &path) {
        if (!loaded_) load();
        return files_.count(path) != 0;
    }

private:
    void load() {
        loaded_ = true;
        int count = 0;
        char *colls = vyrget(const_cast<char *>("ORVEXfilecollection"), const_cast<char *>(""), &count);
        if (colls == reinterpret_cast<char *>(-1)) {
            log_printf(kMain, "%s: cannot read the file collections of this node\n", "filecoll_receive_file_data");
            return;
        }
        std::vector<std::string> names;
        bool special = false;
        for (int i = 0; colls != nullptr && i < count; ++i) {
            const auto &c = reinterpret_cast<const ORVEXfilecollection *>(colls)[i];
            names.emplace_back(c.name, strnlen(c.name, sizeof c.name));
            if (names.back() == NLK_SPECIAL_FILECOLL) special = true;
        }
        std::free(colls);
        std::vector<char *> argv;
        for (std::string &n : names) argv.push_back(n.data());
        char **list = nullptr;
        int n = cl_filecoll_get_file_list(argv.data(), static_cast<int>(argv.size()), &list);
        for (int i = 0; i < n; ++i) files_.insert(list[i]);
        if (n > 0) std::free(list);
        if (special) {
            list = nullptr;
            n = cl_filecoll_get_special_file_list(&list);
            for (int i = 0; i < n; ++i) files_.insert(list[i]);
            std::free(list);
        }
    }
    bool loaded_ = false;
    std::set<std::string> files_;
};

LocalFiles *g_local = nullptr;

// The shared partial-files functions report into the daemon's log.
void report_pf(filecoll_pf_event event, int value, const char *path) {
    switch (event) {
    case FILECOLL_PF_NOLOGROW:
        log_printf(kMain,
                   "The entry for clutils.log could not be found in ORVEXlogs VYR.\n"
                   "Using default log file %s.\n",
                   path);
        break;
    case FILECOLL_PF_NOMEM:
        log_perror(kMain, "malloc", "cl_filecoll_pf.cpp", value);
        break;
    case FILECOLL_PF_OPEN:
        log_perror(kMain, "open", __FILE__, __LINE__);
        log_printf(kMain, "Could not open log file %s.\n", path);
        break;
    case FILECOLL_PF_LENGTH:
        log_printf(kMain, "%s: Invalid file length %d, possible corruption in %s\n", "read_file_inlog", value, path);
        break;
    case FILECOLL_PF_READ:
        log_perror(kMain, "read", __FILE__, __LINE__);
        break;
    case FILECOLL_PF_WRITE:
        log_perror(kMain, "write", __FILE__, __LINE__);
        break;
    }
}

const bool g_report_set = (filecoll_pf_report = report_pf, true);

void apply_owner_mode_times(int fd, uid_t uid, gid_t gid, mode_t mode, time_t atime, time_t mtime) {
    // chown first: it may clear set-id bits, and the mode then never carries
    // them anyway.
    if (::fchown(fd, uid, gid) != 0) log_perror(kMain, "chown", __FILE__, __LINE__);
    if (::fchmod(fd, mode & 07777 & ~kSetId) != 0) log_perror(kMain, "chmod", __FILE__, __LINE__);
    const timespec times[2] = {{atime, 0}, {mtime, 0}};
    if (::futimens(fd, times) != 0) log_perror(kMain, "utime", __FILE__, __LINE__);
}

// The new copy of a received file, beside the file it replaces; dropped
// unless put in place.
class NewCopy {
public:
    NewCopy(int dirfd, const std::string &leaf) : dirfd_(dirfd), leaf_(leaf) {
        fd_.reset(nlk_create_unnamed(dirfd, leaf, &tmp_));
    }
    NewCopy(const NewCopy &) = delete;
    NewCopy &operator=(const NewCopy &) = delete;
    ~NewCopy() {
        if (!tmp_.empty()) ::unlinkat(dirfd_, tmp_.c_str(), 0);
    }
    int fd() const { return fd_.get(); }
    // 0 once the copy has replaced the file, -1 with errno.
    int put_in_place() { return nlk_link_over(dirfd_, fd_.get(), &tmp_, leaf_); }

private:
    int dirfd_;
    std::string leaf_;
    std::string tmp_;
    Fd fd_;
};

}  // namespace

// ---- Files ------------------------------------------------------------------------

int filecoll_create_path(char *path) {
    std::string p = nlk_normalize_path(path);
    if (p.empty() || p != path) {
        errno = EINVAL;
        return -1;
    }
    Fd dir(nlk_open_parent_confined(p, true, nullptr));
    if (dir.get() < 0) {
        int err = errno;
        log_perror(kMain, "mkdir", __FILE__, __LINE__);
        log_printf(kMain, "%s: cannot make directory %s\n", "filecoll_create_path",
                   p.substr(0, p.rfind('/')).c_str());
        errno = err;
        return -1;
    }
    return 0;
}

int filecoll_backup(char *filename) {
    const std::string src_path = filename != nullptr ? filename : "";
    const std::string back_path = std::string(NLK_FILEBACKUP_DIR) + src_path;
    ExchangeLock lock;
    if (!lock.held()) return -1;
    // The file first: nothing is made in the back-up tree for a file that
    // cannot be read without following a link.
    Fd src(nlk_open_confined(src_path, O_RDONLY, 0, false));
    struct stat st {};
    if (src.get() < 0 || ::fstat(src.get(), &st) != 0) {
        log_perror(kMain, src.get() < 0 ? "open" : "stat", __FILE__, __LINE__);
        return -1;
    }
    std::string leaf;
    Fd dir(nlk_open_parent_confined(back_path, true, &leaf));
    if (dir.get() < 0) {
        log_perror(kMain, "mkdir", __FILE__, __LINE__);
        return -1;
    }
    Fd dst(nlk_open_leaf(dir.get(), leaf, O_WRONLY | O_CREAT, 0600));
    if (dst.get() < 0 || ::ftruncate(dst.get(), 0) != 0) {
        log_perror(kMain, "open", __FILE__, __LINE__);
        return -1;
    }
    std::vector<char> block(FILECOLL_BACKUP_BLOCK);
    for (off_t left = st.st_size; left > 0;) {
        ssize_t r = ::read(src.get(), block.data(),
                           static_cast<std::size_t>(std::min<off_t>(left, FILECOLL_BACKUP_BLOCK)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) break;  // the file shrank meanwhile
        if (r < 0 || !filecoll_write_all(dst.get(), block.data(), static_cast<std::size_t>(r))) {
            log_perror(kMain, r < 0 ? "read" : "write", __FILE__, __LINE__);
            ::unlinkat(dir.get(), leaf.c_str(), 0);
            return -1;
        }
        left -= r;
    }
    apply_owner_mode_times(dst.get(), st.st_uid, st.st_gid, st.st_mode, st.st_atim.tv_sec, st.st_mtim.tv_sec);
    return 0;
}

int filecoll_receive_file_data(FP fp, record_t *record, char *remote_nodename) {
    static const char *const kFn = "filecoll_receive_file_data";
    const char *name = record->argc > 0 ? record->args[0] : "";
    log_printf(kMain, "%s: starting copy of file %s from node %s\n", kFn, name, remote_nodename);

    // Six fields exactly: a path holding a separator would have moved the
    // others, and then not even the size can be trusted.
    long long size = 0, mode = 0, uid = 0, gid = 0, mtime = 0;
    if (record->argc != 6 || !number(record->args[1], 0, INT64_MAX, &size) ||
        !number(record->args[2], 0, UINT32_MAX, &mode) || !number(record->args[3], 0, UINT32_MAX - 1, &uid) ||
        !number(record->args[4], 0, UINT32_MAX - 1, &gid) || !number(record->args[5], INT32_MIN, INT64_MAX, &mtime)) {
        log_printf(kMain, "%s: got bad record data\n", kFn);
        answer(fp, RECORD_ERROR, std::to_string(FILEPROP_INVFILE), FILEPROP_INV_RECORD);
        return -1;
    }
    // Only what this node itself keeps in a collection is written, by the
    // exact name the collection gives.
    const std::string path = name;
    if (nlk_normalize_path(name) != path || g_local == nullptr || !g_local->contains(path)) {
        log_printf(kMain, "%s: file %s is not in a file collection of this node\n", kFn, name);
        answer(fp, RECORD_ERROR, std::to_string(FILEPROP_INVFILE), FILEPROP_INV_NOTMEMBER);
        return -1;
    }
    const int state = cl_filecoll_checkfile(const_cast<char *>(name));
    if (state == FC_NOTREG || state == FC_NAME) {
        log_printf(kMain, "file %s is not a normal file\n", name);
        answer(fp, RECORD_ERROR, std::to_string(FILEPROP_INVFILE));
        return -1;
    }
    int code = FILEPROP_OK;
    if (state == FC_FILEOK && filecoll_backup(const_cast<char *>(name)) != 0) {
        log_printf(kMain, "%s: couldn't backup file %s to directory %s\n", kFn, name, NLK_FILEBACKUP_DIR);
        code = FILEPROP_BACKUPFAIL;
    }
    std::string leaf;
    Fd dir(nlk_open_parent_confined(path, true, &leaf));
    if (dir.get() < 0) {
        const int err = errno;
        log_perror(kMain, "mkdir", __FILE__, __LINE__);
        log_printf(kMain, "%s: cannot make directory %s\n", "filecoll_create_path",
                   path.substr(0, path.rfind('/')).c_str());
        answer(fp, RECORD_ERROR, std::to_string(FILEPROP_PATHFAIL), err);
        return -1;
    }
    // The file in place is only opened to be locked, never written: the new
    // copy is made beside it and takes its place in one step once whole, so
    // that a copy cut short, a full disk or a receiver killed mid-file leave
    // the old copy as it was.  A missing file is not created early either.
    Fd fd(nlk_open_leaf(dir.get(), leaf, O_WRONLY, 0));
    int err = fd.get() < 0 && errno != ENOENT ? errno : 0;
    NewCopy fresh(dir.get(), leaf);
    if (err == 0 && fresh.fd() < 0) err = errno;
    if (err != 0) {
        errno = err;
        log_perror(kMain, "open", __FILE__, __LINE__);
        log_printf(kMain, "%s: couldn't create and truncate file %s\n", kFn, name);
        answer(fp, RECORD_ERROR, std::to_string(FILEPROP_OPENFAIL), err);
        return -1;
    }
    if (fd.get() >= 0 && nlk_lock_fd(fd.get()) != 0) {
        err = errno;
        log_printf(kMain, "%s: couldn't lock file %s\n", kFn, name);
        answer(fp, RECORD_ERROR, std::to_string(FILEPROP_LOCKFAIL), err);
        return -1;
    }
    if (answer(fp, RECORD_OK, std::to_string(code)) != 0) return -1;

    if (update_log(name, true) != 0) {
        err = errno != 0 ? errno : EIO;
        log_printf(kMain, "%s: Error encountered while updating the entries in partial_files.log.\n", kFn);
        // The sender is already sending: take its data so that the stream
        // stays in step, and leave the file as it was.
        copy_file(fp, -1, static_cast<long>(size), 0);
        answer(fp, RECORD_ERROR, std::to_string(err));
        return -1;
    }
    errno = 0;
    const ssize_t got = copy_file(fp, fresh.fd(), static_cast<long>(size), 0);
    // In the product tree, where root reads and runs what lies there, a
    // peer's file is root's, with no group or other write, and never
    // becomes a new program: it keeps the sender's execute bits only in
    // place of a program of root's, and when it is root's on the sender
    // too.  So the special collection keeps the product's commands and
    // scripts running, a file new there is stored without execute
    // permission, and no other user of the sender or the receiver gets to
    // change what root runs.  Elsewhere the sender's owner and mode stand.
    mode_t keep = static_cast<mode_t>(mode) & 07777 & ~kSetId;
    bool dropped = false;
    uid_t owner = static_cast<uid_t>(uid);
    gid_t group = static_cast<gid_t>(gid);
    // The tree is the directory the file lands in, whatever name (a bind
    // mount elsewhere) the collection gives it.
    if (nlk_lands_in_product_tree(path, dir.get())) {
        struct stat old {};
        const bool replaces = fd.get() >= 0 && ::fstat(fd.get(), &old) == 0;
        keep = nlk_peer_file_mode(true, keep, replaces && uid == 0 ? &old : nullptr, &dropped);
        nlk_peer_file_owner(true, &owner, &group);
    }
    if (got == size && dropped)
        log_printf(kMain,
                   "%s: WARNING: file %s from node %s is stored without execute permission: in %s only a file "
                   "of root's that replaces a program of root's keeps it\n",
                   kFn, name, remote_nodename, NLK_PRODUCT_DIR);
    if (got == size)
        apply_owner_mode_times(fresh.fd(), owner, group, keep,
                               static_cast<time_t>(mtime), static_cast<time_t>(mtime));
    if (got != size || fresh.put_in_place() != 0) {
        err = errno != 0 ? errno : EIO;
        errno = err;
        log_perror(kMain, "record_save_file", __FILE__, __LINE__);
        answer(fp, RECORD_ERROR, std::to_string(err));
        return -1;
    }
    fd.reset();  // ends the lock
    // The note in a second field; a sender that reads only the first sees
    // the plain answer.
    const int stored = record_write(fp, RECORD_OK, dropped ? 2 : 1, std::to_string(FILEPROP_OK).c_str(),
                                    std::to_string(FILEPROP_STORED_NOEXEC).c_str());
    if (stored != 0) return -1;
    if (filecoll_update_modtime(const_cast<char *>(name)) < 0)
        log_printf(kMain, "%s: cannot record the modification time of %s\n", kFn, name);
    if (update_log(name, false) != 0) {
        log_printf(kMain, "%s: Error encountered while updating the entries in partial_files.log.\n", kFn);
        return -1;
    }
    return 0;
}

void filecoll_receive_files(FP fp, record_t *record, char *remote_nodename) {
    static const char *const kFn = "filecoll_receive_files";
    LocalFiles local;
    g_local = &local;
    int copied = 0;
    bool failed = false;
    for (;;) {
        if (record_get_next(fp, record) != 0) {
            log_perror(kMain, "record_get_next", __FILE__, __LINE__);
            log_printf(kMain, "%s: record_get_next failed\n", kFn);
            failed = true;
            break;
        }
        if (record->type == RECORD_TOTAL) break;
        if (record->type != RECORD_FILE) {
            log_printf(kMain, "%s: got bad record data\n", kFn);
            failed = true;
            break;
        }
        // The name outlives the record, which the next read overwrites.
        const std::string name = record->argc > 0 ? record->args[0] : "";
        if (filecoll_receive_file_data(fp, record, remote_nodename) == 0) {
            log_printf(kMain, "%s: successfully copied file %s from node %s\n", kFn, name.c_str(), remote_nodename);
            ++copied;
        } else {
            log_printf(kMain, "%s: failed copying file %s from node %s\n", kFn, name.c_str(), remote_nodename);
        }
    }
    if (failed) log_printf(kMain, "%s: failure, aborting the rest of the propagation process\n", kFn);
    log_printf(kMain, "%s: Total files copied from node %s: %d\n", kFn, remote_nodename, copied);
    g_local = nullptr;
    record_delete(record);
    dissociate(fp);
}

int filecoll_func(int) {
    static const char *const kFn = "filecoll_func";
    FP fp = associate(0);
    record_t *record = record_new();
    if (fp == nullptr || record == nullptr) {
        log_perror(kMain, "malloc", __FILE__, __LINE__);
        record_delete(record);
        dissociate(fp);
        return -1;
    }
    auto finish = [&](int rc) {
        record_delete(record);
        dissociate(fp);
        ::close(0);
        ::close(1);
        return rc;
    };
    if (record_get_next(fp, record) != 0) {
        log_perror(kMain, "record_get_next", __FILE__, __LINE__);
        log_printf(kMain, "%s: record_get_next failed\n", kFn);
        return finish(-1);
    }
    if (record->type != RECORD_INTRO_FILECOLL) {
        log_printf(kMain, "%s: got bad record data\n", kFn);
        return finish(-1);
    }
    const int version = record->argc > 0 ? std::atoi(record->args[0]) : 0;
    const int method = record->argc > 1 ? std::atoi(record->args[1]) : 0;
    char remote[RECORD_LINE_SIZE] = "";
    if (record->argc > 2) std::strncpy(remote, record->args[2], sizeof remote - 1);
    log_printf(kMain, "%s: received file propagation request from node %s\n", kFn, remote);
    log_printf(kMain, "%s: propagation method = %d\n", kFn, method);
    log_printf(kMain, "%s: requested file collection version = %d, supported = %d\n", kFn, version,
               FILECOLL_VERSION);

    int code = FILEPROP_OK;
    if (version > FILECOLL_VERSION) code = FILEPROP_VER;
    if (migration_check(const_cast<char *>("ANY")) != 0) code = FILEPROP_MIG;
    const std::string supported = std::to_string(FILECOLL_VERSION);
    const std::string answer_code = std::to_string(code);
    if (record_write(fp, RECORD_RESP_FILECOLL, 2, supported.c_str(), answer_code.c_str()) != 0) {
        log_perror(kMain, "record_write", __FILE__, __LINE__);
        return finish(-1);
    }
    if (code == FILEPROP_MIG) {
        log_printf(kMain, "%s: local node is in migration, aborting\n", kFn);
        return finish(1);
    }
    if (code == FILEPROP_VER) {
        log_printf(kMain, "%s: requested version is not supported, aborting\n", kFn);
        return finish(1);
    }
    int loaded;
    {
        ExchangeLock lock;
        loaded = lock.held() ? read_file_inlog() : -1;
    }
    if (loaded != 0) {
        log_printf(kMain, "%s: Error encountered while loading the entries from partial_files.log.\n", kFn);
        return finish(-1);
    }
    filecoll_receive_files(fp, record, remote);  // releases both
    record = nullptr;
    fp = nullptr;
    clean_pf();
    return finish(0);
}
