// The partial-files log and the recorded modification times of the file
// collections.
#include "cl_filecoll_pf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_stage.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "nlk_safefile.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

char **pf = nullptr;
int records = 0;
filecoll_pf_report_fn filecoll_pf_report = nullptr;

namespace {

void report(filecoll_pf_event event, int value, const char *path) {
    const int err = errno;
    if (filecoll_pf_report != nullptr) filecoll_pf_report(event, value, path);
    errno = err;
}

// Closes the log when a read or write ends.
struct LogFd {
    int fd;
    ~LogFd() {
        if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
};

std::string log_dir() {
    int count = 0;
    std::string crit = vyr::crit_equal("name", CL_CLUTILS_LOG_NAME);
    char *list = vyrget(const_cast<char *>("ORVEXlogs"), crit.data(), &count);
    std::string dir;
    if (list != reinterpret_cast<char *>(-1) && list != nullptr && count > 0) {
        const auto *o = reinterpret_cast<const ORVEXlogs *>(list);
        dir.assign(o->value, strnlen(o->value, sizeof o->value));
    }
    if (list != reinterpret_cast<char *>(-1)) std::free(list);
    if (dir.empty()) {
        report(FILECOLL_PF_NOLOGROW, 0, CL_CLUTILS_DEFAULT_LOG);
        dir = NLK_DEFAULT_CLUTILS_DIR;
    }
    return dir;
}

// The log directory may not exist yet on a fresh node.  An absolute one is
// made as the log is opened, following root's links only.
void make_dirs(const std::string &dir) {
    if (!dir.empty() && dir[0] == '/') {
        NlkFd made(nlk_open_parent_trusted(nlk_normalize_path((dir + "/" NLK_PARTIAL_FILES_LOG).c_str()), true, nullptr));
        return;
    }
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        ::mkdir(dir.substr(0, i).c_str(), 0755);
    }
}

std::string log_path() {
    std::string dir = log_dir();
    make_dirs(dir);
    return dir + "/" + NLK_PARTIAL_FILES_LOG;
}

bool read_exact(int fd, void *buf, std::size_t n) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

bool filecoll_write_all(int fd, const void *buf, std::size_t n) {
    const auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}


void clean_pf(void) {
    for (int i = 0; i < records; ++i) std::free(pf[i]);
    std::free(pf);
    pf = nullptr;
    records = 0;
}

int insert_file_inlog(char *entry) {
    const std::size_t len = entry != nullptr ? std::strlen(entry) : 0;
    // An entry the log could not hold would make every later exchange fail.
    if (len == 0 || len > static_cast<std::size_t>(FILECOLL_MAX_ENTRY)) {
        errno = EINVAL;
        return -1;
    }
    int slot = -1;
    for (int i = 0; i < records; ++i) {
        if (pf[i] == nullptr) {
            if (slot < 0) slot = i;
            continue;
        }
        if (std::strcmp(pf[i], entry) == 0) return 0;
    }
    if (slot < 0) {
        auto *grown = static_cast<char **>(std::realloc(pf, (records + FILECOLL_PF_GROWTH) * sizeof(char *)));
        if (grown == nullptr) {
            report(FILECOLL_PF_NOMEM, __LINE__, nullptr);
            return -1;
        }
        for (int i = records; i < records + FILECOLL_PF_GROWTH; ++i) grown[i] = nullptr;
        pf = grown;
        slot = records;
        records += FILECOLL_PF_GROWTH;
    }
    pf[slot] = ::strdup(entry);
    if (pf[slot] == nullptr) {
        report(FILECOLL_PF_NOMEM, __LINE__, nullptr);
        return -1;
    }
    return 0;
}

void delete_file_inlog(char *entry) {
    if (entry == nullptr) return;
    for (int i = 0; i < records; ++i)
        if (pf[i] != nullptr && std::strcmp(pf[i], entry) == 0) pf[i][0] = '\0';
}

bool file_inlog(const char *entry) {
    if (entry == nullptr || entry[0] == '\0') return false;
    for (int i = 0; i < records; ++i)
        if (pf[i] != nullptr && std::strcmp(pf[i], entry) == 0) return true;
    return false;
}

int read_file_inlog(void) {
    clean_pf();
    const std::string path = log_path();
    LogFd fd{nlk_open_own_file(path, O_RDONLY | O_CREAT, 0600)};
    if (fd.get() < 0) {
        report(FILECOLL_PF_OPEN, 0, path.c_str());
        return -1;
    }
    std::vector<char> text(FILECOLL_MAX_ENTRY + 1);
    for (;;) {
        int32_t len = 0;
        ssize_t got;
        do got = ::read(fd.get(), &len, sizeof len);
        while (got < 0 && errno == EINTR);
        if (got == 0) break;
        // A length cut short is as broken as a read error.
        if (got != static_cast<ssize_t>(sizeof len) &&
            !(got > 0 && read_exact(fd.get(), reinterpret_cast<char *>(&len) + got, sizeof len - got))) {
            report(FILECOLL_PF_READ, 0, path.c_str());
            clean_pf();
            return -1;
        }
        if (len < 1 || len > FILECOLL_MAX_ENTRY) {
            report(FILECOLL_PF_LENGTH, static_cast<int>(len), path.c_str());
            clean_pf();
            return -1;
        }
        if (!read_exact(fd.get(), text.data(), static_cast<std::size_t>(len))) {
            report(FILECOLL_PF_READ, 0, path.c_str());
            clean_pf();
            return -1;
        }
        text[static_cast<std::size_t>(len)] = '\0';
        // A path with a NUL inside cannot be a file name of the exchange.
        if (std::strlen(text.data()) != static_cast<std::size_t>(len)) {
            report(FILECOLL_PF_LENGTH, static_cast<int>(len), path.c_str());
            clean_pf();
            return -1;
        }
        if (insert_file_inlog(text.data()) != 0) {
            clean_pf();
            return -1;
        }
    }
    return 0;
}

int write_file_inlog(void) {
    const std::string path = log_path();
    LogFd fd{nlk_open_own_file(path, O_RDWR | O_CREAT | O_TRUNC, 0600)};
    if (fd.get() < 0) {
        report(FILECOLL_PF_OPEN, 0, path.c_str());
        return -1;
    }
    std::string out;
    for (int i = 0; i < records; ++i) {
        if (pf[i] == nullptr || pf[i][0] == '\0') continue;
        const int32_t len = static_cast<int32_t>(std::strlen(pf[i]));
        out.append(reinterpret_cast<const char *>(&len), sizeof len);
        out.append(pf[i], static_cast<std::size_t>(len));
    }
    if (!filecoll_write_all(fd.get(), out.data(), out.size())) {
        report(FILECOLL_PF_WRITE, 0, path.c_str());
        return -1;
    }
    return 0;
}

namespace {

// Seconds to wait for the repository lock, as a write scope does.
constexpr int kRepositoryLockWait = 30;

// The repository the process works on, or "".
std::string repository() {
    char *p = vyr_set_path(nullptr);
    if (p == nullptr || p == reinterpret_cast<char *>(-1)) return std::string();
    std::string s = p;
    std::free(p);
    return s;
}

// The old way, for a path with several rows: removal and addition as one
// write scope (a copy of the class made durable and renamed over it).
int replace_modtime_rows(const char *file, uint64_t modtime) {
    clstage::Stage scope;
    if (scope.begin({&ORVEXfcmodtime_CLASS}) != 0) return -1;
    std::string crit = vyr::crit_equal("name", file);
    if (vyr_rm_obj(&ORVEXfcmodtime_CLASS, crit.c_str()) < 0) return -1;
    ORVEXfcmodtime obj{};
    std::strncpy(obj.name, file, sizeof obj.name - 1);
    obj.modtime = modtime;
    int added = vyr_add_obj(&ORVEXfcmodtime_CLASS, &obj);
    if (added < 0 || scope.commit() != 0) return -1;
    return added;
}

}  // namespace

int filecoll_update_modtime(char *file) {
    struct stat st {};
    if (file == nullptr || ::lstat(file, &st) != 0) return -1;
    const uint64_t modtime = static_cast<uint64_t>(static_cast<int64_t>(st.st_mtim.tv_sec));
    // Under the repository lock, which a propagation run's write scope over
    // the class takes too, so neither loses the other's row.  The path's one
    // row is replaced by single calls, each committed whole by the database,
    // instead of a durable copy of the whole class per received file.
    const std::string repo = repository();
    if (repo.empty()) return -1;
    const int lock = vyr_lock(repo.c_str(), kRepositoryLockWait);
    if (lock <= 0) return -1;
    int result = -1;
    bool several = false;
    if (clstage::complete_pending_locked(repo) == 0) {
        const std::string crit = vyr::crit_equal("name", file);
        listinfo info{};
        void *list = vyr_get_list(&ORVEXfcmodtime_CLASS, crit.c_str(), &info, 1, 1);
        if (list != reinterpret_cast<void *>(-1)) {
            const auto *rows = static_cast<const ORVEXfcmodtime *>(list);
            const int count = list != nullptr ? info.num : 0;
            if (count == 1 && rows[0].modtime == modtime) {
                result = rows[0]._id;
            } else if (count <= 1) {
                // The new row first, then the old one: an interruption
                // between the two leaves two rows, which the next update
                // of the path folds into one.
                ORVEXfcmodtime obj{};
                std::strncpy(obj.name, file, sizeof obj.name - 1);
                obj.modtime = modtime;
                result = vyr_add_obj(&ORVEXfcmodtime_CLASS, &obj);
                if (result > 0 && count == 1 && vyr_rm_by_id(&ORVEXfcmodtime_CLASS, rows[0]._id) != 0) result = -1;
            } else {
                several = true;
            }
            if (list != nullptr) vyr_free_list(list, &info);
        }
    }
    vyr_unlock(lock);
    return several ? replace_modtime_rows(file, modtime) : result;
}
