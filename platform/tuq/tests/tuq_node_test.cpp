// The controller on a node of its own: definitions, starting, listing,
// stopping, and what it refuses.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "other_user.h"
#include "port_holder.h"
#include "table.h"
#include "tuq.h"
#include "tuq_testnode.h"

namespace {

using tuqtest::read_file;
using tuqtest::Result;
using tuqtest::run;

class Controller : public tuqtest::NodeTest {
protected:
    void define(const std::vector<std::string> &args) {
        Result r = tuq("tuqedit", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// "sleeper": a program that knows nothing of the controller, stopped by a
// signal.
TEST_F(Controller, StartsListsAndStopsASubsystem) {
    define({"-s", "sleeper", "-A", "-p", "/usr/bin/sleep", "-a", "1000", "-G", "tests", "-S", "-n",
            "15"});
    EXPECT_EQ(state_of("sleeper"), "inoperative");

    Result r = tuq("starttuq", {"-s", "sleeper"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("The sleeper subsystem has been started. Subsystem PID is "),
              std::string::npos)
        << r.out;

    r = tuq("lstuq", {"-s", "sleeper"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              " Subsystem        Group            PID          Status");
    // The check of the system's programs: fourth column of the subsystem's line.
    EXPECT_EQ(state_of("sleeper"), "active");

    r = tuq("starttuq", {"-s", "sleeper"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sleeper: The subsystem is already active."), std::string::npos) << r.err;

    // A signal contact takes no other request.
    r = tuq("refresh", {"-s", "sleeper"});
    EXPECT_EQ(r.status, 1);
    r = tuq("lstuq", {"-l", "-s", "sleeper"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("active"), std::string::npos);

    define({"-s", "other", "-A", "-p", "/usr/bin/sleep", "-a", "1000"});
    r = tuq("lstuq", {"-a"});
    EXPECT_NE(r.out.find(" sleeper          tests"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" other            -                -            inoperative"),
              std::string::npos)
        << r.out;

    r = tuq("stoptuq", {"-s", "sleeper"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(state_of("sleeper"), "inoperative");
}

TEST_F(Controller, NoticesWhenASubsystemEnds) {
    define({"-s", "brief", "-A", "-p", "/usr/bin/true"});
    ASSERT_EQ(tuq("starttuq", {"-s", "brief"}).status, 0);
    EXPECT_TRUE(wait_state("brief", "inoperative"));
    EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem brief"));
    EXPECT_NE(read_file(kLog).find("ended with status 0"), std::string::npos);
    // And it can be started again.
    EXPECT_EQ(tuq("starttuq", {"-s", "brief"}).status, 0);
}

TEST_F(Controller, UnknownSubsystems) {
    for (const char *command : {"starttuq", "stoptuq", "refresh", "lstuq"}) {
        SCOPED_TRACE(command);
        Result r = tuq(command, {"-s", "nosuch"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("nosuch: The subsystem is not defined."), std::string::npos) << r.err;
    }
    // The status call answers with a state, for programs that ask after a
    // subsystem the node may lack.
    std::vector<char> buf(TUQ_HDR_LEN + 20 * TUQ_STATCODE_LEN);
    short len = static_cast<short>(buf.size());
    int cont = TUQ_NEWREQUEST;
    ASSERT_EQ(tuqstat("", "nosuch", 0, &len, buf.data(), &cont), 0);
    EXPECT_EQ(len, TUQ_HDR_LEN + 2 * TUQ_STATCODE_LEN);
    EXPECT_EQ(cont, TUQ_END);
    statcode second;
    std::memcpy(&second, buf.data() + TUQ_HDR_LEN + TUQ_STATCODE_LEN, sizeof second);
    EXPECT_EQ(second.objtype, TUQ_OBJ_SUBSYS);
    EXPECT_EQ(second.status, TUQ_ST_UNDEFINED);

    // A defined subsystem that does not run.
    define({"-s", "idle", "-A", "-p", "/usr/bin/sleep", "-a", "5"});
    Result r = tuq("refresh", {"-s", "idle"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("idle: The subsystem is not active."), std::string::npos) << r.err;
}

TEST_F(Controller, StartsOnlyProgramsThatOnlyRootCanChange) {
    mkdir("/usr/kw/progs", 0755);
    mkdir("/root/open", 0777);
    chmod("/root/open", 0777);
    auto copy = [](const std::string &to, mode_t mode, uid_t owner) {
        std::ifstream in("/usr/bin/true", std::ios::binary);
        std::ofstream(to, std::ios::binary) << in.rdbuf();
        chmod(to.c_str(), mode);
        EXPECT_EQ(chown(to.c_str(), owner, 0), 0);
    };
    copy("/usr/kw/progs/good", 0755, 0);
    copy("/usr/kw/progs/groupwritable", 0775, 0);
    copy("/usr/kw/progs/notroots", 0755, 65534);
    copy("/root/open/inopendir", 0755, 0);
    symlink("/root/open/inopendir", "/usr/kw/progs/link");

    struct Case {
        const char *name, *path;
        bool started;
    } cases[] = {
        {"good", "/usr/kw/progs/good", true},
        {"groupwritable", "/usr/kw/progs/groupwritable", false},
        {"notroots", "/usr/kw/progs/notroots", false},
        {"inopendir", "/root/open/inopendir", false},
        {"link", "/usr/kw/progs/link", false},
        {"missing", "/usr/kw/progs/missing", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        define({"-s", c.name, "-A", "-p", c.path});
        Result r = tuq("starttuq", {"-s", c.name});
        EXPECT_EQ(r.status, c.started ? 0 : 1) << r.err;
        if (!c.started) {
            EXPECT_NE(r.err.find("is refused"), std::string::npos) << r.err;
        }
    }
    // The table names what runs as root: it must be root's alone too.
    const std::string table = std::string(CL_OS_VYRDIR) + "/" + TUQ_SUBSYS_CLASSNAME;
    ASSERT_TRUE(wait_state("good", "inoperative"));
    ASSERT_EQ(chmod(table.c_str(), 0666), 0);
    EXPECT_EQ(tuq("starttuq", {"-s", "good"}).status, 1);
    ASSERT_EQ(chmod(table.c_str(), 0644), 0);
    EXPECT_EQ(tuq("starttuq", {"-s", "good"}).status, 0);
}

TEST_F(Controller, RequestSocketServesRootOnly) {
    // Even with the socket opened to everyone, a non-root caller is refused.
    ASSERT_EQ(chmod(CL_TUQ_MSTR_SOCKET, 0666), 0);
    Result r = run({tuqtest::cmd("lstuq"), "-a"}, 65534);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Only root may send requests"), std::string::npos) << r.err;
    ASSERT_EQ(chmod(CL_TUQ_MSTR_SOCKET, 0600), 0);
    r = run({tuqtest::cmd("lstuq"), "-a"}, 65534);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tuq("lstuq", {"-a"}).status, 0);
}

// A subsystem (the node daemon among them, whose services inherit it)
// starts with the fixed PATH and the words of the request's -e only: not
// with the controller's own environment, nor with what the environment of
// the one who asked holds.
TEST_F(Controller, SubsystemGetsOnlyTheFixedPathAndTheRequestsWords) {
    define({"-s", "envsub", "-A", "-p", "/usr/bin/env", "-o", "/root/envsub.out", "-S", "-n", "15"});
    Result r = run({"/usr/bin/env", "FPATH=/tmp/own", "ENV=/tmp/own/rc", "BASH_ENV=/tmp/own/rc", "IFS=/",
                    "PATH=/tmp/own:/usr/bin", "LD_PRELOAD=/tmp/own/x.so", "LD_LIBRARY_PATH=/tmp/own",
                    "LOCPATH=/tmp/own", "NLSPATH=/tmp/own/%N", "TMPDIR=/tmp/own", "HOME=/tmp/own", tuqtest::cmd("starttuq"),
                    "-s", "envsub", "-e", "A=1 B=two"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_state("envsub", "inoperative"));
    EXPECT_EQ(read_file("/root/envsub.out"), "PATH=" CL_TUQ_SUBSYS_PATH "\nA=1\nB=two\n");
}

TEST_F(Controller, EditedArgumentsTakeEffectAtTheNextStart) {
    define({"-s", "edited", "-A", "-p", "/usr/bin/echo", "-a", "first", "-o", "/root/edited.out",
            "-S", "-n", "15"});
    TUQsubsys s;
    ASSERT_EQ(tuqtable::get("edited", &s), 1);
    EXPECT_STREQ(s.cmdargs, "first");
    EXPECT_EQ(s.contact, TUQ_CONTACT_SIGNAL);
    EXPECT_EQ(s.signorm, 15);

    // The attached form carries arguments that start with '-'.
    define({"-s", "edited", "-a-d -t 'ten seconds'"});
    ASSERT_EQ(tuqtable::get("edited", &s), 1);
    EXPECT_STREQ(s.cmdargs, "-d -t 'ten seconds'");
    EXPECT_STREQ(s.path, "/usr/bin/echo");
    ASSERT_EQ(tuq("starttuq", {"-s", "edited"}).status, 0);
    EXPECT_TRUE(tuqtest::wait_for("/root/edited.out", "-d -t ten seconds\n"))
        << read_file("/root/edited.out");
    EXPECT_TRUE(wait_state("edited", "inoperative"));

    // -a alone clears them.
    define({"-s", "edited", "-a"});
    ASSERT_EQ(tuqtable::get("edited", &s), 1);
    EXPECT_STREQ(s.cmdargs, "");

    Result r = tuq("tuqedit", {"-s", "edited", "-A", "-p", "/usr/bin/true"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already defined"), std::string::npos);
    define({"-s", "edited", "-R"});
    EXPECT_EQ(tuqtable::get("edited", &s), 0);
    EXPECT_EQ(tuq("tuqedit", {"-s", "edited", "-R"}).status, 1);
}

// ---- a port held across a subsystem's restarts ------------------------------

// A process of nobody's (tuq_port_taker) that tries to take a port in one
// way: once, holding what it took until the object ends, or again and
// again.
class Taker {
public:
    Taker(const std::string &program, int port, const std::string &way, const char *mode) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            if (!otheruser::become(otheruser::nobody(), {in[0], out[1], -1})) _exit(255);
            const std::string p = std::to_string(port);
            execl(program.c_str(), program.c_str(), p.c_str(), way.c_str(), mode, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Taker() {
        if (input_ >= 0) close(input_);  // it ends once its input does
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (output_ >= 0) close(output_);
    }
    Taker(const Taker &) = delete;
    Taker &operator=(const Taker &) = delete;

    pid_t pid() const { return pid_; }
    // The outcome of its one try: 0 when it holds the port, else the error
    // number; -1 when it said nothing.
    int result() {
        std::string line;
        char c;
        pollfd p{output_, POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(output_, &c, 1) == 1 && c != '\n') line += c;
        return line.empty() ? -1 : std::atoi(line.c_str());
    }
    // What a looping taker wrote since the last call.
    std::string written() {
        std::string all;
        char buf[4096];
        pollfd p{output_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = read(output_, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, static_cast<std::size_t>(n));
        }
        return all;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
};

// The node's controller as this process sees it: the "tuqmstr" whose
// parent's parent is the node's handle (tuqinit); -1 when there is none.
pid_t controller_of(pid_t node) {
    std::map<pid_t, std::pair<std::string, pid_t>> procs;  // command and parent, by process
    DIR *d = opendir(CL_PROC_DIR);
    if (d == nullptr) return -1;
    while (dirent *e = readdir(d)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_file(std::string(CL_PROC_DIR) + "/" + e->d_name + "/stat");
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        char state;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            procs[pid] = {stat.substr(open + 1, close - open - 1), parent};
    }
    closedir(d);
    auto parent = [&](pid_t pid) {
        auto it = procs.find(pid);
        return it == procs.end() ? -1 : it->second.second;
    };
    for (const auto &[pid, p] : procs)
        if (p.first == "tuqmstr" && parent(p.second) == node) return pid;
    return -1;
}

// While it lives, traces the system calls of a process (the node's
// controller), which runs on, each call stopping it a moment, and counts
// the dumps of the kernel's socket diagnostics it asks for (a netlink
// socket of NETLINK_SOCK_DIAG opened for each: one for each family it reads
// of a port) and its binds that fail with EADDRINUSE (its tries to hold a
// port).
class SyscallWatch {
public:
    struct Counts {
        int diag_dumps = 0, binds_in_use = 0;
    };

    explicit SyscallWatch(pid_t pid) : pid_(pid) {
        // No SA_RESTART: the signal ends the tracer's wait for the process.
        struct sigaction wake {};
        wake.sa_handler = [](int) {};
        sigemptyset(&wake.sa_mask);
        sigaction(SIGUSR1, &wake, &old_);
        std::promise<bool> attached;
        std::future<bool> traced = attached.get_future();
        tracer_ = std::thread([this, &attached] { trace(attached); });
        attached_ = traced.get();
    }
    ~SyscallWatch() {
        stop();
        sigaction(SIGUSR1, &old_, nullptr);
    }
    SyscallWatch(const SyscallWatch &) = delete;
    SyscallWatch &operator=(const SyscallWatch &) = delete;

    // Whether the process is traced (from the constructor's return on);
    // else why not.
    bool attached() const { return attached_; }
    int error() const { return error_; }

    // Lets the process go (it runs on untraced) and returns the counts.
    Counts stop() {
        if (tracer_.joinable()) {
            stop_ = true;
            // Again and again: the tracer may be just about to wait.
            while (!done_) {
                pthread_kill(tracer_.native_handle(), SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            tracer_.join();
        }
        return counts_;
    }

private:
    void trace(std::promise<bool> &attached) {
        bool told = false;
        if (ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD)) == 0 &&
            ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0) {
            long call = -1;  // the system call whose entry was seen last
            bool interrupted = false;
            for (;;) {
                int status;
                if (waitpid(pid_, &status, __WALL) < 0) {
                    if (errno != EINTR) break;
                    // Stopped, the process is let go.
                    if (stop_ && !interrupted) interrupted = ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0;
                    continue;
                }
                if (!WIFSTOPPED(status)) break;  // it ended
                int deliver = 0;
                if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                    __ptrace_syscall_info info{};
                    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void *>(sizeof info), &info) > 0) {
                        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                            call = static_cast<long>(info.entry.nr);
                            counts_.diag_dumps += call == SYS_socket && info.entry.args[0] == AF_NETLINK &&
                                                  info.entry.args[2] == NETLINK_SOCK_DIAG;
                        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                            counts_.binds_in_use += call == SYS_bind && info.exit.rval == -EADDRINUSE;
                            call = -1;
                        }
                    }
                } else if (status >> 16 == 0) {
                    deliver = WSTOPSIG(status);  // a signal for the process, passed on
                }
                if (!told) {
                    attached.set_value(told = true);
                } else if (stop_) {
                    ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
                    break;
                }
                ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
            }
        }
        if (!told) {
            error_ = errno;
            attached.set_value(false);
        }
        done_ = true;
    }

    pid_t pid_;
    struct sigaction old_ {};
    std::thread tracer_;
    bool attached_ = false;
    int error_ = 0;
    std::atomic<bool> stop_{false}, done_{false};
    Counts counts_;
};

// Subsystems that listen on a port, on a node with a network of its own.
class HeldPorts : public Controller {
protected:
    static constexpr int kPort = 16191;
    static constexpr const char *kOut = "/root/porter.out";
    // The output of the other subsystems the cases define.
    static constexpr const char *kHolderOut = "/root/holder.out";
    // The ways another user of the node may try to take the port.
    static constexpr const char *kEveryWay[] = {"plain",     "reuseaddr", "reuseport", "both",
                                                "loopback",  "dualstack", "v6only",    "v6loopback"};

    // Each case starts on a node of its own, whatever cases ran before it
    // in the same process: no subsystem defined, an empty controller log
    // and no subsystem output, so that a check of the log can be met only
    // by what the case itself brought about.
    void SetUp() override {
        for (const std::string &old : {std::string(CL_OS_VYRDIR) + "/" + TUQ_SUBSYS_CLASSNAME,
                                       std::string(CL_OS_VYRDIR) + "/" + TUQ_PORT_CLASSNAME, std::string(kLog),
                                       std::string(kOut), std::string(kHolderOut)}) {
            ASSERT_TRUE(unlink(old.c_str()) == 0 || errno == ENOENT) << old << ": " << std::strerror(errno);
        }
        own_network_ = true;
        Controller::SetUp();
        sub_ = tuqtest::install_program(TUQ_PORT_SUB_BIN, "/usr/kw/tuqtest");
        taker_ = tuqtest::install_program(TUQ_PORT_TAKER_BIN, "/usr/kw/tuqtest");
    }

    // Defines "porter" listening on kPort; `port` is what -P names.
    void define_porter(int port = kPort) {
        define({"-s", "porter", "-A", "-p", sub_, "-a", std::to_string(kPort), "-o", kOut, "-S", "-n",
                "15", "-P", std::to_string(port)});
    }
    // Starts it and waits for its first line; returns that line.
    std::string start_porter() {
        ::truncate(kOut, 0);
        Result r = tuq("starttuq", {"-s", "porter"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tuqtest::wait_for(kOut, "\n")) << read_file(kOut);
        return read_file(kOut);
    }
    void stop_porter() {
        Result r = tuq("stoptuq", {"-s", "porter"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(wait_state("porter", "inoperative"));
    }

    // What a connection to the port reads: the process id that answers,
    // "refused", or the error.  The connection ends with a reset, so that
    // no side of it waits out its time on the port: a socket doing so would
    // keep other binds of the port out by itself.
    static std::string ask() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string got;
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            got = errno == ECONNREFUSED ? "refused" : std::strerror(errno);
        } else {
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n') line += c;
            got = line.empty() ? "no answer" : line + "\n";
        }
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        return got;
    }

    // Tries as nobody to listen on the port (to bind it only, unless
    // `listening`): 0, or the error number.
    int take_as_nobody(const char *way, bool listening = true) {
        return Taker(taker_, kPort, way, listening ? "listen" : "bind").result();
    }

    // Restarts "porter" `restarts` times while processes of nobody's try all
    // along to take the port, in every way that could listen beside a
    // root's socket.  Expects each start to be handed the port and to
    // answer there, none of them ever to listen, and each of them to have
    // tried while the subsystem was down, every time.
    void restart_with_nobody_looping(int restarts) {
        std::vector<std::unique_ptr<Taker>> loopers;
        for (const char *way : {"plain", "reuseaddr", "reuseport", "both"})
            loopers.push_back(std::make_unique<Taker>(taker_, kPort, way, "loop"));
        std::vector<long> tries(loopers.size()), listened(loopers.size());
        // Counts the tries each wrote, and those that listened.
        auto count = [&] {
            for (std::size_t i = 0; i < loopers.size(); ++i)
                for (char c : loopers[i]->written()) {
                    ++tries[i];
                    listened[i] += c == 'L';
                }
        };
        int handed = 0, answered = 0, raced = 0;
        for (int k = 0; k < restarts; ++k) {
            stop_porter();
            count();
            std::vector<long> before = tries;
            for (int waited = 0; waited < 5000; ++waited) {
                count();
                bool all = true;
                for (std::size_t i = 0; i < tries.size(); ++i) all = all && tries[i] >= before[i] + 10;
                if (all) {
                    ++raced;
                    break;
                }
                usleep(1000);
            }
            handed += start_porter() == kHanded;
            answered += ask().find('\n') != std::string::npos;
        }
        count();
        loopers.clear();
        EXPECT_EQ(raced, restarts) << "the race did not run at every restart";
        EXPECT_EQ(handed, restarts);
        EXPECT_EQ(answered, restarts);
        for (long l : listened) EXPECT_EQ(l, 0) << "nobody listened on the port";
    }

    static inline const std::string kHanded = "handed " + std::to_string(kPort) + "\n";
    std::string sub_, taker_;
};

// Each way of another user's, listening and only binding, while the
// subsystem runs and while it is down; once the port is let go each way
// works, so that each row tells.
TEST_F(HeldPorts, EachStartGetsThePortAndNobodyTakesItBetween) {
    define_porter();
    ASSERT_EQ(start_porter(), kHanded);
    const std::string first = ask();
    EXPECT_NE(first.find('\n'), std::string::npos) << first;
    EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16191 held"));
    auto nobody_takes_nothing = [this](const char *when) {
        for (const char *way : kEveryWay)
            for (bool listening : {true, false}) {
                SCOPED_TRACE(std::string(when) + ", " + way + (listening ? ", listening" : ", bound"));
                EXPECT_EQ(take_as_nobody(way, listening), EADDRINUSE);
            }
    };
    nobody_takes_nothing("running");

    stop_porter();
    // Down, the port refuses connections as a closed one does, and no other
    // user of the node can bind it in any way.
    EXPECT_EQ(ask(), "refused");
    nobody_takes_nothing("down");

    // The next start answers on the same port.
    ASSERT_EQ(start_porter(), kHanded);
    const std::string second = ask();
    EXPECT_NE(second.find('\n'), std::string::npos) << second;
    EXPECT_NE(second, first);
    stop_porter();

    define({"-s", "porter", "-P", "0"});
    EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16191 let go"));
    for (const char *way : kEveryWay) {
        SCOPED_TRACE(std::string("let go, ") + way);
        EXPECT_EQ(take_as_nobody(way), 0);
    }
}

// Processes of nobody's try all along to take the port, in every way,
// while root restarts the subsystem: each start is handed the port and
// answers there, and none of them ever listens.  Each of them tried while
// the subsystem was down, every time.
TEST_F(HeldPorts, NobodyLoopingOnThePortNeverListensThereAcrossRestarts) {
    define_porter();
    ASSERT_EQ(start_porter(), kHanded);
    restart_with_nobody_looping(30);
}

// A port is held from the moment a definition names it, not only from the
// subsystem's first start: before that start, and once named again after
// -P 0, a socket of nobody's on 127.0.0.1 with SO_REUSEADDR connected to
// itself (which, not listening, would let nobody's later listeners and the
// subsystem's own bind beside it) is refused, and nobody never listens
// across the restarts that follow.
TEST_F(HeldPorts, APortIsHeldFromTheMomentItIsNamed) {
    struct Case {
        const char *when;
        std::function<void()> name_it;
    } cases[] = {
        {"named before the first start", [this] { define_porter(); }},
        {"named again after -P 0",
         [this] {
             const std::size_t from = read_file(kLog).size();
             define({"-s", "porter", "-P", "0"});
             EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16191 let go", 5000, from));
             EXPECT_EQ(take_as_nobody("plain"), 0) << "the port was let go";
             define({"-s", "porter", "-P", std::to_string(kPort)});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.when);
        c.name_it();
        Taker self(taker_, kPort, "selfconnect", "bind");
        EXPECT_EQ(self.result(), EADDRINUSE);
        EXPECT_EQ(start_porter(), kHanded);
        restart_with_nobody_looping(3);
        stop_porter();
    }
}

// nobody holds the port while the definition names none (before the first
// start, or after -P 0): a subsystem of the node that names no port and runs
// as nobody, listening there, only bound, or connected to itself.  The
// holder is named, and once it is gone the next start holds the port.
TEST_F(HeldPorts, APortTakenWhileNotHeldIsNamedWithItsHolder) {
    const std::string refused = "own failed Address already in use\n";
    struct Case {
        const char *name, *args, *first_line, *named_as;
        std::string program, porter_line;
    } cases[] = {
        {"listener", "", "own\n", " (tuq_port_sub)", sub_, refused},
        {"binder", " plain bind until-signal", "0\n", " (tuq_port_taker), bound without listening", taker_, refused},
        // Not listening, it lets the subsystem's own bind with SO_REUSEADDR
        // beside it.
        {"selfer", " selfconnect bind until-signal", "0\n", " (tuq_port_taker), a connection in state ESTABLISHED",
         taker_, "own\n"},
    };
    define_porter(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("/root/") + c.name + ".out";
        ::unlink(out.c_str());
        define({"-s", c.name, "-A", "-p", c.program, "-a", std::to_string(kPort) + c.args, "-u", "65534", "-o", out,
                "-S", "-n", "15"});
        ASSERT_EQ(tuq("starttuq", {"-s", c.name}).status, 0);
        ASSERT_TRUE(tuqtest::wait_for(out, "\n")) << read_file(out);
        ASSERT_EQ(read_file(out), c.first_line);
        std::istringstream line(tuq("lstuq", {"-s", c.name}).out);
        std::string heading, name, group, pid;
        std::getline(line, heading);
        line >> name >> group >> pid;

        const std::size_t from = read_file(kLog).size();
        define({"-s", "porter", "-P", std::to_string(kPort)});
        // The subsystem tries itself, as it did before the controller held ports.
        EXPECT_EQ(start_porter(), c.porter_line);
        const std::string named = "subsystem porter: TCP port 16191 cannot be held: Address already in use; it is "
                                  "taken by user nobody (uid 65534), process " + pid + c.named_as + "\n";
        EXPECT_TRUE(tuqtest::wait_for(kLog, named, 5000, from)) << read_file(kLog).substr(from);
        if (c.porter_line == refused)
            EXPECT_TRUE(wait_state("porter", "inoperative"));
        else
            stop_porter();

        ASSERT_EQ(tuq("stoptuq", {"-s", c.name}).status, 0);
        ASSERT_TRUE(wait_state(c.name, "inoperative"));
        EXPECT_EQ(start_porter(), kHanded);
        stop_porter();
        EXPECT_EQ(take_as_nobody("plain"), EADDRINUSE);
        define({"-s", "porter", "-P", "0"});
    }
}

TEST_F(HeldPorts, ThePortIsLetGoWhenTheDefinitionNoLongerNamesIt) {
    define_porter();
    ASSERT_EQ(start_porter(), kHanded);
    // The descriptor's variable is the controller's alone.
    stop_porter();
    Result r = tuq("starttuq", {"-s", "porter", "-e", std::string(CL_TUQ_ENV_LISTEN_FD) + "=0"});
    EXPECT_EQ(r.status, 1) << r.out;

    // Named no more while it is down: let go at once.
    define({"-s", "porter", "-P", "0"});
    int port = -1;
    EXPECT_EQ(tuqtable::get_port("porter", &port), 0);
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16191 let go"));
    EXPECT_EQ(take_as_nobody("plain"), 0);
    EXPECT_EQ(start_porter(), "own\n");
    stop_porter();

    // Named again while it runs, and then not: its end lets go.
    define({"-s", "porter", "-P", std::to_string(kPort)});
    EXPECT_EQ(start_porter(), kHanded);
    define({"-s", "porter", "-P", "0"});
    EXPECT_EQ(take_as_nobody("plain"), EADDRINUSE);
    stop_porter();
    EXPECT_EQ(take_as_nobody("reuseaddr"), 0);

    // A removed definition takes its port with it, at once.
    define({"-s", "porter", "-P", std::to_string(kPort)});
    EXPECT_EQ(start_porter(), kHanded);
    stop_porter();
    EXPECT_EQ(take_as_nobody("plain"), EADDRINUSE);
    define({"-s", "porter", "-R"});
    EXPECT_EQ(tuqtable::get_port("porter", &port), 0);
    EXPECT_EQ(take_as_nobody("plain"), 0);
    r = tuq("tuqedit", {"-s", "porter", "-P", "65536"});
    EXPECT_EQ(r.status, 1);
}

// nobody held the port's IPv6 wildcard when the definition named it, so
// that IPv4 alone was held, and then let go: the next request, or start,
// holds IPv6 too, and nobody binds the port's IPv6 addresses from then on.
TEST_F(HeldPorts, AFamilyThatCouldNotBeHeldIsTriedAgain) {
    struct Case {
        const char *next_try;
        std::function<void()> run;
    } cases[] = {
        {"a request", [this] { EXPECT_EQ(tuq("lstuq", {"-s", "porter"}).status, 0); }},
        {"a start", [this] { EXPECT_EQ(start_porter(), kHanded); }},
    };
    define_porter(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.next_try);
        const std::size_t before = read_file(kLog).size();
        {
            Taker v6(taker_, kPort, "v6only", "listen");
            ASSERT_EQ(v6.result(), 0);
            define({"-s", "porter", "-P", std::to_string(kPort)});
            // Named alone: not the controller's own IPv4 socket, which the
            // bind of the IPv6 wildcard does not meet.
            EXPECT_TRUE(tuqtest::wait_for(kLog,
                                          "subsystem porter: TCP port 16191 cannot be held on IPv6: Address already "
                                          "in use; it is taken by user nobody (uid 65534), open in no process the "
                                          "controller can see (in flight or outside this node)\n",
                                          5000, before))
                << read_file(kLog).substr(before);
            EXPECT_EQ(take_as_nobody("plain"), EADDRINUSE);
        }
        c.run();
        EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16191 held on IPv6\n", 5000, before));
        for (const char *way : {"v6only", "v6loopback", "plain"}) {
            SCOPED_TRACE(way);
            EXPECT_EQ(take_as_nobody(way), EADDRINUSE);
        }
        if (state_of("porter") == "active") stop_porter();
        define({"-s", "porter", "-P", "0"});
        EXPECT_EQ(take_as_nobody("v6only"), 0) << "the port was let go";
    }
}

// Connections of nobody's that wait out their time on the port (left by a
// socket without SO_REUSEPORT) keep it from the controller when the
// definition names it, and the subsystem then runs on a socket of its own,
// with SO_REUSEPORT as the node daemon's.  Once they are gone (ended here
// as their minute would end them: the case waits for no minute), the
// controller, asked for nothing, holds the port beside the running
// subsystem; each later start is handed it, and nobody never listens there.
TEST_F(HeldPorts, APortKeptOutByConnectionsWaitingOutTheirTimeIsHeldOnceTheyAreGone) {
    define_porter(0);
    {
        Taker waiting(taker_, kPort, "timewait", "20");
        ASSERT_GT(waiting.result(), 0);
    }
    const std::string port = "( sport = :" + std::to_string(kPort) + " )";
    auto waiting = [&] { return run({"ss", "-Htan", "state", "time-wait", port}); };
    ASSERT_EQ(waiting().status, 0);
    ASSERT_NE(waiting().out, "");
    std::size_t from = read_file(kLog).size();
    define({"-s", "porter", "-P", std::to_string(kPort)});
    EXPECT_TRUE(tuqtest::wait_for(kLog,
                                  "subsystem porter: TCP port 16191 cannot be held: Address already in use; it is "
                                  "taken by a connection in state TIME_WAIT held by no process; ",
                                  5000, from))
        << read_file(kLog).substr(from);
    ASSERT_EQ(start_porter(), "own\n");
    const std::string first = ask();
    ASSERT_NE(first.find('\n'), std::string::npos) << first;

    from = read_file(kLog).size();
    Result ended = run({"ss", "-K", "-tan", "state", "time-wait", port});
    ASSERT_EQ(ended.status, 0) << ended.err;
    ASSERT_EQ(waiting().out, "");
    // Nothing asks the controller meanwhile: it tries again by itself.
    EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16191 held\n", 10000, from))
        << read_file(kLog).substr(from);
    EXPECT_EQ(ask(), first) << "the subsystem still answers on its own socket";
    EXPECT_EQ(take_as_nobody("reuseaddr", false), EADDRINUSE);
    restart_with_nobody_looping(3);
    stop_porter();
}

// The definition of the running subsystem names another port: that one is
// held at once, and handed to the next start; the running subsystem keeps
// its own until it ends.  Named back while it runs, its own is the one held.
TEST_F(HeldPorts, APortNamedWhileTheSubsystemRunsIsHeldAtOnce) {
    const int next = kPort + 1;
    auto nobody_takes = [this](int port) { return Taker(taker_, port, "plain", "listen").result(); };
    define_porter();
    ASSERT_EQ(start_porter(), kHanded);
    define({"-s", "porter", "-P", std::to_string(next)});
    EXPECT_EQ(nobody_takes(next), EADDRINUSE);
    EXPECT_EQ(nobody_takes(kPort), EADDRINUSE);
    EXPECT_NE(ask().find('\n'), std::string::npos) << "the running subsystem kept its port";

    define({"-s", "porter", "-P", std::to_string(kPort)});
    EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16192 let go"));
    EXPECT_EQ(nobody_takes(next), 0);
    define({"-s", "porter", "-P", std::to_string(next)});
    EXPECT_EQ(nobody_takes(next), EADDRINUSE);

    stop_porter();
    EXPECT_TRUE(tuqtest::wait_for(kLog, "subsystem porter: TCP port 16191 let go"));
    EXPECT_EQ(nobody_takes(kPort), 0);
    EXPECT_EQ(nobody_takes(next), EADDRINUSE);
    EXPECT_EQ(start_porter(), "handed " + std::to_string(next) + "\n");
    stop_porter();
}

// Holders that no process of the node shows: a listening socket that a
// subsystem running as nobody keeps in flight over SCM_RIGHTS, and a crowd
// of connections waiting out their time, left on the port before it was
// named.  The log names the user of the one in flight, describes a few of
// the crowd and counts the rest, in one short line, once: the requests and
// the start that follow, which cannot hold the port either, log nothing
// more about it.
TEST_F(HeldPorts, AHolderNoProcessShowsIsLoggedOnceAndBriefly) {
    const std::string waiting = "a connection in state TIME_WAIT held by no process";
    struct Case {
        const char *way;
        std::string mode;
        // Run as a subsystem of nobody's, in the node's pid namespace; and
        // then a start of porter follows the request.  (Where porter's own
        // bind beside the holder works, its start and end change what
        // holds the port, and are logged.)
        bool subsystem;
        // The end of the log line, given what the taker wrote.
        std::function<std::string(int)> named;
    } cases[] = {
        {"inflight", "listen", true,
         [](int) {
             return std::string("it is taken by user nobody (uid 65534), open in no process the controller can see "
                                "(in flight or outside this node)\n");
         }},
        // A holder that keeps replacing its listener: the same owner and
        // state, whatever socket it is at each try.
        {"reuseport", "renew", false,
         [](int) { return std::string("it is taken by user nobody (uid 65534), "); }},
        // Last: what waits out its time keeps the port for a minute.  Four
        // are described.
        {"timewait", "200", false,
         [&waiting](int made) {
             const std::string more = std::to_string(made - 4);
             return "it is taken by " + waiting + "; " + waiting + "; " + waiting + "; " + waiting + "; and " + more +
                    " more (" + more + " of them connections in state TIME_WAIT held by no process)\n";
         }},
        // More than the controller reads of a port (those of the case
        // before still wait too): those read are counted, and the rest
        // said to be there.
        {"timewait", std::to_string(tuqport::kMostRead + 100), false,
         [&waiting](int) {
             const std::string more = std::to_string(tuqport::kMostRead - 4);
             return "it is taken by " + waiting + "; " + waiting + "; " + waiting + "; " + waiting + "; and " + more +
                    " more (" + more + " of them connections in state TIME_WAIT held by no process); more sockets " +
                    "were on the port than the controller read\n";
         }},
    };
    define_porter(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        std::unique_ptr<Taker> taker;
        int said = -1;
        const std::string out = kHolderOut;
        if (c.subsystem) {
            define({"-s", "holder", "-A", "-p", taker_, "-a", std::to_string(kPort) + " " + c.way + " " + c.mode +
                    " until-signal", "-u", "65534", "-o", out, "-S", "-n", "15"});
            ASSERT_EQ(tuq("starttuq", {"-s", "holder"}).status, 0);
            ASSERT_TRUE(tuqtest::wait_for(out, "\n")) << read_file(out);
            said = std::atoi(read_file(out).c_str());
        } else {
            taker = std::make_unique<Taker>(taker_, kPort, c.way, c.mode.c_str());
            said = taker->result();
        }
        if (c.mode == "listen" || c.mode == "renew")
            ASSERT_EQ(said, 0);
        else
            ASSERT_GT(said, 4);
        const std::size_t before = read_file(kLog).size();
        define({"-s", "porter", "-P", std::to_string(kPort)});
        const std::string line = "subsystem porter: TCP port 16191 cannot be held: Address already in use; ";
        EXPECT_TRUE(tuqtest::wait_for(kLog, line + c.named(said), 5000, before)) << read_file(kLog).substr(before);
        EXPECT_EQ(tuq("lstuq", {"-s", "porter"}).status, 0);
        EXPECT_EQ(tuq("lstuq", {"-s", "porter"}).status, 0);
        if (c.subsystem) {
            EXPECT_EQ(start_porter(), "own failed Address already in use\n");
            EXPECT_TRUE(wait_state("porter", "inoperative"));
        }
        const std::string logged = read_file(kLog).substr(before);
        std::size_t lines = 0;
        for (std::size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) {
            ++lines;
            EXPECT_LT(logged.find('\n', at) - at, 1024u) << "a short line";
        }
        EXPECT_EQ(lines, 1u) << logged;
        define({"-s", "porter", "-P", "0"});
        if (c.subsystem) {
            EXPECT_EQ(tuq("stoptuq", {"-s", "holder"}).status, 0);
        }
    }
}

// Another user keeps the port from the controller: each request that
// follows the naming is a try that fails, as are the tries every 2 s.  The
// controller reads what holds the port at the first failure and then at
// most once a minute, not at each try: however many sockets that user
// keeps there, renewed all along, a try costs the same.  (The case may
// take minutes on a loaded machine: a look a minute is allowed for.)
TEST_F(HeldPorts, FailedTriesReadThePortsSocketsAtMostOnceAMinute) {
    struct Case {
        const char *what, *way, *mode, *line;
        int dumps_a_look;  // the families read at each look
    } cases[] = {
        {"IPv6, a listener", "v6only", "listen", "subsystem porter: TCP port 16191 cannot be held on IPv6: ", 1},
        // Last: they wait out their time for a minute, on IPv4.
        {"IPv4, more connections waiting out their time than a look reads", "timewait",
         nullptr, "subsystem porter: TCP port 16191 cannot be held: ", 2},
    };
    constexpr int kRequests = 20;
    const std::string many = std::to_string(tuqport::kMostRead + 100);
    define_porter(0);
    const pid_t controller = controller_of(node_);
    ASSERT_GT(controller, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Taker holder(taker_, kPort, c.way, c.mode ? c.mode : many.c_str());
        const int said = holder.result();
        if (c.mode)
            ASSERT_EQ(said, 0);
        else
            ASSERT_GT(said, static_cast<int>(tuqport::kMostRead));
        const std::size_t from = read_file(kLog).size();
        const auto began = std::chrono::steady_clock::now();
        SyscallWatch watch(controller);
        ASSERT_TRUE(watch.attached()) << std::strerror(watch.error());
        define({"-s", "porter", "-P", std::to_string(kPort)});
        EXPECT_TRUE(tuqtest::wait_for(kLog, c.line, 60000, from)) << read_file(kLog).substr(from);
        for (int i = 0; i < kRequests; ++i) EXPECT_EQ(tuq("lstuq", {"-s", "porter"}).status, 0);
        const SyscallWatch::Counts counts = watch.stop();
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began);
        EXPECT_GE(counts.binds_in_use, kRequests) << "each request tried";
        EXPECT_GE(counts.diag_dumps, c.dumps_a_look) << "the first failure was looked at";
        EXPECT_LE(counts.diag_dumps, c.dumps_a_look * (1 + static_cast<int>(minutes.count())))
            << counts.binds_in_use << " tries over " << minutes.count() << " minutes";
        define({"-s", "porter", "-P", "0"});
    }
}

// ---- what a subsystem inherits of the controller's start -------------------

// The controller started from a session whose keyring holds root's key:
// a subsystem has a keyring of its own, so a key it adds does not reach
// that session (and it finds none of root's there).
class KeyringController : public Controller {
protected:
    void SetUp() override {
        if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0)
            GTEST_SKIP() << "no session keyrings here: " << std::strerror(errno);
        ASSERT_GE(syscall(SYS_add_key, "user", "tuq_root_key", "root's", 6, KEY_SPEC_SESSION_KEYRING), 0);
        Controller::SetUp();
    }
    static long search(const char *description) {
        return syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", description, 0);
    }
};

TEST_F(KeyringController, EverySubsystemStartsInASessionKeyringOfItsOwn) {
    const std::string probe = tuqtest::install_program(PROCESS_PROBE_BIN, "/usr/kw/tuqtest");
    define({"-s", "keyed", "-A", "-p", probe, "-a", "sub key", "-o", "/root/keyed.out", "-S", "-n", "15"});
    ASSERT_EQ(tuq("starttuq", {"-s", "keyed"}).status, 0);
    ASSERT_TRUE(tuqtest::wait_for("/root/keyed.out", "\n")) << read_file("/root/keyed.out");
    EXPECT_EQ(read_file("/root/keyed.out"), "sub key added\n");
    EXPECT_GE(search("tuq_root_key"), 0) << "root's key is where root put it";
    EXPECT_LT(search("qdx_root_key"), 0) << "the subsystem's key reached the session the controller started from";
}

// Without a controller every command answers at once with the reason
// (the run helper ends a command that is still running after its limit).
TEST(ControllerAbsent, CommandsSayItCannotBeReached) {
    const std::vector<std::vector<std::string>> commands = {
        {"lstuq", "-a"}, {"lstuq", "-s", "x"}, {"refresh", "-s", "x"}, {"starttuq", "-s", "x"},
        {"stoptuq", "-s", "x"},
    };
    for (std::vector<std::string> argv : commands) {
        SCOPED_TRACE(argv[0]);
        argv[0] = tuqtest::cmd(argv[0].c_str());
        Result r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot be reached"), std::string::npos) << r.err;
    }
    EXPECT_EQ(tuqaddinet(), TUQ_ENOMSTR);
}

}  // namespace
