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
    int cont = TUQ_NEWREQUEST;
    EXPECT_EQ(tuqsrqt("otherhost", "x", 0, sizeof sr, &sr, &len, reply, 0, &cont), TUQ_EREMOTE);
    EXPECT_EQ(tuqsrqt("", "x", 0, sizeof sr - 1, &sr, &len, reply, 0, &cont), TUQ_EINVAL);
    EXPECT_EQ(tuqsrqt("", "x", 0, sizeof sr, &sr, &len, reply, 1, &cont), TUQ_EINVAL);
    EXPECT_EQ(tuqsrqt("", "", 0, sizeof sr, &sr, &len, reply, 0, &cont), TUQ_EINVAL);
    cont = TUQ_CONTINUED;  // no request in progress
    EXPECT_EQ(tuqsrqt("", "x", 0, sizeof sr, &sr, &len, reply, 0, &cont), TUQ_EINVAL);
    EXPECT_EQ(tuqstrt("", "x", "", "", 1), TUQ_EINVAL);
    EXPECT_EQ(tuqstrt("far", "x", "", "", 0), TUQ_EREMOTE);
    short small = TUQ_HDR_LEN;
    cont = TUQ_NEWREQUEST;
    EXPECT_EQ(tuqstat("", "x", 0, &small, reply, &cont), TUQ_EINVAL);
    EXPECT_EQ(tuq_start("name-longer-than-twenty-nine-chars", nullptr, nullptr, nullptr),
              TUQ_EINVAL);
}

}  // namespace
