// hostcmd_run, hostpreset_run and file_transfer as programs, against the
// scripted daemon on the daemon's local socket.  The remote-shell side of
// the scripted daemon really runs the command; its file-copy side is the
// real far handler (rcpd_func) in a child, with every byte of both
// directions kept for the transcript.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cl_record.h"
#include "cluster_paths.h"
#include "fake_nodelinkd.h"
#include "nodelinkd_common.h"
#include "nodelinkd_services.h"
#include "svc_harness.h"

namespace {

constexpr const char *kNode = "nodeB";

// Result of one program run: status stays -1 if the program had to be killed, is the exit code
// after a normal end, and is 128 plus the signal number after a death by signal, so SIGKILL from
// elsewhere would show as 137.
struct ProgRun {
    int status = -1;
    std::string out, err;
};

// Runs a program with `input` as standard input (a file's contents, or the
// descriptor `stdin_fd` when >= 0).
ProgRun run_program(const char *bin, const std::vector<std::string> &args, const std::string &input = "",
                int stdin_fd = -1) {
    // Written on each run, also when stdin_fd replaces it. The three cp_ files have fixed names,
    // so two runs must not overlap.
    svc::write_file("/root/cp_in", input);
    pid_t pid = fork();
    if (pid == 0) {
        // An ordinary file as standard input gives the program end of file right after the last
        // byte, and it is not a terminal, which decides what -p does.
        int in = stdin_fd >= 0 ? stdin_fd : open("/root/cp_in", O_RDONLY);
        int out = open("/root/cp_out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("/root/cp_err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // argv[0] is the path itself. execv takes pointers to non-const char but does not write
        // through them, hence the casts; the strings live in args, which outlives the call.
        std::vector<char *> argv{const_cast<char *>(bin)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin, argv.data());
        // Reached only when execv fails. _exit keeps the child from running the test process's
        // exit handlers or flushing its copied stdio buffers; the test then sees status 127.
        _exit(127);
    }
    ProgRun r;
    int st = 0;
    // Polls instead of blocking so that a hung program cannot hang the whole test: 3000 turns of
    // 10 ms give it about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        usleep(10000);
    }
    // Time ran out. The second waitpid reaps the killed child and drops its status, so r.status
    // stays -1 and differs from every expected value.
    if (r.status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Read after the child has ended, so the output is complete; after a timeout this is whatever
    // had been written up to the kill.
    r.out = svc::read_file("/root/cp_out");
    r.err = svc::read_file("/root/cp_err");
    return r;
}

std::string text(const ProgRun &r) { return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err; }

// Starts nothing by itself: each test first installs its scripts, flags and files and then calls
// start(). File-copy connections end up in far_side(), which leaves both directions' bytes in the
// fixture for client_lines() and peer_lines().
class ClientProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The programs put this terminal name in front of the command, which is why the expected
        // request lines begin with "xterm ".
        setenv(CL_ENV_TERM, "xterm", 1);
        // The one node registered here; "nodeZ" in the argument table is unknown because it is not
        // added.
        daemon_.add_node(kNode, "192.0.2.2");
        daemon_.set_service_script([this](int fd, int service) { far_side(fd, service); });
    }
    // A failed assertion here returns from start() alone; the test body goes on and fails at its
    // later checks.
    void start() { ASSERT_EQ(daemon_.start(), ""); }

    // Connections the program made (waits a moment for the last to end).
    std::vector<fake::Exchange> exchanges(size_t expected) {
        // The count is the total since the daemon started, not the number of new connections. The
        // result of the wait is ignored, so callers must check the size of the returned vector.
        daemon_.wait_finished(expected, 3000);
        return daemon_.exchanges();
    }

