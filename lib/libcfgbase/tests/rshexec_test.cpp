// Remote commands and local requests against a daemon on the local socket.
// Runs in the test sandbox: the socket path is the daemon's own.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "fake_nodelinkd.h"
#include "nodelinkd_common.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Runs the client side of the remote command calls and of the local daemon requests against a fake
// daemon that records what it receives. A typical test installs any script, stall or timeout,
// starts the daemon, puts a known descriptor on standard input and makes one call. It then
// compares the return value, the captured output and the recorded frames. Scripts and stalls are
// set before the daemon starts, and wait_finished() comes before exchanges() so that the record
// being read is complete. Timeouts are process-wide, so a test that changes them sets them back.
constexpr const char *kNode = "nodeB";
constexpr const char *kAddr = "192.0.2.2";

// What an exchange with the node that ends without the command's status
// prints: the catalogue's line, then the node and the daemon's log (its
// default place: the sandbox has no configuration that moves it).
const std::string kCommunicationError = std::string("Communication error, see logfile\n") +
                                        "rshexec: the connection to node " + kNode +
                                        " ended before the command's exit status came back: see the communication "
                                        "daemon's log " NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE " on this node.\n";

// Puts something else on standard input for the length of a test.
class StdinAs {
public:
    // Takes ownership of fd: once it is duplicated onto standard input the original number is
    // closed, so a test must neither close nor use it afterwards.
    explicit StdinAs(int fd) : saved_(::dup(STDIN_FILENO)) {
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    // Puts the earlier standard input back, which also drops the last reference this object held
    // to the replacement.
    ~StdinAs() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    // Duplicate of the standard input found at construction; it has to stay open until the
    // destructor has copied it back.
    int saved_;
};

// Standard input that ends at once.
int empty_input() { return ::open(CL_DEV_NULL, O_RDONLY); }

// googletest builds a new fixture for each test, so recorded exchanges start from nothing. The
// daemon is not started in SetUp, because some tests first install a script and others need it to
// be down.
class RemoteCommand : public testing::Test {
protected:
    // The request line begins with the value of TERM, so it is fixed here. This also undoes what a
    // test that changed or unset the variable left behind.
    void SetUp() override {
        ::setenv(CL_ENV_TERM, "xterm", 1);
        daemon_.add_node(kNode, kAddr);
    }
    // FAIL() returns from this function only, not from the test that called it. That is why
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void start() {
        std::string err = daemon_.start();
        if (!err.empty()) FAIL() << "fake daemon: " << err;
    }

    // Runs cmd with output captured in a buffer of `capacity` bytes.
    int run(const char *cmd, int flags, std::string *out, int capacity = 4096) {
        std::string buf(static_cast<size_t>(capacity), '\0');
        // In and out: the room in the buffer going in, the number of bytes stored coming back.
        // With capacity 10 and 25 bytes of output it returns as 10.
        int size = capacity;
        int rc = rshexec(const_cast<char *>(kNode), const_cast<char *>(cmd), flags, buf.data(),
                         &size);
        // Filled whatever the return value is, so a test can also check the output that arrived
        // before an exchange broke off.
        if (out != nullptr) *out = buf.substr(0, static_cast<size_t>(size));
        return rc;
    }

    // Frames the client sent on the one connection it made.
    std::vector<fake::Frame> client_frames() {
        // Waits for one finished exchange, since the daemon may still be recording when the client
        // call returns. If there is none the result is an empty vector, so callers check the size
        // before they index it.
        EXPECT_TRUE(daemon_.wait_finished(1));
        auto ex = daemon_.exchanges();
        return ex.empty() ? std::vector<fake::Frame>{} : ex[0].frames;
    }

