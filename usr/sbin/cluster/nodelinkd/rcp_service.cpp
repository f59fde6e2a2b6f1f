// The file copy service (FILE_TRANSFER): pulls and pushes of files whose
// names the peer chose, confined and opened without following links.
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

using namespace nlksvc;

namespace {

constexpr const char *kRcpErr = "FILE_TRANSFER:ERROR";

// The name a peer sent, confined: normalised, on the accepted list.
bool rcp_confine(const char *name, std::string &path) {
    path = nlk_normalize_path(name);
    if (path.empty() || !rcp_path_allowed(path.c_str())) {
        log_printf(kMain, "%s: Illegal filename = %s\n", kRcpErr, name != nullptr ? name : "");
        return false;
    }
    return true;
}

int answer_error(FP fp, int err) {
    std::string e = std::to_string(err);
    return record_write(fp, RECORD_ERROR, 1, e.c_str());
}

mode_t mode_field(const record_t *r, int i) {
    if (r->argc <= i || r->args[i][0] == '\0') return 0644;
    char *end = nullptr;
    long v = std::strtol(r->args[i], &end, 10);
    if (*end != '\0' || v < 0) return 0644;
    return static_cast<mode_t>(v) & 0777;
}

bool size_field(const char *text, long *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || errno != 0 || v < 0) return false;
    *out = v;
    return true;
}

// Whether file data, rather than the next record, comes next.  A chunk
// starts with its length in network byte order, at most RECORD_MAX_CHUNK,
// so its first byte is never the '[' that starts every record.
bool chunk_follows(FP fp) {
    static_assert((RECORD_MAX_CHUNK >> 8) < '[', "a chunk length never starts like a record");
    if (fp->index >= fp->length) {
        fp->index = fp->length = 0;
        ssize_t n;
        do {
            n = ::read(fp->fd, fp->buffer, RECORD_READ_PIECE);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        fp->length = static_cast<int>(n);
    }
    return fp->buffer[fp->index] != '[';
}

}  // namespace

