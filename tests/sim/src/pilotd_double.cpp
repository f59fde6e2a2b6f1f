// Test double of the cluster manager's and resource manager's sockets.
#include "pilotd_double.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>

#include "cl_ipc.h"
#include "clrm_records.h"
#include "clrm_rpc.h"

namespace sim {

namespace {

// Fails on an empty path and on one that would leave no room for the terminating NUL. With Linux's
// 108-byte sun_path, 107 characters pass and 108 fail, so a long path is reported rather than cut
// short.
bool make_address(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// Number 0 keeps the plain path, others get a suffix: "/tmp/s" with n = 2 gives "/tmp/s.2".
std::string simulated_path(const std::string &path, int n) {
    return n == 0 ? path : path + "." + std::to_string(n);
}

// A failure leaves its text in error_ and returns early instead of throwing. fd_ is assigned only
// after bind and listen have succeeded, so start() does nothing on a half-built object and the
// destructor unlinks only a path this object bound.
Served::Served(std::string path, int type) : path_(std::move(path)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        error_ = "pipe: " + std::string(std::strerror(errno));
        return;
    }
    sockaddr_un addr;
    if (!make_address(path_, addr)) {
        error_ = "bad socket path " + path_;
        return;
    }
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = "socket: " + std::string(std::strerror(errno));
        return;
    }
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path_.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        // The message is built before close(), which could overwrite errno.
        error_ = "bind " + path_ + ": " + std::strerror(errno);
        close(fd);
        return;
    }
    fd_ = fd;
}