    fake::FakeNodelinkd daemon_;
};

TEST_F(RemoteCommand, ReturnsTheFarExitStatus) {
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs in(empty_input());
    struct {
        const char *cmd;
        // The shell that kills itself has no exit status of its own; that case is expected to come
        // back as 255.
        int status;
    } cases[] = {{"true", 0}, {"exit 3", 3}, {"exit 1", 1}, {"exit 126", 126}, {"kill -9 $$", 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        CaptureStderr();
        EXPECT_EQ(run(c.cmd, 0, nullptr), c.status);
        // A command's own status adds nothing of ours on standard error.
        EXPECT_EQ(GetCapturedStderr(), "");
    }
}

TEST_F(RemoteCommand, RelaysOutputToTheDescriptorsTheFramesName) {
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs in(empty_input());
    CaptureStdout();
    CaptureStderr();
    // With no buffer and no size the output is not collected but written to this process's own
    // descriptors 1 and 2, which the two captures pick up separately.
    int rc = hostcmd_run(const_cast<char *>(kNode),
                         const_cast<char *>("printf out; printf err >&2; exit 7"), nullptr, nullptr);
    // Both captures end before the first check, so that a failure report goes to the real output
    // and not into the captured text.
    std::string out = GetCapturedStdout(), err = GetCapturedStderr();
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(out, "out");
    EXPECT_EQ(err, "err");
}

TEST_F(RemoteCommand, BufferKeepsWhatFitsAndTheStatus) {
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs in(empty_input());
    std::string out;
    // 25 bytes of output into room for 10.
    EXPECT_EQ(run("printf 0123456789abcdefghijklmno; exit 4", 0, &out, 10), 4);
    // The other 15 bytes are dropped, but the client still has to read them: the status comes in
    // the last frame, behind all the output.
    EXPECT_EQ(out, "0123456789");
}

TEST_F(RemoteCommand, BufferTakesStandardErrorInArrivalOrder) {
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs in(empty_input());
    std::string out;
    // The pauses fix the order of arrival. Without them the two streams could be read in either
    // order, and "abc" would not be certain.
    EXPECT_EQ(run("printf a; sleep 0.2; printf b >&2; sleep 0.2; printf c", 0, &out), 0);
    EXPECT_EQ(out, "abc");
}

TEST_F(RemoteCommand, ForwardsInputAndEndsItWithExactlyOneEmptyFrame) {
    ASSERT_NO_FATAL_FAILURE(start());
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Six bytes fit in an empty pipe, so this does not block although nobody reads yet. With the
    // write end closed next, the client finds the data and then the end of input.
    ASSERT_EQ(::write(p[1], "hello\n", 6), 6);
    ::close(p[1]);
    StdinAs in(p[0]);
    std::string out;
    EXPECT_EQ(run("cat", 0, &out), 0);
    EXPECT_EQ(out, "hello\n");

    auto frames = client_frames();
    // The least possible is the request line and the end of input; the data may come in one frame
    // or several, so no exact count is asked for.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].data, "xterm cat");  // the request line
    std::string forwarded;
    int ends = 0;
    // Starts at 1 because frame 0 is the request line. Data frames are joined, so the check does
    // not depend on how the client split the input.
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].head.input != 0) {
            // The end is a frame with the input bit set and no payload. It has to be the last one,
            // as data after it would contradict it.
            ++ends;
            EXPECT_EQ(frames[i].head.msgsize, 0u);
            EXPECT_EQ(i, frames.size() - 1) << "input after its end";
        } else {
            forwarded += frames[i].data;
        }
    }
    EXPECT_EQ(forwarded, "hello\n");
    EXPECT_EQ(ends, 1);
}

TEST_F(RemoteCommand, NoStdinFlagReadsNothingAndSendsNoEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "keep", 4), 4);
    // The write end stays open during the call, so a client that waited for the end of input would
    // not return.
    StdinAs in(p[0]);
    std::string out;
    EXPECT_EQ(run("echo x", RSH_NO_STDIN, &out), 0);
    EXPECT_EQ(out, "x\n");
    auto frames = client_frames();
    EXPECT_EQ(frames.size(), 1u) << "only the request line";
    char buf[8] = {};
    // The four bytes are still in the pipe, which shows that the call left standard input to its
    // caller.
    EXPECT_EQ(::read(STDIN_FILENO, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "keep");
    ::close(p[1]);
}

TEST_F(RemoteCommand, RequestLineCarriesTermOrDump) {
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs in(empty_input());
    // The longest TERM that is accepted; the next test takes one character more.
    std::string long_term(CL_MAX_TERM, 'v');
    struct {
        const char *term;  // nullptr: unset
        std::string line;
    } cases[] = {{"vt100", "vt100 true"}, {nullptr, "dump true"}, {long_term.c_str(), long_term + " true"}};
    // Counts exchanges over the whole loop. Each run adds one, so waiting for 1, then 2, then 3
    // makes ex.back() the exchange of the current case.
    size_t seen = 0;
    for (const auto &c : cases) {
        if (c.term != nullptr) ::setenv(CL_ENV_TERM, c.term, 1);
        else ::unsetenv(CL_ENV_TERM);
        EXPECT_EQ(run("true", RSH_NO_STDIN, nullptr), 0);
        ASSERT_TRUE(daemon_.wait_finished(++seen));
        auto ex = daemon_.exchanges();
        ASSERT_FALSE(ex.back().frames.empty());
        EXPECT_EQ(ex.back().frames[0].data, c.line);
        EXPECT_EQ(ex.back().frames[0].head.pseudo, 0u);
    }
}

