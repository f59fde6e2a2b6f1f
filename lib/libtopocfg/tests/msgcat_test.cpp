// The catalogue's printer of numbered messages: the message's own text as
// it is, every value it puts in escaped as a screen shows it, arguments by
// position too, nothing cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cl_msgcat.h"

namespace {

TEST(MessagePrinter, ValuesEscapedTheMessageNot) {
    // Two string pieces are joined after \x9b because a hex escape takes as many hex digits as
    // follow, so "\x9b2J" would read the 2 as part of the number. In the expected text each
    // control byte becomes visible, for instance ESC as \x1b and the pair c2 9b as \xc2\x9b, while
    // the tab stays a real tab.
    const char *hostile = "s\x1b[J\xc2\x9b\r\n\x9b" "2J\ttab";
    const std::string shown = "s\\x1b[J\\xc2\\x9b\\r\\n\\x9b2J\ttab";
    const std::string long_value(5000, 'n');
    // Both strings are built while the table is initialised, so the loop only compares. In the
    // network row the arguments are taken by position: %2$s prints first, %1$c turns 0x1b into
    // \x1b, and %3$-4s pads "ab" to four columns.
    struct Case {
        std::string got, want;
    } cases[] = {
        {clmsg::format("utilities.cat", 1, 317, "%s: ERROR: Current site %s has an invalid id %d\n", "zone_create",
                       hostile, 5),
         "zone_create: ERROR: Current site " + shown + " has an invalid id 5\n"},
        {clmsg::format("clresource.cat", 1, 326, "Failure in opening a shell socket on node %1$s.\n", hostile),
         "Failure in opening a shell socket on node " + shown + ".\n"},
        {clmsg::format("utilities.cat", 1, 380, "Node %1$s has been removed, removing it from resource group %2$s.\n",
                       "nodea", hostile),
         "Node nodea has been removed, removing it from resource group " + shown + ".\n"},
        {clmsg::format("utilities.cat", 20, 16, "Network %2$s uses\n\t\t\t%1$c|%3$-4s|%4$ld%%\n", 0x1b, "net", "ab", 7L),
         "Network net uses\n\t\t\t\\x1b|ab  |7%\n"},
        {clmsg::format("utilities.cat", 1, 1, "[%s]", long_value.c_str()), "[" + long_value + "]"},
        {clmsg::format("utilities.cat", 1, 1, "plain text\n"), "plain text\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MessagePrinter, PrintsToTheStream) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    ASSERT_NE(out, nullptr);
    clmsg::print(out, "utilities.cat", 1, 6, "Couldn't connect to the cluster manager on node %s.\n", "n\x1b[2J");
    // The stream must be closed before buf and len are read, since open_memstream brings them up
    // to date only on a flush or close. The buffer then belongs to the test, which frees it.
    std::fclose(out);
    EXPECT_EQ(std::string(buf, len), "Couldn't connect to the cluster manager on node n\\x1b[2J.\n");
    std::free(buf);
}

}  // namespace