Served::~Served() {
    // Derived destructors stop the thread before their members go.
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

// Called from the derived constructors' bodies: only there are the derived members initialised and
// does the virtual serve() reach the derived override.
void Served::start() {
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

// The byte written here is not read by the waits below, so wake_[0] stays readable and each later
// wait_fd() sees the stop too. A second call is harmless, because the thread is no longer joinable
// after the first.
void Served::stop() {
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
}

// Returns true when fd has an event, including a hangup, which the following read then reports as
// end of stream. Timeout, poll error and stop all give false; a negative ms waits without limit.
// An interrupted poll starts again with the full ms.
bool Served::wait_fd(int fd, short events, int ms) const {
    pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        int rc = poll(fds, 2, ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        // The stop wins even when fd is ready too, so a busy peer can't delay shutdown.
        if (fds[1].revents != 0) return false;
        return true;
    }
}

// Sleeps by polling the wake pipe, so stop() cuts it short. True means the whole time passed; zero
// or less returns true at once without looking for a stop.
bool Served::pause(int ms) const {
    if (ms <= 0) return true;
    pollfd fd = {wake_[0], POLLIN, 0};
    return poll(&fd, 1, ms) == 0;
}

// ---- IPC -----------------------------------------------------------------

IpcServer::IpcServer(const std::string &path) : Served(path, SOCK_STREAM) { start(); }

IpcServer::~IpcServer() { stop(); }

void IpcServer::set_reply(uint32_t type, IpcReply reply) {
    std::lock_guard lock(mu_);
    replies_[type] = std::move(reply);
}

// handle() invokes the callback with mu_ held, so it must not call methods of this server that
// take the lock.
void IpcServer::set_group_replies(GroupReplies replies) {
    std::lock_guard lock(mu_);
    group_replies_ = std::move(replies);
}

// Accepts two body layouts. If the body is large enough for the structure and starts with the
// version string (compared without its NUL), the name comes from the rgname field; otherwise the
// body itself is the name, up to its first NUL or its end. strnlen covers a name that fills its
// field with no terminator.
std::string request_group(const Bytes &body) {
    const char *p = reinterpret_cast<const char *>(body.data());
    if (body.size() >= sizeof(clrm_rginfo_request) &&
        std::memcmp(p, CLRM_VERSION_STRING, sizeof CLRM_VERSION_STRING - 1) == 0)
        return std::string(p + offsetof(clrm_rginfo_request, rgname),
                           strnlen(p + offsetof(clrm_rginfo_request, rgname), CLRM_NAME_SIZE));
    return std::string(p, strnlen(p, body.size()));
}

void IpcServer::set_default_reply(IpcReply reply) {
    std::lock_guard lock(mu_);
    default_reply_ = std::move(reply);
}

std::vector<IpcRequest> IpcServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

size_t IpcServer::connections() const {
    std::lock_guard lock(mu_);
    return connections_;
}

// Counts recorded requests, and handle() records before it replies. A true result therefore
// doesn't mean that the client already has its answer.
bool IpcServer::wait_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Connections are served one after another on this thread, each for a single request. A delayed or
// silent reply therefore keeps later clients waiting in the listen backlog.
void IpcServer::serve() {
    while (wait_fd(fd_, POLLIN, -1)) {
        int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        {
            std::lock_guard lock(mu_);
            ++connections_;
        }
        handle(conn);
        close(conn);
    }
}

namespace {

// Reads exactly n bytes unless the peer closes or the double stops.
template <typename WaitFn>
bool read_all(int fd, void *buf, size_t n, WaitFn wait) {
    // A stream may deliver 20 bytes as 8 and then 12, hence the loop. The wait runs before each
    // read, so its time limit applies to each piece and not to the whole transfer.
    auto *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        if (!wait()) return false;
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool write_all(int fd, const void *buf, size_t n) {
    auto *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the whole process.
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

// A request cut off in its header or body is dropped without being recorded or answered. One whose
// size exceeds 16 MiB is recorded with the claimed data_size and an empty body, and is still
// answered.
void IpcServer::handle(int conn) {
    auto readable = [&] { return wait_fd(conn, POLLIN, 10000); };
    cl_ipc_header hdr{};
    if (!read_all(conn, &hdr, sizeof hdr, readable)) return;
    IpcRequest req{hdr.version, hdr.type, hdr.req_node, hdr.result, hdr.data_size, {}};
    // A test request body is small; a bogus size is recorded, not read.
    if (hdr.data_size <= (16u << 20)) {
        req.body.resize(hdr.data_size);
        if (!read_all(conn, req.body.data(), req.body.size(), readable)) return;
    }
    IpcReply reply;
    {
        std::lock_guard lock(mu_);
        auto it = replies_.find(hdr.type);
        // The reply for the type comes first, then the default; for the two group request types a
        // value from the callback replaces either. The group is taken from req.body, so this must
        // happen before req is moved into requests_.
        reply = it != replies_.end() ? it->second : default_reply_;
        if (group_replies_ && (hdr.type == CLIPC_RGINFO || hdr.type == CLIPC_RGACTIONINFO))
            if (auto r = group_replies_(hdr.type, request_group(req.body))) reply = std::move(*r);
        requests_.push_back(std::move(req));
    }
    cv_.notify_all();
    if (!pause(reply.delay_ms)) return;
    switch (reply.mode) {
    case IpcReply::Close:
        return;
    // Keeps the connection open without answering, discarding input until the client closes or the
    // double stops.
    case IpcReply::Silent: {
        char c;
        while (wait_fd(conn, POLLIN, -1) && read(conn, &c, 1) > 0) {
        }
        return;
    }
    case IpcReply::Answer:
    case IpcReply::HeaderOnly:
        break;
    }
    cl_ipc_header out{};
    out.version = reply.version;
    out.type = hdr.type;
    out.req_node = hdr.req_node;
    out.result = reply.result;
    // An explicit data_size overrides the real length, so the header can announce more or less
    // than is sent. HeaderOnly also announces the body's length but sends no body.
    out.data_size = reply.data_size ? *reply.data_size : static_cast<uint32_t>(reply.body.size());
    if (!write_all(conn, &out, sizeof out)) return;
    if (reply.mode == IpcReply::Answer) write_all(conn, reply.body.data(), reply.body.size());
}

// ---- Datagrams ---------------------------------------------------------

DatagramReceiver::DatagramReceiver(const std::string &path) : Served(path, SOCK_DGRAM) {
    start();
}

DatagramReceiver::~DatagramReceiver() { stop(); }

// With same_size the answer is cut or zero-extended to each datagram's length: a one-byte answer
// to a 40-byte datagram goes out as 40 bytes. Without it, an empty answer means no reply.
void DatagramReceiver::set_answer(Bytes answer, bool same_size) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
    same_size_ = same_size;
}

std::vector<Bytes> DatagramReceiver::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

// The index counts from zero, so index 2 waits until three datagrams have arrived. Datagrams stay
// in the list, and the same index can be asked for again.
std::optional<Bytes> DatagramReceiver::wait(size_t index,
                                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return received_.size() > index; }))
        return std::nullopt;
    return received_[index];
}

void DatagramReceiver::serve() {
    Bytes buf(65536);
    while (wait_fd(fd_, POLLIN, -1)) {
        sockaddr_un from{};
        socklen_t fromlen = sizeof from;
        ssize_t got = recvfrom(fd_, buf.data(), buf.size(), 0,
                               reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (got < 0) continue;
        Bytes answer;
        {
            std::lock_guard lock(mu_);
            received_.emplace_back(buf.begin(), buf.begin() + got);
            answer = answer_;
            if (same_size_) answer.resize(static_cast<size_t>(got));
        }
        cv_.notify_all();
        // A sender that hasn't bound its socket has no path in its address, so there is nowhere to
        // send an answer.
        if (!answer.empty() && fromlen > offsetof(sockaddr_un, sun_path))
            sendto(fd_, answer.data(), answer.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr *>(&from), fromlen);
    }
    // What was sent before the stop still counts.
    ssize_t got;
    // wait_fd() reports a stop even with datagrams still queued, so they are drained here,
    // recorded but not answered. A zero-length datagram is valid and counts; the loop ends when
    // the non-blocking recv fails on the empty queue.
    while ((got = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT)) >= 0) {
        std::lock_guard lock(mu_);
        received_.emplace_back(buf.begin(), buf.begin() + got);
    }
}

// ---- Stream peer (runner socket) --------------------------------------

StreamPeer::StreamPeer(const std::string &path) : Served(path, SOCK_STREAM) { start(); }

StreamPeer::~StreamPeer() { stop(); }

// serve() copies the script when it accepts a connection, so a change affects only later
// connections.
void StreamPeer::set_script(std::vector<Step> script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
}

std::vector<std::vector<Bytes>> StreamPeer::transcripts() const {
    std::lock_guard lock(mu_);
    return transcripts_;
}

bool StreamPeer::wait_connections_done(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done_ >= n; });
}

