// The host-table edit on table texts: what each form adds, changes, keeps
// and refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosttable.h"

namespace {

// Feeds table texts to hosttable_edit as plain strings, one row per case, and compares the result
// code and the text or reason that comes back. Most rows start from this table, whose lines differ
// on purpose: a comment, a tab-separated entry, an entry with two names and a trailing comment,
// and a bare entry. Expected texts spell out the whole table, so a change to a neighbouring line
// fails the case too.
const std::string kTable =
    "# local\n"
    "127.0.0.1\tlocalhost\n"
    "192.0.2.11 node1 n1 # first node\n"
    "192.0.2.12 node2\n";

// For an Unchanged case `out` stays empty and is not compared.
struct Case {
    const char *name;
    std::string in;
    HostEdit op;
    std::string address, names;
    HostEditResult result;
    std::string out;  // the new text when Changed, else the refusal's reason
};

TEST(HostTableEdit, Forms) {
    using R = HostEditResult;
    const std::vector<Case> cases = {
        {"add appends a line", kTable, HostEdit::Add, "192.0.2.50", "svc1", R::Changed,
         kTable + "192.0.2.50 svc1\n"},
        {"add to a table without a last newline", "127.0.0.1 localhost", HostEdit::Add, "192.0.2.50", "svc1",
         R::Changed, "127.0.0.1 localhost\n192.0.2.50 svc1\n"},
        {"add to an empty table", "", HostEdit::Add, "192.0.2.50", "svc1", R::Changed, "192.0.2.50 svc1\n"},
        {"add of a name the address has", kTable, HostEdit::Add, "192.0.2.11", "n1", R::Unchanged, ""},
        {"add of a name only in a comment", kTable, HostEdit::Add, "192.0.2.11", "first", R::Changed,
         kTable + "192.0.2.11 first\n"},
        {"add of a name another address has", kTable, HostEdit::Add, "192.0.2.50", "node2", R::Changed,
         kTable + "192.0.2.50 node2\n"},
        {"IPv6 addresses compare as addresses", "2001:db8::1 svc6\n", HostEdit::Add, "2001:db8:0::1", "svc6",
         R::Unchanged, ""},
        {"change adds the names the line lacks, keeps its names and comment", kTable, HostEdit::Change,
         "192.0.2.11", "node1 svc1", R::Changed,
         "# local\n127.0.0.1\tlocalhost\n192.0.2.11 node1 n1 svc1\t# first node\n192.0.2.12 node2\n"},
        {"change removes no name", kTable, HostEdit::Change, "192.0.2.12", "other", R::Changed,
         "# local\n127.0.0.1\tlocalhost\n192.0.2.11 node1 n1 # first node\n192.0.2.12 node2 other\n"},
        {"change to names the line has in another order", kTable, HostEdit::Change, "192.0.2.11", "n1 node1",
         R::Unchanged, ""},
        {"change of the first line of an address only", "192.0.2.5 a\n192.0.2.5 b\n", HostEdit::Change,
         "192.0.2.5", "a c", R::Changed, "192.0.2.5 a c\n192.0.2.5 b\n"},
        {"change to the names the line has", kTable, HostEdit::Change, "192.0.2.12", "node2", R::Unchanged, ""},
        {"change of an address without a line adds one", kTable, HostEdit::Change, "192.0.2.50", "other svc1",
         R::Changed, kTable + "192.0.2.50 other svc1\n"},
        {"not an address", kTable, HostEdit::Add, "192.0.2.300", "svc1", R::Refused,
         "not an IP address: '192.0.2.300'"},
        {"two names to add", kTable, HostEdit::Add, "192.0.2.50", "a b", R::Refused, "-h takes one host name"},
        {"no name", kTable, HostEdit::Change, "192.0.2.50", " ", R::Refused, "-h takes one or more host names"},
        {"a name that would end the line", kTable, HostEdit::Change, "192.0.2.50", "a\n10.0.0.1 b", R::Refused,
         "host names are separated by blanks only"},
        {"a name with shell text", kTable, HostEdit::Add, "192.0.2.50", "svc;reboot", R::Refused,
         "not a host name: 'svc;reboot'"},
        {"a name that starts a comment", kTable, HostEdit::Change, "192.0.2.50", "a #b", R::Refused,
         "not a host name: '#b'"},
        {"a name like an option", kTable, HostEdit::Add, "192.0.2.50", "-x", R::Refused, "not a host name: '-x'"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A marker that no case expects as a new table, so a write to the output shows up.
        std::string out = "untouched", why;
        HostEditResult r = hosttable_edit(k.in, k.op, k.address, k.names, &out, &why);
        // Compared as integers so that a failure prints readable numbers.
        EXPECT_EQ(static_cast<int>(r), static_cast<int>(k.result));
        if (k.result == R::Changed) {
            EXPECT_EQ(out, k.out);
        } else if (k.result == R::Unchanged) {
            // An unchanged result must leave the caller's string alone, not hand back a copy of
            // the input.
            EXPECT_EQ(out, "untouched");
        } else {
            // The full reason is compared, so a case refused for a different cause than the one it
            // names fails.
            EXPECT_EQ(why, k.out);
        }
    }
}

}  // namespace
