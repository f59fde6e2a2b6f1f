// Test double of the cluster manager and the resource manager: the sockets
// the system's programs talk to, served from threads of the test process.
//
//  - IpcServer: a stream socket that reads one cl_ipc_header and its body
//    per connection and answers with a canned reply for the request type
//    (result, body, delay, or a broken answer); records every request.
//  - DatagramReceiver: a datagram socket that records every datagram and
//    may answer each with canned bytes (the adapter-event and swap sockets
//    answer, the report sockets do not).
//  - StreamPeer: a stream socket that accepts one connection at a time and
//    plays a script of sends and expected reads (the runner socket).
//  - RpcServer: the resource-group information RPC program 200012 over UDP,
//    registered with the node's rpcbind: version 3 procedure 8 answers per
//    group name, version 2 procedure 1 answers a node list.
//
// Each object binds its path in its constructor (removing a stale socket
// file first), serves from its own thread, and stops, closes and removes
// its socket file in its destructor.  The accessors may be called from any
// thread while it serves.
#ifndef CL_TESTS_SIM_PILOTD_DOUBLE_H
#define CL_TESTS_SIM_PILOTD_DOUBLE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct svc_req;
struct __rpc_svcxprt;

namespace sim {

using Bytes = std::vector<uint8_t>;

// The socket path a client reaches for simulated node n ("%s.%d"; n 0 is
// the plain path).
std::string simulated_path(const std::string &path, int n);

// A bound socket and the thread that serves it; stop() wakes the thread.
class Served {
public:
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
    bool ok() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }
    // Stops serving (a datagram socket first takes what is already queued);
    // the records stay readable.
    void shutdown() { stop(); }

protected:
    Served(std::string path, int type);
    ~Served();
    void start();
    void stop();
    // Waits until fd is readable (events POLLIN) or writable (POLLOUT) or
    // stop() is called or ms pass (-1: no limit): true when ready.
    bool wait_fd(int fd, short events, int ms) const;
    // Sleeps ms unless stop() comes first: false when stopped.
    bool pause(int ms) const;
    virtual void serve() = 0;

    std::string path_;
    std::string error_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

struct IpcRequest {
    uint32_t version = 0;
    uint32_t type = 0;
    int32_t req_node = 0;
    int32_t result = 0;
    uint32_t data_size = 0;
    Bytes body;
};

struct IpcReply {
    enum Mode {
        Answer,      // header and body after delay_ms
        Close,       // close the connection without answering
        HeaderOnly,  // header announcing data_size, then close
        Silent,      // read the request, never answer (until the client leaves)
    };
    Mode mode = Answer;
    int32_t result = 0;
    Bytes body;
    uint32_t version = 1;
    int delay_ms = 0;
    // data_size announced in the header; unset: body.size().
    std::optional<uint32_t> data_size;
};

// The group a resource-group request (type 3 or 7) names: the body's text
// up to its first NUL, or the name of a versioned request ("<VERSION>"
// record, name at byte 16).  Empty when the body holds none.
std::string request_group(const Bytes &body);

// Answers of requests 3 and 7 by group name; nullopt: the reply of the type.
using GroupReplies = std::function<std::optional<IpcReply>(uint32_t type, const std::string &group)>;

class IpcServer : public Served {
public:
    explicit IpcServer(const std::string &path);
    ~IpcServer();
    // Reply for one request type; set_default_reply for every other type
    // (initially: result 0, no body).
    void set_reply(uint32_t type, IpcReply reply);
    void set_default_reply(IpcReply reply);
    // Replies of requests 3 and 7 chosen by the group named in the body;
    // they take precedence over set_reply for those types.
    void set_group_replies(GroupReplies replies);
    std::vector<IpcRequest> requests() const;
    // Connections accepted so far.
    size_t connections() const;
    // Waits until `n` requests have been read.
    bool wait_requests(size_t n, std::chrono::milliseconds timeout) const;

private:
    void serve() override;
    void handle(int conn);
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::map<uint32_t, IpcReply> replies_;
    IpcReply default_reply_;
    GroupReplies group_replies_;
    std::vector<IpcRequest> requests_;
    size_t connections_ = 0;
};

class DatagramReceiver : public Served {
public:
    explicit DatagramReceiver(const std::string &path);
    ~DatagramReceiver();
    // Answer every datagram with these bytes (empty: no answer).  With
    // same_size the answer is cut or zero-padded to the datagram's size.
    void set_answer(Bytes answer, bool same_size = false);
    std::vector<Bytes> received() const;
    // The index-th datagram (0-based), waiting for it at most timeout.
    std::optional<Bytes> wait(size_t index, std::chrono::milliseconds timeout) const;

private:
    void serve() override;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    Bytes answer_;
    bool same_size_ = false;
    std::vector<Bytes> received_;
};

class StreamPeer : public Served {
public:
    struct Step {
        enum Kind { Send, Expect, Close } kind;
        Bytes bytes;        // Send: what to write
        size_t length = 0;  // Expect: how many bytes to read
    };
    explicit StreamPeer(const std::string &path);
    ~StreamPeer();
    // The script played on every accepted connection, one after another.
    void set_script(std::vector<Step> script);
    // Everything read on each connection, in order of the Expect steps.
    std::vector<std::vector<Bytes>> transcripts() const;
    bool wait_connections_done(size_t n, std::chrono::milliseconds timeout) const;

private:
    void serve() override;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Step> script_;
    std::vector<std::vector<Bytes>> transcripts_;
    size_t done_ = 0;
};

// One answer of procedure 8: an error code, or (error_code 0) a value of any
// length (the double sends what it is given, even beyond what clients take).
struct RpcAnswer {
    int32_t error_code = 0;
    Bytes value;
};

struct RpcCall {
    std::string group;  // resource_group up to its first NUL (at most 32)
    uint32_t cksum = 0;
};

// Program 200012 over UDP.  One per process (the ONC RPC service table is
// process-wide).  Needs rpcbind on the node; ok() is false when the
// registration fails.  Unregisters in its destructor.
class RpcServer {
public:
    using Answers = std::function<std::optional<RpcAnswer>(const std::string &group)>;
    RpcServer();
    ~RpcServer();
    RpcServer(const RpcServer &) = delete;
    RpcServer &operator=(const RpcServer &) = delete;
    bool ok() const { return xprt_ != nullptr; }
    const std::string &error() const { return error_; }
    // Procedure 8 answers by group; none: error_code 6005 (no match).
    void set_answers(Answers answers);
    // Procedure 1 of version 2: these names, then empty strings up to 2049.
    void set_nodes(std::vector<std::string> nodes);
    std::vector<RpcCall> calls() const;
    void shutdown();

    // For the dispatcher.
    void dispatch(::svc_req *req, ::__rpc_svcxprt *xprt);

private:
    void serve();
    mutable std::mutex mu_;
    Answers answers_;
    std::vector<std::string> nodes_;
    std::vector<RpcCall> calls_;
    std::string error_;
    ::__rpc_svcxprt *xprt_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    bool stopped_ = false;
};

}  // namespace sim

#endif
