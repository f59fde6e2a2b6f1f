// Pieces of the controller that need no controller: word splitting, codes,
// and the checks of the client calls before they connect.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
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
    // A socket on `addr` (an IPv4 or IPv6 address's text), with the
    // attribute that says whether an IPv6 socket takes IPv6 alone unless
    // `v6only` is -1 (the kernel gives it for a listener or a socket only
    // bound).
    DiagReply &socket_at(unsigned state, int port, unsigned inode, const char *addr, int v6only = -1) {
        inet_diag_msg m{};
        const bool v6 = std::strchr(addr, ':') != nullptr;
        m.idiag_family = v6 ? AF_INET6 : AF_INET;
        m.idiag_state = static_cast<unsigned char>(state);
        m.id.idiag_sport = htons(static_cast<uint16_t>(port));
        m.idiag_inode = inode;
        EXPECT_EQ(inet_pton(m.idiag_family, addr, m.id.idiag_src), 1) << addr;
        std::vector<unsigned char> body(NLMSG_ALIGN(sizeof m));
        std::memcpy(body.data(), &m, sizeof m);
        if (v6only >= 0) {
            rtattr a{static_cast<unsigned short>(RTA_LENGTH(1)), INET_DIAG_SKV6ONLY};
            const std::size_t at = body.size();
            body.resize(at + RTA_SPACE(1));
            std::memcpy(body.data() + at, &a, sizeof a);
            body[at + RTA_LENGTH(0)] = static_cast<unsigned char>(v6only);
        }
        return message(SOCK_DIAG_BY_FAMILY, body.data(), body.size());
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

// A bind of the port's IPv4 wildcard meets every IPv4 socket of the port
// and every IPv6 one that takes IPv4 too; a bind of its IPv6 wildcard with
// IPV6_V6ONLY meets every IPv6 socket whose address is not mapped from
// IPv4.  An IPv6 socket the kernel does not say of (a connection) may
// take IPv4.
TEST(TuqPortHolder, TheSocketsThatKeepAWildcardBindOutByTheirAddress) {
    constexpr unsigned kListen = 10, kBound = 7, kEstablished = 1, kTimeWait = 6;
    const DiagReply reply = DiagReply{}
                                .socket_at(kBound, 6191, 1, "0.0.0.0")
                                .socket_at(kListen, 6191, 2, "127.0.0.1")
                                .socket_at(kBound, 6191, 3, "::", 1)
                                .socket_at(kListen, 6191, 4, "::", 0)
                                .socket_at(kListen, 6191, 5, "::1", 1)
                                .socket_at(kListen, 6191, 6, "::1", 0)
                                .socket_at(kEstablished, 6191, 7, "::ffff:127.0.0.1")
                                .socket_at(kTimeWait, 6191, 8, "::1")
                                .socket_at(kTimeWait, 6191, 9, "10.0.0.1")
                                .message(NLMSG_DONE);
    std::vector<tuqport::Socket> sockets;
    ASSERT_EQ(tuqport::parse_diag_reply(reply.bytes.data(), reply.bytes.size(), 6191, sockets), 1);
    ASSERT_EQ(sockets.size(), 9u);
    std::vector<std::tuple<unsigned long, int, int>> parsed;  // inode, family, v6only
    for (const auto &s : sockets) parsed.emplace_back(s.inode, s.family, s.v6only);
    EXPECT_EQ(parsed, (std::vector<std::tuple<unsigned long, int, int>>{{1, AF_INET, -1},
                                                                        {2, AF_INET, -1},
                                                                        {3, AF_INET6, 1},
                                                                        {4, AF_INET6, 0},
                                                                        {5, AF_INET6, 1},
                                                                        {6, AF_INET6, 0},
                                                                        {7, AF_INET6, -1},
                                                                        {8, AF_INET6, -1},
                                                                        {9, AF_INET, -1}}));
    EXPECT_EQ(sockets[1].addr[0], 127);
    EXPECT_EQ(sockets[6].addr[10], 0xff);
    auto inodes = [&](bool v6) {
        std::vector<unsigned long> out;
        for (const auto &s : tuqport::conflicting(sockets, v6)) out.push_back(s.inode);
        return out;
    };
    EXPECT_EQ(inodes(false), (std::vector<unsigned long>{1, 2, 4, 6, 7, 8, 9}));
    EXPECT_EQ(inodes(true), (std::vector<unsigned long>{3, 4, 5, 6, 8}));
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
    // The port had more sockets than were read: the text says so last.
    EXPECT_EQ(tuqport::describe({known, waiting, waiting, waiting, waiting, waiting}, "the daemon", true),
              "user nobody (uid 65534), process 42 (nc); "
              "a connection in state TIME_WAIT held by no process; "
              "a connection in state TIME_WAIT held by no process; "
              "a connection in state TIME_WAIT held by no process; "
              "and 2 more (2 of them connections in state TIME_WAIT held by no process); "
              "more sockets were on the port than the daemon read");
    EXPECT_EQ(tuqport::describe({known}, "the controller", true),
              "user nobody (uid 65534), process 42 (nc); more sockets were on the port than the controller read");
    // A process names itself: its name cannot start a line of the log, nor
    // move the terminal that shows the log; letters stay as every log of
    // the node writes them.
    const tuqport::Holder forged{0, "root", 7, std::string("x\n\x1b\t\x7f\xc2\x9b\x9b\0z", 10),
                                 tuqport::kStateListen},
        lettered{1000, "jos\xc3\xa9", 8, "caf\xc3\xa9 \xe6\x97\xa5", tuqport::kStateListen};
    EXPECT_EQ(tuqport::describe({forged}), "user root (uid 0), process 7 (x\\n\\x1b\\t\\x7f\\xc2\\x9b\\x9b\\x00z)");
    EXPECT_EQ(tuqport::describe({lettered}), "user jos\xc3\xa9 (uid 1000), process 8 (caf\xc3\xa9 \xe6\x97\xa5)");
}

// What the controller's line says after the error of a bind that failed.
TEST(TuqPortHolder, AFailedBindSaysWhoTakesThePortOrThatNoneWasFound) {
    EXPECT_EQ(tuqport::taken_by({}),
              "no holder of it was found (a socket only bound, which a kernel before Linux 6.8 does not report, or "
              "one gone since)");
    const tuqport::Holder known{65534, "nobody", 42, "nc", tuqport::kStateListen};
    EXPECT_EQ(tuqport::taken_by({known}, "the daemon"), "it is taken by user nobody (uid 65534), process 42 (nc)");
    // The port had more sockets than were read.
    EXPECT_EQ(tuqport::taken_by({known}, "the controller", true),
              "it is taken by user nobody (uid 65534), process 42 (nc); more sockets were on the port than the "
              "controller read");
    EXPECT_EQ(tuqport::taken_by({}, "the controller", true),
              "no holder of it was found (a socket only bound, which a kernel before Linux 6.8 does not report, or "
              "one gone since); more sockets were on the port than the controller read");
}

}  // namespace
