// The pure parts of the database checks and repairs: the readers of the
// node lines (collectors 47, 36 and 38), the records of action 18 and the
// "/etc/services" rewrite.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mondra_rq7.h"

namespace {

using namespace mondra_rq7;

// Each table passes text to a pure function and compares both the number and the text that come
// back, so no file is touched. The service tests go from single additions and removals to the
// update that combines them, and then to the parser of its records. The line tests cover how far a
// colon-separated line is read and what happens to fields that are too long. This constant is the
// usual starting text, with ports 21, 23 and 600 in order, the last one for udp.
const std::string kServices = "# Network services\n"
                              "ftp\t\t21/tcp\n"
                              "telnet\t\t23/tcp\n"
                              "svc600\t\t600/udp\t\t# six hundred\n";

// The exact line that an addition writes, tabs included; the expected texts are built from it, so
// a change of format is made here once.
std::string added(const std::string &name, long port, const std::string &proto) {
    return name + "\t" + std::to_string(port) + "/" + proto + "\t\t\t\t# Entry added by ORVEX\n";
}

TEST(Rq7Services, AddTable) {
    // The new line goes before the first entry with a higher port: 500 lands between 23 and 600,
    // and 50000 at the end. An old entry of the same name and protocol is taken out first, so when
    // port 23 turns out to be taken the result is -1 and the text has already lost "rq7svc
    // 700/tcp". Arguments that are not acceptable give 0 and leave the text as it was.
    struct Case {
        const char *what;
        std::string text, name;
        long port;
        std::string proto;
        int result;
        std::string after;
    } cases[] = {
        {"between 23 and 600", kServices, "rq7svc", 500, "tcp", 1,
         "# Network services\nftp\t\t21/tcp\ntelnet\t\t23/tcp\n" + added("rq7svc", 500, "tcp") +
             "svc600\t\t600/udp\t\t# six hundred\n"},
        {"above every port: at the end", kServices, "rq7svc", 50000, "tcp", 1, kServices + added("rq7svc", 50000, "tcp")},
        {"last line without a newline", "ftp 21/tcp", "rq7svc", 50000, "tcp", 1,
         "ftp 21/tcp\n" + added("rq7svc", 50000, "tcp")},
        {"below every port: before the first entry", kServices, "rq7svc", 7, "tcp", 1,
         "# Network services\n" + added("rq7svc", 7, "tcp") + "ftp\t\t21/tcp\ntelnet\t\t23/tcp\n"
                                                               "svc600\t\t600/udp\t\t# six hundred\n"},
        {"port used by another name: -1, the removal kept", kServices + "rq7svc 700/tcp\n", "rq7svc", 23, "tcp", -1,
         kServices},
        {"port used by another protocol", kServices, "rq7svc", 600, "tcp", -1, kServices},
        {"a comment that reads like an entry blocks its port", kServices + "#x 500/tcp\n", "rq7svc", 500, "tcp", -1,
         kServices + "#x 500/tcp\n"},
        {"the same name replaced", kServices + "rq7svc 900/tcp\n", "rq7svc", 500, "tcp", 1,
         "# Network services\nftp\t\t21/tcp\ntelnet\t\t23/tcp\n" + added("rq7svc", 500, "tcp") +
             "svc600\t\t600/udp\t\t# six hundred\n"},
        {"the same name, other protocol, kept", "rq7svc 900/udp\n", "rq7svc", 500, "tcp", 1,
         added("rq7svc", 500, "tcp") + "rq7svc 900/udp\n"},
        {"name of 1,025 characters: 0, no change", kServices, std::string(1025, 'n'), 500, "tcp", 0, kServices},
        {"name of 1,024 characters", "", std::string(1024, 'n'), 500, "tcp", 1, added(std::string(1024, 'n'), 500, "tcp")},
        {"protocol of 9 characters", kServices, "rq7svc", 500, "protocol9", 0, kServices},
        {"port 0", kServices, "rq7svc", 0, "tcp", 0, kServices},
        {"a name holding a newline", kServices, "a\nb", 500, "tcp", 0, kServices},
        {"a name holding a blank", kServices, "a b", 500, "tcp", 0, kServices},
        {"empty file", "", "rq7svc", 500, "tcp", 1, added("rq7svc", 500, "tcp")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Rewrite r = services_add(k.text, k.name, k.port, k.proto);
        EXPECT_EQ(r.result, k.result);
        // Checked for failures too, because -1 and 0 differ in whether the text may have changed.
        EXPECT_EQ(r.text, k.after);
    }
}

TEST(Rq7Services, RemoveTable) {
    // The name a has two tcp ports and one udp port, and the last line resembles it: "#a" is
    // another name and stays in each case.
    const std::string text = "a 1/tcp\na 2/udp\nb 3/tcp\na 4/tcp # c\n#a 5/tcp\n";
    // The result is the number of lines removed. Port 0 stands for every port and an empty
    // protocol for every protocol: a with 0 and tcp takes out ports 1 and 4, which gives 2, and
    // without a protocol port 2 goes as well, which gives 3.
    struct Case {
        const char *what;
        std::string name;
        long port;
        std::string proto;
        int result;
        std::string after;
    } cases[] = {
        {"every port, one protocol", "a", 0, "tcp", 2, "a 2/udp\nb 3/tcp\n#a 5/tcp\n"},
        {"one port", "a", 4, "tcp", 1, "a 1/tcp\na 2/udp\nb 3/tcp\n#a 5/tcp\n"},
        {"any protocol", "a", 0, "", 3, "b 3/tcp\n#a 5/tcp\n"},
        {"none", "c", 0, "tcp", 0, text},
        {"too long", std::string(1025, 'a'), 0, "tcp", 0, text},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Rewrite r = services_remove(text, k.name, k.port, k.proto);
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.text, k.after);
    }
}

// Action 18's whole rewrite: an old entry goes only with the addition that
// replaces it; the records before the first that cannot be added stay.
TEST(Rq7Services, UpdateAsOneWhole) {
    // The result counts the records applied, from the first one on. In the swap both old entries
    // go, so ports 200 and 100 are free for a and b. In the case with x, b cannot have port 400,
    // so its old entry stays on 300; that blocks a, the first record, and the result is 0.
    struct Case {
        const char *what;
        std::string text;
        // Ports are text here, as the request delivers them.
        std::vector<ServiceRecord> records;
        int result;
        std::string after;
    } cases[] = {
        {"both added", kServices, {{"a", "500", "tcp"}, {"b", "50000", "tcp"}}, 2,
         "# Network services\nftp\t\t21/tcp\ntelnet\t\t23/tcp\n" + added("a", 500, "tcp") +
             "svc600\t\t600/udp\t\t# six hundred\n" + added("b", 50000, "tcp")},
        {"two entries swap their ports", "a 100/tcp\nb 200/tcp\n", {{"a", "200", "tcp"}, {"b", "100", "tcp"}}, 2,
         added("b", 100, "tcp") + added("a", 200, "tcp")},
        {"the second port taken: its old entry stays", kServices + "b 900/tcp\n",
         {{"a", "500", "tcp"}, {"b", "23", "tcp"}}, 1,
         "# Network services\nftp\t\t21/tcp\ntelnet\t\t23/tcp\n" + added("a", 500, "tcp") +
             "svc600\t\t600/udp\t\t# six hundred\nb 900/tcp\n"},
        {"the first port taken: nothing changes", kServices + "a 900/tcp\n", {{"a", "21", "tcp"}}, 0,
         kServices + "a 900/tcp\n"},
        {"a record that needed a later one's old port: nothing changes", "b 300/tcp\nx 400/tcp\n",
         {{"a", "300", "tcp"}, {"b", "400", "tcp"}}, 0, "b 300/tcp\nx 400/tcp\n"},
        {"no records", kServices, {}, 0, kServices},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Rewrite r = services_update(k.text, k.records);
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.text, k.after);
    }
}

