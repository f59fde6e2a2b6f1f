// mirrorvars_emit as one table of (environment, resource rows) -> output on
// scratch repositories of tests/fixtures/group_policies.stanza; each output is
// also evaluated by /bin/sh and /bin/ksh, as the event scripts do, and the
// variables compared one by one: hostile values come back as the literal
// text and run nothing.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cl_run.h"

namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The order matters: each case's values column is matched to these names by position. The shell
// script prints one line per name in this order, so a name added or moved here needs the same
// change in every row of the table.
const char *const kVars[] = {"SIBLING_NODES",        "SIBLING_NONOWNER_NODES", "SIBLING_ACQUIRING_NODES",
                             "SIBLING_RELEASING_NODES", "WMX_REP_RESOURCE",    "TOLB_REP_RESOURCE",
                             "NUBRO_REP_RESOURCE",   "JOXTOLB_REP_RESOURCE",   "DRVG_REP_RESOURCE"};

// One row of the table. The output is compared byte for byte, and the values are what a shell
// holds after evaluating it. The two differ when a variable is assigned twice: the text keeps both
// lines, the shell keeps the last.
struct Case {
    const char *what;
    Env env;
    std::vector<std::pair<std::string, std::string>> rows;  // RG_A's rows: kind, value
    std::string groups;
    std::string out;
    std::vector<std::string> values;  // of kVars after evaluation, "<unset>" for none
};

// Runs argv with the NAME=VALUE entries of env added; its exit status and
// standard output.
int run(const std::vector<std::string> &argv, const Env &env, std::string &out) {
    // The output is captured instead of reaching the test's own, and out is overwritten by every
    // call, not appended to.
    clrun::Options o;
    o.capture = true;
    for (const auto &[n, v] : env) o.env.push_back(n + "=" + v);
    clrun::Result r = clrun::run(argv, o);
    out = r.out;
    // A program that did not exit by itself gives 128, which cannot be mistaken for the 0 or 1 the
    // tests expect.
    return r.how == clrun::Result::exited ? r.code : 128;
}

class Mirrorvars : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = "/tmp/clmirror.XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; the
        // finished name is kept only after it succeeds.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        scratch_ = tmpl;
    }
    void TearDown() override {
        // The error_code form does not throw, so a failed removal cannot turn a passed test into a
        // failed one.
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    // A fresh repository of the fixture and the rows.
    std::string repository(const Case &c, int n) {
        // The number keeps the repositories and stanza files of one test apart, as all its cases
        // share the scratch directory.
        std::string repo = scratch_ + "/repo" + std::to_string(n);
        std::string stanza = scratch_ + "/rows" + std::to_string(n) + ".stanza";
        std::ofstream s(stanza);
        int id = 1;
        for (const auto &[kind, value] : c.rows) {
            s << "ORVEXresource:\n\tgroup = RG_A\n\tname = " << kind << "\n\tvalue = \"";
            // Quotes and backslashes get a backslash so that the quoted stanza value ends where it
            // should: x"y is written as x\"y. Dollar signs and backquotes go in as they are.
            for (char ch : value) s << (ch == '"' || ch == '\\' ? "\\" : "") << ch;
            s << "\"\n\tid = " << id++ << "\n";
        }
        // Closed before the command runs, because vyradd reads the file from another process and
        // buffered text would still be missing from it.
        s.close();
        // VYRDIR is set for each vyradd separately, and && stops at the first failure, so one
        // status check covers the whole chain.
        std::string cmd = std::string(MKCLASSES_BIN) + " " + repo + " && VYRDIR=" + repo + " " + VYRADD_BIN + " " +
                          FIXTURES "/group_policies.stanza";
        if (!c.rows.empty()) cmd += " && VYRDIR=" + repo + " " + VYRADD_BIN + " " + stanza;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // returns a string.
        EXPECT_EQ(system(cmd.c_str()), 0);
        return repo;
    }
    std::string scratch_;
};

