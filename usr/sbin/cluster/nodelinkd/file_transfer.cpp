// file_transfer remote_nodename:filename filename      (pull)
// file_transfer filename remote_nodename:filename      (push)
#include <nl_types.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_msgcat.h"
#include "cl_record.h"
#include "cluster_paths.h"
#include "nlk_safefile.h"
#include "nodelinkd_common.h"

namespace {

const char *msg(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 16, number, const_cast<char *>(text));
}

[[noreturn]] void usage() {
    std::fputs(msg(15, "Usage: file_transfer remote_nodename:filename filename\n"
                       "Usage: file_transfer filename remote_nodename:filename\n"),
               stderr);
    std::exit(1);
}

const char *peer_error(const record_t *r) {
    return std::strerror(r->argc > 0 ? std::atoi(r->args[0]) : 0);
}

// Run by the daemon's service as a remote command (its parent is the
// service child, an image of the daemon): then a peer chose the local path,
// and it obeys the rules of the file-copy service.  Root on this node runs
// the program from a shell or a script, never as a child of the daemon.
bool run_for_a_peer() {
    char exe[PATH_MAX];
    const std::string link = std::string(CL_PROC_DIR) + "/" + std::to_string(::getppid()) + "/exe";
    ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    // A daemon whose program was replaced since it started is still it.
    std::string path = exe;
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path == NLK_DAEMON_PROG;
}