    // The file-copy service: the real handler behind a tap.
    void far_side(int fd, int service) {
        if (service != FILE_TRANSFER) return;
        // Read without the mutex, so a test sets the flag before start().
        if (lock_refusal_) return refuse_lock(fd);
        int sv[2];
        // A socket pair carries both directions, so one end can serve the handler as standard
        // input and standard output at once.
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            _exit(rcpd_func(FILE_TRANSFER));
        }
        // The parent must give up the handler's end: with a copy still open here, the read from
        // sv[0] would not report end of file when the child exits, and the loop would sit until
        // poll times out.
        close(sv[1]);
        std::string to_peer, to_client;
        bool client_open = true;
        std::vector<char> buf(65536);
        for (;;) {
            // poll ignores a negative descriptor. Once the client has finished, its slot must be
            // switched off, or the end of file would keep waking the loop at once.
            pollfd p[2] = {{client_open ? fd : -1, POLLIN, 0}, {sv[0], POLLIN, 0}};
            // Twenty seconds without traffic in either direction, or a poll error, ends the relay;
            // what was collected so far is still stored below.
            if (poll(p, 2, 20000) <= 0) break;
            // Any event counts, hang-up and error included; the read then tells data from the end.
            if (p[0].revents != 0) {
                ssize_t n = read(fd, buf.data(), buf.size());
                if (n <= 0) {
                    client_open = false;
                    // Passes the client's end of input on while leaving the way back open for the
                    // handler's last answers. shutdown acts on the socket itself, so it works
                    // although the child inherited a copy of sv[0]; closing the descriptor would
                    // not.
                    shutdown(sv[0], SHUT_WR);
                } else {
                    to_peer.append(buf.data(), static_cast<size_t>(n));
                    svc::write_all(sv[0], buf.data(), static_cast<size_t>(n));
                }
            }
            if (p[1].revents != 0) {
                ssize_t n = read(sv[0], buf.data(), buf.size());
                // The handler's end finishes the relay, not the client's, so answers sent after
                // the client stopped writing are still forwarded and recorded.
                if (n <= 0) break;
                to_client.append(buf.data(), static_cast<size_t>(n));
                svc::write_all(fd, buf.data(), static_cast<size_t>(n));
            }
        }
        close(sv[0]);
        waitpid(pid, nullptr, 0);
        std::lock_guard<std::mutex> g(mu_);
        // Replaces the previous transcript, so after several runs the fixture holds the most
        // recent connection.
        client_bytes_ = to_peer;
        peer_bytes_ = to_client;
    }

    // A peer that cannot lock the target: it answers the file record with
    // [ERROR EAGAIN] and keeps whatever else the client sends.
    void refuse_lock(int fd) {
        FP fp = associate(fd);
        record_t rec{};
        std::string got;
        // Takes the rcp record and the file record before answering. Their contents are not kept,
        // just one "record" line for each that could be read.
        for (int i = 0; i < 2 && record_get_next(fp, &rec) == 0; ++i) got += "record\n";
        record_write(fp, RECORD_ERROR, 1, std::to_string(EAGAIN).c_str());
        std::string rest;
        char c;
        while (svc::read_exact(fd, &c, 1, 3000)) rest += c;
        dissociate(fp);
        std::lock_guard<std::mutex> g(mu_);
        client_bytes_ = got + rest;
    }

    // One side's bytes as lines: records as they are, file data as
    // "chunk <length> <text>" (the data announced by a file record).
    static std::string render(const std::string &bytes, bool client) {
        std::string out;
        size_t i = 0;
        // Bytes of announced file data not yet seen; while it is above zero the next bytes are
        // read as a chunk, otherwise as a record line.
        long pending = 0;
        while (i < bytes.size()) {
            // A chunk starts with the high byte of its length. '[' is 0x5B, which would mean a
            // chunk of 23296 to 23551 bytes; the files rendered by these tests have a few bytes,
            // so here it can only open a record.
            if (pending > 0 && bytes[i] == '[') pending = 0;  // refused: no data came
            if (pending > 0) {
                if (i + 2 > bytes.size()) return out + "<cut>\n";
                // Two bytes, high byte first: 00 06 gives 6. The casts keep a byte of 0x80 or more
                // from being sign-extended into a wrong length.
                size_t len = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
                // substr stops at the end of the transcript, so a chunk cut short shows its full
                // length with less text, and the step below then ends the loop.
                std::string data = bytes.substr(i + 2, len);
                std::string shown;
                // Escaped so that each chunk stays on one line of the transcript.
                for (char c : data) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
                out += "chunk " + std::to_string(len) + " " + shown + "\n";
                i += 2 + len;
                // The announced size counts data without the two length bytes: for a 6-byte file
                // one chunk of 6 brings this to 0 and record parsing resumes.
                pending -= static_cast<long>(len);
                continue;
            }
            size_t nl = bytes.find('\n', i);
            if (nl == std::string::npos) return out + "<cut>\n";
            std::string line = bytes.substr(i, nl - i);
            out += line + "\n";
            i = nl + 1;
            record_t rec{};
            if (record_parse(&rec, line.data(), line.size()) == 0 && rec.type == RECORD_FILE) {
                // The client's push record and the peer's pull answer carry data.
                bool data = client ? rec.argc > 3 && std::strcmp(rec.args[3], "0") == 0 : true;
                // The second field is the size. A push such as "[file DIR/link,5,33188,0,1]" has
                // "0" in its fourth field, so 5 bytes are expected; a client's pull request has
                // "1" there and announces nothing.
                if (data && rec.argc > 1) pending = std::atol(rec.args[1]);
            }
        }
        return out;
    }

    std::string client_lines() {
        std::lock_guard<std::mutex> g(mu_);
        return render(client_bytes_, true);
    }
    std::string peer_lines() {
        std::lock_guard<std::mutex> g(mu_);
        return render(peer_bytes_, false);
    }

    fake::FakeNodelinkd daemon_;
    // Makes far_side() answer with refuse_lock() instead of the real handler.
    bool lock_refusal_ = false;
    // The copies' files, local and far: a directory of root's in "/tmp",
    // where the copy service accepts them.
    const std::string ftc_ = svc::private_dir("ftc", "/tmp");
    // Guards the two transcripts, written by the far side while the test runs and read by the
    // test.
    std::mutex mu_;
    std::string client_bytes_, peer_bytes_;
};

