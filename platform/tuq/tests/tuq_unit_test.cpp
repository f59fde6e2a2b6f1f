// Pieces of the controller that need no controller: word splitting, codes,
// and the checks of the client calls before they connect.
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