int pull_file(FP fp, record_t *record) {
    if (record->argc < 2) return answer_error(fp, EINVAL);
    long size = 0;
    if (!size_field(record->args[1], &size)) return answer_error(fp, EINVAL);
    const bool lock = record->argc > 4 && std::atoi(record->args[4]) != 0;
    mode_t mode = mode_field(record, 2);
    std::string path, leaf, tmp;
    int dir = -1, target = -1, fd = -1;
    int err = 0;
    bool dropped = false;
    if (!rcp_confine(record->args[0], path)) {
        err = EACCES;
    } else {
        // The data goes to a new file renamed over the target: a file that
        // someone made there beforehand (in /tmp) keeps neither its owner
        // nor its mode, and only root's own regular file is replaced.
        dir = nlk_open_parent_confined(path, true, &leaf);
        if (dir < 0) {
            err = errno;
        } else if (nlk_replace_allowed(dir, leaf, 0) != 0) {
            err = errno;
            log_printf(kMain, "%s: Not a regular file of root, not replaced = %s\n", kRcpErr, path.c_str());
        } else {
            // The target's lock keeps two copies of one file apart.
            target = ::openat(dir, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (target < 0 && errno != ENOENT) err = errno;
            else if (lock && target >= 0 && nlk_lock_fd(target) != 0) err = errno;
            // Nothing the peer sends becomes a program: its read and write
            // bits are kept (a private file stays private), its execute
            // bits only in place of a program of root's, never a set-id bit,
            // and in the product tree no group or other write.
            // The tree is the directory the file lands in, whatever name
            // (a bind mount elsewhere) the peer reached it by.
            struct stat old {};
            if (err == 0)
                mode = nlk_peer_file_mode(nlk_lands_in_product_tree(path, dir), mode,
                                          target >= 0 && ::fstat(target, &old) == 0 ? &old : nullptr, &dropped);
            // While it arrives the copy has no name, then a hidden one that
            // holds nothing of the target's.
            if (err == 0) {
                fd = nlk_create_unnamed(dir, leaf, &tmp);
                if (fd < 0) err = errno;
            }
        }
    }
    auto close_all = [&] {
        if (fd >= 0) ::close(fd);
        if (target >= 0) ::close(target);
        if (dir >= 0) ::close(dir);
        fd = target = dir = -1;
    };
    if (lock && record_write(fp, err != 0 ? RECORD_ERROR : RECORD_OK, 1,
                             err != 0 ? std::to_string(err).c_str() : "0") != 0) {
        log_printf(kMain, "%s: record_write error\n", "file_transfer:pull_file");
        if (fd >= 0 && !tmp.empty()) ::unlinkat(dir, tmp.c_str(), 0);
        close_all();
        return -1;
    }
    const bool refused = lock && err != 0;
    if (err == 0) {
        errno = 0;
        ssize_t got = copy_file(fp, fd, size, 0);
        if (got != size) {
            err = errno != 0 ? errno : EIO;
            if (!tmp.empty()) ::unlinkat(dir, tmp.c_str(), 0);
        } else if (::fchmod(fd, mode) != 0 || nlk_link_over(dir, fd, &tmp, leaf) != 0) {
            err = errno;
            if (!tmp.empty()) ::unlinkat(dir, tmp.c_str(), 0);
        }
    } else {
        // A sender told that the file cannot be locked may send its data
        // anyway, which is consumed to keep the stream in step, or none
        // (file_transfer goes on with its total): then the refusal was its
        // answer and nothing more is said.
        if (refused && size > 0 && !chunk_follows(fp)) {
            close_all();
            log_printf(kMain, "%s: Cannot save file\n", "file_transfer:pull_file");
            return 0;
        }
        copy_file(fp, -1, size, 0);
    }
    close_all();
    if (err != 0) {
        log_printf(kMain, "%s: Cannot save file\n", "file_transfer:pull_file");
        if (answer_error(fp, err) != 0) {
            log_printf(kMain, "%s: record_write error\n", "file_transfer:pull_file");
            return -1;
        }
        return 0;
    }
    log_printf(kMain, "Success, filename = %s\n", path.c_str());
    // The note in a second field, which a requester reading only the first
    // does not see.
    if (dropped)
        log_printf(kMain, "%s: %s is stored without execute permission: it replaces no program of root's\n",
                   "FILE_TRANSFER:WARNING", path.c_str());
    if (record_write(fp, RECORD_OK, dropped ? 2 : 1, "0", "1") != 0) {
        log_printf(kMain, "%s: record_write error\n", "file_transfer:pull_file");
        return -1;
    }
    return 1;
}

int push_file(FP fp, record_t *record) {
    std::string path;
    int fd = -1;
    int err = 0;
    struct stat st {};
    if (!rcp_confine(record->args[0], path)) {
        err = EACCES;
    } else {
        fd = nlk_open_confined(path, O_RDONLY, 0, false);
        // A read lock for the length of the send: a writer holding its
        // lock (a copy under way) makes this file unreadable for now.
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || ::fstat(fd, &st) != 0 || ::fcntl(fd, F_SETLK, &fl) != 0) err = errno;
    }
    if (err != 0) {
        if (fd >= 0) ::close(fd);
        return answer_error(fp, err) == 0 ? 0 : -1;
    }
    std::string size = std::to_string(static_cast<long>(st.st_size));
    std::string mode = std::to_string(static_cast<long>(st.st_mode));
    if (record_write(fp, RECORD_FILE, 3, path.c_str(), size.c_str(), mode.c_str()) != 0) {
        ::close(fd);
        return -1;
    }
    ssize_t sent = copy_file(fp, fd, static_cast<long>(st.st_size), 1);
    ::close(fd);
    if (sent < 0) {
        log_printf(kMain, "%s: Cannot load file\n", "file_transfer:push_file");
        return -1;
    }
    if (record_get_next(fp, record) != 0) {
        log_printf(kMain, "%s: LOADFILE: cannot get next record\n", "file_transfer:push_file");
        return -1;
    }
    if (record->type == RECORD_OK) {
        log_printf(kMain, "success\n");
        return 1;
    }
    if (record->type == RECORD_ERROR)
        log_printf(kMain, "Error occurred = %s\n",
                   std::strerror(record->argc > 0 ? std::atoi(record->args[0]) : 0));
    else
        log_printf(kMain, "Unknown record type = %d\n", static_cast<int>(record->type));
    return 0;
}

int __rcpd_func(void) {
    std::unique_ptr<FP_T, void (*)(FP)> fp(associate(0), dissociate);
    std::unique_ptr<record_t, void (*)(record_t *)> rec(record_new(), record_delete);
    if (!fp || !rec) return 1;
    if (record_get_next(fp.get(), rec.get()) != 0) {
        log_printf(kMain, "%s: Cannot get intro record\n", "file_transfer");
        return 1;
    }
    if (rec->type != RECORD_INTRO_RCP) {
        log_printf(kMain, "%s: Intro record is bad = %d\n", "file_transfer", static_cast<int>(rec->type));
        return 1;
    }
    int total = 0;
    for (;;) {
        if (record_get_next(fp.get(), rec.get()) != 0) {
            log_printf(kMain, "%s: cannot get next record\n", "file_transfer");
            break;
        }
        if (rec->type == RECORD_TOTAL) {
            total = rec->argc > 0 ? std::atoi(rec->args[0]) : 0;
            break;
        }
        // A file record has exactly five fields: more means a path held a
        // separator and every later field moved, so nothing here can be
        // trusted, not even whether data follows.
        if (rec->type != RECORD_FILE || rec->argc != 5) {
            log_printf(kMain, "%s: File record is bad = %d\n", "file_transfer", static_cast<int>(rec->type));
            break;
        }
        int direction = std::atoi(rec->args[3]);
        int r = direction == 0 ? pull_file(fp.get(), rec.get()) : push_file(fp.get(), rec.get());
        if (r < 0) break;
    }
    log_printf(kMain, "%s: Total = %d files copied\n", "file_transfer", total);
    return 0;
}

int rcpd_func(int) {
    int code = __rcpd_func();
    log_printf(kMain, "FILE_TRANSFER:COMPLETED,code=%d\n", code);
    return 0;
}