void StreamPeer::serve() {
    while (wait_fd(fd_, POLLIN, -1)) {
        int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        std::vector<Step> script;
        {
            std::lock_guard lock(mu_);
            script = script_;
            // Added even if the script expects nothing, so that an index in transcripts_ is the
            // connection's number. Connections don't overlap, so back() stays this connection's
            // entry throughout the script.
            transcripts_.emplace_back();
        }
        auto readable = [&] { return wait_fd(conn, POLLIN, 30000); };
        for (const Step &step : script) {
            bool ok = true;
            if (step.kind == Step::Send) {
                ok = write_all(conn, step.bytes.data(), step.bytes.size());
            } else if (step.kind == Step::Expect) {
                Bytes got(step.length);
                ok = read_all(conn, got.data(), got.size(), readable);
                // An expected read is recorded whole or not at all; bytes of an incomplete one are
                // dropped and the script ends.
                if (ok) {
                    std::lock_guard lock(mu_);
                    transcripts_.back().push_back(std::move(got));
                }
            } else if (step.kind == Step::Pause) {
                ok = pause(static_cast<int>(step.length));
            } else {
                break;
            }
            if (!ok) break;
        }
        close(conn);
        {
            std::lock_guard lock(mu_);
            // Counted after the close, and also when the script broke off early, so a waiter finds
            // the transcript complete.
            ++done_;
        }
        cv_.notify_all();
    }
}

// ---- Resource-group information RPC ----------------------------------

namespace {

// The RPC library's dispatch callback has no user pointer, so the server is reached through this
// global.
RpcServer *g_rpc = nullptr;  // the process's one server

void rpc_dispatch(svc_req *req, SVCXPRT *xprt) {
    if (g_rpc != nullptr) g_rpc->dispatch(req, xprt);
}

// Procedure 8's result as the double sends it: no bound on the value, so
// that a client's own bound can be tested.
struct WireAnswer {
    int32_t error_code;
    Bytes *value;
};

// Encodes the error code, and for code 0 a presence flag of 1 followed by the counted bytes. A
// 3-byte value takes 16 bytes: 4 for the code, 4 for the flag, 4 for the length, and 3 padded to
// 4.
bool_t xdr_wire_answer(XDR *x, WireAnswer *a) {
    if (!xdr_int(x, &a->error_code)) return FALSE;
    if (a->error_code != 0) return TRUE;
    u_int present = 1;
    if (!xdr_u_int(x, &present)) return FALSE;
    char *bytes = reinterpret_cast<char *>(a->value->data());
    u_int len = static_cast<u_int>(a->value->size());
    return xdr_bytes(x, &bytes, &len, ~0u);
}

constexpr int kNodeListLength = CLRM_ACTIVE_NODES;

// Sends a fixed number of strings with no count in front: missing names go out empty and surplus
// ones are left out.
bool_t xdr_node_list(XDR *x, std::vector<std::string> *names) {
    for (int i = 0; i < kNodeListLength; ++i) {
        std::string name = i < static_cast<int>(names->size()) ? (*names)[i] : std::string();
        char *p = name.data();
        if (!xdr_string(x, &p, CLRM_ACTIVE_NAME_MAX)) return FALSE;
    }
    return TRUE;
}

}  // namespace

