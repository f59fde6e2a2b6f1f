// The daemon-environment library in a daemon started by the real controller
// on a node of its own, and started in other ways.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "tuq.h"
#include "tuq_testnode.h"

namespace {

using tuqtest::exists;
using tuqtest::read_file;
using tuqtest::Result;
using tuqtest::run;
using tuqtest::wait_for;

// Programs the controller starts must sit in root-owned directories.
constexpr const char *kProgDir = "/usr/kw/tuqtest";

// A test calls start(), or define() and then starttuq itself, and reads what the daemon did from
// its event file. The checks therefore rest on lines written by dae_testd and seldom on the
// controller's word alone.
class DaeNode : public tuqtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        // The installed copy serves both ways of starting: define() puts its path in the subsystem
        // definition, and some tests run it directly.
        daemon_ = tuqtest::install_program(DAE_TESTD_BIN, kProgDir);
    }

    // The daemon opens this file for appending, so a second run under the same name adds to the
    // lines of the first unless the test unlinks the file in between.
    static std::string events(const std::string &name) { return "/root/" + name + ".events"; }

    // Defines a subsystem running the test daemon with its event file.
    void define(const std::string &name, const std::string &args,
                const std::vector<std::string> &more = {}) {
        // The daemon's whole argument string travels in one element, joined to -a. For "testd"
        // with "-z" it is "-a-r /root/testd.events -z".
        std::vector<std::string> a{"-s", name, "-A", "-p", daemon_,
                                   "-a-r " + events(name) + " " + args};
        a.insert(a.end(), more.begin(), more.end());
        Result r = tuq("tuqedit", a);
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Defines and starts it; waits for its dae_init.
    void start(const std::string &name, const std::string &args = "") {
        // The definition must exist before starttuq can name it. Tests that need further tuqedit
        // options call define() themselves, because start() passes none on.
        define(name, args);
        Result r = tuq("starttuq", {"-s", name});
        ASSERT_EQ(r.status, 0) << r.err;
        // "init " matches whatever code dae_init gave, since the daemon writes the line before it
        // ends on an error. So start() also serves tests that expect a failing start; they check
        // the code afterwards.
        ASSERT_TRUE(wait_for(events(name), "init ")) << read_file(events(name));
    }

    std::string daemon_;
};

// A subsystem request through the controller (tuqsrqt), all packets.
struct Reply {
    // The value from the last tuqsrqt call; each round of the loop overwrites the one before.
    int rc;
    std::vector<std::string> packets;
};

// Sends one request and calls tuqsrqt again until it sets cont to TUQ_END, collecting one packet a
// round.
Reply controller_request(const char *name, int action, int parm1, int parm2) {
    subreq sr{};
    sr.object = TUQ_OBJ_SUBSYS;
    sr.action = static_cast<int16_t>(action);
    sr.parm1 = static_cast<int16_t>(parm1);
    sr.parm2 = static_cast<int16_t>(parm2);
    // sr starts zeroed and the last byte is left out of the copy, so objname stays NUL-terminated
    // even when a long name is cut.
    std::strncpy(sr.objname, name, sizeof sr.objname - 1);
    Reply r;
    int cont = TUQ_NEWREQUEST;
    std::vector<char> buf(TUQ_PACKET_MAX);
    do {
        // len goes in as the room in buf and is read back as the packet's length, so it has to be
        // set anew in each round.
        short len = static_cast<short>(buf.size());
        r.rc = tuqsrqt("", name, 0, sizeof sr, &sr, &len, buf.data(), 0, &cont);
        r.packets.emplace_back(buf.data(), len);
    } while (cont != TUQ_END);
    return r;
}