TEST_F(RemoteCommand, TermLongerThan1024IsRefusedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start());
    ::setenv(CL_ENV_TERM, std::string(CL_MAX_TERM + 1, 'v').c_str(), 1);
    CaptureStderr();
    // The result is -1 and not 1, although no connection was tried: 1 is what the calls below
    // return when the daemon or the node cannot be reached.
    EXPECT_EQ(run("true", RSH_NO_STDIN, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "TERM environment variable is too long = 1025\n");
    // Here the wait has to run out: a finished exchange would mean that the length was checked
    // only after connecting.
    EXPECT_FALSE(daemon_.wait_finished(1, 200)) << "the daemon was contacted";
}

TEST_F(RemoteCommand, DaemonFailuresSayWhichFromExitStatusOne) {
    // No daemon at all.
    CaptureStderr();
    // start() has not been called yet, so the connect fails. The return value 1 could also be a
    // command's own status; only the text on standard error tells them apart, since a command's
    // status adds none.
    EXPECT_EQ(run("true", RSH_NO_STDIN, nullptr), 1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("connect: "), std::string::npos) << err;
    EXPECT_NE(err.find("rshexec: cannot open socket\n"), std::string::npos) << err;

    // A daemon that does not know the node.
    ASSERT_NO_FATAL_FAILURE(start());
    CaptureStderr();
    int size = 0;
    // Called directly because run() passes kNode. The null buffer goes with a size of 0, and the
    // node name was not registered with the daemon.
    EXPECT_EQ(rshexec(const_cast<char *>("nodeX"), const_cast<char *>("true"), RSH_NO_STDIN,
                      nullptr, &size),
              1);
    EXPECT_EQ(GetCapturedStderr(), "rshexec: cannot connect to node nodeX\n");
}

TEST_F(RemoteCommand, ExchangeWithoutLastFrameIsACommunicationError) {
    // The script sends one frame of output and returns, so the connection ends without a frame
    // that has respcode set.
    daemon_.set_rsh_script([](int fd, const std::string &, int) {
        hostcmd_run_header h{};
        h.output = 1;
        h.msgsize = 4;
        fake::send_frame(fd, h, "part");
    });
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs in(empty_input());
    std::string out;
    CaptureStderr();
    EXPECT_EQ(run("true", RSH_NO_STDIN, &out), -1);
    EXPECT_EQ(GetCapturedStderr(), kCommunicationError);
    // What came before the break is still handed over, although the call failed.
    EXPECT_EQ(out, "part");
}

// The command ends without reading its input: the far side stops reading
// before its status is sent, so forwarding the input fails; the status
// that follows is still the result.
TEST_F(RemoteCommand, StatusAfterTheFarSideStoppedReadingIsTheResult) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    // The write end of the pipe that serves as the client's standard input. The script feeds it
    // only after it has shut down its reading side, so the forwarding comes too late to be
    // received.
    const int feed = in[1];
    daemon_.set_rsh_script([feed](int fd, const std::string &, int) {
        ::shutdown(fd, SHUT_RD);
        ASSERT_EQ(::write(feed, "abc", 3), 3);
        // The client has taken the input (and tried to send it) before
        // the output and the status go out.
        for (int queued = 1; queued > 0;) {
            if (::ioctl(feed, FIONREAD, &queued) != 0) break;
            if (queued > 0) ::usleep(1000);
        }
        hostcmd_run_header h{};
        h.output = 1;
        h.msgsize = 4;
        fake::send_frame(fd, h, "done");
        // respcode marks the last frame and response carries the status, so this one makes the
        // call return 1.
        hostcmd_run_header last{};
        last.respcode = 1;
        last.response = 1;
        fake::send_frame(fd, last);
    });
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs stdin_pipe(in[0]);
    std::string out;
    CaptureStderr();
    // The write end is still open at this point, so the client has to return on the last frame
    // without waiting for its input to end.
    EXPECT_EQ(run("cat >/dev/null; exit 1", 0, &out), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(out, "done");
    ::close(feed);
}

TEST_F(RemoteCommand, RequestLineTheFarSideRefusesEndsWithoutStatus) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::string cmd(4096, 'x');  // with "xterm " the line exceeds 4096
    CaptureStderr();
    // The line is 6 + 4096 = 4102 characters. The error is that of a broken exchange, so the
    // client did connect; it does not refuse the length itself as it does for TERM.
    EXPECT_EQ(run(cmd.c_str(), RSH_NO_STDIN, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), kCommunicationError);
}

