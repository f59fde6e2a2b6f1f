// Client calls of the controller: one connection to tuqmstr a request.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "proto.h"
#include "tuq.h"

namespace {

using tuqproto::Rep;
using tuqproto::Req;

// Longest wait for one message of the controller.  It answers at once except
// while a subsystem works on a request (bounded by the controller's own reply
// time-out) or a stop waits for the subsystem to end (bounded by its wait
// time), both well below this.
constexpr int kReplyTimeoutMs = 300 * 1000;

// Keeps errno as the caller left it.
struct ErrnoGuard {
    int saved = errno;
    ~ErrnoGuard() { errno = saved; }
};

class Conn {
public:
    Conn() = default;
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    ~Conn() { close(); }

    bool open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // 0 or TUQ_ENOMSTR.
    int connect() {
        close();
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return TUQ_ECOMM;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, CL_TUQ_MSTR_SOCKET, sizeof addr.sun_path - 1);
        int rc;
        do {
            rc = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            close();
            return TUQ_ENOMSTR;
        }
        return 0;
    }

    int send(const Req &req, const std::string &env, const std::string &args, const void *data,
             size_t datalen) {
        std::vector<char> msg(sizeof req);
        std::memcpy(msg.data(), &req, sizeof req);
        msg.insert(msg.end(), env.begin(), env.end());
        msg.insert(msg.end(), args.begin(), args.end());
        if (datalen) msg.insert(msg.end(), (const char *)data, (const char *)data + datalen);
        ssize_t n;
        do {
            n = ::send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(msg.size()) ? 0 : TUQ_ECOMM;
    }

    // One reply message.  0 or TUQ_ECOMM (closed, timed out, malformed).
    int receive(Rep &rep, std::vector<char> &data) {
        pollfd p{fd_, POLLIN, 0};
        int rc;
        do {
            rc = poll(&p, 1, kReplyTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return TUQ_ECOMM;
        std::vector<char> buf(tuqproto::kMsgMax);
        ssize_t n;
        do {
            n = recv(fd_, buf.data(), buf.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < static_cast<ssize_t>(sizeof rep)) return TUQ_ECOMM;
        std::memcpy(&rep, buf.data(), sizeof rep);
        if (rep.magic != tuqproto::kMagic || rep.len != n - sizeof rep) return TUQ_ECOMM;
        data.assign(buf.begin() + sizeof rep, buf.begin() + n);
        return 0;
    }

private:
    int fd_ = -1;
};

bool local_host(const char *host) { return !host || !*host; }

Req make_req(uint16_t verb, const char *subsys, pid_t pid) {
    Req req{};
    req.magic = tuqproto::kMagic;
    req.verb = verb;
    req.pid = pid;
    if (subsys) std::strncpy(req.name, subsys, sizeof req.name - 1);
    return req;
}

// One request with a single reply message.
int exchange(const Req &req, const std::string &env, const std::string &args, const void *data,
             size_t datalen, std::vector<char> &out) {
    Conn conn;
    if (int rc = conn.connect(); rc != 0) return rc;
    // A refusal may already wait for us when the send fails: read it.
    int sent = conn.send(req, env, args, data, datalen);
    Rep rep{};
    if (int rc = conn.receive(rep, out); rc != 0) return sent != 0 ? sent : rc;
    return rep.code;
}

// State of a tuqsrqt request whose reply has more packets.
thread_local Conn t_request;

// State of a tuqstat listing handed out in several calls.
thread_local std::vector<statcode> t_status;
thread_local size_t t_status_next = 0;

}  // namespace

extern "C" int tuq_start(const char *subsys, const char *env, const char *args, pid_t *pid) {
    ErrnoGuard guard;
    if (!subsys || !*subsys || std::strlen(subsys) > TUQ_NAME_MAX) return TUQ_EINVAL;
    std::string e = env ? env : "", a = args ? args : "";
    if (e.size() > tuqproto::kTextMax || a.size() > tuqproto::kTextMax) return TUQ_EINVAL;
    Req req = make_req(tuqproto::kStart, subsys, 0);
    req.envlen = static_cast<uint16_t>(e.size());
    req.argslen = static_cast<uint16_t>(a.size());
    std::vector<char> data;
    int rc = exchange(req, e, a, nullptr, 0, data);
    if (rc == 0 && pid && data.size() >= sizeof(int32_t)) {
        int32_t p;
        std::memcpy(&p, data.data(), sizeof p);
        *pid = p;
    }
    return rc;
}

extern "C" int tuqstrt(const char *host, const char *subsys, const char *env, const char *args,
                       unsigned int restart) {
    if (!local_host(host)) return TUQ_EREMOTE;
    if (restart != 0) return TUQ_EINVAL;
    return tuq_start(subsys, env, args, nullptr);
}

extern "C" int tuqsrqt(const char *host, const char *subsys, pid_t pid, short reqlen,
                       const void *req, short *replen, void *replybuf, int startitup, int *cont) {
    ErrnoGuard guard;
    // A request that fails before any reply is over: callers ask for more
    // packets until TUQ_END, and a continuation left as it was would have
    // them ask again for ever (as with no controller running).
    auto over = [&](int rc) {
        t_request.close();
        if (cont) *cont = TUQ_END;
        if (replen && *replen > 0) *replen = 0;
        return rc;
    };
    if (!local_host(host)) return over(TUQ_EREMOTE);
    if (startitup != 0 || !cont || !replen || *replen < 0 || (*replen > 0 && !replybuf))
        return over(TUQ_EINVAL);

    if (*cont == TUQ_NEWREQUEST) {
        t_request.close();
        if (!req || reqlen < TUQ_SUBREQ_LEN || reqlen > TUQ_REQDATA_MAX) return over(TUQ_EINVAL);
        if ((!subsys || !*subsys) && pid <= 0) return over(TUQ_EINVAL);
        if (subsys && std::strlen(subsys) > TUQ_NAME_MAX) return over(TUQ_EINVAL);
        Req r = make_req(tuqproto::kRequest, subsys, pid);
        r.datalen = static_cast<uint16_t>(reqlen);
        if (int rc = t_request.connect(); rc != 0) return over(rc);
        // A refusal may already wait for us when the send fails; the
        // receive below reads it.
        t_request.send(r, "", "", req, reqlen);
    } else if (!t_request.open()) {
        return over(TUQ_EINVAL);
    }

    Rep rep{};
    std::vector<char> packet;
    int rc = t_request.receive(rep, packet);
    if (rc != 0) {
        t_request.close();
        *cont = TUQ_END;
        return rc;
    }
    if (packet.empty() && rep.cont == TUQ_END) {
        // The controller answered itself: hand back a well-formed reply.
        tuqrep r{};
        r.svrreply.rtncode = static_cast<int16_t>(rep.code < INT16_MIN ? INT16_MIN : rep.code);
        r.svrreply.objtype = TUQ_OBJ_SUBSYS;
        if (subsys) std::strncpy(r.svrreply.objname, subsys, TUQ_OBJNAME_LEN - 1);
        packet.assign(reinterpret_cast<char *>(&r), reinterpret_cast<char *>(&r) + sizeof r);
    }
    size_t n = std::min(packet.size(), static_cast<size_t>(*replen));
    if (n) std::memcpy(replybuf, packet.data(), n);
    *replen = static_cast<short>(n);
    *cont = rep.cont;
    if (rep.cont == TUQ_END) t_request.close();
    return rep.code;
}

extern "C" int tuqstat(const char *host, const char *subsys, pid_t pid, short *replen,
                       void *statbuf, int *cont) {
    ErrnoGuard guard;
    if (!local_host(host)) return TUQ_EREMOTE;
    if (!replen || !statbuf || !cont) return TUQ_EINVAL;
    if (*replen < TUQ_HDR_LEN + TUQ_STATCODE_LEN) return TUQ_EINVAL;

    if (*cont != TUQ_STATCONTINUED || t_status_next >= t_status.size()) {
        t_status.clear();
        t_status_next = 0;
        if (subsys && std::strlen(subsys) > TUQ_NAME_MAX) return TUQ_EINVAL;
        std::vector<char> data;
        Req r = make_req(tuqproto::kStatus, subsys, pid);
        int rc = exchange(r, "", "", nullptr, 0, data);
        if (rc != 0) return rc;
        size_t count = data.size() / sizeof(statcode);
        t_status.resize(count);
        if (count) std::memcpy(t_status.data(), data.data(), count * sizeof(statcode));
    }

    auto *out = static_cast<char *>(statbuf);
    std::memset(out, 0, TUQ_HDR_LEN);
    size_t room = (static_cast<size_t>(*replen) - TUQ_HDR_LEN) / TUQ_STATCODE_LEN;
    size_t n = std::min(room, t_status.size() - t_status_next);
    std::memcpy(out + TUQ_HDR_LEN, t_status.data() + t_status_next, n * sizeof(statcode));
    t_status_next += n;
    *replen = static_cast<short>(TUQ_HDR_LEN + n * TUQ_STATCODE_LEN);
    *cont = t_status_next < t_status.size() ? TUQ_STATCONTINUED : TUQ_END;
    if (*cont == TUQ_END) {
        t_status.clear();
        t_status_next = 0;
    }
    return 0;
}

namespace {
int ping() {
    ErrnoGuard guard;
    std::vector<char> data;
    return exchange(make_req(tuqproto::kPing, "", 0), "", "", nullptr, 0, data);
}
}  // namespace

extern "C" int tuqaddinet(void) { return ping(); }
extern "C" int tuqdelinet(void) { return ping(); }
