// file_transfer remote_nodename:filename filename      (pull)
// file_transfer filename remote_nodename:filename      (push)
#include <nl_types.h>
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

// Every missing directory above an absolute path, from the top down.
void make_parents(const std::string &file) {
    const std::size_t last = file.rfind('/');
    if (file.empty() || file[0] != '/' || last == 0 || last == std::string::npos) return;
    for (std::size_t pos = file.find('/', 1); pos != std::string::npos && pos <= last; pos = file.find('/', pos + 1))
        ::mkdir(file.substr(0, pos).c_str(), 0755);
}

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

    struct stat st {};
    if (!pull && ::stat(local.c_str(), &st) != 0) {
        std::perror("stat");
        return 1;
    }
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
            std::fprintf(stderr, msg(56, "cannot lock file on the remote node, error = %s\n"),
                         peer_error(rec));
            result = 2;
        } else {
            if (record_load_file(fp, local.data(), static_cast<long>(st.st_size)) < 0) {
                std::fputs(msg(57, "Cannot load file\n"), stderr);
                return 1;
            }
            if (record_get_next(fp, rec) != 0) {
                std::fputs(msg(58, "LOADFILE: cannot get next record\n"), stderr);
                return 1;
            }
            if (rec->type == RECORD_OK) {
                copied = 1;
            } else if (rec->type == RECORD_ERROR) {
                std::fprintf(stderr, msg(59, "Record error occurred = %s\n"), peer_error(rec));
                result = 1;
            } else {
                std::fprintf(stderr, msg(60, "Unknown record type = %d\n"), static_cast<int>(rec->type));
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
            std::fprintf(stderr, msg(62, "remote file error = %s\n"), peer_error(rec));
            result = 2;
        } else {
            long size = std::atol(rec->args[1]);
            // The source's permission bits, never its set-id bits: a file
            // private on the far node stays private here.
            mode_t mode = rec->argc > 2 ? static_cast<mode_t>(std::atol(rec->args[2])) & 0777 : 0644;
            // Missing directories as the record stream makes them (0755 under
            // the caller's mask); then the file itself is created no wider
            // than its final mode while the data arrives.
            make_parents(local);
            ::umask(077);
            bool saved = record_save_file(fp, size, local.data()) == size;
            if (saved) saved = ::chmod(local.c_str(), mode) == 0;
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