TEST_F(RemoteCommand, FrameForAnotherDescriptorIsRefused) {
    daemon_.set_rsh_script([](int fd, const std::string &, int) {
        hostcmd_run_header h{};
        // Without a buffer the output number is used as a descriptor of this process. Only 1 and 2
        // are meant for output, and 5 could be any file the caller has open.
        h.output = 5;
        h.msgsize = 3;
        fake::send_frame(fd, h, "bad");
        // A last frame with status 0 follows, so a client that merely skipped the bad frame would
        // return 0 and not -1.
        hostcmd_run_header last{};
        last.respcode = 1;
        fake::send_frame(fd, last);
    });
    ASSERT_NO_FATAL_FAILURE(start());
    CaptureStderr();
    EXPECT_EQ(hostcmd_run(const_cast<char *>(kNode), const_cast<char *>("true"), nullptr, nullptr),
              -1);
    EXPECT_EQ(GetCapturedStderr(), kCommunicationError);
}

TEST_F(RemoteCommand, StalledDaemonFailsInsteadOfHanging) {
    // These limits belong to the process, not to the fixture, so the end of the test sets them to
    // 0, 0 for the tests that follow.
    cl_set_daemon_timeouts(200, 300);
    struct {
        fake::Stall stall;
        int rc;
        const char *message;
    } cases[] = {
        {fake::Stall::ServiceAnswer, 1, "rshexec: cannot open socket\n"},
        {fake::Stall::ConnectAnswer, 1, "rshexec: cannot connect to node nodeB\n"},
    };
    for (const auto &c : cases) {
        // Each case needs a daemon of its own, as the stall is set before the start. The fixture's
        // daemon stays down here.
        fake::FakeNodelinkd daemon;
        daemon.add_node(kNode, kAddr);
        daemon.set_stall(c.stall);
        ASSERT_EQ(daemon.start(), "");
        CaptureStderr();
        // Both stalls come before the command is under way, so the result is 1 as for other
        // connection failures, not the -1 of a broken exchange.
        EXPECT_EQ(run("true", RSH_NO_STDIN, nullptr), c.rc);
        std::string err = GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    cl_set_daemon_timeouts(0, 0);
}

TEST_F(RemoteCommand, FrameThatStopsHalfWayFailsInsteadOfHanging) {
    cl_set_daemon_timeouts(200, 300);
    daemon_.set_rsh_script([](int fd, const std::string &, int) {
        unsigned char word[HCR_WORD_SIZE];
        hostcmd_run_header h{};
        h.output = 1;
        h.msgsize = 10;
        // The frame is built by hand to make its header disagree with its payload: the word
        // announces 10 bytes and only 3 follow.
        hcr_to_wire(hcr_encode(&h), word);
        ASSERT_EQ(::write(fd, word, sizeof word), 4);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        char c;
        // Keeps the connection open. If the script returned at once, the client would see the
        // connection end and its time limit would not be tested.
        while (::read(fd, &c, 1) > 0) {}  // until the client gives up
    });
    ASSERT_NO_FATAL_FAILURE(start());
    CaptureStderr();
    EXPECT_EQ(run("true", RSH_NO_STDIN, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), kCommunicationError);
    cl_set_daemon_timeouts(0, 0);
}

TEST_F(RemoteCommand, TerminalModeAsksForATerminalAndRestoresTheLocalOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    // Taken before the call, as the client changes the terminal settings while it runs.
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    StdinAs in(slave);
    std::string out;
    // Prints only if the far command finds a terminal on its own standard input, so "tty" proves
    // that one was set up there.
    EXPECT_EQ(run("test -t 0 && printf tty", RSH_TERMINAL, &out), 0);
    EXPECT_EQ(out, "tty");
    auto frames = client_frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].head.pseudo, 1u);
    struct termios after {};
    // Asks through standard input because StdinAs has already closed the slave descriptor.
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    ::close(master);
}

TEST_F(RemoteCommand, TerminalCommandWhoseInputEndsIsHungUp) {
    ASSERT_NO_FATAL_FAILURE(start());
    StdinAs in(empty_input());  // no terminal: raw mode fails, the call goes on
    CaptureStderr();
    // The end of input hangs up the far terminal, so the sleep ends early and no status comes
    // back.
    EXPECT_EQ(run("sleep 5", RSH_TERMINAL, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), kCommunicationError);
    auto frames = client_frames();
    // The request line and the end of input, with no data frame between them.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].head.input, 1u);
}

