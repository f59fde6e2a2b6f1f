// alert_send on a node of its own: the configuration in the active (or
// default) directory, a modem double on a pseudo-terminal as the port, and
// Debian's mail system delivering into a local mailbox.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"

namespace fs = std::filesystem;

namespace {

// Runs alert_send as a child process and judges it by its exit status, its standard error, the
// bytes a modem double received, the line settings it asked for, the locks left behind and the
// local mailbox. The order matters: the double comes up first, because the tty name it prints goes
// into the configuration stanza; the stanza is loaded into a directory; then send() runs the
// program and waits for the hang-up, so that the transcript is complete before a test reads it.
// Tables of dialogues, command lines, templates and stored names drive the same steps. The
// transcript, captured output, message files and configuration directories have fixed paths, so
// two of these tests must not run at once in one file system.
constexpr const char *kMsgDir = "/etc/kw/alert";
const std::string kTapMsg = std::string(kMsgDir) + "/tap1.msg";
const std::string kSmsMsg = std::string(kMsgDir) + "/sms1.msg";
const std::string kMailMsg = std::string(kMsgDir) + "/mail1.msg";
const std::string kTranscript = "/root/modem.transcript";
const std::string kRequested = "/root/termios.record";

// A file that cannot be opened reads as "", the same as an empty one. The transcript, the termios
// record and the mailbox rely on this: nothing written yet and no file yet look alike to their
// callers.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of the statement, so a program started
// next sees the whole text. A new file gets no execute bit; tests that write a script set it
// themselves.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Result {
    int status = -1;
    std::string out, err;
    // Kept after the process has ended, because the lock file's content is checked against the
    // sender's process id.
    pid_t pid = -1;
};

// Runs a program with the environment changes given ("NAME=VALUE" sets,
// "-NAME" unsets); standard output and error captured.
Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
    Result r;
    // Files rather than pipes: the child can write any amount while the parent sits in waitpid,
    // with no pipe to fill up. Both names are fixed and truncated on each run, so calls must not
    // overlap.
    const std::string out = "/root/run.out", err = "/root/run.err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard input is at its end from the start, so a program that reads it cannot hang on
        // the test's terminal.
        int n = open("/dev/null", O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The changes are made after the fork, so the test process keeps its own environment.
        // putenv stores the pointer and not a copy; the strings belong to the caller's vector,
        // whose copy in the child lasts until execv.
        for (const std::string &v : env) {
            if (v[0] == '-') unsetenv(v.c_str() + 1);
            else putenv(const_cast<char *>(v.c_str()));
        }
        // execv takes an array of pointers ended by a null. It does not search PATH, so the first
        // element of argv must be the program's full path.
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails. _exit skips the exit handlers and the buffered output the
        // child inherited from the test, which would otherwise run or appear twice.
        _exit(127);
    }
    r.pid = pid;
    int st = 0;
    waitpid(pid, &st, 0);
    // An end by signal is told apart from an exit the way a shell does it: signal 9 gives 128 + 9
    // = 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The date of a message ("Mon Dec 14 21:51:38 2026") as <date>.
std::string mask_date(const std::string &text) {
    // The day may be padded with a blank, as in "Dec  4", hence the class with a blank in its
    // first place. The year follows the time directly: a date with a time zone between them is
    // left unmasked.
    static const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    return std::regex_replace(text, date, "<date>");
}

// Two digits make a byte: "41540D" gives "AT" and CR. A single digit left at the end is ignored,
// and a pair that does not start with a hex digit makes stoi throw.
std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The TAP checksum, written here from the protocol: the byte sum of STX ..
// ETX, three 4-bit groups as '0' + value.
std::string tap_checksum(const std::string &body) {
    // For STX, "A", CR, ETX the sum is 2 + 65 + 13 + 3 = 83 = 0x53, so the groups 0, 5, 3 give
    // "053". Groups of 10 to 15 come out as ':' to '?', the characters after '9'. Bytes are added
    // as unsigned char, since a signed one from 0x80 up would lower the sum.
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return {static_cast<char>('0' + ((sum >> 8) & 15)), static_cast<char>('0' + ((sum >> 4) & 15)),
            static_cast<char>('0' + (sum & 15))};
}

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The modem double as a child process.
class Modem {
public:
    // The ASSERT macros return from this method alone, so the caller must test HasFatalFailure
    // before it uses tty(), which is still empty after a failed start.
    void start(const std::vector<std::string> &sets, const std::string &preset = "willing") {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(p[1], 1);
            close(p[0]);
            std::vector<std::string> argv = {MODEM_DOUBLE_BIN, "--transcript", kTranscript, "--preset", preset,
                                             "--lock-dir", CL_PORT_LOCK_DIR};
            // One scenario setting becomes one option pair, for example "--set" and
            // "block=nak,nak,ack".
            for (const std::string &s : sets) {
                argv.push_back("--set");
                argv.push_back(s);
            }
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // The parent's copy of the write end must go before the loop below. With it open, a double
        // that dies before its ready line would leave the read waiting for ever instead of
        // returning 0.
        close(p[1]);
        // Read byte by byte up to the line end. If the double ends early the line stays short or
        // empty, and the prefix check below reports it.
        std::string line;
        char c;
        while (read(p[0], &c, 1) == 1 && c != '\n') line += c;
        close(p[0]);
        const std::string prefix = "modem_double ready /dev/";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        // "/dev/pts/3" is kept as "pts/3", the form the tty field of the port stanza takes.
        tty_ = line.substr(prefix.size());  // "pts/N"
    }