// ---- hostcmd_run / hostpreset_run ----------------------------------------------

struct CmdCase {
    const char *what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
    int connections;          // connections the program made
    std::string request;      // the request line sent ("" when none)
    int input_frames;         // frames after the request line, -1 unchecked
};

const std::string kUsage = "Usage: hostcmd_run [-p] [-n] host command\n";

TEST_F(ClientProgram, RemoteCommandArgumentTable) {
    start();
    // An input_frames value of 1 means just the end of input was sent, and 2 that "abc" went as
    // well. The last case is one over the limit: "echo", a blank and 4092 characters make 4097,
    // refused before any connection.
    const CmdCase cases[] = {
        {"-n after the host, -l a command word", {kNode, "-n", "echo", "-l"}, "unread", 0, "-l\n", "", 1,
         "xterm echo -l", 1},
        {"-n: the far command's input ends at once", {"-n", kNode, "cat"}, "unread", 0, "", "", 1, "xterm cat", 1},
        {"-pn is -p: input relayed, no terminal", {"-pn", kNode, "cat"}, "abc", 0, "abc", "", 1, "xterm cat", 2},
        {"-nx is -n", {"-nx", kNode, "echo", "x"}, "abc", 0, "x\n", "", 1, "xterm echo x", 1},
        {"words joined as they are", {kNode, "sh", "-c", "'exit 3'"}, "", 3, "", "", 1, "xterm sh -c 'exit 3'", -1},
        {"unknown option", {"-x", kNode, "echo"}, "", 1, "", kUsage, 0, "", -1},
        {"lone dash", {kNode, "-", "echo"}, "", 1, "", kUsage, 0, "", -1},
        {"host only", {kNode}, "", 1, "", kUsage, 0, "", -1},
        {"options only", {"-n", "-p"}, "", 1, "", kUsage, 0, "", -1},
        {"nothing", {}, "", 1, "", kUsage, 0, "", -1},
        {"node the daemon does not know", {"nodeZ", "echo"}, "", 1, "",
         "rshexec: cannot connect to node nodeZ\n", 1, "", -1},
        {"4097 characters", {kNode, "echo", std::string(4092, 'x')}, "", 1, "", "Command is too long = 4097\n", 0,
         "", -1},
    };
    // The daemon keeps every exchange of the test, so each case is checked against the running
    // total.
    size_t seen = 0;
    for (const CmdCase &c : cases) {
        SCOPED_TRACE(c.what);
        ProgRun r = run_program(HOSTCMD_RUN_BIN, c.args, c.input);
        EXPECT_EQ(r.status, c.status) << text(r);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        auto ex = exchanges(seen + static_cast<size_t>(c.connections));
        // For a case with no connections this proves that the total did not grow.
        ASSERT_EQ(ex.size(), seen + static_cast<size_t>(c.connections));
        if (c.connections == 0) continue;
        const fake::Exchange &e = ex.back();
        seen = ex.size();
        EXPECT_EQ(e.first.type, static_cast<uint32_t>(RSH));
        // The unknown node gets as far as a connection, but no request line is checked for it.
        if (c.request.empty()) continue;
        ASSERT_FALSE(e.frames.empty());
        EXPECT_EQ(e.frames[0].data, c.request);
        // Zero even for "-pn", since standard input is a file here.
        EXPECT_EQ(e.frames[0].head.pseudo, 0u);
        if (c.input_frames >= 0) {
            EXPECT_EQ(static_cast<int>(e.frames.size()) - 1, c.input_frames);
        }
        // With -n the only input frame is the empty end of input.
        if (c.input_frames == 1 && e.frames.size() == 2) {
            EXPECT_EQ(e.frames[1].head.input, 1u);
            EXPECT_EQ(e.frames[1].data, "");
        }
    }
}