RpcServer::RpcServer() {
    if (g_rpc != nullptr) {
        error_ = "one RPC server per process";
        return;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        error_ = "pipe: " + std::string(std::strerror(errno));
        return;
    }
    SVCXPRT *xprt = svcudp_create(RPC_ANYSOCK);
    if (xprt == nullptr) {
        error_ = "svcudp_create failed";
        return;
    }
    // Clears mappings left in rpcbind by an earlier process, which could make svc_register fail.
    pmap_unset(CLRM_PROG, CLRM_VERS);
    pmap_unset(CLRM_PROG, CLRM_NODES_VERS);
    g_rpc = this;
    if (!svc_register(xprt, CLRM_PROG, CLRM_VERS, rpc_dispatch, IPPROTO_UDP) ||
        !svc_register(xprt, CLRM_PROG, CLRM_NODES_VERS, rpc_dispatch, IPPROTO_UDP)) {
        error_ = "cannot register program 200012 with rpcbind";
        svc_unregister(CLRM_PROG, CLRM_VERS);
        svc_unregister(CLRM_PROG, CLRM_NODES_VERS);
        svc_destroy(xprt);
        g_rpc = nullptr;
        return;
    }
    // Set only on full success, so shutdown() returns at once after a failed construction.
    xprt_ = xprt;
    thread_ = std::thread([this] { serve(); });
}

RpcServer::~RpcServer() {
    shutdown();
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void RpcServer::shutdown() {
    if (xprt_ == nullptr || stopped_) return;
    stopped_ = true;
    char c = 0;
    (void)!write(wake_[1], &c, 1);
    // The thread uses the transport's descriptor, so it must have ended before the transport is
    // destroyed. Clearing g_rpc last lets another server be created afterwards.
    if (thread_.joinable()) thread_.join();
    svc_unregister(CLRM_PROG, CLRM_VERS);
    svc_unregister(CLRM_PROG, CLRM_NODES_VERS);
    svc_destroy(xprt_);
    xprt_ = nullptr;
    g_rpc = nullptr;
}

void RpcServer::set_answers(Answers answers) {
    std::lock_guard lock(mu_);
    answers_ = std::move(answers);
}

void RpcServer::set_nodes(std::vector<std::string> nodes) {
    std::lock_guard lock(mu_);
    nodes_ = std::move(nodes);
}

std::vector<RpcCall> RpcServer::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

// Polls the transport itself instead of calling svc_run(), so that the wake pipe can end the loop.
void RpcServer::serve() {
    int fd = xprt_->xp_fd;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || fds[1].revents != 0) return;
        if (fds[0].revents & POLLIN) svc_getreq_common(fd);
    }
}

void RpcServer::dispatch(svc_req *req, SVCXPRT *xprt) {
    if (req->rq_proc == NULLPROC) {
        svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr);
        return;
    }
    if (req->rq_vers == CLRM_NODES_VERS && req->rq_proc == CLRM_GET_ACTIVE_NODES) {
        std::vector<std::string> nodes;
        {
            std::lock_guard lock(mu_);
            nodes = nodes_;
        }
        svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_node_list),
                      reinterpret_cast<caddr_t>(&nodes));
        return;
    }
    if (req->rq_vers != CLRM_VERS || req->rq_proc != CLRM_GET_RGINFO) {
        svcerr_noproc(xprt);
        return;
    }
    pCLRM_GET_RGINFO_RPC args = nullptr;
    if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xdr_pCLRM_GET_RGINFO_RPC),
                     reinterpret_cast<caddr_t>(&args)) || args == nullptr) {
        svcerr_decode(xprt);
        return;
    }
    // Copies the name and checksum out, because svc_freeargs() releases the memory that decoding
    // allocated.
    RpcCall call{std::string(args->resource_group, strnlen(args->resource_group, CLRM_RG_NAME_LEN)),
                 args->cksum};
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(xdr_pCLRM_GET_RGINFO_RPC),
                 reinterpret_cast<caddr_t>(&args));
    std::optional<RpcAnswer> answer;
    {
        std::lock_guard lock(mu_);
        // Recorded before the answer is looked up, so calls for unknown groups are listed too. The
        // callback runs under mu_ and must not call the locking methods of this server.
        calls_.push_back(call);
        if (answers_) answer = answers_(call.group);
    }
    if (!answer) answer = RpcAnswer{E_NOMATCH, {}};
    // Points into answer, which must outlive svc_sendreply(), where the encoding takes place.
    WireAnswer wire{answer->error_code, &answer->value};
    svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_wire_answer), reinterpret_cast<caddr_t>(&wire));
}

}  // namespace sim