TEST(Rq7Services, RecordsOfTheRequest) {
    // Reading stops at the first record that is not well formed and keeps those before it.
    // "a::tcp" therefore yields nothing, even though a good record follows it.
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> records;  // "name port proto"
    } cases[] = {
        {"two records", "rq7svc_a:50000:tcp\nrq7svc_b:23:tcp\n", {"rq7svc_a 50000 tcp", "rq7svc_b 23 tcp"}},
        {"last without its separator", "a:1:tcp\nb:2:udp", {"a 1 tcp", "b 2 udp"}},
        {"a rest without ':' ends the list", "a:1:tcp\ngarbage\n", {"a 1 tcp"}},
        {"an empty field ends the list", "a::tcp\nb:2:udp\n", {}},
        {"a port longer than 15 ends the list", "a:1234567890123456:tcp\n", {}},
        {"empty", "", {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> got;
        // Joined with blanks so that one comparison covers the three fields and the number of
        // records.
        for (const ServiceRecord &r : read_service_records(k.text)) got.push_back(r.name + " " + r.port + " " + r.proto);
        EXPECT_EQ(got, k.records);
    }
}

TEST(Rq7Lines, InittabEntries) {
    // `fields` tells how many fields were read before the line stopped fitting. With run level x
    // only the identifier counts, giving 1, an empty command and level 0. "fwc:2:respawn" has no
    // command but three good fields, which is enough to count as a respawn entry.
    struct Case {
        const char *line;
        bool fwc_respawn;
        int fields;
        std::string command;
        int runlevel;
    } cases[] = {
        {"fwc:2:respawn:/usr/lib/rq7/bin/rq7fwc >/dev/console 2>&1", true, 4, "/usr/lib/rq7/bin/rq7fwc", 2},
        {"FWC:2:RESPAWN:/usr/lib/rq7/bin/rq7fwc", true, 4, "/usr/lib/rq7/bin/rq7fwc", 2},
        {"fwc:2:once:/usr/lib/rq7/bin/rq7fwc", false, 4, "/usr/lib/rq7/bin/rq7fwc", 2},
        {"fwc:x:respawn:/usr/lib/rq7/bin/rq7fwc", false, 1, "", 0},
        {"fwc:2:off:/usr/lib/rq7/bin/rq7fwc", false, 4, "/usr/lib/rq7/bin/rq7fwc", 2},
        {"fwcx:2:respawn:/bin/x", false, 4, "/bin/x", 2},
        {"fwc:2:respawn", true, 3, "", 2},
        {":2:respawn:/bin/x", false, 0, "", 0},
        {"", false, 0, "", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        InittabLine e = read_inittab_line(k.line);
        // Identifier and action are compared without regard to case, but the identifier must match
        // as a whole: fwcx does not count.
        EXPECT_EQ(is_fwc_respawn(e), k.fwc_respawn);
        EXPECT_EQ(e.fields, k.fields);
        EXPECT_EQ(e.command, k.command);
        EXPECT_EQ(e.runlevel, k.runlevel);
    }
}

// A field longer than its width is cut and the rest of its line still read.
TEST(Rq7Lines, LongFieldsAreCut) {
    // Longer than the width of each field it is used for below.
    const std::string big(5000, 'x');
    // All four fields are still read, so the part of a field beyond its width is skipped up to the
    // next colon and is not taken for the next field.
    InittabLine e = read_inittab_line(big + ":2:" + big + ":" + big + " tail");
    EXPECT_EQ(e.fields, 4);
    EXPECT_EQ(e.identifier.size(), INITTAB_ID_MAX);
    EXPECT_EQ(e.action.size(), INITTAB_ACTION_MAX);
    EXPECT_EQ(e.command.size(), INITTAB_COMMAND_MAX);

    RhostLine r = read_rhost_line("RHOSTLONGTYPE:" + big + ":dbsvc:rq7inst:" + big + ":-");
    EXPECT_EQ(r.fields, 6);
    // The type keeps 7 characters, so RHOSTLONGTYPE becomes RHOSTLO.
    EXPECT_EQ(r.type, "RHOSTLO");
    EXPECT_EQ(r.instance.size(), RHOST_FIELD_MAX);
    // Host and user follow an overlong instance and must come out whole, which shows that the
    // reader found the colon again.
    EXPECT_EQ(r.host, "dbsvc");
    EXPECT_EQ(r.user, "rq7inst");
    EXPECT_EQ(r.owner.size(), RHOST_FIELD_MAX);
    EXPECT_EQ(r.rest, "-");

    VarLine v = read_var_line("rq7inst:RQ7AUTOSTART:" + big);
    EXPECT_EQ(v.fields, 3);
    EXPECT_EQ(v.variable, "RQ7AUTOSTART");
    EXPECT_EQ(v.value.size(), VAR_VALUE_MAX);

    // An empty variable name ends the reading after the instance, although a value follows it.
    VarLine empty_var = read_var_line("rq7inst::on");
    EXPECT_EQ(empty_var.fields, 1);
}

}  // namespace
