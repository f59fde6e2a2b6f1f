// Pieces of the controller that need no controller: word splitting, codes,
// and the checks of the client calls before they connect.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "port_holder.h"
#include "spawn.h"
#include "tuq.h"

namespace {

TEST(TuqWords, SplitLikeTheArgumentsOfADefinition) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> words;
    } cases[] = {
        {"", true, {}},
        {"  -k   -d ", true, {"-k", "-d"}},
        {"-d -t 10", true, {"-d", "-t", "10"}},
        {"-m 'two words' x", true, {"-m", "two words", "x"}},
        {"a\"b c\"d", true, {"ab cd"}},
        {"''", true, {""}},
        {"-x 'open", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> words;
        EXPECT_EQ(tuqspawn::split_words(c.text, words), c.ok);
        if (c.ok) {
            EXPECT_EQ(words, c.words);
        }
    }
}

TEST(TuqWords, EnvironmentWordsNeedAName) {
    EXPECT_TRUE(tuqspawn::env_word("A=1"));
    EXPECT_TRUE(tuqspawn::env_word("_x9="));
    EXPECT_FALSE(tuqspawn::env_word("=1"));
    EXPECT_FALSE(tuqspawn::env_word("9A=1"));
    EXPECT_FALSE(tuqspawn::env_word("A-B=1"));
    EXPECT_FALSE(tuqspawn::env_word("noequal"));
}

TEST(TuqCodes, KnownCodesHaveTexts) {
    char text[TUQ_ERRMSG_MAX];
    for (int code : {TUQ_ENOMSTR, TUQ_ENOTACTIVE, TUQ_ENOREPLY, TUQ_EBADACTION, TUQ_ENOTSUPP}) {
        EXPECT_EQ(tuq_err_msg(code, text), 0);
        EXPECT_GT(std::string(text).size(), 10u);
    }
    EXPECT_EQ(tuq_err_msg(-4242, text), -1);
    EXPECT_NE(std::string(text).find("-4242"), std::string::npos);
}

TEST(TuqClient, ArgumentsAreCheckedBeforeAnyConnection) {
    subreq sr{};
    char reply[TUQ_REP_LEN];
    short len = sizeof reply;
    // Each refusal ends the request (TUQ_END, no packet): a caller that
    // asks for packets until TUQ_END stops there.
    struct Refusal {
        const char *host, *subsys;
        short reqlen;
        int startitup, cont, code;
    } refusals[] = {
        {"otherhost", "x", sizeof sr, 0, TUQ_NEWREQUEST, TUQ_EREMOTE},
        {"", "x", sizeof sr - 1, 0, TUQ_NEWREQUEST, TUQ_EINVAL},
        {"", "x", sizeof sr, 1, TUQ_NEWREQUEST, TUQ_EINVAL},
        {"", "", sizeof sr, 0, TUQ_NEWREQUEST, TUQ_EINVAL},
        {"", "x", sizeof sr, 0, TUQ_CONTINUED, TUQ_EINVAL},  // no request in progress
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(std::string(r.host) + "/" + r.subsys + " " + std::to_string(r.code));
        int cont = r.cont;
        len = sizeof reply;
        EXPECT_EQ(tuqsrqt(r.host, r.subsys, 0, r.reqlen, &sr, &len, reply, r.startitup, &cont), r.code);
        EXPECT_EQ(cont, TUQ_END);
        EXPECT_EQ(len, 0);
    }
    int cont = TUQ_NEWREQUEST;
    EXPECT_EQ(tuqstrt("", "x", "", "", 1), TUQ_EINVAL);
    EXPECT_EQ(tuqstrt("far", "x", "", "", 0), TUQ_EREMOTE);
    short small = TUQ_HDR_LEN;
    cont = TUQ_NEWREQUEST;
    EXPECT_EQ(tuqstat("", "x", 0, &small, reply, &cont), TUQ_EINVAL);
    EXPECT_EQ(tuq_start("name-longer-than-twenty-nine-chars", nullptr, nullptr, nullptr),
              TUQ_EINVAL);
}

// A reply of the kernel's socket diagnostics: every socket of the asked
// port counts, in any state, each with its owner and inode; the dump's end
// and an error say so.
struct DiagReply {
    std::vector<unsigned char> bytes;
    DiagReply &socket(unsigned state, int port, unsigned uid, unsigned inode) {
        inet_diag_msg m{};
        m.idiag_family = AF_INET;
        m.idiag_state = static_cast<unsigned char>(state);
        m.id.idiag_sport = htons(static_cast<uint16_t>(port));
        m.idiag_uid = uid;
        m.idiag_inode = inode;
        return message(SOCK_DIAG_BY_FAMILY, &m, sizeof m);
    }
    DiagReply &message(uint16_t type, const void *body = nullptr, std::size_t len = 0) {
        nlmsghdr h{};
        h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(len));
        h.nlmsg_type = type;
        const std::size_t at = bytes.size();
        bytes.resize(at + NLMSG_ALIGN(h.nlmsg_len));
        std::memcpy(bytes.data() + at, &h, sizeof h);
        if (len) std::memcpy(bytes.data() + at + NLMSG_HDRLEN, body, len);
        return *this;
    }
};

