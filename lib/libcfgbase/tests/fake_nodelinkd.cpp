/*
 * Plays the daemon's end of local client connections, so that client code can be tested without
 * the real daemon. An acceptor thread polls the listening socket and starts one worker per
 * connection; the worker answers the service record, then handles a timer record or the CONNECT
 * record and what follows it. What the client sent is collected in an Exchange and appended to
 * done_ when serving ends. mu_ guards done_ and open_fds_, while the settings are read without a
 * lock and so must be in place before start(). stop() joins the acceptor before the workers,
 * because the acceptor is what adds to the worker list.
 */
#include "fake_nodelinkd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cluster_paths.h"

namespace fake {

namespace {

constexpr int kRecordWaitMs = 3000;   // the daemon's wait for a local record
constexpr int kMaxRequestLine = 4096; // the far side's limit
// serve() admits this type by name, next to the range FIRST_SERVICE to LAST_SERVICE, and ends the
// exchange after the first answer.
constexpr unsigned kKeyReread = 0x8000u + KEYREFR;
constexpr int kDenied = 121;

// Loops because a stream may deliver a record in pieces: 12 bytes can arrive as 5 and then 7. The
// timeout applies to each wait, not to the whole record. On false, part of buf may already be
// filled.
bool read_all(int fd, void *buf, size_t len, int timeout_ms) {
    auto *p = static_cast<char *>(buf);
    while (len > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would end
// the test process.
bool write_all(int fd, const void *buf, size_t len) {
    const auto *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        // The relay end of a pseudo terminal is not a socket, so send() fails with ENOTSOCK there
        // and write() takes over.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Blocks until the client closes its end (a daemon that never answers).
void wait_for_close(int fd) {
    char c;
    while (true) {
        pollfd pfd{fd, POLLIN, 0};
        // Gives up after 20 seconds of silence, so a client that never closes cannot hold the
        // worker for good. Each byte received starts the wait again.
        if (::poll(&pfd, 1, 20000) <= 0) return;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return;
    }
}

std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The preset-command table as far as the tests use it.
const std::map<std::string, std::string> &preset_table() {
    // Each '$' is a slot that serve_remote_shell() fills with the next word of the request.
    static const std::map<std::string, std::string> table = {
        {"RM_CLPOL", "rm -f /usr/kw/sbin/cluster/etc/clpol"},
        {"QMIBQUERY", "/usr/kw/sbin/cluster/utilities/mib_dump $ $"},
    };
    return table;
}

// A refusal is an ordinary reply in two frames: the text marked as error output (2), then a last
// frame with respcode set and kDenied as the exit status.
void deny(int fd) {
    hostcmd_run_header out{};
    std::string text = "RSH:ERROR: Access denied\n";
    out.output = 2;
    out.msgsize = static_cast<unsigned>(text.size());
    send_frame(fd, out, text);
    hostcmd_run_header last{};
    last.respcode = 1;
    last.response = kDenied;
    send_frame(fd, last);
}

}  // namespace

// The header word goes first because its msgsize tells the reader how much data follows. With no
// data, the second write_all() has nothing to send and returns true.
bool send_frame(int fd, const hostcmd_run_header &h, const std::string &data) {
    unsigned char word[HCR_WORD_SIZE];
    hcr_to_wire(hcr_encode(&h), word);
    return write_all(fd, word, sizeof word) && write_all(fd, data.data(), data.size());
}

// False stands for end of stream, error and timeout alike. The timeout applies to each wait inside
// read_all(), so a frame that arrives slowly can take longer in total.
bool read_frame(int fd, Frame *out, int timeout_ms) {
    unsigned char word[HCR_WORD_SIZE];
    if (!read_all(fd, word, sizeof word, timeout_ms)) return false;
    out->head = hcr_decode(hcr_from_wire(word));
    out->data.assign(out->head.msgsize, '\0');
    return out->head.msgsize == 0 || read_all(fd, out->data.data(), out->head.msgsize, timeout_ms);
}

FakeNodelinkd::FakeNodelinkd() = default;

// The threads must be joined before their std::thread objects are destroyed, or the program would
// terminate. After an explicit stop() this call returns at once.
FakeNodelinkd::~FakeNodelinkd() { stop(); }

void FakeNodelinkd::add_node(const std::string &name, const std::string &address) {
    nodes_[name] = address;
}

std::string FakeNodelinkd::start() {
    std::error_code ec;  // inside the sandbox the tree starts empty
    // The error_code overload does not throw; a directory that could not be made shows up as a
    // bind failure below.
    std::filesystem::create_directories(CL_ETC_DIR, ec);
    ::unlink(NLK_LOCAL_SOCKET);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return "socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the field leaves the final zero of addr{} in place, so
    // the path stays terminated.
    std::strncpy(addr.sun_path, NLK_LOCAL_SOCKET, sizeof addr.sun_path - 1);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return std::string("bind: ") + std::strerror(errno);
    ::chmod(NLK_LOCAL_SOCKET, 0600);
    if (::listen(listen_fd_, 8) != 0) return "listen";
    // The thread starts only once listen() has succeeded, so a failed start() leaves no thread
    // behind.
    acceptor_ = std::thread([this] { accept_loop(); });
    return {};
}

void FakeNodelinkd::stop() {
    // exchange() sets the flag and returns its old value, so just the first caller does the
    // shutdown. The same flag ends accept_loop().
    if (stopping_.exchange(true)) return;
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Wakes workers that wait for their client. A worker removes its descriptor from this list
        // under the same lock before closing it, so a number already reused elsewhere is not shut
        // down here.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The lock has been released by now, and must be: a worker takes mu_ to record its exchange
    // and to drop its descriptor, so joining while holding it would deadlock.
    for (auto &t : workers_)
        if (t.joinable()) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::unlink(NLK_LOCAL_SOCKET);
}

int FakeNodelinkd::stop_after_witness() {
    int witness = cl_socket(static_cast<int>(NLK_KEYREFR_LOCAL));
    if (witness >= 0) ::close(witness);
    stop();
    const std::vector<Exchange> seen = exchanges();
    int witnesses = 0;
    for (const Exchange &ex : seen)
        if (ex.first.type == NLK_KEYREFR_LOCAL) ++witnesses;
    if (witness < 0 || witnesses == 0) return -1;
    // The witness itself is taken off: three client connections and the witness give four records
    // and the result 3.
    return static_cast<int>(seen.size()) - 1;
}

std::vector<Exchange> FakeNodelinkd::exchanges() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
}

bool FakeNodelinkd::wait_finished(size_t n, int ms) {
    // Looks about every 10 ms, so the default of 5000 ms gives 500 tries. A value of ms below 10
    // gives none and returns false without looking.
    for (int i = 0; i < ms / 10; ++i) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (done_.size() >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void FakeNodelinkd::record(Exchange ex) {
    std::lock_guard<std::mutex> lock(mu_);
    done_.push_back(std::move(ex));
}

void FakeNodelinkd::accept_loop() {
    while (!stopping_) {
        pollfd pfd{listen_fd_, POLLIN, 0};
        // The short timeout makes the loop look at stopping_ again, so stop() waits about 50 ms at
        // most for an idle acceptor.
        if (::poll(&pfd, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The descriptor is listed before its worker starts, and the lock is held across both
        // steps, so the worker cannot try to remove an entry that is not there yet.
        std::lock_guard<std::mutex> lock(mu_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            serve(fd);
            // Like the daemon, which relays whatever the client still
            // sends, read the connection out: closing it with unread data
            // would reset it before the client has read our last bytes.
            ::shutdown(fd, SHUT_WR);
            wait_for_close(fd);
            {
                std::lock_guard<std::mutex> l(mu_);
                std::erase(open_fds_, fd);
            }
            ::close(fd);
        });
    }
}

// The daemon's local thread, then the node thread's answer to CONNECT.
void FakeNodelinkd::serve(int fd) {
    // Every way out passes through record(), so a refused or broken exchange also counts as
    // finished for wait_finished(). The got_ flags tell how far it came.
    Exchange ex;
    if (!read_all(fd, &ex.first, sizeof ex.first, kRecordWaitMs)) return record(ex);
    unsigned type = ex.first.type;
    // An unknown service gets no answer; the client sees the connection end.
    if (type != kKeyReread && (type < FIRST_SERVICE || type > LAST_SERVICE)) return record(ex);
    if (stall_ == Stall::ServiceAnswer) {
        wait_for_close(fd);
        return record(ex);
    }
    // The answer is the client's own record with just the type replaced, so its other fields come
    // back unchanged.
    client answer = ex.first;
    answer.type = CL_CLIENT_ACCEPTED;
    if (!write_all(fd, &answer, sizeof answer) || type == kKeyReread) return record(ex);

    // The timer services send an ORVEXtimersvc record where the others send CONNECT, and their
    // answer is a bare 32-bit result.
    if (type == ADD_TIMER || type == REMOVE_TIMER) {
        if (!read_all(fd, &ex.timer, sizeof ex.timer, kRecordWaitMs)) return record(ex);
        ex.got_timer = true;
        if (stall_ == Stall::TimerAnswer) {
            wait_for_close(fd);
            return record(ex);
        }
        write_all(fd, &timer_result_, sizeof timer_result_);
        return record(ex);
    }

    if (!read_all(fd, &ex.second, sizeof ex.second, kRecordWaitMs)) return record(ex);
    ex.got_second = true;
    if (ex.second.type != CL_CONNECT_TYPE) return record(ex);
    char name[CL_NODENAME_SIZE] = {};
    // The name in the record may fill its field without a NUL. Copying one byte less into a zeroed
    // buffer ends it in any case.
    std::memcpy(name, ex.second.nodename, sizeof name - 1);
    auto node = nodes_.find(name);
    if (node == nodes_.end()) return record(ex);
    if (stall_ == Stall::ConnectAnswer) {
        wait_for_close(fd);
        return record(ex);
    }
    client reply{};
    reply.type = CL_CLIENT_ACCEPTED;
    // These two services get the node's address back in the nodename field; for the others the
    // field stays empty.
    if (type == CONNECTION || type == GETPING)
        std::strncpy(reply.nodename, node->second.c_str(), sizeof reply.nodename - 1);
    if (!write_all(fd, &reply, sizeof reply)) return record(ex);

    switch (type) {
    case RSH:
    case REXEC:
        serve_remote_shell(fd, static_cast<int>(type), ex);
        break;
    case COLLVER:
        write_all(fd, collver_.data(), collver_.size());
        break;
    default:
        if (service_script_) service_script_(fd, static_cast<int>(type));
        break;
    }
    record(ex);
}

// The far node's remote-shell child.
void FakeNodelinkd::serve_remote_shell(int fd, int service, Exchange &ex) {
    // The request line goes to a script if one is set. Otherwise it is turned into a shell command
    // that runs in a child process while this thread relays frames both ways until the exit status
    // is sent.
    Frame first;
    unsigned char word[HCR_WORD_SIZE];
    // The header is read by hand, not with read_frame(), so that the size limit is checked before
    // room is made for the data.
    if (!read_all(fd, word, sizeof word, 10000)) return;
    first.head = hcr_decode(hcr_from_wire(word));
    if (first.head.msgsize > kMaxRequestLine) {
        ex.frames.push_back(first);
        return;  // "Command is too long": no last frame
    }
    first.data.assign(first.head.msgsize, '\0');
    if (first.head.msgsize > 0 && !read_all(fd, first.data.data(), first.head.msgsize, 10000))
        return;
    ex.frames.push_back(first);
    if (script_) {
        script_(fd, first.data, service);
        ::shutdown(fd, SHUT_WR);  // the far side has ended
        // Whatever else the client sends is kept for the test.
        for (Frame f; read_frame(fd, &f, 2000);) ex.frames.push_back(f);
        return;
    }

    // The request line: terminal type, optional VYRDIR=, then the command.
    std::vector<std::string> words = words_of(first.data);
    // Word 0 is the terminal type. For "vt100 VYRDIR=/x ls -l" the index moves to 2 and the
    // command starts at "ls"; without the VYRDIR word it stays 1 and the default directory is
    // used.
    size_t at = 1;
    std::string vyrdir = "VYRDIR=/etc/objrepos";
    if (words.size() > at && words[at].rfind("VYRDIR=", 0) == 0) vyrdir = words[at++];
    if (words.size() <= at) return deny(fd);
    std::string command;
    if (service == REXEC) {
        auto entry = preset_table().find(words[at]);
        if (entry == preset_table().end()) return deny(fd);
        size_t next = at + 1;
        for (char c : entry->second) {
            // For "vt100 QMIBQUERY a b" the two slots become "a" and "b". A slot with no word left
            // becomes a space, so the command still runs with fewer arguments.
            if (c == '$') command += next < words.size() ? words[next++] : std::string(" ");
            else command += c;
        }
    } else {
        // The rest of the line from the command word on, unchanged.
        const std::string &line = first.data;
        size_t pos = 0;
        // Skips `at` words in the original text. For "vt100 ls  -l" with at = 1, pos becomes 5 and
        // the command is "ls  -l" with both spaces kept, which joining the split words would lose.
        for (size_t i = 0; i < at; ++i) pos = line.find(' ', line.find_first_not_of(' ', pos));
        command = line.substr(line.find_first_not_of(' ', pos));
    }
    std::string term = "TERM=" + (words.empty() ? std::string() : words[0]);
    std::string path = "PATH=/bin:/usr/bin:/sbin:/usr/sbin";
    // The command sees these three variables and nothing of the test's own environment. The
    // strings are built before fork() because the child of a threaded process should do little
    // more than make system calls before exec.
    std::vector<char *> envp = {term.data(), vyrdir.data(), path.data(), nullptr};
    std::string sh = "/bin/sh", arg0 = "sh", dashc = "-c";
    std::vector<char *> argv = {arg0.data(), dashc.data(), command.data(), nullptr};

    const bool pseudo = first.head.pseudo != 0;
    int io[2] = {-1, -1};  // [0] relay end, [1] command end
    // Either form gives one two-way descriptor for input and output. The socket pair can also be
    // closed in one direction, which is how end of input reaches the command later on.
    if (pseudo) {
        if (::openpty(&io[0], &io[1], nullptr, nullptr, nullptr) != 0) return;
    } else if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, io) != 0) {
        return;
    }
    // Error output has a pipe of its own even with a pseudo terminal, so that it can be relayed as
    // output 2.
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Blocked and ignored signals survive exec, so the mask is emptied and the signals reset,
        // or SIGHUP might not end the command.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGHUP, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::setsid();
        // Only a session leader can take a controlling terminal, which is why setsid() comes
        // first. It also makes the child's pid the group number that kill(-pid) addresses.
        if (pseudo) ::ioctl(io[1], TIOCSCTTY, 0);
        ::dup2(io[1], 0);
        ::dup2(io[1], 1);
        ::dup2(err[1], 2);
        ::execve(sh.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
    ::close(io[1]);
    ::close(err[1]);
    // With the command ends closed in this process, the relay sees end of stream once the command
    // and its children have closed theirs.
    int out_fd = io[0], err_fd = err[0];
    bool out_open = true, err_open = true, known = false, hung_up = false;
    int status = 0;
    std::vector<char> buf(HCR_MAX_MSGSIZE);
    auto relay = [&](int from, unsigned output, bool &open) {
        ssize_t n = ::read(from, buf.data(), buf.size());
        // Zero is end of stream; a pseudo terminal reports an error instead once its other side is
        // closed. Both mean there is no more output.
        if (n <= 0) {
            open = false;
            return;
        }
        hostcmd_run_header h{};
        h.output = output;
        h.msgsize = static_cast<unsigned>(n);
        send_frame(fd, h, std::string(buf.data(), static_cast<size_t>(n)));
    };
    // Waits for the exit status and for the end of both streams, since output may still be queued
    // after the command has exited and must go out before the last frame.
    while (!(known && !out_open && !err_open)) {
        // poll() skips negative descriptors, so a finished stream no longer wakes the loop. The 20
        // ms limit lets the exit check run while nothing arrives.
        pollfd pfd[3] = {{fd, POLLIN, 0},
                         {out_open ? out_fd : -1, POLLIN, 0},
                         {err_open ? err_fd : -1, POLLIN, 0}};
        ::poll(pfd, 3, 20);
        if (!known && ::waitpid(pid, &status, WNOHANG) == pid) known = true;
        if (pfd[1].revents != 0) relay(out_fd, 1, out_open);
        if (pfd[2].revents != 0) relay(err_fd, 2, err_open);
        if (pfd[0].revents != 0) {
            Frame f;
            // The client has gone or sent a broken frame, so the command's whole group is hung up
            // instead of being left to run.
            if (!read_frame(fd, &f)) {
                ::kill(-pid, SIGHUP);
                break;
            }
            ex.frames.push_back(f);
            // Frames with input 0 carry bytes for the command's standard input; another value
            // marks the end of input.
            if (f.head.input == 0) {
                write_all(out_fd, f.data.data(), f.data.size());
            } else if (pseudo) {
                ::kill(-pid, SIGHUP);  // "TTY error, Hangup": no exit status
                hung_up = true;
                break;
            } else {
                ::shutdown(out_fd, SHUT_WR);
            }
        }
    }
    // This comes before the blocking wait for the child, which could otherwise delay what the
    // client sees.
    if (hung_up) ::shutdown(fd, SHUT_WR);  // the requester learns at once
    if (!known) ::waitpid(pid, &status, 0);
    ::close(out_fd);
    ::close(err_fd);
    if (hung_up) return;
    hostcmd_run_header last{};
    last.respcode = 1;
    // An exit code of 3 is sent as 3; a command ended by a signal has no exit code and is reported
    // as 255.
    last.response = WIFEXITED(status) ? static_cast<unsigned>(WEXITSTATUS(status)) : 255u;
    send_frame(fd, last);
}

}  // namespace fake