// Exactly 4096 characters of words and blanks go out whole (the far side
// then refuses the line with its terminal word in front: no status, 255).
TEST_F(ClientProgram, CommandLineOfExactly4096IsSent) {
    start();
    // "echo", a blank and 4091 characters: 4 + 1 + 4091 = 4096, the longest command accepted.
    ProgRun r = run_program(HOSTCMD_RUN_BIN, {kNode, "echo", std::string(4091, 'x')});
    EXPECT_EQ(r.status, 255) << text(r);
    auto ex = exchanges(1);
    ASSERT_EQ(ex.size(), 1u);
    ASSERT_FALSE(ex[0].frames.empty());
    // The limit applies before the terminal word is added: 6 + 4096 = 4102 bytes in the frame.
    EXPECT_EQ(ex[0].frames[0].head.msgsize, std::string("xterm ").size() + 4096);
}

TEST_F(ClientProgram, BrokenStreamIs255) {
    // Sends one output frame of 8 bytes and returns without a status frame. The client must still
    // print what it received and then report 255.
    daemon_.set_rsh_script([](int fd, const std::string &, int) {
        hostcmd_run_header h{};
        h.output = 1;
        h.msgsize = 8;
        fake::send_frame(fd, h, "partial\n");
    });
    start();
    ProgRun r = run_program(HOSTCMD_RUN_BIN, {"-n", kNode, "echo", "x"});
    EXPECT_EQ(r.status, 255) << text(r);
    EXPECT_EQ(r.out, "partial\n");
}

TEST_F(ClientProgram, TerminalModeOnlyWithATerminal) {
    start();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Standard output and error are still files, so the terminal on standard input alone is enough
    // for -p to ask for one.
    ProgRun r = run_program(HOSTCMD_RUN_BIN, {"-p", kNode, "echo", "hi"}, "", slave);
    close(slave);
    EXPECT_EQ(r.status, 0) << text(r);
    auto ex = exchanges(1);
    ASSERT_EQ(ex.size(), 1u);
    ASSERT_FALSE(ex[0].frames.empty());
    EXPECT_EQ(ex[0].frames[0].head.pseudo, 1u);
    // The master stays open until the run is over; closing it earlier would hang up the program's
    // terminal.
    close(master);
}