// The lines expected for kinds without a row: the bare name and =, in this fixed order, after the
// kinds that have rows. With DRVG_REP_RESOURCE excepted, four lines remain, from WMX_REP_RESOURCE=
// to JOXTOLB_REP_RESOURCE=.
std::string empty_kinds(const std::vector<std::string> &except = {}) {
    std::string out;
    for (const char *k : {"WMX_REP_RESOURCE", "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE", "JOXTOLB_REP_RESOURCE",
                          "DRVG_REP_RESOURCE"}) {
        bool skip = false;
        for (const std::string &e : except) skip = skip || e == k;
        if (!skip) out += std::string(k) + "=\n";
    }
    return out;
}

TEST_F(Mirrorvars, OutputAndWhatTheShellsMakeOfIt) {
    const std::string owned = scratch_ + "/owned";
    // Holds the characters a shell still interprets between double quotes: the quote itself, $( ),
    // backquotes and the backslash. If either command ran, it would create the owned file, which
    // makes the execution visible.
    const std::string hostile = "x\"y $(touch " + owned + ") `touch " + owned + "` a\\b";
    const Case cases[] = {
        {"no sibling variables",
         {},
         {},
         "RG_A",
         "SIBLING_NODES=\"\"\nSIBLING_NONOWNER_NODES=\n" + empty_kinds(),
         {"", "", "<unset>", "<unset>", "", "", "", "", ""}},
        {"the second group's entry",
         {{"SIBLING_GROUPS", "RG_B RG_A"}, {"SIBLING_NODES_BY_GROUP", "nodeA nodeB:nodeC nodeD"}},
         {},
         "RG_A",
         "SIBLING_NODES=\"nodeC nodeD\"\nSIBLING_NONOWNER_NODES=\n" + empty_kinds(),
         {"nodeC nodeD", "", "<unset>", "<unset>", "", "", "", "", ""}},
        {"non-owners: the site's other participating node",
         {{"SIBLING_GROUPS", "RG_C"}, {"SIBLING_NODES_BY_GROUP", "node2"}},
         {},
         "RG_C",
         "SIBLING_NODES=\"node2\"\nSIBLING_NONOWNER_NODES=\"node3 \"\n" + empty_kinds(),
         {"node2", "node3 ", "<unset>", "<unset>", "", "", "", "", ""}},
        {"non-owners less the acquiring node; releasing group not listed",
         {{"SIBLING_GROUPS", "RG_C"},
          {"SIBLING_NODES_BY_GROUP", "node2"},
          {"SIBLING_ACQUIRING_GROUPS", "RG_C"},
          {"SIBLING_ACQUIRING_NODES_BY_GROUP", "node3"},
          {"SIBLING_RELEASING_GROUPS", "RG_B"},
          {"SIBLING_RELEASING_NODES_BY_GROUP", "node1"}},
         {},
         "RG_C",
         "SIBLING_NODES=\"node2\"\nSIBLING_NONOWNER_NODES=\nSIBLING_ACQUIRING_NODES=\"node3\"\n"
         "SIBLING_RELEASING_NODES=\"\"\n" +
             empty_kinds(),
         {"node2", "", "node3", "", "", "", "", "", ""}},
        {"non-owners of a group on all nodes: the first sibling's site only",
         {{"SIBLING_GROUPS", "RG_D"}, {"SIBLING_NODES_BY_GROUP", "node2"}},
         {},
         "RG_D",
         "SIBLING_NODES=\"node2\"\nSIBLING_NONOWNER_NODES=\"node3 \"\n" + empty_kinds(),
         {"node2", "node3 ", "<unset>", "<unset>", "", "", "", "", ""}},
        {"runs of rows: consecutive rows once, an interrupted run twice",
         {},
         {{"TOLB_REP_RESOURCE", "pair1"},
          {"TOLB_REP_RESOURCE", "pair2"},
          {"SERVICE_LABEL", "svc"},
          {"TOLB_REP_RESOURCE", "pair3"},
          {"WMX_REP_RESOURCE", "w1"},
          {"WMX_REP_RESOURCE", ""},
          {"WMX_REP_RESOURCE", "w2"}},
         "RG_A",
         "SIBLING_NODES=\"\"\nSIBLING_NONOWNER_NODES=\nTOLB_REP_RESOURCE=\"pair1 pair2\"\n"
         "TOLB_REP_RESOURCE=\"pair3\"\nWMX_REP_RESOURCE=\"w1 w2\"\n" +
             empty_kinds({"WMX_REP_RESOURCE", "TOLB_REP_RESOURCE"}),
         {"", "", "<unset>", "<unset>", "w1 w2", "pair3", "", "", ""}},
        {"hostile values stay text",
         {{"SIBLING_GROUPS", "RG_A"}, {"SIBLING_NODES_BY_GROUP", hostile}},
         {{"DRVG_REP_RESOURCE", hostile}},
         "RG_A",
         "SIBLING_NODES=\"x\\\"y \\$(touch " + owned + ") \\`touch " + owned + "\\` a\\\\b\"\n"
         "SIBLING_NONOWNER_NODES=\nDRVG_REP_RESOURCE=\"x\\\"y \\$(touch " + owned + ") \\`touch " + owned +
             "\\` a\\\\b\"\n" + empty_kinds({"DRVG_REP_RESOURCE"}),
         {hostile, "", "<unset>", "<unset>", "", "", "", "", hostile}},
        {"two groups, one after the other",
         {{"SIBLING_GROUPS", "RG_A RG_B"}, {"SIBLING_NODES_BY_GROUP", "n1:n2"}},
         {},
         "RG_A RG_B",
         "SIBLING_NODES=\"n1\"\nSIBLING_NONOWNER_NODES=\n" + empty_kinds() +
             "SIBLING_NODES=\"n2\"\nSIBLING_NONOWNER_NODES=\n" + empty_kinds(),
         {"n2", "", "<unset>", "<unset>", "", "", "", "", ""}},
    };
    // $1 is the file with the program's output. The inner quotes keep its newlines and spaces
    // intact for eval, so each assignment stays on its own line.
    std::string script = "eval \"$(cat \"$1\")\"";
    // The form ${NAME-<unset>} without a colon replaces only an unset variable; an empty one
    // prints an empty line. That is how the table tells "" from "<unset>". printf with %s prints
    // backslashes unchanged.
    for (const char *v : kVars) script += std::string("; printf '%s\\n' \"${") + v + "-<unset>}\"";
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Removed before each case so that a file left by an earlier one cannot be blamed on this
        // one.
        fs::remove(owned, ec);
        Env env = c.env;
        env.emplace_back("VYRDIR", repository(c, n));
        std::string out, vars;
        ASSERT_EQ(run({MIRRORVARS_EMIT_BIN, c.groups}, env, out), 0);
        EXPECT_EQ(out, c.out);
        // The counter moves on only here, after the repository has used it, so repoN and outN
        // belong to the same case.
        const std::string file = scratch_ + "/out" + std::to_string(n++);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a shell reads it.
        std::ofstream(file) << out;
        std::string want;
        for (const std::string &v : c.values) want += v + "\n";
        for (const char *shell : {"/bin/sh", "/bin/ksh"}) {
            // After -c and the script, the next argument becomes $0 and the one after it $1, hence
            // the shell's name ahead of the file.
            ASSERT_EQ(run({shell, "-c", script, shell, file}, {}, vars), 0) << shell;
            EXPECT_EQ(vars, want) << shell;
            EXPECT_FALSE(fs::exists(owned)) << shell;
        }
    }
}

TEST_F(Mirrorvars, OneArgumentOnly) {
    Case c{};
    Env env = {{"VYRDIR", repository(c, 0)}};
    std::string out;
    EXPECT_EQ(run({MIRRORVARS_EMIT_BIN}, env, out), 1);
    // Several groups are accepted only as one argument, as the table's "RG_A RG_B" shows; the same
    // two names as separate arguments are refused.
    EXPECT_EQ(run({MIRRORVARS_EMIT_BIN, "RG_A", "RG_B"}, env, out), 1);
    EXPECT_EQ(out, "");
}

}  // namespace
