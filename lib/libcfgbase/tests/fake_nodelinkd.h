// A scripted node communication daemon for client tests.
//
// It listens on the daemon's local socket and plays the daemon's side of
// each exchange: the answer to the service record, the answer to CONNECT
// for the nodes it knows, the timer records, and for RSH and REXEC the far
// node's remote-shell child, which really runs the command ("/bin/sh -c",
// on a pseudo terminal when the first frame asks for one) and relays its
// output as frames, ending with the exit status.  Tests written against it
// use real commands, so they hold against the real daemon as well; the
// fault scripts (RshScript, Stall) are what only a double can do.
#ifndef FAKE_NODELINKD_H
#define FAKE_NODELINKD_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nodelinkd_common.h"

namespace fake {

struct Frame {
    hostcmd_run_header head{};
    std::string data;
};

// What one local connection carried.
struct Exchange {
    client first{};
    bool got_second = false;
    client second{};
    std::vector<Frame> frames;  // frames the client sent, first frame included
    bool got_timer = false;
    ORVEXtimersvc timer{};
};

// Where the fake stops answering (the client must give up on its own).
enum class Stall { None, ServiceAnswer, ConnectAnswer, TimerAnswer };

class FakeNodelinkd {
public:
    // Raw far side of RSH/REXEC after the request line was read: the
    // connection, the request line and the service.
    using RshScript = std::function<void(int sock, const std::string &line, int service)>;
    // Far side of any other service once CONNECT was answered: the
    // connection and the service (runs on the connection's own thread).
    using ServiceScript = std::function<void(int sock, int service)>;

    FakeNodelinkd();
    ~FakeNodelinkd();
    FakeNodelinkd(const FakeNodelinkd &) = delete;
    FakeNodelinkd &operator=(const FakeNodelinkd &) = delete;

    // Configuration; set before start().
    void add_node(const std::string &name, const std::string &address);
    void set_stall(Stall s) { stall_ = s; }
    void set_rsh_script(RshScript script) { script_ = std::move(script); }
    void set_service_script(ServiceScript script) { service_script_ = std::move(script); }
    void set_timer_result(int32_t r) { timer_result_ = r; }
    void set_collver_answer(const std::string &a) { collver_ = a; }

    // Binds the daemon's socket path and serves until stop().  Empty on
    // success, else what failed.
    std::string start();
    void stop();

    // Connections served so far, finished ones complete.
    std::vector<Exchange> exchanges();
    // Waits until `n` connections have finished (at most `ms`).
    bool wait_finished(size_t n, int ms = 5000);
    // Makes a request of its own (a key re-read through the daemon's
    // socket), then stops: the double takes connections one at a time in
    // the order they came, so once it has answered this witness it has
    // taken any connection made before, and stopping waits until every one
    // it took is recorded.  How many were recorded besides the witness, or
    // -1 when the witness itself could not connect or was not recorded.
    int stop_after_witness();

private:
    void accept_loop();
    void serve(int fd);
    void serve_remote_shell(int fd, int service, Exchange &ex);
    void record(Exchange ex);

    std::map<std::string, std::string> nodes_;
    Stall stall_ = Stall::None;
    RshScript script_;
    ServiceScript service_script_;
    int32_t timer_result_ = 0;
    std::string collver_ = "5410";

    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<Exchange> done_;
};

// Helpers for scripts: send one frame; read one frame (false at end).
bool send_frame(int fd, const hostcmd_run_header &h, const std::string &data = {});
bool read_frame(int fd, Frame *out, int timeout_ms = 10000);

}  // namespace fake

#endif