TEST_F(ClientProgram, PresetCommandsUseThePresetService) {
    // Stands in for the program behind QMIBQUERY: it echoes its arguments and exits with 4, so
    // both the arguments and the status can be followed back to the client.
    svc::write_file(std::string(NLK_PRODUCT_DIR) + "utilities/mib_dump", "#!/bin/sh\necho \"mib $*\"\nexit 4\n",
                    0755);
    start();
    ProgRun r = run_program(HOSTPRESET_RUN_BIN, {kNode, "QMIBQUERY", "-l", "tbl"});
    EXPECT_EQ(r.status, 4) << text(r);
    EXPECT_EQ(r.out, "mib -l tbl\n");
    r = run_program(HOSTPRESET_RUN_BIN, {kNode, "NO_SUCH_ID"});
    EXPECT_EQ(r.status, NLK_RSH_E_DENIED) << text(r);
    r = run_program(HOSTPRESET_RUN_BIN, {kNode});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: hostpreset_run [-p] [-n] host command_id [args]\n");
    // Three runs but two connections: the unknown id is turned down by the far side, while the
    // missing id is a usage error found locally.
    auto ex = exchanges(2);
    ASSERT_EQ(ex.size(), 2u);
    for (const fake::Exchange &e : ex) EXPECT_EQ(e.first.type, static_cast<uint32_t>(REXEC));
    EXPECT_EQ(ex[0].frames.at(0).data, "xterm QMIBQUERY -l tbl");
}

// ---- file_transfer -----------------------------------------------------------------