using Fd = NlkFd;

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) usage();
    const char *colon1 = std::strchr(argv[1], ':');
    const char *colon2 = std::strchr(argv[2], ':');
    if ((colon1 != nullptr) == (colon2 != nullptr)) usage();
    const bool pull = colon1 != nullptr;
    const char *remote_arg = pull ? argv[1] : argv[2];
    const char *colon = pull ? colon1 : colon2;
    std::string local = pull ? argv[2] : argv[1];
    std::string node(remote_arg, colon);
    std::string remote = colon + 1;
    if (remote.empty()) usage();
    // The far side accepts only these paths; asking for others (or a name
    // with a field separator, which would shift the record's fields) is
    // refused here already.
    if (remote.find_first_of(",]\n") != std::string::npos || !rcp_path_allowed(remote.c_str())) {
        std::fprintf(stderr, "%s: Illegal filename = %s\n", "file_transfer", remote.c_str());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    const bool for_peer = run_for_a_peer();
    if (for_peer && !rcp_path_allowed(local.c_str())) {
        std::fprintf(stderr, "%s: Illegal filename = %s\n", "file_transfer", local.c_str());
        return 1;
    }
    struct stat st {};
    int source = -1;
    if (!pull) {
        // The file sent is the one examined: opened once, without following
        // a link when a peer chose the name.
        source = for_peer ? nlk_open_confined(nlk_normalize_path(local.c_str()), O_RDONLY, 0, false)
                          : ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0 || ::fstat(source, &st) != 0) {
            std::perror("stat");
            return 1;
        }
    }
    Fd source_fd(source);
    int sock = cl_socket(FILE_TRANSFER);
    if (sock < 0) return 1;
    char nodename[CL_NODENAME_SIZE] = "";
    std::strncpy(nodename, node.c_str(), sizeof nodename - 1);
    if (cl_connect(sock, nodename) != 0) return 1;
    FP fp = associate(sock);
    record_t *rec = record_new();
    if (fp == nullptr || rec == nullptr) return 1;
    record_write(fp, RECORD_INTRO_RCP, 3, "1", "0", "0");

    int copied = 0;
    int result = 0;
    if (!pull) {
        std::string size = std::to_string(static_cast<long>(st.st_size));
        std::string mode = std::to_string(static_cast<long>(st.st_mode));
        record_write(fp, RECORD_FILE, 5, remote.c_str(), size.c_str(), mode.c_str(), "0", "1");
        if (record_get_next(fp, rec) != 0) {
            std::fputs(msg(55, "RECORD_FILE: cannot get next record\n"), stderr);
            return 1;
        }
        if (rec->type != RECORD_OK) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 56, "cannot lock file on the remote node, error = %s\n",
                         peer_error(rec));
            result = 2;
        } else {
            if (copy_file(fp, source_fd.get(), static_cast<long>(st.st_size), 1) < 0) {
                std::fputs(msg(57, "Cannot load file\n"), stderr);
                return 1;
            }
            if (record_get_next(fp, rec) != 0) {
                std::fputs(msg(58, "LOADFILE: cannot get next record\n"), stderr);
                return 1;
            }
            if (rec->type == RECORD_OK) {
                copied = 1;
                // The far copy service's note, when it gives one.
                if (rec->argc > 1 && std::atoi(rec->args[1]) == 1)
                    std::fprintf(stderr, "%s: %s is stored on node %s without execute permission: it replaces no "
                                         "program of root's\n",
                                 "file_transfer", remote.c_str(), node.c_str());
            } else if (rec->type == RECORD_ERROR) {
                clmsg::print(stderr, CL_UTILITIES_CAT, 16, 59, "Record error occurred = %s\n", peer_error(rec));
                result = 1;
            } else {
                clmsg::print(stderr, CL_UTILITIES_CAT, 16, 60, "Unknown record type = %d\n", static_cast<int>(rec->type));
                result = 1;
            }
        }
    } else {
        if (record_write(fp, RECORD_FILE, 5, remote.c_str(), "", "", "1", "1") != 0) {
            std::fputs(msg(61, "record_write error\n"), stderr);
            return 1;
        }
        if (record_get_next(fp, rec) != 0) {
            std::fputs(msg(55, "RECORD_FILE: cannot get next record\n"), stderr);
            return 1;
        }
        if (rec->type != RECORD_FILE || rec->argc < 2) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 62, "remote file error = %s\n", peer_error(rec));
            result = 2;
        } else {
            long size = std::atol(rec->args[1]);
            // The source's permission bits, never its set-id bits: a file
            // private on the far node stays private here.
            mode_t mode = rec->argc > 2 ? static_cast<mode_t>(std::atol(rec->args[2])) & 0777 : 0644;
            // Missing directories as the record stream makes them; the data
            // goes to a new file beside the target, renamed over it when
            // complete: a file or link that someone else put there (in a
            // shared directory) is neither written through nor kept.  Only
            // a regular file of root or of the caller is replaced.
            errno = 0;
            bool saved = false;
            bool took = false;  // the peer's data was read
            std::string leaf, tmp;
            const std::string path = local.empty() || local[0] != '/' ? std::string()
                                                                       : nlk_normalize_path(local.c_str());
            ::umask(022);
            // As the record stream says it for a relative path.
            if (path.empty()) std::fputs("Please define the absolute path to VYR cache\n", stderr);
            Fd dir(path.empty() ? (errno = EINVAL, -1)
                   : for_peer   ? nlk_open_parent_confined(path, true, &leaf)
                                : nlk_open_parent_trusted(path, true, &leaf));
            if (dir.get() >= 0 && nlk_replace_allowed(dir.get(), leaf, ::getuid()) != 0) {
                const int why = errno;
                std::fprintf(stderr, "%s: Not a regular file of root or of the caller, not replaced = %s\n",
                             "file_transfer", local.c_str());
                errno = why;
            } else if (dir.get() >= 0) {
                // For a peer, a file in the product tree keeps the sender's
                // execute bits only in place of a program of root's, and
                // gets no group or other write: the tree is where the file
                // lands, whatever name (a bind mount elsewhere) reached it.
                bool dropped = false;
                if (for_peer && nlk_lands_in_product_tree(path, dir.get())) {
                    struct stat old {};
                    const bool there = ::fstatat(dir.get(), leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
                    mode = nlk_peer_file_mode(true, mode, there ? &old : nullptr, &dropped);
                }
                // While it arrives the copy has no name, then a hidden one
                // that holds nothing of the target's.
                Fd fd(nlk_create_unnamed(dir.get(), leaf, &tmp));
                if (fd.get() >= 0) {
                    errno = 0;
                    took = true;
                    saved = copy_file(fp, fd.get(), size, 0) == size;
                    if (!saved && errno == 0) errno = EIO;
                    if (saved)
                        saved = ::fchmod(fd.get(), mode) == 0 && nlk_link_over(dir.get(), fd.get(), &tmp, leaf) == 0;
                    const int why = errno;
                    if (!tmp.empty()) ::unlinkat(dir.get(), tmp.c_str(), 0);
                    errno = why;
                }
                if (saved && dropped)
                    std::fprintf(stderr, "%s: %s is stored without execute permission: it replaces no program of "
                                         "root's\n",
                                 "file_transfer", path.c_str());
            }
            if (!saved) {
                // What the peer sends is taken all the same, to keep the
                // stream in step for the answer.
                const int why = errno;
                if (!took) copy_file(fp, -1, size, 0);
                errno = why;
            }
            int err = errno;
            std::string e = std::to_string(err);
            if (!saved) {
                if (record_write(fp, RECORD_ERROR, 1, e.c_str()) != 0) {
                    std::fputs(msg(61, "record_write error\n"), stderr);
                    return 255;
                }
                std::fputs(msg(63, "Cannot save file\n"), stderr);
                result = 1;
            } else {
                if (record_write(fp, RECORD_OK, 1, "0") != 0) {
                    std::fputs(msg(61, "record_write error\n"), stderr);
                    return 255;
                }
                copied = 1;
            }
        }
    }
    std::string total = std::to_string(copied);
    record_write(fp, RECORD_TOTAL, 1, total.c_str());
    record_delete(rec);
    dissociate(fp);
    ::close(sock);
    return result;
}