TEST_F(DaeNode, DaemonStartedByControllerServesItsRequests) {
    start("testd", "-z");
    std::string ev = events("testd");
    // The fields are the dae_init code, the parents value it left, and "-" in place of an error
    // detail. start() has already waited for this line, so a plain read is enough.
    EXPECT_NE(read_file(ev).find("init 0 1 -"), std::string::npos) << read_file(ev);
    // Output calls outside a request callback are refused.
    EXPECT_TRUE(wait_for(ev, "outside -1 -1 -1"));
    // The newline belongs to the match: without it a longer name beginning with "testd" would pass
    // too.
    EXPECT_TRUE(wait_for(ev, "subsysname testd\n"));
    EXPECT_EQ(state_of("testd"), "active");

    Result r = tuq("lstuq", {"-l", "-s", "testd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Subsystem        Group            PID          Status\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" testd            -"), std::string::npos) << r.out;
    // Status script 0 prints this with a margin of 20: "Requests served:" is 16 characters, so 4
    // blanks follow before the number. The count is 0 because only the daemon's own requests raise
    // it.
    EXPECT_NE(r.out.find("Requests served:    0"), std::string::npos) << r.out;

    r = tuq("refresh", {"-s", "testd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_for(ev, "refresh"));

    // The long flag in parm1 reaches the callback as its argument, hence "trace_begin 1" below.
    // parm2 chooses between trace_begin and trace_end.
    EXPECT_EQ(controller_request("testd", TUQ_ACT_TRACE, TUQ_TRACE_LONG, TUQ_TRACE_ON).rc, 0);
    EXPECT_TRUE(wait_for(ev, "trace_begin 1"));
    EXPECT_EQ(controller_request("testd", TUQ_ACT_TRACE, 0, TUQ_TRACE_OFF).rc, 0);
    EXPECT_TRUE(wait_for(ev, "trace_end"));

    // The daemon's own request, carried as such by the controller.
    Reply other = controller_request("testd", TUQ_ACT_OTHER, 4, 0);
    EXPECT_EQ(other.rc, 0) << "an ended child was left a zombie";

    r = tuq("stoptuq", {"-s", "testd"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Read without waiting, so this also checks that stoptuq returns no sooner than the daemon's
    // last event. The two lines must be adjacent: the main loop ended after the callback with no
    // other event between.
    EXPECT_NE(read_file(ev).find("stop_normal\nfinished\n"), std::string::npos) << read_file(ev);
    EXPECT_EQ(state_of("testd"), "inoperative");
}

// Requests sent straight to the daemon's request socket, as the controller
// would; the replies come back to our own socket.
class DaeRaw : public DaeNode {
protected:
    void SetUp() override {
        DaeNode::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // looked for here before going on.
        if (HasFatalFailure()) return;
        // bind() fails with EADDRINUSE if the path already exists, as it would after an earlier
        // test left its socket file behind.
        unlink(kReplyPath);
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a = addr(kReplyPath);
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    void TearDown() override {
        // fd_ is still -1 when SetUp returned early.
        if (fd_ >= 0) close(fd_);
        DaeNode::TearDown();
    }

    static sockaddr_un addr(const std::string &path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The zeroed struct and the spared last byte keep sun_path terminated; a longer path would
        // be cut without notice.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        return a;
    }

    // len is the number of bytes sent and is independent of data, so a case can send a record one
    // byte short. It must not exceed TUQ_REQ_LEN plus the size of data, which is all that buf
    // holds.
    void send_raw(const std::string &name, int len, int object, int action, int parm1, int parm2,
                  const std::string &data = "") {
        std::vector<char> buf(TUQ_REQ_LEN + data.size());
        tuqreq req{};
        req.hdr.retaddr = addr(kReplyPath);
        req.hdr.dversion = TUQ_DVERSION;
        req.subreq = {static_cast<int16_t>(object), static_cast<int16_t>(action),
                      static_cast<int16_t>(parm1), static_cast<int16_t>(parm2), {}};
        std::strncpy(req.subreq.objname, name.c_str(), TUQ_OBJNAME_LEN - 1);
        std::memcpy(buf.data(), &req, sizeof req);
        // The data begins right behind the fixed record: "bad thing" takes 9 bytes, so its case
        // passes TUQ_REQ_LEN + 9 as len.
        std::memcpy(buf.data() + TUQ_REQ_LEN, data.data(), data.size());
        sockaddr_un to = addr(std::string(CL_TUQ_SUBSYS_DIR) + "/" + name);
        ASSERT_EQ(sendto(fd_, buf.data(), len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), len);
    }

    // The next packet, or an empty one after the time-out.
    std::string packet(int timeout_ms = 3000) {
        pollfd p{fd_, POLLIN, 0};
        // A poll error is treated like the time-out; in both cases the caller sees an empty
        // string.
        if (poll(&p, 1, timeout_ms) <= 0) return "";
        std::vector<char> buf(TUQ_PACKET_MAX);
        // A datagram socket gives one whole packet per recv, which is why the tests can check
        // exact packet sizes.
        ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        return n > 0 ? std::string(buf.data(), n) : "";
    }

    // The packets of one request, up to and with the final reply.
    std::vector<std::string> packets() {
        std::vector<std::string> all;
        // An empty packet ends the loop too, so a missing final reply shows as a list that is too
        // short, after the 3 second time-out, and not as a hang.
        for (std::string p = packet(); !p.empty(); p = packet()) {
            all.push_back(p);
            if (cont_of(p) == TUQ_END) break;
        }
        return all;
    }

    static int cont_of(const std::string &p) {
        tuqhdr h;
        // Copied out because the string's bytes need not be aligned for the struct. The packet
        // must hold at least a whole header.
        std::memcpy(&h, p.data(), sizeof h);
        return h.cont;
    }
    static tuqrep rep_of(const std::string &p) {
        tuqrep r{};
        // A reply is only as long as its message, so it may be shorter than tuqrep; the rest of r
        // stays zero.
        std::memcpy(&r, p.data(), std::min(p.size(), sizeof r));
        return r;
    }
    // Slots follow the header without gaps, so slot 79 starts at TUQ_HDR_LEN + 79 *
    // TUQ_STATCODE_LEN. i is not checked against the packet's size.
    static statcode code_of(const std::string &p, int i) {
        statcode s;
        std::memcpy(&s, p.data() + TUQ_HDR_LEN + i * TUQ_STATCODE_LEN, sizeof s);
        return s;
    }

    static constexpr const char *kReplyPath = "/root/tuqtest.reply";
    int fd_ = -1;
};

TEST_F(DaeRaw, RequestRecordsAreAnsweredByTheTable) {
    start("raw");
    struct Case {
        const char *what;
        int len, object, action, parm1, parm2;
        std::string data;
        bool answered;
        int rtncode;
        std::string rtnmsg;
    };
    // In "own request refused" the callback sets the text "not wanted" and returns 1; the expected
    // message is empty, so a nonzero return discards the text. With parm1 1 it returns 0, and it
    // is the error text that turns the reply into TUQ_EFAIL, with a newline added.
    const Case cases[] = {
        {"short record", TUQ_REQ_LEN - 1, 17, TUQ_ACT_REFRESH, 0, 0, "", false, 0, ""},
        {"action 0", TUQ_REQ_LEN, 17, 0, 0, 0, "", true, TUQ_ENOTSUPP, ""},
        {"action 3", TUQ_REQ_LEN, 17, 3, 0, 0, "", true, TUQ_EBADACTION, ""},
        {"action 6", TUQ_REQ_LEN, 17, 6, 0, 0, "", true, TUQ_EBADACTION, ""},
        {"negative action", TUQ_REQ_LEN, 17, -1, 0, 0, "", true, TUQ_EBADACTION, ""},
        {"trace of another object", TUQ_REQ_LEN, 5, TUQ_ACT_TRACE, 1, 1, "", true, TUQ_ENOTSUPP, ""},
        {"stop with parm1 2", TUQ_REQ_LEN, 17, TUQ_ACT_STOP, 2, 0, "", true, TUQ_EBADACTION, ""},
        {"short status", TUQ_REQ_LEN, 17, TUQ_ACT_STATUS, 0, 0, "", true, TUQ_ENOTSUPP, ""},
        {"trace parm2 7", TUQ_REQ_LEN, 17, TUQ_ACT_TRACE, 0, 7, "", true, TUQ_EBADACTION, ""},
        {"refresh", TUQ_REQ_LEN, 17, TUQ_ACT_REFRESH, 0, 0, "", true, 0, ""},
        {"own request", TUQ_REQ_LEN, 17, 300, 0, 0, "", true, 0, ""},
        {"own request with error text", TUQ_REQ_LEN + 9, 17, 256, 1, 0, "bad thing", true,
         TUQ_EFAIL, "bad thing\n"},
        {"own request refused", TUQ_REQ_LEN, 17, 256, 3, 0, "", true, TUQ_ENOTSUPP, ""},
        {"own request with '%'", TUQ_REQ_LEN + 5, 17, 256, 1, 0, "5% up", true, TUQ_EFAIL,
         "5%% up\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        send_raw("raw", c.len, c.object, c.action, c.parm1, c.parm2, c.data);
        // Where silence is expected, 300 ms is waited instead of 3 s. An answer arriving later
        // than that would be taken for the next case's reply.
        std::string p = packet(c.answered ? 3000 : 300);
        if (!c.answered) {
            EXPECT_TRUE(p.empty());
            continue;
        }
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(cont_of(p), TUQ_END);
        tuqrep r = rep_of(p);
        EXPECT_EQ(r.svrreply.rtncode, c.rtncode);
        EXPECT_EQ(r.svrreply.objtype, c.object);
        EXPECT_STREQ(r.svrreply.objname, "raw");
        EXPECT_EQ(std::string(r.svrreply.rtnmsg), c.rtnmsg);
        // The reply ends with its text and is not padded: "5% up" comes back as "5%% up" and a
        // newline, 7 characters, so the size is TUQ_RTNMSG_OFFSET + 9.
        EXPECT_EQ(p.size(), static_cast<size_t>(TUQ_RTNMSG_OFFSET + 2 + c.rtnmsg.size()));
    }
    // The data of an own request reaches the callback NUL-terminated.
    EXPECT_NE(read_file(events("raw")).find("other 256 1 0 9 bad thing"), std::string::npos);
}

TEST_F(DaeRaw, StopIsAnsweredBeforeItsCallbackRuns) {
    const std::string release = "/root/raw.release";
    // With -b the normal-stop callback polls for this file and does not return until it exists, or
    // until 1000 waits of 10 ms have passed.
    start("raw", "-b " + release);
    send_raw("raw", TUQ_REQ_LEN, 17, TUQ_ACT_STOP, TUQ_STOP_NORMAL, 0);
    std::string p = packet();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(rep_of(p).svrreply.rtncode, 0);
    // The callback has begun and waits for us: the reply came first.
    EXPECT_TRUE(wait_for(events("raw"), "stop_normal"));
    // This holds only while the callback is still waiting, so it must be checked before the file
    // is created and within the callback's limit of about 10 s.
    EXPECT_EQ(read_file(events("raw")).find("finished"), std::string::npos);
    // The daemon tests only that the file exists; its content does not matter.
    std::ofstream(release) << "go";
    EXPECT_TRUE(wait_for(events("raw"), "finished"));
    EXPECT_TRUE(wait_state("raw", "inoperative"));
}

TEST_F(DaeRaw, LongStatusComesInPacketsOfEightySlots) {
    start("raw");
    send_raw("raw", TUQ_REQ_LEN, 17, 256, 5, 1);  // status script: 81 lines
    // Takes the reply to the script request off the socket, so that the next packets() call sees
    // the status answer alone.
    ASSERT_EQ(packets().size(), 1u);
    send_raw("raw", TUQ_REQ_LEN, 17, TUQ_ACT_STATUS, TUQ_STATUS_LONG, 0);
    std::vector<std::string> ps = packets();
    // 81 lines fill one packet of 80 slots and one of a single slot; the third packet is the final
    // reply with the return code.
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(cont_of(ps[0]), TUQ_STATCONTINUED);
    EXPECT_EQ(ps[0].size(), static_cast<size_t>(TUQ_HDR_LEN + 80 * TUQ_STATCODE_LEN));
    EXPECT_STREQ(code_of(ps[0], 0).objtext, "line 1");
    EXPECT_STREQ(code_of(ps[0], 79).objtext, "line 80");
    EXPECT_EQ(cont_of(ps[1]), TUQ_STATCONTINUED);
    EXPECT_EQ(ps[1].size(), static_cast<size_t>(TUQ_HDR_LEN + TUQ_STATCODE_LEN));
    EXPECT_STREQ(code_of(ps[1], 0).objtext, "line 81");
    EXPECT_EQ(cont_of(ps[2]), TUQ_END);
    EXPECT_EQ(rep_of(ps[2]).svrreply.rtncode, 0);
}

TEST_F(DaeRaw, StatusMarginsPercentAndLongLines) {
    start("raw");
    send_raw("raw", TUQ_REQ_LEN, 17, 256, 5, 2);
    ASSERT_EQ(packets().size(), 1u);
    send_raw("raw", TUQ_REQ_LEN, 17, TUQ_ACT_STATUS, TUQ_STATUS_LONG, 0);
    std::vector<std::string> ps = packets();
    ASSERT_EQ(ps.size(), 2u);
    // Three slots from two printed lines: the margin line takes one, and the line of 100 'x' is
    // split over two.
    ASSERT_EQ(ps[0].size(), static_cast<size_t>(TUQ_HDR_LEN + 3 * TUQ_STATCODE_LEN));
    // Margin text with '%' is refused; '%' in plain text is stored doubled.
    EXPECT_STREQ(code_of(ps[0], 0).objname, "Margin:   ");
    // The -1 is what dae_margin_puts returned for "50% off"; the script prints it so that the
    // refusal can be seen from here.
    EXPECT_STREQ(code_of(ps[0], 0).objtext, "refused=-1 100%% sure");
    // A line wider than margin and width is broken after 64 columns of text.
    EXPECT_STREQ(code_of(ps[0], 1).objname, "          ");
    // 100 characters split into 64 and 36. The margin of 10 stays in force for both pieces, which
    // is why their objname is ten blanks.
    EXPECT_EQ(std::string(code_of(ps[0], 1).objtext), std::string(64, 'x'));
    EXPECT_EQ(std::string(code_of(ps[0], 2).objtext), std::string(36, 'x') + "\n");

    // lstuq prints the lines as meant.
    Result r = tuq("lstuq", {"-l", "-s", "raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The doubled '%' in the slot comes out single here.
    EXPECT_NE(r.out.find("Margin:   refused=-1 100% sure\n"), std::string::npos) << r.out;
}

TEST_F(DaeRaw, InformLinesAreCutAt137) {
    start("raw");
    std::string line(200, 'i');
    // With parm1 2 the daemon hands the data back through dae_inform_puts. len counts the 200
    // bytes, or the daemon would not get them.
    send_raw("raw", TUQ_REQ_LEN + 200, 17, 256, 2, 0, line);
    std::vector<std::string> ps = packets();
    // 200 characters make pieces of 137 and 63, each in a packet marked TUQ_CONTINUED, followed by
    // the final reply.
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(cont_of(ps[0]), TUQ_CONTINUED);
    EXPECT_EQ(std::string(rep_of(ps[0]).svrreply.rtnmsg), std::string(137, 'i'));
    EXPECT_EQ(cont_of(ps[1]), TUQ_CONTINUED);
    EXPECT_EQ(std::string(rep_of(ps[1]).svrreply.rtnmsg), std::string(63, 'i'));
    EXPECT_EQ(rep_of(ps[2]).svrreply.rtncode, 0);
}

TEST_F(DaeNode, StartedFromAShellTheDaemonRefusesToRun) {
    Result r = run({daemon_, "-m", "1"});
    // dae_testd ends with the code dae_init returned, so the exit status is that code. Without -r
    // there is no event file, and the error text is read from standard error.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("DAE_EM_PWRONG_OTHER"), std::string::npos) << r.err;
}

TEST_F(DaeNode, StartedFromAShellWhereAllowedTheDaemonLeavesItsParent) {
    // The process we start ends at once; the daemon goes on in its child,
    // once that has left us.
    const std::string ev = events("detached");
    // -o ends the daemon right after dae_init, so nothing started here is left running.
    Result r = run({daemon_, "-m", "4", "-o", "-r", ev});
    EXPECT_EQ(r.status, 0) << r.err;
    // The exit status above belongs to the first process. The child writes this line in its own
    // time, so it has to be waited for.
    EXPECT_TRUE(wait_for(ev, "init 0 4 -")) << read_file(ev);
}

TEST_F(DaeNode, SecondExclusiveInstanceIsRefusedUntilTheFirstEnds) {
    const std::string lock = std::string(kProgDir) + "/lock";
    std::ofstream(lock) << "";
    start("first", "-x " + lock);
    EXPECT_TRUE(wait_for(events("first"), "init 0 1 -"));
    // start() succeeds although dae_init fails, since any "init " line satisfies it.
    start("second", "-x " + lock);
    EXPECT_TRUE(wait_for(events("second"), "init 17 1 DAE_EM_EXCLBUSY"));
    // The second daemon has to be seen as ended before it is started again below.
    EXPECT_TRUE(wait_state("second", "inoperative"));

    EXPECT_EQ(tuq("stoptuq", {"-s", "first"}).status, 0);
    // Events are appended, so removing the file leaves only the new run's lines for the check and
    // its failure message.
    unlink(events("second").c_str());
    // The definition from the first attempt is still there, so starttuq is enough; start() would
    // define it a second time.
    EXPECT_EQ(tuq("starttuq", {"-s", "second"}).status, 0);
    EXPECT_TRUE(wait_for(events("second"), "init 0 1 -")) << read_file(events("second"));
}

// dae_init failures of a daemon started by the controller.
TEST_F(DaeNode, StartUpFailuresUnderTheController) {
    // Each case has its own subsystem name and so its own event file. The second number is the
    // parents value after dae_init: it stays 1 when a setting is refused, but is 0 when the
    // controller is not among the parents that -m allows.
    struct Case {
        const char *name, *args, *expect;
    } cases[] = {
        {"fd2", "-w 2", "init 11 1 DAE_EM_TUQ_SOCK_FD"},
        {"fd9", "-w 9", "init 0 1 -"},
        {"ps3", "-p 3", "init 12 1 DAE_EM_NOPSALLOC"},
        {"ps2", "-p 2", "init 0 1 -"},
        {"ps5", "-p 5", "init 13 1 DAE_EM_AINVALID"},
        {"other", "-m 4", "init 3 0 DAE_EM_PWRONG_TUQ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.name, c.args);
        EXPECT_TRUE(wait_for(events(c.name), c.expect)) << read_file(events(c.name));
    }
}

// The test plays inetd itself: it accepts a connection and starts the daemon with that socket as
// descriptors 0, 1 and 2.
TEST_F(DaeNode, InetdParentIsRecognised) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t alen = sizeof a;
    // The port was left at 0, so the kernel chose one; it is read back here for the connect()
    // calls below.
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &alen);

    // Mask 2 admits this kind of start and mask 4 does not, so the same set-up tests acceptance
    // and refusal.
    for (const char *mask : {"2", "4"}) {
        SCOPED_TRACE(mask);
        int cfd = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the connection from the listen backlog, so one thread can connect
        // first and accept afterwards.
        ASSERT_EQ(connect(cfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        int conn = accept(lfd, nullptr, nullptr);
        std::string ev = events(std::string("inetd") + mask);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(conn, 0);
            dup2(conn, 1);
            dup2(conn, 2);
            execl(daemon_.c_str(), daemon_.c_str(), "-m", mask, "-o", "-r", ev.c_str(),
                  static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit keeps the forked copy from running the rest of
            // the test, and 127 matches neither expected status.
            _exit(127);
        }
        close(conn);
        int status;
        waitpid(pid, &status, 0);
        // No migration fork: the process we started is the daemon.
        if (mask[0] == '2') {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_NE(read_file(ev).find("init 0 2 -"), std::string::npos) << read_file(ev);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 3);
            EXPECT_NE(read_file(ev).find("init 3 0 DAE_EM_PWRONG_INETD"), std::string::npos)
                << read_file(ev);
        }
        close(cfd);
    }
    close(lfd);
}

TEST_F(DaeNode, UnreadableParentEntryFailsWithCode4) {
    // Hide our own /proc entry from the daemon we start.
    std::string mine = std::string(CL_PROC_DIR) + "/" + std::to_string(getpid());
    ASSERT_EQ(mount("hide", mine.c_str(), "tmpfs", 0, nullptr), 0);
    Result r = run({daemon_, "-m", "1"});
    // Undone before the checks, so that our /proc entry is back whatever they find.
    umount(mine.c_str());
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("open failed: No such file or directory"), std::string::npos) << r.err;
}

TEST_F(DaeNode, MessageQueueAndSignalChannels) {
    // Both ends must name the same queue and message type: 4242 and 1 appear in the daemon's
    // arguments and again in the definition's -q and -m.
    define("viaqueue", "-k msq -q 4242 -t 1", {"-Q", "-q", "4242", "-m", "1"});
    ASSERT_EQ(tuq("starttuq", {"-s", "viaqueue"}).status, 0);
    ASSERT_TRUE(wait_for(events("viaqueue"), "init 0 1 -")) << read_file(events("viaqueue"));
    Result r = tuq("refresh", {"-s", "viaqueue"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_for(events("viaqueue"), "refresh"));
    EXPECT_EQ(tuq("stoptuq", {"-s", "viaqueue"}).status, 0);
    EXPECT_NE(read_file(events("viaqueue")).find("finished"), std::string::npos);

    // The signals have to match those dae_testd gives to dae_init_TUQ_sig: SIGUSR1 for the normal
    // stop and SIGUSR2 for the forced one.
    define("viasignal", "-k sig", {"-S", "-n", std::to_string(SIGUSR1), "-f",
                                   std::to_string(SIGUSR2)});
    ASSERT_EQ(tuq("starttuq", {"-s", "viasignal"}).status, 0);
    ASSERT_TRUE(wait_for(events("viasignal"), "init 0 1 -"));
    // A signal channel carries stops only.
    r = tuq("refresh", {"-s", "viasignal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not support"), std::string::npos) << r.err;
    EXPECT_EQ(tuq("stoptuq", {"-s", "viasignal"}).status, 0);
    // The handler only sets the finish flag; "finished" right after it shows that the main loop
    // saw the flag and ended in the ordinary way.
    EXPECT_NE(read_file(events("viasignal")).find("sig_normal\nfinished"), std::string::npos)
        << read_file(events("viasignal"));
}

// Daemons whose definition names a TCP port, on a node with a network of
// its own.
class DaePort : public DaeNode {
protected:
    void SetUp() override {
        // Set first, so that the value is in place when the base SetUp runs.
        own_network_ = true;
        DaeNode::SetUp();
    }
};

// The socket the controller hands over survives the daemon's start-up
// (which closes every other descriptor), even when the controller channel
// wants its number; it is close-on-exec, and the variable is gone, so the
// daemon's children get neither.  Without a port there is none.
TEST_F(DaePort, TheHandedListeningSocketIsTheDaemonsAlone) {
    // The expected text gives descriptor, port, close-on-exec flag and the state of the variable.
    // With -w 3 the controller channel takes descriptor 3 and the listening socket is found at 4.
    struct Case {
        const char *name, *args, *port, *listen;
    } cases[] = {
        {"anyfd", "", "16191", "listen 3 16191 1 unset"},
        {"wantsthree", "-w 3", "16192", "listen 4 16192 1 unset"},
        {"noport", "", "0", "listen -1 0 0 unset"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Port "0" stands for no port: the daemon then reports descriptor -1.
        define(c.name, c.args, {"-P", c.port});
        Result r = tuq("starttuq", {"-s", c.name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(wait_for(events(c.name), std::string(c.listen) + "\n")) << read_file(events(c.name));
        EXPECT_EQ(tuq("stoptuq", {"-s", c.name}).status, 0);
    }
}

TEST_F(DaeNode, CancelEndsTheDaemonThroughSigterm) {
    start("cancelled");
    Result r = tuq("stoptuq", {"-c", "-s", "cancelled"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The cancel handler writes this line and calls _exit at once, so no "finished" line follows
    // as it does after a normal stop.
    EXPECT_NE(read_file(events("cancelled")).find("stop_cancel"), std::string::npos);
    EXPECT_EQ(state_of("cancelled"), "inoperative");
}

}  // namespace