TEST_F(RemoteCommand, PresetCommandsUseTheirService) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(::mkdir(CL_ETC_DIR, 0755) == 0 || errno == EEXIST, true);
    const char *clpol = CL_ETC_DIR "/clpol";
    // Creates an empty file. If the open fails, close(-1) fails as well, so this one check covers
    // both calls.
    ASSERT_EQ(::close(::open(clpol, O_CREAT | O_WRONLY, 0644)), 0);
    std::string out(64, '\0');
    int size = 64;
    EXPECT_EQ(hostpreset_run(const_cast<char *>(kNode), const_cast<char *>("RM_CLPOL"),
                             out.data(), &size),
              0);
    // The file being gone is the proof that the command behind the identifier ran.
    EXPECT_NE(::access(clpol, F_OK), 0) << "preset command did not run";

    // The first call overwrote size with the bytes it stored, so the room has to be stated again.
    size = 64;
    // A refused identifier looks like a command that ran: the message arrives as output in the
    // buffer and 121 as the status.
    EXPECT_EQ(hostpreset_run(const_cast<char *>(kNode), const_cast<char *>("NO_SUCH_ID"),
                             out.data(), &size),
              121);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(size)), "RSH:ERROR: Access denied\n");
    ASSERT_TRUE(daemon_.wait_finished(2));
    for (const auto &ex : daemon_.exchanges()) EXPECT_EQ(ex.first.type, unsigned(REXEC));
}

// Uses the same fixture for its daemon and node; only the suite name differs.
class LocalRequest : public RemoteCommand {};

TEST_F(LocalRequest, ServiceRecordIsAnsweredOrRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    int s = cl_socket(GVYRGET);
    ASSERT_GE(s, 0);
    ::close(s);
    // 0 and 16 lie on either side of 1 to 15, the service numbers that have a word in
    // get_service_image().
    for (int service : {0, 16, 32778}) {
        CaptureStderr();
        EXPECT_EQ(cl_socket(service), -1) << service;
        // rfind with position 0 tests for a prefix. The error comes from the read, so the
        // connection itself was made.
        EXPECT_EQ(GetCapturedStderr().rfind("read: ", 0), 0u) << service;
    }
}

TEST_F(LocalRequest, AddressOfANode) {
    ASSERT_NO_FATAL_FAILURE(start());
    int nr = -1;
    for (int flag : {0, 1}) {
        unsigned long *addr = cl_get_addr(const_cast<char *>(kNode), &nr, flag);
        ASSERT_NE(addr, nullptr);
        EXPECT_EQ(nr, 1);
        EXPECT_EQ(*addr, static_cast<unsigned long>(::inet_addr(kAddr)));
        // The address is allocated for the caller, who has to free it.
        std::free(addr);
    }
    ASSERT_TRUE(daemon_.wait_finished(2));
    auto ex = daemon_.exchanges();
    // One call asks through GETPING and the other through CONNECTION; adding the types checks this
    // without fixing which flag goes with which.
    EXPECT_EQ(ex[0].first.type + ex[1].first.type, unsigned(GETPING + CONNECTION));

    // Set to -1 so that the 0 below can only have been written by the call.
    nr = -1;
    EXPECT_EQ(cl_get_addr(const_cast<char *>("nodeX"), &nr, 1), nullptr);
    EXPECT_EQ(nr, 0);
}

TEST_F(LocalRequest, AddressWithTheDaemonDown) {
    int nr = -1;
    CaptureStderr();
    EXPECT_EQ(cl_get_addr(const_cast<char *>(kNode), &nr, 0), nullptr);
    // Ends the capture and drops the text, which is not checked here.
    GetCapturedStderr();
    EXPECT_EQ(nr, 0);
}

TEST_F(LocalRequest, ConnectCopiesTheAnswerAndCutsLongNames) {
    ASSERT_NO_FATAL_FAILURE(start());
    int s = cl_socket(GETPING);
    ASSERT_GE(s, 0);
    // The name buffer also receives the answer: "nodeB" goes in and the address comes back, so it
    // has the full size and not just that of the name.
    char name[CL_NODENAME_SIZE] = "nodeB";
    EXPECT_EQ(cl_connect(s, name), 0);
    EXPECT_STREQ(name, kAddr);
    ::close(s);

    s = cl_socket(RSH);
    ASSERT_GE(s, 0);
    // 37 characters, of which the first 32 reach the daemon. No node has that name, hence the -1.
    std::string longname = std::string(32, 'n') + "extra";
    EXPECT_EQ(cl_connect(s, longname.data()), -1);
    ::close(s);
    ASSERT_TRUE(daemon_.wait_finished(2));
    for (const auto &ex : daemon_.exchanges())
        if (ex.first.type == RSH) {
            EXPECT_EQ(std::string(ex.second.nodename), std::string(32, 'n'));
        }
}

}  // namespace