    void stop() {
        // The guard matters beyond a needless call: kill with -1 would signal every process the
        // test may signal. Resetting pid_ below makes a second call harmless, which happens when
        // TearDown and then the destructor both stop the double.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Covers a test that holds a Modem of its own and returns early from a failed ASSERT: the
    // child is still ended and reaped.
    ~Modem() { stop(); }

    const std::string &tty() const { return tty_; }
    // The part after the last slash, which names the lock file: "pts/3" gives "3" and so "LCK..3".
    // Without a slash rfind returns npos, npos + 1 is 0, and the whole name is returned.
    std::string device() const { return tty_.substr(tty_.rfind('/') + 1); }

    // Waits for the hang-up line (the sender closed the port), at most 5 s;
    // a double that received nothing never sees one.
    void wait_hangup() {
        // The double writes the transcript in its own process, so its last lines can appear after
        // alert_send has exited. Waiting for the hang-up line keeps the tests from reading half a
        // dialogue.
        if (received().empty()) return;
        for (int i = 0; i < 100 && lines("hangup").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Every "<kind> ..." line of the transcript, without the kind.
    std::vector<std::string> lines(const std::string &kind) const {
        std::vector<std::string> out;
        std::istringstream in(read_file(kTranscript));
        std::string l;
        while (std::getline(in, l))
            if (l == kind || l.rfind(kind + " ", 0) == 0) out.push_back(l.size() > kind.size() ? l.substr(kind.size() + 1) : "");
        return out;
    }

    // Every byte the double received.
    std::string received() const {
        // How the bytes are split over "rx" lines depends on how they arrived, so the pieces are
        // joined before anything is compared.
        std::string all;
        for (const std::string &h : lines("rx")) all += unhex(h);
        return all;
    }

private:
    pid_t pid_ = -1;
    std::string tty_;
};

// ports: 0 none, 1 node1's, 2 node1's and node2's (the same tty).
std::string fixture(const std::string &tty, int ports = 1) {
    // The four methods name different events, so the event given to alert_send picks the method:
    // node_down goes to tap1, network_down to num1, node_up to sms1, site_down to mail1. In tap1's
    // number the part before the semicolon is dialled and 778899 is the pager id at the start of
    // the block. Tests edit this text by searching for pieces of it, so a change of wording or
    // order here must be followed there.
    std::ostringstream s;
    s << "ORVEXcluster:\n\tid = 1\n\tname = c1\n\tnodename = node1\n\n"
      << "ORVEXadapter:\n\ttype = ether\n\tnodename = node1\n\tip_label = a1\n\tidentifier = 192.0.2.101\n\n"
      << "ORVEXadapter:\n\ttype = ether\n\tnodename = node2\n\tip_label = a2\n\tidentifier = 192.0.2.102\n\n"
      ;
    if (ports >= 1) s << "ORVEXport:\n\ttty = " << tty << "\n\tnode = node1\n\n";
    // Both nodes share the tty, so a test can run alert_send as node1 or as node2 against the one
    // double.
    if (ports >= 2) s << "ORVEXport:\n\ttty = " << tty << "\n\tnode = node2\n\n";
    s << "ORVEXpager:\n\tmethodname = tap1\n\tdialnum = \"5551234;778899\"\n\tfilename = " << kTapMsg
      << "\n\teventname = \"node_down node_up_local swap_adapter rg_move\"\n\tnodename = \"node1 node2 node3\""
      << "\n\tretrycnt = 3\n\ttimeout = 5\n\n"
      << "ORVEXpager:\n\tmethodname = num1\n\tdialnum = 5557777\n\tfilename = /etc/kw/alert/none"
      << "\n\teventname = network_down\n\tnodename = node1\n\tretrycnt = 1\n\ttimeout = 2\n\n"
      << "ORVEXpager:\n\tmethodname = sms1\n\tdialnum = \"+15550100#\"\n\tfilename = " << kSmsMsg
      << "\n\teventname = node_up\n\tnodename = node1\n\tretrycnt = 1\n\ttimeout = 5\n\n"
      << "ORVEXpager:\n\tmethodname = mail1\n\tdialnum = pageops@localhost\n\tfilename = " << kMailMsg
      << "\n\teventname = site_down\n\tnodename = node1\n\tretrycnt = 1\n\ttimeout = 5\n\n";
    return s.str();
}

// Holds the double and the steps the paging, mail and lock tests share. The helpers that use
// ASSERT stop themselves and not the test, so a test body checks HasFatalFailure after calling
// start().
class AlertSend : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(kMsgDir);
        // Comment lines and the blank line are passed over, and the fourth line is the template.
        // The lone % at its end comes out as a blank, which is why expected texts end in two
        // blanks: ": node2", the blank before the %, and the % itself.
        write_file(kTapMsg, "# the message of the pager\n#\n\n%e on %n at %d: %o %\n");
        write_file(kSmsMsg, "SMS %e %o\n");
        write_file(kMailMsg, "# mail\n%e on %n at %d: %o\n");
    }

    void TearDown() override { modem_.stop(); }

    // The double plays the scenario; the fixture goes into `dir` with its tty.
    void start(const std::vector<std::string> &sets = {}, const std::string &dir = CL_ACTIVE_VYRDIR,
               int ports = 1) {
        // The double must be up before the stanza is written, since its pseudo-terminal gets its
        // name at run time. After a failed start there is no tty to put in, so nothing is loaded.
        modem_.start(sets);
        if (HasFatalFailure()) return;
        load(dir, fixture(modem_.tty(), ports));
    }

    void load(const std::string &dir, const std::string &stanza) {
        fs::create_directories(dir);
        // The classes have to exist in the directory before vyradd can put objects of them there;
        // VYRDIR tells vyradd which directory is meant.
        ASSERT_EQ(run({MKCLASSES_BIN, dir}).status, 0);
        // An array and not a literal pointer, because mkstemp writes the unique name over the X's.
        // The descriptor is closed at once: what is wanted is the name, and write_file opens it
        // again.
        char path[] = "/tmp/fixture.stanza.XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
        write_file(path, stanza);
        Result r = run({VYRADD_BIN, path}, {"VYRDIR=" + dir});
        // Removed before the status is checked, because a failing ASSERT returns and would leave
        // the file behind.
        unlink(path);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A repository of the test's own holding the fixture's methods, for the
    // method commands, with the reserved words they read.
    std::string method_repository() {
        std::string repo = "/tmp/alertrepo.XXXXXX";
        if (mkdtemp(repo.data()) == nullptr) {
            // ADD_FAILURE instead of ASSERT, which returns without a value and so cannot stand in
            // a function that returns a string.
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            return repo;
        }
        load(repo, fixture(modem_.tty()));
        fs::create_directories(fs::path(CL_RESERVED_WORDS_FILE).parent_path());
        write_file(CL_RESERVED_WORDS_FILE, "node\nnetwork\n");
        return repo;
    }

    Result send(const std::vector<std::string> &args, std::vector<std::string> env = {"LOCALNODENAME=node1"}) {
        // The environment is taken by value because it is added to here. VYRDIR is unset unless
        // the case sets it, so a value in the test's own environment cannot reach alert_send.
        std::vector<std::string> argv = {ALERT_SEND_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        bool vyrdir = false;
        for (const std::string &e : env) vyrdir = vyrdir || e.rfind("VYRDIR=", 0) == 0;
        if (!vyrdir) env.push_back("-VYRDIR");
        // The preloaded library records the settings alert_send asks for in the file named by
        // TERMIOS_RECORD. run() sets both in the child, so the double is not affected. The old
        // record goes first, so requested() shows this run alone.
        env.push_back("LD_PRELOAD=" TERMIOS_RECORD_LIB);
        env.push_back("TERMIOS_RECORD=" + kRequested);
        fs::remove(kRequested);
        Result r = run(argv, env);
        modem_.wait_hangup();
        return r;
    }

    // The text of the TAP block the double received (between the pager id
    // and the CR before ETX), the date masked; checks the frame on the way.
    std::string block_text() {
        std::string rx = modem_.received();
        // rfind takes the last block, the one that counts when a block was sent again. The literal
        // is in two pieces because a hex escape runs on over all hex digits that follow: in one
        // piece the digits of the id would become part of the escape.
        size_t stx = rx.rfind("\x02" "778899\r");
        if (stx == std::string::npos) return "<no block>";
        size_t etx = rx.find("\r\x03", stx);
        if (etx == std::string::npos) return "<no ETX>";
        // STX, six digits of the id and CR make 8 bytes before the text. With the text "AB" and
        // stx at 0, the closing CR is at 10 (etx) and ETX at 11; the checksum covers bytes 0 to
        // 11, its three characters stand at 12 to 14 and a CR at 15, which is etx + 5. The text is
        // 10 - 0 - 8 = 2 bytes long.
        EXPECT_EQ(rx.substr(etx + 2, 3), tap_checksum(rx.substr(stx, etx + 2 - stx)));
        EXPECT_EQ(rx.substr(etx + 5, 1), "\r");
        return mask_date(rx.substr(stx + 8, etx - stx - 8));
    }

    // The line settings alert_send asked for, one line per tcsetattr.
    std::vector<std::string> requested() const {
        // Tests compare the whole vector with one expected line, so a second tcsetattr call shows
        // up as a failure as well as a wrong setting.
        std::vector<std::string> out;
        std::istringstream in(read_file(kRequested));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    // A single entry of any name counts as a lock left behind. The directory has to exist, since
    // directory_iterator throws if it does not.
    bool lock_left() const {
        for (const auto &e : fs::directory_iterator(CL_PORT_LOCK_DIR)) {
            (void)e;
            return true;
        }
        return false;
    }

    Modem modem_;
};

// ---- A willing paging service -----------------------------------------

TEST_F(AlertSend, PagesNodeDownThroughAWillingPagingService) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    Result r = send({"node_down", "complete", "0", "node2", "graceful"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("alert_send: node1: Message was sent successfully, event - node_down\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("alert_send: alert_send exited with the return code = 0\n"), std::string::npos);

    std::string rx = modem_.received();
    // The date is cut out of what was received, 24 characters as in "Mon Dec 14 21:51:38 2026", so
    // that the rest of the stream can be compared byte for byte. Its form is checked separately
    // below.
    std::string date = rx.substr(rx.find(" at ") + 4, 24);
    std::string body = "\x02" "778899\rnode_down on node1 at " + date + ": node2  \r\x03";
    // The whole dialogue in order: AT, the dial command, the CR that wakes the service, the logon,
    // the block with its checksum, EOT, then the escape and the hang-up. Comparing it whole also
    // catches bytes sent in between.
    std::string expected = std::string("AT\rATD5551234\r\r\x1bPG1\r") + body + tap_checksum(body) + "\r" +
                           "\x04\r" + "+++" + "ATH\r";
    EXPECT_EQ(rx, expected);
    EXPECT_EQ(mask_date(date), "<date>");
    EXPECT_TRUE(modem_.lines("badsum").empty());

    // A pseudo-terminal keeps the speed and the flow control; the kernel
    // forces 8 data bits and no parity on it, so those are checked where
    // alert_send asked for them.
    EXPECT_EQ(modem_.lines("line"), std::vector<std::string>{"1200 8N1 ixon ixoff"});
    EXPECT_EQ(requested(), std::vector<std::string>{"1200 7E1 ixon ixoff hupcl clocal raw"});
    char id[16];
    // The lock holds the sender's process id right-aligned in 11 characters, and the double
    // reports it in hex. Process 1234 gives seven blanks and four digits: "20" seven times, then
    // "31323334".
    std::snprintf(id, sizeof id, "%11d", static_cast<int>(r.pid));
    std::string held;
    for (char c : std::string(id)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
        held += h;
    }
    EXPECT_EQ(modem_.lines("lock"), std::vector<std::string>{"LCK.." + modem_.device() + " " + held});
    EXPECT_FALSE(lock_left());
}

// ---- Dialogues: one table of scenarios ---------------------------------

struct Dialogue {
    // Doubles as the test's name, so it may hold letters, digits and underscores and must be
    // unique within the table.
    const char *name;
    std::vector<std::string> sets;        // the double's scenario
    std::vector<std::string> args;        // alert_send's arguments
    // As the parent sees it, 0 to 255: a run that reports "return code = -1" ends with 255.
    int status;
    std::vector<std::string> err;         // texts standard error holds
    std::string rx_starts;                // what the double received first
    // A count of 0 asserts that the bytes were not sent at all, for example no EOT after a refused
    // block.
    std::vector<std::pair<std::string, size_t>> rx_counts;  // byte strings and how often they came
    std::string line;                     // the line settings asked for
};

// GoogleTest prints a parameter with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream &operator<<(std::ostream &o, const Dialogue &d) { return o << d.name; }

const std::string kBlockStart = "\x02" "778899\r";
// The tables below copy this vector when they are initialised. Objects of one source file are
// initialised in the order they are written, so it must stay above them.
const std::vector<std::string> kNodeDown = {"node_down", "complete", "0", "node2", "graceful"};

// The counts follow the methods' retry counts. tap1 has 3: a service that keeps asking for the id
// sees three logons per call and three calls, 9 in all, and a refused block is sent three times.
// num1 has 1, so a busy line is dialled once. For a numeric page, "no carrier" and silence after
// dialling both count as sent, while busy does not.
const Dialogue kDialogues[] = {
    {"block_nak_nak_ack", {"block=nak,nak,ack"}, kNodeDown, 0, {"node1: Message was sent successfully"},
     "AT\rATD5551234\r\r\x1bPG1\r\x02", {{kBlockStart, 3}, {"\x04\r", 1}, {"\x1bPG1\r", 1}}, "1200 7E1 ixon ixoff hupcl clocal raw"},
    {"logon_id_again", {"logon=id"}, kNodeDown, 2, {"node1: Message was NOT sent, event - node_down", "return code = 2"},
     "AT\rATD5551234\r\r\x1bPG1\r\r\x1bPG1\r\r\x1bPG1\r+++ATH\r", {{"\x1bPG1\r", 9}, {kBlockStart, 0}}, "1200 7E1 ixon ixoff hupcl clocal raw"},
    {"block_refused_rs", {"block=rs"}, kNodeDown, 2, {"Message was NOT sent", "return code = 2"},
     "AT\rATD5551234\r\r\x1bPG1\r\x02", {{kBlockStart, 3}, {"\x04\r", 0}}, "1200 7E1 ixon ixoff hupcl clocal raw"},
    {"modem_silent", {"at=none"}, kNodeDown, 255, {"Modem is not answering", "return code = -1"},
     "AT\rAT\rAT\r", {{"AT\r", 3}, {"ATD", 0}}, "1200 7E1 ixon ixoff hupcl clocal raw"},
    {"numeric_no_carrier", {"dial=nocarrier"}, {"network_down", "complete", "0", "net1"}, 0,
     {"Message was sent successfully, event - network_down"}, "AT\rATD5557777888\r", {{"+++", 0}}, "1200 7E1 ixon ixoff hupcl clocal raw"},
    {"numeric_silence", {"dial=none"}, {"network_down", "complete", "0", "net1"}, 0,
     {"Message was sent successfully"}, "AT\rATD5557777888\r", {{"ATD", 1}}, "1200 7E1 ixon ixoff hupcl clocal raw"},
    {"numeric_busy", {"dial=busy"}, {"network_down", "complete", "0", "net1"}, 1,
     {"Message was NOT sent", "return code = 1"}, "AT\rATD5557777888\r", {{"ATD", 1}}, "1200 7E1 ixon ixoff hupcl clocal raw"},
    {"sms_ok", {}, {"node_up", "complete", "0", "node2"}, 0, {"Message was sent successfully, event - node_up"},
     "AT\rAT+CMGF=1\rAT+CMEE=1\rAT+CMGS=\"+15550100\"\rSMS node_up node2\x1a\r", {{"AT+CMGS", 1}}, "9600 8N1 ixany hupcl clocal raw"},
    {"sms_cmgf_error", {"cmgf=error"}, {"node_up", "complete", "0", "node2"}, 1,
     {"Send CMGF=1 to GSM modem for text mode failed.\n", "Message was NOT sent"}, "AT\rAT+CMGF=1\r",
     {{"AT+CMEE", 0}, {"AT+CMGS", 0}}, "9600 8N1 ixany hupcl clocal raw"},
};

class AlertSendDialogue : public AlertSend, public ::testing::WithParamInterface<Dialogue> {};

TEST_P(AlertSendDialogue, Outcome) {
    const Dialogue &d = GetParam();
    start(d.sets);
    ASSERT_FALSE(HasFatalFailure());
    Result r = send(d.args);
    EXPECT_EQ(r.status, d.status) << r.err;
    for (const std::string &e : d.err) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
    std::string rx = modem_.received();
    // Compared as a prefix; a stream shorter than expected gives a shorter substr and fails the
    // comparison without an exception.
    EXPECT_EQ(rx.substr(0, d.rx_starts.size()), d.rx_starts);
    for (const auto &[what, n] : d.rx_counts) EXPECT_EQ(count(rx, what), n) << what;
    EXPECT_EQ(requested(), std::vector<std::string>{d.line});
    // The expected report is derived from the request. In "1200 7E1 ixon ixoff hupcl clocal raw"
    // the first blank is at 4, so the flow control starts at 4 + 4 = 8; " hupcl" is at 19, which
    // leaves 19 - 4 - 4 = 11 characters. With the character format replaced, the result is "1200
    // 8N1 ixon ixoff".
    EXPECT_EQ(modem_.lines("line"), std::vector<std::string>{d.line.substr(0, d.line.find(' ')) + " 8N1" +
                                                              d.line.substr(d.line.find(' ') + 4,
                                                                            d.line.find(" hupcl") - d.line.find(' ') - 4)});
    EXPECT_TRUE(modem_.lines("badsum").empty());
    EXPECT_FALSE(lock_left());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AlertSendDialogue, ::testing::ValuesIn(kDialogues),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Choices: one table of command lines --------------------------------

struct Choice {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char *setup;   // "" | "no_tap_message" | "no_port" | "default_dir" | "num_retry_0" | "more_methods"
                         // | "empty_active"
    int status;
    // With "" the test demands that standard error is empty, not merely that nothing particular is
    // in it.
    const char *err;     // a text standard error holds ("" for none at all)
    // nullptr also demands that the double received nothing, except in the case with a retry count
    // of 0.
    const char *text;    // the page's text, the date masked (nullptr: nothing sent)
};

std::ostream &operator<<(std::ostream &o, const Choice &c) { return o << c.name; }

const Choice kChoices[] = {
    {"start_sends_nothing", {"node_down", "start", "0", "node2"}, {"LOCALNODENAME=node1"}, "", 0, "", nullptr},
    {"second_node_sends_when_first_gone", kNodeDown, {"LOCALNODENAME=node2", "POST_EVENT_MEMBERSHIP=node2 node3"}, "",
     0, "node2: Message was sent successfully", "node_down on node2 at <date>: node2  "},
    {"second_node_quiet_when_first_member", kNodeDown, {"LOCALNODENAME=node2", "POST_EVENT_MEMBERSHIP=node1 node2"},
     "", 0, "", nullptr},
    {"membership_unset", kNodeDown, {"LOCALNODENAME=node2", "-POST_EVENT_MEMBERSHIP"}, "", 1,
     "alert_send: The variable POST_EVENT_MEMBERSHIP is not defined\n", nullptr},
    {"node_not_a_sender", kNodeDown, {"LOCALNODENAME=node4", "POST_EVENT_MEMBERSHIP=node4"}, "", 0, "", nullptr},
    {"first_node_sends_whatever_the_membership", kNodeDown, {"LOCALNODENAME=node1", "POST_EVENT_MEMBERSHIP=node2"},
     "", 0, "Message was sent successfully", "node_down on node1 at <date>: node2  "},
    {"local_event_names_the_local_node", {"node_up_local", "complete", "0", "nodeX"}, {"LOCALNODENAME=node1"}, "", 0,
     "sent successfully", "node_up_local on node1 at <date>: node1  "},
    {"swap_adapter_labels", {"swap_adapter", "complete", "0", "192.0.2.101", "192.0.2.102"}, {"LOCALNODENAME=node1"},
     "", 0, "sent successfully", "swap_adapter on node1 at <date>: a2->a1  "},
    {"event_outside_eventlist_default_text", {"rg_move", "complete", "0", "rg1", "node2"}, {"LOCALNODENAME=node1"},
     "no_tap_message", 0, "sent successfully", "A rg_move event occurred on node1 at <date>"},
    {"complete_without_arguments", {"node_down", "complete"}, {"LOCALNODENAME=node1"}, "", 0, "sent successfully",
     "node_down on node1 at <date>: node_down  "},
    {"local_nodename_unset", kNodeDown, {"-LOCALNODENAME"}, "", 1, "alert_send: Cannot get local nodename\n", nullptr},
    {"no_port_for_node", kNodeDown, {"LOCALNODENAME=node1"}, "no_port", 1,
     "alert_send: Port was not defined for node node1\n", nullptr},
    {"test_mode", {"node_down"}, {"-LOCALNODENAME"}, "default_dir", 0, "node1: Message was sent successfully",
     "node_down on node1 at <date>: node_1  "},
    {"vyrdir_not_read", kNodeDown, {"LOCALNODENAME=node1", "VYRDIR=/etc/kw/elsewhere"}, "", 0,
     "sent successfully", "node_down on node1 at <date>: node2  "},
    {"first_method_naming_the_event", kNodeDown, {"LOCALNODENAME=node1"}, "more_methods", 0, "sent successfully",
     "node_down on node1 at <date>: node2  "},
    {"no_argument", {}, {}, "", 1, "alert_send: alert_send <eventname> [start/complete]\n", nullptr},
    {"active_directory_without_methods", kNodeDown, {"LOCALNODENAME=node1"}, "empty_active", 0,
     "alert_send: The configuration directory " CL_ACTIVE_VYRDIR " holds no notification method: nothing was sent "
     "for event node_down\n",
     nullptr},
    {"retry_count_zero", {"network_down", "complete", "0", "net1"}, {"LOCALNODENAME=node1"}, "num_retry_0", 255,
     "node1: Message was NOT sent, event - network_down\nalert_send: alert_send exited with the return code = -1\n",
     nullptr},
};

class AlertSendChoice : public AlertSend, public ::testing::WithParamInterface<Choice> {};

TEST_P(AlertSendChoice, Outcome) {
    const Choice &c = GetParam();
    const std::string setup = c.setup;
    // Two ports in all cases but "no_port", so that a node2 case that stays silent does so by its
    // choice and not for want of a port.
    start({}, setup == "default_dir" ? CL_DEFAULT_VYRDIR : CL_ACTIVE_VYRDIR, setup == "no_port" ? 0 : 2);
    ASSERT_FALSE(HasFatalFailure());
    if (setup == "no_tap_message") fs::remove(kTapMsg);
    if (setup == "more_methods") {
        // One with no events ahead of tap1 (passed over), one naming
        // node_down after it (never used): the page still goes to 778899.
        fs::remove_all(CL_ACTIVE_VYRDIR);
        std::string f = fixture(modem_.tty(), 2);
        // A replace of length 0 inserts the new method in front of tap1. The order of the stanzas
        // is what this case is about: alert_send takes the first method that names the event.
        f.replace(f.find("ORVEXpager:\n\tmethodname = tap1"), 0,
                  "ORVEXpager:\n\tmethodname = empty1\n\tdialnum = \"5550000;111\"\n\teventname = \"\"\n"
                  "\tnodename = node1\n\tretrycnt = 1\n\ttimeout = 2\n\n");
        f += "ORVEXpager:\n\tmethodname = tap2\n\tdialnum = \"5559999;222\"\n\teventname = node_down\n"
             "\tnodename = node1\n\tretrycnt = 1\n\ttimeout = 2\n\n";
        load(CL_ACTIVE_VYRDIR, f);
    }
    if (setup == "empty_active") {
        // A node configured by hand: its active directory has the classes
        // and no object.
        fs::remove_all(CL_ACTIVE_VYRDIR);
        fs::create_directories(CL_ACTIVE_VYRDIR);
        // The classes are made again without any object, so what the run meets is an empty
        // configuration and not a missing one.
        ASSERT_EQ(run({MKCLASSES_BIN, CL_ACTIVE_VYRDIR}).status, 0);
    }
    if (setup == "num_retry_0") {
        // The same method with a retry count of 0, ahead of num1.
        fs::remove_all(CL_ACTIVE_VYRDIR);
        std::string f = fixture(modem_.tty(), 2);
        f.replace(f.find("ORVEXpager:\n\tmethodname = tap1"), 0,
                  "ORVEXpager:\n\tmethodname = num0\n\tdialnum = 5557777\n\teventname = network_down\n"
                  "\tnodename = node1\n\tretrycnt = 0\n\ttimeout = 2\n\n");
        load(CL_ACTIVE_VYRDIR, f);
    }
    Result r = send(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The empty text needs a comparison of its own, because searching for "" succeeds in any
    // string.
    if (c.err[0] == '\0') EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.text != nullptr) {
        EXPECT_EQ(block_text(), c.text);
        // Shows both that tap1's number was used and that it was dialled a single time.
        EXPECT_EQ(count(modem_.received(), "ATD5551234\r"), 1u);
    } else if (setup != "num_retry_0") {
        EXPECT_EQ(modem_.received(), "");
    }
    EXPECT_FALSE(lock_left());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, AlertSendChoice, ::testing::ValuesIn(kChoices),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Templates ------------------------------------------------------------

struct Template {
    const char *name;
    std::string line;   // the message file's template
    // For node_down the object is the argument before the last, so this value is what %o stands
    // for; the last argument is fixed to "graceful".
    std::string before; // the argument before the last
    std::string text;   // the page's text, the date masked
};

std::ostream &operator<<(std::ostream &o, const Template &t) { return o << t.name; }

// Four sequences at most are replaced; from the fifth on, the % becomes a blank and its letter
// stays, so "%e%n%o%n%e" ends in " e". A % that starts no known sequence is treated the same way.
// In the long-text row the template has 8 + 246 = 254 characters and just fits the line; each %o
// gives 127 of the 200 n's, 4 x 127 = 508, and the block is cut at 497, before the first x.
const Template kTemplates[] = {
    {"four_values_and_a_blank", "%e %n %d %o %", "node2", "node_down node1 <date> node2  "},
    {"fifth_sequence_blank_and_letter", "%e%n%o%n%e", "node2", "node_downnode1node2node1 e"},
    {"hex_conversion", "%x", "node2", " x"},
    {"width", "%5d", "node2", " 5d"},
    {"n_five_times", "%n%n%n%n%n", "node2", "node1node1node1node1 n"},
    {"s_five_times", "%s%s%s%s%s", "node2", " s s s s s"},
    {"percent_percent", "100%% %e", "node2", "100   node_down"},
    {"long_template_cut_to_the_line", std::string(600, 'x'), "node2", std::string(254, 'x')},
    {"long_text_cut_to_the_block", "%o%o%o%o" + std::string(246, 'x'), std::string(200, 'n'), std::string(497, 'n')},
    {"long_object_cut_to_127", "%o", std::string(200, 'n'), std::string(127, 'n')},
};

class AlertSendTemplate : public AlertSend, public ::testing::WithParamInterface<Template> {};

TEST_P(AlertSendTemplate, Text) {
    const Template &t = GetParam();
    start();
    ASSERT_FALSE(HasFatalFailure());
    // The template is the first line that is neither a comment nor blank. "second line" must not
    // show up in the page.
    write_file(kTapMsg, "# comment\n\n" + t.line + "\nsecond line\n");
    Result r = send({"node_down", "complete", "0", t.before, "graceful"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(block_text(), t.text);
    EXPECT_TRUE(modem_.lines("badsum").empty());
}

INSTANTIATE_TEST_SUITE_P(MessageFile, AlertSendTemplate, ::testing::ValuesIn(kTemplates),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AlertSend, CommentOnlyFileGivesTheDefaultText) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    // With no template left, the built-in text is used, and for node_down it names the object as
    // well.
    write_file(kTapMsg, "# one\n#two\n\n");
    Result r = send(kNodeDown);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(block_text(), "A node_down event occurred on node1 at <date>, object=node2");
}

// ---- The lock file ------------------------------------------------------------

TEST_F(AlertSend, StaleLockIsRemovedAndThePortTaken) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    // A child that has exited and been waited for gives an id that was real a moment ago and now
    // belongs to no process, which is what makes the lock stale.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    char id[16];
    std::snprintf(id, sizeof id, "%11d", static_cast<int>(dead));
    write_file(std::string(CL_PORT_LOCK_PREFIX) + modem_.device(), id);
    auto t0 = std::chrono::steady_clock::now();
    Result r = send(kNodeDown);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("alert_send: Lock is stale\n"), std::string::npos) << r.err;
    // A live lock is waited for in steps of 60 seconds, so an end within 30 shows that the stale
    // one was cleared without such a wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_FALSE(lock_left());
}

// Two 60-second waits: a slow case of its own (AlertSendSlow).
TEST(AlertSendSlow, LiveLockHolderKeepsThePort) {
    // A plain TEST has no fixture behind it, so the loading steps of AlertSend are repeated here,
    // and the Modem's destructor stops the double.
    Modem modem;
    modem.start({});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    fs::create_directories(CL_ACTIVE_VYRDIR);
    ASSERT_EQ(run({MKCLASSES_BIN, CL_ACTIVE_VYRDIR}).status, 0);
    char stanza[] = "/tmp/fixture.stanza.XXXXXX";
    const int fd = mkstemp(stanza);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    write_file(stanza, fixture(modem.tty()));
    ASSERT_EQ(run({VYRADD_BIN, stanza}, {"VYRDIR=" CL_ACTIVE_VYRDIR}).status, 0);
    unlink(stanza);
    const std::string lock = std::string(CL_PORT_LOCK_PREFIX) + modem.device();
    char id[16];
    // The test's own process id: this process is sure to be alive for the whole run, so the lock
    // counts as held.
    std::snprintf(id, sizeof id, "%11d", static_cast<int>(getpid()));
    write_file(lock, id);
    auto t0 = std::chrono::steady_clock::now();
    Result r = run({ALERT_SEND_BIN, "network_down", "complete", "0", "net1"}, {"LOCALNODENAME=node1"});
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "alert_send: Device " + modem.device() + " is locked by process " + std::to_string(getpid()) +
                         "\nalert_send: Cannot open tty /dev/" + modem.tty() + "\n");
    EXPECT_GE(took, std::chrono::seconds(120));
    // The holder's lock must still be there with its content unchanged, and the port must not have
    // been touched.
    EXPECT_EQ(read_file(lock), id);
    EXPECT_EQ(modem.received(), "");
}

// ---- Ports that are no terminal -----------------------------------------------

TEST_F(AlertSend, PortThatIsNoTerminalIsRefused) {
    modem_.start({});
    ASSERT_FALSE(HasFatalFailure());
    write_file("/etc/kw/plain", "a plain file\n");
    // Saved so that the end of the test can show that a refused port was neither written to nor
    // truncated.
    const std::string shadow = read_file("/etc/shadow");
    // alert_send puts "/dev/" in front of the name, so "../etc/shadow" leads to /etc/shadow, an
    // existing file that can be opened but is no terminal.
    for (const std::string tty : {"../etc/shadow", "../etc/kw/plain"}) {
        SCOPED_TRACE(tty);
        fs::remove_all(CL_ACTIVE_VYRDIR);
        load(CL_ACTIVE_VYRDIR, fixture(tty));
        Result r = send(kNodeDown);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("alert_send: Cannot open tty /dev/" + tty + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(lock_left());
    }
    EXPECT_EQ(read_file("/etc/shadow"), shadow);
    EXPECT_EQ(read_file("/etc/kw/plain"), "a plain file\n");
}

// ---- E-mail ---------------------------------------------------------------------

class AlertSendMail : public AlertSend {
protected:
    void SetUp() override {
        AlertSend::SetUp();
        // GTEST_SKIP returns from this SetUp, and GoogleTest then leaves out the test body, so
        // what follows may rely on the mail program.
        if (access(CL_MAIL_PROG, X_OK) != 0) GTEST_SKIP() << "no " CL_MAIL_PROG;
        // The result is ignored: the user need not exist yet. The mailbox of an earlier test is
        // removed below, since mailbox() would take its content for the new message.
        run({"/usr/sbin/userdel", "-r", "pageops"});
        // Its home in the sandbox's /tmp (exim's delivery changes into it).
        ASSERT_EQ(run({"/usr/sbin/useradd", "-M", "-d", "/tmp", "pageops"}).status, 0);
        fs::remove("/var/mail/pageops");
        start();
    }

    // The mailbox once a message is in it (at most 10 s).
    std::string mailbox() {
        for (int i = 0; i < 200; ++i) {
            std::string m = read_file("/var/mail/pageops");
            if (!m.empty()) {
                // The first bytes may be just the start of the message, so the file is given a
                // little time and then read again.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return read_file("/var/mail/pageops");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
};

TEST_F(AlertSendMail, SiteDownIsMailed) {
    ASSERT_FALSE(HasFatalFailure());
    Result r = send({"site_down", "complete", "0", "siteB"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string box = mailbox();
    EXPECT_EQ(count(box, "\nSubject: ORVEX\n"), 1u) << box;
    // A message in the mailbox begins with a "From " line, and the first one has no line end
    // before it. One at the very start and none after a line end therefore mean exactly one
    // message.
    EXPECT_EQ(count(box, "\nFrom "), 0u);
    EXPECT_EQ(box.rfind("From ", 0), 0u);
    EXPECT_NE(mask_date(box).find("\n\nsite_down on node1 at <date>: siteB\n"), std::string::npos) << box;
    EXPECT_EQ(modem_.received(), "");
    EXPECT_FALSE(lock_left());
}

TEST_F(AlertSendMail, ShellTextIsDeliveredLiterally) {
    ASSERT_FALSE(HasFatalFailure());
    // Command substitution in both forms, a command after a semicolon, and both quotes. If a shell
    // read the text, one of the files looked for at the end would exist.
    const std::string nasty = "$(touch /root/owned) `touch /root/owned2`; touch /root/owned3 ' \"";
    write_file(kMailMsg, nasty + " %o\n");
    // The object carries such text as well, after a line end, to cover the event's arguments and
    // not just the message file.
    Result r = send({"site_down", "complete", "0", "x\n$(touch /root/owned4);'\""});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string box = mailbox();
    EXPECT_NE(box.find("\n\n" + nasty + " x\n$(touch /root/owned4);'\"\n"), std::string::npos) << box;
    for (const char *f : {"/root/owned", "/root/owned2", "/root/owned3", "/root/owned4"}) EXPECT_FALSE(fs::exists(f)) << f;
}

// A mail program that fails says nothing more than the closing lines; one
// that is not there (the sandbox's /usr/bin is its own) is named first,
// with the reason.
TEST_F(AlertSendMail, FailingOrMissingMailCommandIsReported) {
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char *what;
        const char *program;  // the mail program's text; null: none
        std::string cause;    // the line before the closing lines
    } cases[] = {
        {"a mail program that fails", "#!/bin/sh\ncat >/dev/null\nexit 1\n", ""},
        {"no mail program", nullptr,
         "alert_send: The mail program " CL_MAIL_PROG " cannot be started on this node: No such file or directory\n"},
    };
    // The mail program is replaced in place, so a copy is kept to put back after the loop for the
    // tests that follow.
    const std::string kept = "/root/mail.kept";
    fs::copy_file(CL_MAIL_PROG, kept, fs::copy_options::overwrite_existing);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Serves both cases: a fresh script takes the program's place, or nothing does. The
        // failing script reads its input to the end first, so the sender meets an exit status of 1
        // and not a broken pipe.
        fs::remove(CL_MAIL_PROG);
        if (k.program != nullptr) {
            write_file(CL_MAIL_PROG, k.program);
            fs::permissions(CL_MAIL_PROG, fs::perms(0755));
        }
        Result r = send({"site_down", "complete", "0", "siteB"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, k.cause +
                             "alert_send: node1: Message was NOT sent, event - site_down\n"
                             "alert_send: alert_send exited with the return code = 1\n");
    }
    fs::copy_file(kept, CL_MAIL_PROG, fs::copy_options::overwrite_existing);
}

TEST_F(AlertSendMail, AddressThatLooksLikeAnOptionIsRefused) {
    ASSERT_FALSE(HasFatalFailure());
    fs::remove_all(CL_ACTIVE_VYRDIR);
    std::string f = fixture(modem_.tty());
    // The leading dash would let a mail program read the recipient as an option of its own.
    f.replace(f.find("pageops@localhost"), std::strlen("pageops@localhost"), "-Fpageops@localhost");
    load(CL_ACTIVE_VYRDIR, f);
    Result r = send({"site_down", "complete", "0", "siteB"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Message was NOT sent"), std::string::npos);
}

// An address with a line end puts a forged From line and headers at the
// margin of the mailbox: the method commands refuse to store it, and
// alert_send refuses one that another writer stored, without starting the
// mail program.
TEST_F(AlertSendMail, AddressWithAControlCharacterIsRefused) {
    ASSERT_FALSE(HasFatalFailure());
    // Within the field's 64 characters.
    const std::string forged = "pageops@localhost\nFrom root Jan 1\nSubject: forged";

    // The commands, on a repository of their own.
    const std::string repo = method_repository();
    const std::vector<std::string> env = {"VYRDIR=" + repo};
    // Both classes are read, so the comparison with `before` would also show an event entry
    // changed although the method itself was refused.
    auto stored = [&] { return run({VYRGET_BIN, "ORVEXpager", "ORVEXevent"}, env).out; };
    auto method = [&](const char *program, const std::string &address) {
        return run({program, "-m", "mail1", "-n", "node1", "-N", address, "-e", "site_down", "-f", kMailMsg}, env);
    };
    const std::string before = stored();
    // The C1 controls too: U+0085 and U+009B in UTF-8, the byte 0x9b.
    for (const std::string &address :
         {forged, std::string("pageops@localhost\r"), std::string("\x1b[2Jops@x"), std::string("ops\xc2\x85@x"),
          std::string("ops\xc2\x9b" "2J@x"), std::string("ops\x9b" "2J@x")}) {
        SCOPED_TRACE(address);
        for (const char *program : {ALERT_EDIT_BIN, ALERT_CREATE_BIN}) {
            Result r = method(program, address);
            EXPECT_EQ(r.status, 1) << program;
            EXPECT_EQ(r.err, "The e-mail address given with -N holds a control character\n") << program;
        }
        EXPECT_EQ(stored(), before);
    }
    // The address alone is stored.
    EXPECT_EQ(method(ALERT_EDIT_BIN, "ops@localhost").status, 0);
    EXPECT_NE(stored().find("ops@localhost"), std::string::npos);

    // alert_send, with the address stored by another writer; the mail
    // program is a recorder here.
    fs::remove_all(CL_ACTIVE_VYRDIR);
    std::string f = fixture(modem_.tty());
    // The whole field is replaced, so that the new value can be put in quotes, which its line ends
    // need.
    const std::string plain = "dialnum = pageops@localhost";
    f.replace(f.find(plain), plain.size(), "dialnum = \"" + forged + "\"");
    load(CL_ACTIVE_VYRDIR, f);
    const std::string kept = CL_MAIL_PROG ".kept", ran = "/root/mail.ran";
    fs::rename(CL_MAIL_PROG, kept);
    // The redirection creates the file even when no input comes, so its absence below shows that
    // the program was not started.
    write_file(CL_MAIL_PROG, "#!/bin/sh\ncat > " + ran + "\n");
    fs::permissions(CL_MAIL_PROG, fs::perms(0755));
    Result r = send({"site_down", "complete", "0", "siteB"});
    // Put back before the checks, so the real program is in place again whatever they find.
    fs::rename(kept, CL_MAIL_PROG);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "alert_send: The e-mail address of the method holds a control character: nothing was sent\n"
              "alert_send: node1: Message was NOT sent, event - site_down\n"
              "alert_send: alert_send exited with the return code = 1\n");
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_FALSE(fs::exists("/var/mail/pageops"));
}

// A CR in a number ends the modem's dial command and starts one of the
// number's own ("ATD5551234<CR>ATH..."): the method commands refuse a
// number of any kind with a control character, and alert_send never dials
// one that another writer stored, nor takes the port.
TEST_F(AlertSend, NumberWithAControlCharacterIsNeverDialled) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char *what;
        const char *method;  // of the fixture, its number replaced
        std::string plain, number;
        std::vector<std::string> args;
    } cases[] = {
        {"a pager's number with CR", "tap1", "\"5551234;778899\"", "5551234\rATH;pager1", kNodeDown},
        {"a numeric pager's number with LF", "num1", "5557777", "5557777\nATZ",
         {"network_down", "complete", "0", "net1"}},
        {"a telephone number with U+009B", "sms1", "\"+15550100#\"", "+15550100\xc2\x9b" "0#",
         {"node_up", "complete", "0", "node2"}},
        {"a pager's number with the byte 0x9b", "tap1", "\"5551234;778899\"", "5551234\x9b;778899", kNodeDown},
    };

    // The commands, on a repository of their own: nothing stored.
    const std::string repo = method_repository();
    const std::vector<std::string> env = {"VYRDIR=" + repo};
    auto stored = [&] { return run({VYRGET_BIN, "ORVEXpager", "ORVEXevent"}, env).out; };
    const std::string before = stored();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The edit command is given the fixture's own method and the create command a new name, so
        // that the number is the one thing each has to refuse.
        for (const char *program : {ALERT_EDIT_BIN, ALERT_CREATE_BIN}) {
            Result r = run({program, "-m", program == std::string(ALERT_EDIT_BIN) ? c.method : "new1", "-n", "node1",
                            "-N", c.number, "-e", "site_down", "-f", kMailMsg},
                           env);
            EXPECT_EQ(r.status, 1) << program;
            EXPECT_EQ(r.err, "The number given with -N holds a control character\n") << program;
        }
        EXPECT_EQ(stored(), before);
    }
    // The number alone is stored.
    Result ok = run({ALERT_EDIT_BIN, "-m", "num1", "-n", "node1", "-N", "5557777", "-e", "network_down", "-f",
                     kMailMsg},
                    env);
    EXPECT_EQ(ok.status, 0) << ok.err;

    // alert_send, with the numbers stored by another writer.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(CL_ACTIVE_VYRDIR);
        std::string f = fixture(modem_.tty());
        // The method's name is part of the search text, so the number replaced is that of the
        // method the case is about.
        const std::string plain = "methodname = " + std::string(c.method) + "\n\tdialnum = " + c.plain;
        ASSERT_NE(f.find(plain), std::string::npos);
        f.replace(f.find(plain), plain.size(),
                  "methodname = " + std::string(c.method) + "\n\tdialnum = \"" + c.number + "\"");
        load(CL_ACTIVE_VYRDIR, f);
        Result r = send(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "alert_send: The number of method " + std::string(c.method) +
                             " holds a control character: nothing was sent\n"
                             "alert_send: node1: Message was NOT sent, event - " + c.args[0] + "\n"
                             "alert_send: alert_send exited with the return code = 1\n");
        // One double serves all the cases, so its transcript must still be empty after each of
        // them.
        EXPECT_EQ(modem_.received(), "");
        EXPECT_FALSE(lock_left());
    }

    // The same method with its number mended pages again.
    fs::remove_all(CL_ACTIVE_VYRDIR);
    // The counter-check: with the plain number the same method sends, so the refusals came from
    // the number. A count of 1 also covers the refused runs, which go to the same transcript.
    load(CL_ACTIVE_VYRDIR, fixture(modem_.tty()));
    Result r = send(kNodeDown);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(modem_.received(), "ATD5551234\r"), 1u);
}


// ---- Stored names on the screen ------------------------------------------

// Terminal controls and a line end in names another writer stored.  No
// blank: a node list is split at blanks.  The port's name is shorter, as
// its field is.
const std::string kPoison = "\x1b[2J\xc2\x9b\nalert_send:forged";
// What standard error must show: ESC and both bytes of the C1 control as backslash, x and two hex
// digits, and the line end as backslash and n. Printable text stays as it is.
const std::string kPoisonShown = "\\x1b[2J\\xc2\\x9b\\nalert_send:forged";
const std::string kTtyPoison = "\x1b[J\n:x";
const std::string kTtyPoisonShown = "\\x1b[J\\n:x";
// A node list splits at line ends too: a node's own name holds a CR, which
// puts the rest of the line over its start.
const std::string kNodePoison = "\x1b[2J\xc2\x9b\ralert_send:forged";
const std::string kNodePoisonShown = "\\x1b[2J\\xc2\\x9b\\ralert_send:forged";

struct StoredName {
    const char *what;
    const char *dir;       // where the run reads its configuration
    std::string stanza;
    std::vector<std::string> args;
    int status;
    // All of standard error and not a piece of it, so an unescaped byte anywhere in it fails the
    // comparison.
    std::string err;
};

std::ostream &operator<<(std::ostream &o, const StoredName &c) { return o << c.what; }

const std::string kPlainCluster = "ORVEXcluster:\n\tid = 1\n\tname = c1\n\tnodename = node1\n\n";
const std::string kPoisonCluster =
    "ORVEXcluster:\n\tid = 1\n\tname = c1\n\tnodename = \"node1" + kNodePoison + "\"\n\n";

// The second row names a device that does not exist, so opening it fails and the stored name is
// shown in two messages. The third gives the event name alone, which makes it a test notification.
const StoredName kStoredNames[] = {
    {"a method without nodes", CL_ACTIVE_VYRDIR,
     kPlainCluster + "ORVEXpager:\n\tmethodname = \"tap1" + kPoison +
         "\"\n\tdialnum = \"5551234;778899\"\n\teventname = node_down\n\tretrycnt = 1\n\ttimeout = 5\n\n",
     kNodeDown, 1, "alert_send: No nodes defined for paging method tap1" + kPoisonShown + "\n"},
    {"the local node's port", CL_ACTIVE_VYRDIR,
     kPlainCluster + "ORVEXport:\n\ttty = \"p9" + kTtyPoison + "\"\n\tnode = node1\n\n" +
         "ORVEXpager:\n\tmethodname = tap1\n\tdialnum = \"5551234;778899\"\n\teventname = node_down\n\tnodename = "
         "node1\n\tretrycnt = 1\n\ttimeout = 5\n\n",
     kNodeDown, 1,
     "alert_send: Unable to open /dev/p9" + kTtyPoisonShown + "\nalert_send: Cannot open tty /dev/p9" +
         kTtyPoisonShown + "\n"},
    // The test notification reads the default directory and takes the
    // cluster object's node name as the local one.
    {"the cluster's node name in test mode", CL_DEFAULT_VYRDIR,
     kPoisonCluster + "ORVEXpager:\n\tmethodname = tap1\n\tdialnum = \"5551234;778899\"\n\teventname = node_down\n"
                      "\tnodename = \"node1" + kNodePoison + "\"\n\tretrycnt = 1\n\ttimeout = 5\n\n",
     {"node_down"}, 1, "alert_send: Port was not defined for node node1" + kNodePoisonShown + "\n"},
};

class AlertSendStoredName : public AlertSend, public ::testing::WithParamInterface<StoredName> {};

TEST_P(AlertSendStoredName, IsShownEscaped) {
    const StoredName &c = GetParam();
    // Both directories go, so the run can find its objects in the one the row names and nowhere
    // else.
    fs::remove_all(CL_ACTIVE_VYRDIR);
    fs::remove_all(CL_DEFAULT_VYRDIR);
    load(c.dir, c.stanza);
    ASSERT_FALSE(HasFatalFailure());
    Result r = send(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(lock_left());
}

// The descriptions hold blanks and apostrophes, which a test name may not, so the rows are named
// by their index.
INSTANTIATE_TEST_SUITE_P(Lines, AlertSendStoredName, ::testing::ValuesIn(kStoredNames),
                         [](const ::testing::TestParamInfo<StoredName> &i) { return "row" + std::to_string(i.index); });

// The modem trace of a page whose object is a stored label: the bytes below
// 0x20 as <XX>, the line end among them, and the C1 control escaped; only
// the trace's own line ends end its lines.
TEST_F(AlertSend, TraceShowsAStoredLabelEscaped) {
    modem_.start({});
    ASSERT_FALSE(HasFatalFailure());
    std::string f = fixture(modem_.tty());
    const std::string plain = "ip_label = a1\n";
    ASSERT_NE(f.find(plain), std::string::npos);
    f.replace(f.find(plain), plain.size(), "ip_label = \"a1" + kPoison + "\"\n");
    load(CL_ACTIVE_VYRDIR, f);
    ASSERT_FALSE(HasFatalFailure());
    Result r = send({"swap_adapter", "complete", "0", "192.0.2.102", "192.0.2.101"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": a1<1B>[2J\\xc2\\x9b<0A>alert_send:forged->a2"), std::string::npos) << r.err;
    std::istringstream lines(r.err);
    // The stored name holds "alert_send:forged" after a line end, without a blank behind the
    // colon. Had that line end been written raw, a line would start with it and fail this check
    // for "alert_send: ".
    for (std::string l; std::getline(lines, l);) EXPECT_EQ(l.rfind("alert_send: ", 0), 0u) << l;
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
