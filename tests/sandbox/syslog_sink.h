// A syslog daemon stand-in for tests in the sandbox: a datagram socket
// bound at /dev/log, which syslog() sends to.  Header only.
#ifndef CL_SYSLOG_SINK_H
#define CL_SYSLOG_SINK_H

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sandbox {

// A syslog daemon stand-in: a datagram socket at /dev/log.  /dev becomes an
// overlay of itself first (the sandbox's mount namespace is private), so the
// machine's /dev is never touched.
class SyslogSink {
public:
    SyslogSink() {
        if (mkdir("/mnt/dev", 0700) != 0 && errno != EEXIST) { fail("mkdir"); return; }
        if (mount("devsink", "/mnt/dev", "tmpfs", 0, "mode=0700") != 0) { fail("tmpfs"); return; }
        mkdir("/mnt/dev/upper", 0755);
        mkdir("/mnt/dev/work", 0755);
        if (mount("overlay", "/dev", "overlay", 0,
                  "lowerdir=/dev,upperdir=/mnt/dev/upper,workdir=/mnt/dev/work") != 0)
        {
            fail("overlay on /dev");
            return;
        }
        unlink("/dev/log");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/dev/log");
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            fail("bind /dev/log");
    }
    ~SyslogSink() {
        if (fd_ >= 0) close(fd_);
    }
    const std::string &error() const { return error_; }

    // Every datagram sent so far (syslog() sends before it returns).
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        char buf[2048];
        ssize_t n;
        while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.emplace_back(buf, n);
        return out;
    }

private:
    void fail(const char *what) { error_ = std::string(what) + ": " + std::strerror(errno); }
    int fd_ = -1;
    std::string error_;
};

}  // namespace sandbox

#endif