TEST(TuqPortHolder, SocketsOfAPortFromTheKernelsDiagnostics) {
    // A bound socket that does not listen is reported as closed.
    constexpr unsigned kListen = 10, kBound = 7, kEstablished = 1, kSynSent = 2, kTimeWait = 6;
    struct Case {
        const char *what;
        DiagReply reply;
        int rc;
        std::vector<std::tuple<unsigned, unsigned long, unsigned>> found;  // uid, inode, state
    } cases[] = {
        {"empty", DiagReply{}, 0, {}},
        {"the end alone", DiagReply{}.message(NLMSG_DONE), 1, {}},
        {"a listener", DiagReply{}.socket(kListen, 6191, 65534, 4711), 0, {{65534, 4711, kListen}}},
        {"a bound socket", DiagReply{}.socket(kBound, 6191, 1000, 4712).message(NLMSG_DONE), 1,
         {{1000, 4712, kBound}}},
        {"other ports", DiagReply{}.socket(kListen, 6192, 0, 1).socket(kEstablished, 80, 0, 2), 0, {}},
        {"connections, one waiting out its time",
         DiagReply{}.socket(kEstablished, 6191, 65534, 2).socket(kSynSent, 6191, 65534, 3).socket(kTimeWait, 6191, 0, 0),
         0, {{65534, 2, kEstablished}, {65534, 3, kSynSent}, {0, 0, kTimeWait}}},
        {"every holder",
         DiagReply{}.socket(kListen, 6191, 65534, 4711).socket(kListen, 80, 0, 9).socket(kBound, 6191, 1000, 4712),
         0, {{65534, 4711, kListen}, {1000, 4712, kBound}}},
        {"an error", DiagReply{}.message(NLMSG_ERROR), -1, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<tuqport::Socket> sockets;
        EXPECT_EQ(tuqport::parse_diag_reply(c.reply.bytes.data(), c.reply.bytes.size(), 6191, sockets), c.rc);
        std::vector<std::tuple<unsigned, unsigned long, unsigned>> got;
        for (const auto &s : sockets) got.emplace_back(s.uid, s.inode, s.state);
        EXPECT_EQ(got, c.found);
    }
    // A length past the reply's end is refused, not read.
    DiagReply cut = DiagReply{}.socket(kListen, 6191, 0, 1);
    std::vector<tuqport::Socket> sockets;
    EXPECT_EQ(tuqport::parse_diag_reply(cut.bytes.data(), cut.bytes.size() - 8, 6191, sockets), -1);
    EXPECT_TRUE(sockets.empty());
}

TEST(TuqPortHolder, TheHolderIsNamedByUserAndProcess) {
    EXPECT_EQ(tuqport::describe({}), "no process of this node was found");
    using tuqport::kStateBound, tuqport::kStateListen;
    tuqport::Holder known{65534, "nobody", 42, "nc", kStateListen}, unseen{1000, "1000", 0, "", kStateListen},
        bound{65534, "nobody", 43, "py", kStateBound}, connected{65534, "nobody", 44, "self", 1},
        connecting{65534, "nobody", 44, "self", 2}, waiting{0, "root", 0, "", 6, false};
    EXPECT_EQ(tuqport::describe({known}), "user nobody (uid 65534), process 42 (nc)");
    EXPECT_EQ(tuqport::describe({known, unseen, bound}),
              "user nobody (uid 65534), process 42 (nc); user 1000 (uid 1000), open in no process the controller can "
              "see (in flight or outside this node); "
              "user nobody (uid 65534), process 43 (py), bound without listening");
    EXPECT_EQ(tuqport::describe({connected, connecting, waiting}),
              "user nobody (uid 65534), process 44 (self), a connection in state ESTABLISHED; "
              "user nobody (uid 65534), process 44 (self), a connection in state SYN_SENT; "
              "a connection in state TIME_WAIT held by no process");
    // A few are described, those a process holds first, and the rest
    // counted.
    EXPECT_EQ(tuqport::describe({waiting, connected, waiting, unseen, waiting, known, bound, waiting}, "the daemon"),
              "user nobody (uid 65534), process 44 (self), a connection in state ESTABLISHED; "
              "user 1000 (uid 1000), open in no process the daemon can see (in flight or outside this node); "
              "user nobody (uid 65534), process 42 (nc); "
              "user nobody (uid 65534), process 43 (py), bound without listening; "
              "and 4 more (4 of them connections in state TIME_WAIT held by no process)");
    EXPECT_EQ(tuqport::describe({known, known, known, known, known}),
              "user nobody (uid 65534), process 42 (nc); user nobody (uid 65534), process 42 (nc); "
              "user nobody (uid 65534), process 42 (nc); user nobody (uid 65534), process 42 (nc); and 1 more");
    // A process names itself: its name cannot start a line of the log.
    const tuqport::Holder forged{0, "root", 7, "x\\n\x1b\n\xc2\x9b", tuqport::kStateListen};
    EXPECT_EQ(tuqport::describe({forged}), "user root (uid 0), process 7 (x\\x5cn\\x1b\\x0a\\xc2\\x9b)");
}

}  // namespace
