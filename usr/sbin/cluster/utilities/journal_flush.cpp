// journal_flush file: forces the file's data to disk (opened for appending,
// never created).  Exit 0, the errno of the step that failed after its
// message, or 1 for a wrong number of arguments.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {
int failed(const char *prog, const char *step, const char *file) {
    int err = errno;
    std::string what = std::string(prog) + ": " + step + " " + file;
    errno = err;
    std::perror(what.c_str());
    return err;
}
}  // namespace

int main(int argc, char **argv) {
    std::string base = argv[0];
    base = base.substr(base.find_last_of('/') + 1);
    const char *prog = base.c_str();
    if (argc != 2) {
        std::printf("%s: Wrong number of arguments %d\n", prog, argc - 1);
        return 1;
    }
    int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return failed(prog, "Open", argv[1]);
    if (::fsync(fd) != 0) {
        int status = failed(prog, "fsync", argv[1]);
        ::close(fd);
        return status;
    }
    if (::close(fd) != 0) return failed(prog, "Close", argv[1]);
    return 0;
}
