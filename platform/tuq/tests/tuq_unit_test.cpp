// Pieces of the controller that need no controller: word splitting, codes,
// and the checks of the client calls before they connect.
#include <string>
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

// The kernel's tables as /proc/net/tcp and tcp6 print them: only listening
// sockets (state 0A) of the asked port count, each with its owner and inode.
TEST(TuqPortHolder, ListenersOfAPortFromTheKernelsTable) {
    const std::string head =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const std::string listen4 =
        "   0: 00000000:182F 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 4711 1 0 100 0 0 10 0\n";
    const std::string other_port =
        "   1: 00000000:1830 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4712 1 0 100 0 0 10 0\n";
    const std::string established =
        "   2: 0100007F:182F 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 4713 1 0 20 4 30 10 -1\n";
    const std::string time_wait =
        "   3: 0100007F:182F 0100007F:C351 06 00000000:00000000 03:00000F9C 00000000     0        0 0 3 0\n";
    const std::string listen6 =
        "   0: 00000000000000000000000000000000:182F 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 4714 1 0 100 0 0 10 0\n";
    const std::string short_line = "   4: 00000000:182F 00000000:0000 0A\n";
    struct Case {
        const char *what;
        std::string table;
        std::vector<std::pair<unsigned, unsigned long>> found;  // uid, inode
    } cases[] = {
        {"empty", "", {}},
        {"heading only", head, {}},
        {"one listener", head + listen4, {{65534, 4711}}},
        {"other port, other states", head + other_port + established + time_wait, {}},
        {"an IPv6 table", head + listen6, {{1000, 4714}}},
        {"a short line is passed over", head + short_line + listen4, {{65534, 4711}}},
        {"every listener", head + listen4 + other_port + listen6, {{65534, 4711}, {1000, 4714}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<unsigned, unsigned long>> got;
        for (const auto &l : tuqport::parse_tcp_table(c.table, 6191)) got.emplace_back(l.uid, l.inode);
        EXPECT_EQ(got, c.found);
    }
}

TEST(TuqPortHolder, TheHolderIsNamedByUserAndProcess) {
    EXPECT_EQ(tuqport::describe({}), "no listening process was found");
    tuqport::Holder known{65534, "nobody", 42, "nc"}, unseen{1000, "1000", 0, ""};
    EXPECT_EQ(tuqport::describe({known}), "user nobody (uid 65534), process 42 (nc)");
    EXPECT_EQ(tuqport::describe({known, unseen}),
              "user nobody (uid 65534), process 42 (nc); user 1000 (uid 1000), no process of this node found");
}

}  // namespace