TEST_F(ClientProgram, SuccessfulPushIsTheGoldenRecordSequence) {
    start();
    ASSERT_FALSE(ftc_.empty());
    svc::write_file(ftc_ + "/golden_src", "hello\n", 0644);
    ProgRun r = run_program(FILE_TRANSFER_BIN, {ftc_ + "/golden_src", std::string(kNode) + ":" + ftc_ + "/golden"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.err, "");
    // The program may exit before the far side has stored its transcript, so wait before reading
    // it.
    ASSERT_TRUE(daemon_.wait_finished(1));
    // The golden names the directory "DIR".
    std::string got = "client:\n" + client_lines() + "peer:\n" + peer_lines();
    // Searching on from the same position is enough, because the replacement does not contain the
    // directory's path.
    for (auto at = got.find(ftc_); at != std::string::npos; at = got.find(ftc_, at)) got.replace(at, ftc_.size(), "DIR");
    EXPECT_EQ(got,
              svc::read_file(CL_SOURCE_DIR "/usr/sbin/cluster/nodelinkd/tests/services/golden/file_transfer_push.txt"));
    EXPECT_EQ(svc::read_file(ftc_ + "/golden"), "hello\n");
}

TEST_F(ClientProgram, FileTransferOutcomes) {
    start();
    ASSERT_FALSE(ftc_.empty());
    svc::write_file(ftc_ + "/there", "there\n", 0600);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string client;  // the client's records, "" unchecked
    };
    const std::string node = std::string(kNode) + ":";
    // The total record is 1 after a completed pull and 0 after a failed one; the "[OK 0]" before
    // it is sent just for the completed one.
    const Case cases[] = {
        {"pull keeps the far file's mode", {node + ftc_ + "/there", ftc_ + "/back/there"}, 0, "",
         "[rcp 1,0,0]\n[file " + ftc_ + "/there,,,1,1]\n[OK 0]\n[total 1]\n"},
        {"remote file missing: exit 2 after the total", {node + ftc_ + "/missing", ftc_ + "/x"}, 2,
         "remote file error = No such file or directory\n",
         "[rcp 1,0,0]\n[file " + ftc_ + "/missing,,,1,1]\n[total 0]\n"},
        {"pull into a relative path", {node + ftc_ + "/there", "rel/there"}, 1,
         "Please define the absolute path to VYR cache\nCannot save file\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case makes one connection, the relative path included: that failure comes up while
        // saving, after the daemon was contacted.
        size_t before = daemon_.exchanges().size();
        ProgRun r = run_program(FILE_TRANSFER_BIN, c.args);
        EXPECT_EQ(r.status, c.status) << text(r);
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(daemon_.wait_finished(before + 1));
        if (!c.client.empty()) {
            EXPECT_EQ(client_lines(), c.client);
        }
    }
    // The saving failure is reported to the peer before the total.
    std::string lines = client_lines();
    EXPECT_NE(lines.find("[ERROR "), std::string::npos) << lines;
    EXPECT_EQ(lines.substr(lines.size() - 10), "[total 0]\n") << lines;
    EXPECT_EQ(svc::read_file(ftc_ + "/back/there"), "there\n");
    struct stat st {};
    ASSERT_EQ(stat((ftc_ + "/back/there").c_str(), &st), 0);
    // The mode comes from the far file, created with 0600 above.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The private file's mode does not make the new directory private.
    ASSERT_EQ(stat((ftc_ + "/back").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(ClientProgram, PushThePeerCannotLockEndsBeforeAnyData) {
    lock_refusal_ = true;
    start();
    ASSERT_FALSE(ftc_.empty());
    // Far more than the records need, so data sent without waiting for the answer could not go
    // unnoticed.
    svc::write_file(ftc_ + "/locked_src", std::string(20000, 'd'), 0644);
    ProgRun r = run_program(FILE_TRANSFER_BIN, {ftc_ + "/locked_src", std::string(kNode) + ":" + ftc_ + "/locked"});
    EXPECT_EQ(r.status, 2) << text(r);
    // The text is the client's own rendering of the error number in the record; status 2 marks a
    // failure reported by the far side, against 1 for local ones.
    EXPECT_EQ(r.err, "cannot lock file on the remote node, error = Resource temporarily unavailable\n");
    ASSERT_TRUE(daemon_.wait_finished(1));
    // rcp and file records were read by the peer; after its answer only the total.
    EXPECT_EQ(client_lines(), "record\nrecord\n[total 0]\n");
}

// The far side refuses the target (a link): the client stops before its
// data and sends its total; the far side takes that total as the next
// record instead of as file data, and answers nothing more.
TEST_F(ClientProgram, PushTheFarSideRefusesSendsNoDataAndStaysInStep) {
    start();
    ASSERT_FALSE(ftc_.empty());
    svc::write_file(ftc_ + "/target", "kept\n", 0644);
    svc::write_file(ftc_ + "/push_src", "data\n", 0644);
    ASSERT_EQ(symlink((ftc_ + "/target").c_str(), (ftc_ + "/link").c_str()), 0);
    ProgRun r = run_program(FILE_TRANSFER_BIN, {ftc_ + "/push_src", std::string(kNode) + ":" + ftc_ + "/link"});
    EXPECT_EQ(r.status, 2) << text(r);
    EXPECT_EQ(r.err, "cannot lock file on the remote node, error = Too many levels of symbolic links\n");
    ASSERT_TRUE(daemon_.wait_finished(1));
    // The fields are the size of "data\n", 5, and the full st_mode in decimal: 33188 is octal
    // 100644, a regular file with mode 0644. The 5 announced bytes do not follow, so render()
    // drops its expectation at the "[" of the total.
    EXPECT_EQ(client_lines(), "[rcp 1,0,0]\n[file " + ftc_ + "/link,5,33188,0,1]\n[total 0]\n");
    EXPECT_EQ(peer_lines(), "[ERROR " + std::to_string(ELOOP) + "]\n");
    // Nothing was written through the link.
    EXPECT_EQ(svc::read_file(ftc_ + "/target"), "kept\n");
}

TEST_F(ClientProgram, FileTransferRefusalsNeverContactTheDaemon) {
    start();
    const std::string usage = "Usage: file_transfer remote_nodename:filename filename\n"
                              "Usage: file_transfer filename remote_nodename:filename\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;  // "*..." contains
    };
    // A transfer needs exactly one remote side with a file name after the colon. A comma in a name
    // would read as a field separator in the file record.
    const Case cases[] = {
        {{"a:/tmp/x", "b:/tmp/y"}, usage},
        {{"/tmp/x", "/tmp/y"}, usage},
        {{"/tmp/x", "n:"}, usage},
        {{"/tmp/x"}, usage},
        {{"a", "b", "c"}, usage},
        {{ftc_ + "/no_such_file", std::string(kNode) + ":/tmp/x"}, "stat: No such file or directory\n"},
        {{std::string(kNode) + ":/tmp/a,b", "/tmp/x"}, "*Illegal filename"},
        {{"/etc/hosts", std::string(kNode) + ":/etc/passwd"}, "*Illegal filename"},
    };
    for (const Case &c : cases) {
        ProgRun r = run_program(FILE_TRANSFER_BIN, c.args);
        EXPECT_EQ(r.status, 1) << text(r);
        if (c.err[0] == '*') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // A request of the test's own, made after the refusals, is the witness.
    EXPECT_EQ(daemon_.stop_after_witness(), 0) << "a refused run reached the daemon";
}

}  // namespace
