// Staged replacement of class files; see cl_stage.h for the protocol.
#include "cl_stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cluster_paths.h"
#include "clwritecf.h"
#include "dbprint.h"

namespace clstage {

namespace {

constexpr int kLockTimeout = 30;  // seconds; another writer's whole write
int g_open_stages = 0;
// The stage that owns the open staging directory; a later begin() joins it.
const Stage *g_owner = nullptr;

std::string join(const std::string &dir, const std::string &name) { return dir + "/" + name; }

int fsync_path(const std::string &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    ::close(fd);
    return rc;
}

int copy_file(const std::string &from, const std::string &to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    struct stat st {};
    int rc = ::fstat(in, &st);
    char buf[65536];
    while (rc == 0) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        for (ssize_t done = 0; done < n && rc == 0;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) rc = -1;
            if (w > 0) done += w;
        }
    }
    // The copy takes the class file's mode: some class files are readable
    // by root only.
    if (rc == 0) rc = ::fchmod(out, st.st_mode & 07777);
    ::close(in);
    if (::close(out) != 0) rc = -1;
    return rc;
}

void remove_tree(const std::string &dir) {
    if (DIR *d = ::opendir(dir.c_str())) {
        while (struct dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            ::unlink(join(dir, e->d_name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// Test hook: ends the process at a named point of the commit, as a crash
// or a kill would.
void crash_point(const std::string &point) {
    const char *at = std::getenv(CL_ENV_WRITE_CRASH_AT);
    if (at != nullptr && point == at) ::kill(::getpid(), SIGKILL);
}

std::string current_path() {
    char *p = vyr_set_path(nullptr);
    if (p == nullptr || p == reinterpret_cast<char *>(-1)) return std::string();
    std::string s = p;
    std::free(p);
    return s;
}

// A journal line naming a class of another repository,
// "<dir>/<staging directory>/<class>": its class file "<dir>/<class>" in
// target.  False for anything else (a foreign line is left alone).
bool also_target(const std::string &line, std::string &target) {
    if (line.empty() || line[0] != '/') return false;
    std::vector<std::string> parts;
    for (size_t at = 1; at <= line.size();) {
        size_t end = line.find('/', at);
        if (end == std::string::npos) end = line.size();
        parts.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string &p : parts)
        if (p.empty() || p == "." || p == "..") return false;
    if (parts.size() < 3 || parts[parts.size() - 2].rfind(CL_WRITE_STAGING_PREFIX, 0) != 0 ||
        parts.back().find('.') != std::string::npos)
        return false;
    target.clear();
    for (size_t i = 0; i + 2 < parts.size(); ++i) target += "/" + parts[i];
    target += "/" + parts.back();
    return true;
}

}  // namespace

bool Stage::any_open() { return g_open_stages > 0; }

std::string Stage::open_repository() { return g_owner != nullptr ? g_owner->repo_ : std::string(); }

int complete_pending_locked(const std::string &repo) {
    std::string journal = join(repo, CL_WRITE_JOURNAL);
    std::string pending_dir;
    int rc = 0;
    std::ifstream in(journal);
    if (in) {
        std::string line;
        std::getline(in, pending_dir);
        // A journal is written whole before it gets its name, so a staging
        // name that does not look like one is a foreign file: leave it.
        if (pending_dir.rfind(CL_WRITE_STAGING_PREFIX, 0) != 0 ||
            pending_dir.find('/') != std::string::npos) {
            dbprintf(0, "%s: not a write journal\n", journal.c_str());
            return -1;
        }
        std::string staged = join(repo, pending_dir);
        std::vector<std::string> also_dirs;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            if (line.find('/') != std::string::npos) {
                std::string target;
                if (!also_target(line, target)) continue;
                also_dirs.push_back(line.substr(0, line.rfind('/')));
                if (::access(line.c_str(), F_OK) != 0) continue;  // moved before the crash
                if (::rename(line.c_str(), target.c_str()) != 0) {
                    dbperror(0, "rename");
                    rc = -1;
                }
                continue;
            }
            std::string from = join(staged, line);
            if (::access(from.c_str(), F_OK) != 0) continue;  // moved before the crash
            if (::rename(from.c_str(), join(repo, line).c_str()) != 0) {
                dbperror(0, "rename");
                rc = -1;
            }
        }
        in.close();
        if (rc != 0) return rc;
        for (const std::string &dir : also_dirs) {
            fsync_path(dir.substr(0, dir.rfind('/')), O_RDONLY | O_DIRECTORY);
            remove_tree(dir);
        }
        fsync_path(repo, O_RDONLY | O_DIRECTORY);
        ::unlink(journal.c_str());
        fsync_path(repo, O_RDONLY | O_DIRECTORY);
    }
    ::unlink(join(repo, CL_WRITE_JOURNAL_TMP).c_str());
    // Staging directories without a journal were never committed.  The lock
    // keeps every other stage of this repository from being open now.
    if (DIR *d = ::opendir(repo.c_str())) {
        std::vector<std::string> abandoned;
        while (struct dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, CL_WRITE_STAGING_PREFIX, std::strlen(CL_WRITE_STAGING_PREFIX)) == 0 &&
                std::strcmp(e->d_name, CL_WRITE_JOURNAL) != 0 && std::strcmp(e->d_name, CL_WRITE_JOURNAL_TMP) != 0)
                abandoned.push_back(e->d_name);
        ::closedir(d);
        for (const std::string &name : abandoned) {
            struct stat st {};
            if (::lstat(join(repo, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(join(repo, name));
        }
    }
    return rc;
}

Stage::~Stage() {
    if (open() || also_lock_ > 0) abort();
}

int Stage::begin_also(const std::string &dir, const std::vector<Class *> &classes, int (*edit)()) {
    if (open() || also_lock_ > 0 || any_open()) return -1;
    const std::string selected = current_path();
    char *same = ::realpath(dir.c_str(), nullptr), *repo = ::realpath(selected.c_str(), nullptr);
    const bool one_repository = same != nullptr && repo != nullptr && std::strcmp(same, repo) == 0;
    std::free(same);
    std::free(repo);
    struct stat st {};
    if (selected.empty() || one_repository || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
    also_lock_ = vyr_lock(dir.c_str(), kLockTimeout);
    if (also_lock_ <= 0) {
        also_lock_ = 0;
        dbprintf(0, "Cannot lock %s, Error = %d\n", dir.c_str(), vyrerrno);
        return -1;
    }
    // A staging directory in dir without a journal of dir is abandoned,
    // unless the journal of a repository names it: the selected
    // repository's is finished first.
    std::string tmpl = join(dir, CL_WRITE_STAGING_TEMPLATE);
    if (cl_complete_pending_write(selected.c_str()) != 0 || complete_pending_locked(dir) != 0 ||
        ::mkdtemp(tmpl.data()) == nullptr) {
        dbprintf(0, "Cannot stage the classes of %s\n", dir.c_str());
        drop_also(true);
        return -1;
    }
    also_staging_ = tmpl;
    // The copies are made with dir selected (opening a class rolls back a
    // journal a crashed call left there), changed with the staging
    // directory selected, and the selected directory restored in the end.
    auto select = [](const std::string &path) {
        vyr_terminate();
        char *prev = vyr_set_path(path.c_str());
        if (prev == reinterpret_cast<char *>(-1)) return false;
        std::free(prev);
        return true;
    };
    bool ok = select(dir);
    for (size_t i = 0; ok && i < classes.size(); ++i) {
        const std::string name = classes[i]->classname, from = join(dir, name);
        if (::access(from.c_str(), F_OK) != 0) continue;
        ok = vyr_open_class(classes[i]) != reinterpret_cast<Class *>(-1);
        if (ok) vyr_close_class(classes[i]);
        ok = ok && copy_file(from, join(also_staging_, name)) == 0;
    }
    ok = ok && select(also_staging_);
    if (!ok) dbprintf(0, "Cannot stage the classes of %s, Error = %d\n", dir.c_str(), vyrerrno);
    ok = ok && edit() == 0;
    if (!select(selected) || !ok) {
        drop_also(true);
        return -1;
    }
    for (Class *cls : classes)
        if (::access(join(also_staging_, cls->classname).c_str(), F_OK) == 0)
            also_files_.push_back(join(also_staging_, cls->classname));
    return 0;
}

void Stage::drop_also(bool remove) {
    if (remove && !also_staging_.empty()) remove_tree(also_staging_);
    if (also_lock_ > 0) vyr_unlock(also_lock_);
    also_lock_ = 0;
    also_staging_.clear();
    also_files_.clear();
}

int Stage::begin(const std::vector<Class *> &classes) {
    if (open()) return -1;
    if (g_owner != nullptr) {
        for (Class *cls : classes) {
            bool in_scope = false;
            for (const std::string &name : g_owner->classes_) in_scope = in_scope || name == cls->classname;
            if (!in_scope) {
                dbprintf(0, "%s is not in the open write scope\n", cls->classname);
                return -1;
            }
        }
        joined_ = true;
        return 0;
    }
    repo_ = current_path();
    if (repo_.empty()) {
        dbprintf(0, "Cannot determine the configuration directory\n");
        return -1;
    }
    lock_ = vyr_lock(repo_.c_str(), kLockTimeout);
    if (lock_ <= 0) {
        lock_ = 0;
        dbprintf(0, "Cannot lock %s, Error = %d\n", repo_.c_str(), vyrerrno);
        return -1;
    }
    ++g_open_stages;
    g_owner = this;
    if (complete_pending_locked(repo_) != 0) {
        release();
        return -1;
    }
    std::string tmpl = join(repo_, CL_WRITE_STAGING_TEMPLATE);
    if (::mkdtemp(tmpl.data()) == nullptr) {
        dbperror(0, "mkdtemp");
        release();
        return -1;
    }
    staging_ = tmpl;
    for (Class *cls : classes) {
        std::string name = cls->classname;
        std::string from = join(repo_, name);
        if (::access(from.c_str(), F_OK) == 0) {
            // Opening the class rolls back a journal that a crashed
            // database call left, so the copy is a complete file.
            if (vyr_open_class(cls) == reinterpret_cast<Class *>(-1)) {
                dbprintf(0, "Cannot open %s, Error = %d\n", name.c_str(), vyrerrno);
                abort();
                return -1;
            }
            vyr_close_class(cls);
            if (copy_file(from, join(staging_, name)) != 0) {
                dbperror(0, from.c_str());
                abort();
                return -1;
            }
        }
        classes_.push_back(name);
    }
    vyr_terminate();
    char *prev = vyr_set_path(staging_.c_str());
    if (prev == reinterpret_cast<char *>(-1)) {
        abort();
        return -1;
    }
    previous_ = prev != nullptr ? prev : repo_;
    std::free(prev);
    path_switched_ = true;
    for (Class *cls : classes)
        if (::access(join(staging_, cls->classname).c_str(), F_OK) != 0 && vyr_create_class(cls) != 0) {
            dbprintf(0, "Cannot create %s, Error = %d\n", cls->classname, vyrerrno);
            abort();
            return -1;
        }
    // The staged copies are private until the commit makes them durable as
    // a whole: their changes need not each be a durable transaction.
    const std::string staged = current_path();
    if (staged.empty() || vyr_batch_begin(staged.c_str()) != 0) {
        dbprintf(0, "Cannot begin the changes of %s, Error = %d\n", staging_.c_str(), vyrerrno);
        abort();
        return -1;
    }
    return 0;
}

void Stage::restore_path() {
    if (!path_switched_) return;
    // Close the staged files before they are moved or removed.
    vyr_terminate();
    char *p = vyr_set_path(previous_.c_str());
    if (p != reinterpret_cast<char *>(-1)) std::free(p);
    path_switched_ = false;
}

void Stage::release() {
    restore_path();
    if (lock_ > 0) {
        vyr_unlock(lock_);
        --g_open_stages;
        if (g_owner == this) g_owner = nullptr;
    }
    lock_ = 0;
    staging_.clear();
    classes_.clear();
}

void Stage::abort() {
    if (joined_) {
        joined_ = false;  // the open stage decides
        return;
    }
    if (lock_ > 0) {
        vyr_batch_end(0);
        restore_path();
        if (!staging_.empty()) remove_tree(staging_);
        release();
    }
    drop_also(true);
}

int Stage::commit() {
    if (joined_) {
        joined_ = false;  // the open stage commits
        return 0;
    }
    if (!open()) return -1;
    if (vyr_batch_end(1) != 0) {
        dbprintf(0, "Cannot store the changes of %s, Error = %d\n", staging_.c_str(), vyrerrno);
        abort();
        return -1;
    }
    restore_path();
    for (const std::string &name : classes_)
        if (fsync_path(join(staging_, name), O_RDONLY) != 0) {
            dbperror(0, name.c_str());
            abort();
            return -1;
        }
    fsync_path(staging_, O_RDONLY | O_DIRECTORY);
    for (const std::string &file : also_files_)
        if (fsync_path(file, O_RDONLY) != 0) {
            dbperror(0, file.c_str());
            abort();
            return -1;
        }
    if (!also_staging_.empty()) fsync_path(also_staging_, O_RDONLY | O_DIRECTORY);

    crash_point("staged");
    std::string tmp = join(repo_, CL_WRITE_JOURNAL_TMP);
    {
        std::ostringstream text;
        text << staging_.substr(repo_.size() + 1) << '\n';
        for (const std::string &name : classes_) text << name << '\n';
        for (const std::string &file : also_files_) text << file << '\n';
        std::string s = text.str();
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()) &&
                  ::fsync(fd) == 0;
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (!ok || ::rename(tmp.c_str(), join(repo_, CL_WRITE_JOURNAL).c_str()) != 0) {
            dbperror(0, CL_WRITE_JOURNAL);
            ::unlink(tmp.c_str());
            abort();
            return -1;
        }
        fsync_path(repo_, O_RDONLY | O_DIRECTORY);
    }
    crash_point("journal");

    int rc = 0;
    int moved = 0;
    for (const std::string &name : classes_) {
        if (::rename(join(staging_, name).c_str(), join(repo_, name).c_str()) != 0) {
            dbperror(0, name.c_str());
            rc = -1;
            break;
        }
        crash_point("rename:" + std::to_string(++moved));
    }
    for (size_t i = 0; rc == 0 && i < also_files_.size(); ++i) {
        std::string target;
        if (!also_target(also_files_[i], target) || ::rename(also_files_[i].c_str(), target.c_str()) != 0) {
            dbperror(0, also_files_[i].c_str());
            rc = -1;
            break;
        }
        crash_point("rename:" + std::to_string(++moved));
    }
    if (rc == 0) {
        if (!also_staging_.empty()) {
            fsync_path(also_staging_.substr(0, also_staging_.rfind('/')), O_RDONLY | O_DIRECTORY);
            remove_tree(also_staging_);
        }
        fsync_path(repo_, O_RDONLY | O_DIRECTORY);
        ::unlink(join(repo_, CL_WRITE_JOURNAL).c_str());
        remove_tree(staging_);
        fsync_path(repo_, O_RDONLY | O_DIRECTORY);
    }
    // On a failed rename the journal stays: the next stage or load moves the
    // rest, so the repository never keeps a mix of old and new classes (the
    // other repository's copies stay for it too).
    release();
    drop_also(false);
    return rc;
}

}  // namespace clstage

extern "C" int cl_complete_pending_write(const char *dir) {
    std::string repo;
    if (dir != nullptr && *dir != '\0') {
        repo = dir;
    } else {
        repo = clstage::current_path();
    }
    if (repo.empty()) return -1;
    // Most calls find nothing to do: only then is the lock worth taking.
    bool leftovers = false;
    if (DIR *d = ::opendir(repo.c_str())) {
        while (struct dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, CL_WRITE_STAGING_PREFIX, std::strlen(CL_WRITE_STAGING_PREFIX)) == 0)
                leftovers = true;
        ::closedir(d);
    }
    if (!leftovers) return 0;
    if (clstage::Stage::any_open()) return 0;  // the open stage completes it
    int lock = vyr_lock(repo.c_str(), clstage::kLockTimeout);
    if (lock <= 0) return -1;
    int rc = clstage::complete_pending_locked(repo);
    vyr_unlock(lock);
    return rc;
}
