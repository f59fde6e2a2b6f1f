// Small process utilities.
#include "cl_procutil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "dbprint.h"

namespace {

constexpr size_t kPrintbinSize = 8192;
char g_printbin[kPrintbinSize];

}  // namespace

extern "C" {

// Answers 1 for every argument, so cl_gethostbyname tries inet_addr on each name it gets.
int isinet_addr(const char *) { return 1; }

struct hostent *cl_gethostbyname(const char *name) {
    if (name == nullptr) return nullptr;
    if (isinet_addr(name)) {
        in_addr_t addr = inet_addr(name);
        if (addr != INADDR_NONE) return gethostbyaddr(&addr, sizeof addr, AF_INET);
    }
    return gethostbyname(name);
}

void detach(void) {
    if (isatty(STDIN_FILENO)) {
        pid_t pid = fork();
        // errxit does not return, so after the next line only the child is still running.
        if (pid < 0) errxit("can't create detached process", "fork");
        if (pid > 0) std::exit(0);
        int fd = open(CL_DEV_TTY, O_RDWR);
        if (fd > 0) {
            ioctl(fd, TIOCNOTTY, 0);
            close(fd);
        }
    }
    setpgid(0, 0);
}

// The port stays in network byte order, as getservbyname delivers it; -1 means a null or unknown
// service.
int getport(const char *service) {
    if (service == nullptr) return -1;
    struct servent *entry = getservbyname(service, nullptr);
    return entry == nullptr ? -1 : entry->s_port;
}

// Bytes outside 32 to 126 become hex in angle brackets: 41 0A gives A<A>. The one static buffer is
// overwritten by the next call.
char *printbin(const void *bytes, int len) {
    auto in = static_cast<const unsigned char *>(bytes);
    size_t used = 0;
    g_printbin[0] = '\0';
    if (in == nullptr || len <= 0) return g_printbin;
    size_t count = static_cast<size_t>(len);
    // Each byte yields at least one character, so input beyond this could never fit.
    if (count > kPrintbinSize - 1) count = kPrintbinSize - 1;
    for (size_t i = 0; i < count; ++i) {
        char item[8];
        int n;
        if (in[i] >= 32 && in[i] <= 126) {
            item[0] = static_cast<char>(in[i]);
            item[1] = '\0';
            n = 1;
        } else {
            n = std::snprintf(item, sizeof item, "<%X>", in[i]);
        }
        // Room for the item and the terminating NUL, or stop here.
        if (used + static_cast<size_t>(n) + 1 > kPrintbinSize) break;
        std::memcpy(g_printbin + used, item, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
        g_printbin[used] = '\0';
    }
    return g_printbin;
}

void errmsg(const char *msg, const char *subject) {
    // The output calls in dbprintf may change errno, which dbperror turns into its text.
    int saved = errno;
    dbprintf(1, "%s\n", msg);
    errno = saved;
    if (subject != nullptr) dbperror(1, subject);
}

void errxit(const char *msg, const char *subject) {
    errmsg(msg, subject);
    std::exit(1);
}

void cltrc(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
