// The skeleton's pure pieces and the program runner.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "clcmd.h"
#include "clreadcf.h"
#include "clwritecf.h"
#include "orvex_classes.h"
#include "scratch_dir.h"

namespace {

// A directory of the test's own, for the file a text run by mistake would
// make; removed with what is in it when the test ends.
class OwnDir {
public:
    OwnDir() : path_(scratch::make_dir("clcmd_test")) {}
    ~OwnDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST(Assignments, ContinuationAndEdges) {
    struct Row {
        std::vector<std::string> operands;
        std::vector<clcmd::Assignment> want;
    };
    const Row rows[] = {
        {{}, {}},
        {{"A=1"}, {{"A", {"1"}}}},
        {{"A=1 2", "3", "B="}, {{"A", {"1 2", "3"}}, {"B", {""}}}},
        {{"A=x=y"}, {{"A", {"x=y"}}}},
        {{"lone", "A=1"}, {{"", {"lone"}}, {"A", {"1"}}}},
        {{"=v"}, {{"", {"v"}}}},
    };
    for (const Row &r : rows) {
        auto got = clcmd::parse_assignments(r.operands);
        ASSERT_EQ(got.size(), r.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, r.want[i].name);
            EXPECT_EQ(got[i].values, r.want[i].values);
        }
    }
}

// What the shell makes of a quoted text is the text itself.
// Numbers of the command line: whole decimal numbers that fit 32 bits,
// nothing that atoi would have read as 0 or as a part.
TEST(WholeNumber, OnlyWholeDecimalNumbersThatFit) {
    const struct {
        const char *text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},           {"2007", true, 2007},     {"-1", true, -1},        {"+5", true, 5},
        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"", false, 0},           {"2x", false, 0},        {"x2", false, 0},
        {" 2", false, 0},         {"2 ", false, 0},         {"0x10", false, 0},      {"1e3", false, 0},
    };
    for (const auto &c : cases) {
        int32_t v = 12345;
        EXPECT_EQ(clcmd::whole_number(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int32_t v = 0;
    EXPECT_FALSE(clcmd::whole_number(nullptr, v));
}

TEST(ShellQuote, ShellReadsBackTheText) {
    for (std::string text : {"", "plain", "two words", "it's", "'", "$(touch /x) `id` \\ \" ; | &", "a\nb", "*?[a]"}) {
        clrun::Options o;
        o.capture = true;
        std::string cmd = "printf %s " + clcmd::shell_quote(text);
        clrun::Result r = clrun::shell(cmd.c_str(), o);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.out, text);
    }
}

// Assignment values: plain values as they are; anything else quoted, and
// evaluated by sh and ksh as the value itself without running anything.
TEST(ShellQuote, AssignmentValuesEvaluateToThemselves) {
    for (std::string text : {"", "high", "Standard", "192.0.2.1", "fe80::1%eth0", "a-b_c/d,e+f@g"})
        EXPECT_EQ(clcmd::shell_value(text), text);
    OwnDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string mark = dir.path() + "/ran";
    for (std::string text : {"x; touch " + mark, std::string("$(id)"), std::string("`id`"), std::string("a b"),
                             std::string("it's"), std::string("~"), std::string("*"), std::string("a=b"),
                             std::string("\\"), std::string("\xc3\xa9")}) {
        EXPECT_EQ(clcmd::shell_value(text), clcmd::shell_quote(text)) << text;
        for (const char *shell : {CL_SHELL_PROG, NLK_SHELL_PROG}) {  // the event scripts' shells
            clrun::Options o;
            o.capture = true;
            std::string script = "V=" + clcmd::shell_value(text) + "\nprintf %s \"$V\"";
            clrun::Result r = clrun::run({shell, "-c", script}, o);
            EXPECT_TRUE(r.ok()) << shell << " " << text;
            EXPECT_EQ(r.out, text) << shell;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(mark));
}

// Double-quoted values: ordinary texts stand byte for byte; sh and ksh
// read every text back as itself and run nothing.
TEST(ShellQuote, DoubleQuotedInsidesEvaluateToThemselves) {
    for (std::string text : {"", "vg1 vg2 ", "/data/my files", "it's", "a;b|c&d*?~"})
        EXPECT_EQ(clcmd::dquote_inner(text), text);
    OwnDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string mark = dir.path() + "/ran";
    for (std::string text : {std::string("\""), "$(touch " + mark + ")", "`touch " + mark + "`", std::string("a\\"),
                             std::string("\\\n"), std::string("a\nb"), std::string("${HOME}"), std::string("$"),
                             std::string("x\\$y"), std::string("\\\""), std::string("'$(id)'")}) {
        for (const char *shell : {CL_SHELL_PROG, NLK_SHELL_PROG}) {
            clrun::Options o;
            o.capture = true;
            std::string script = "V=\"" + clcmd::dquote_inner(text) + "\"\nprintf %s \"$V\"";
            clrun::Result r = clrun::run({shell, "-c", script}, o);
            EXPECT_TRUE(r.ok()) << shell << " " << text;
            EXPECT_EQ(r.out, text) << shell;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(Runner, DecodesHowTheChildEnded) {
    clrun::Options o;
    o.capture = true;
    clrun::Result r = clrun::run({CL_SHELL_PROG, "-c", "echo out; echo err >&2; exit 3"}, o);
    EXPECT_EQ(r.how, clrun::Result::exited);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "out\n");

    r = clrun::run({CL_SHELL_PROG, "-c", "kill -TERM $$"});
    EXPECT_EQ(r.how, clrun::Result::signalled);
    EXPECT_EQ(r.code, SIGTERM);
    EXPECT_EQ(r.status(), 128 + SIGTERM);

    r = clrun::run({"/nonexistent/program"});
    EXPECT_EQ(r.how, clrun::Result::not_started);
    EXPECT_EQ(r.code, ENOENT);
    EXPECT_EQ(r.status(), -1);

    r = clrun::run({"relative"});
    EXPECT_EQ(r.how, clrun::Result::not_started);

    // What the child wrote before its time ran out is kept.  A loaded
    // machine may not start the shell within the first limit: a longer one
    // is tried then, up to 25.6 s.
    for (o.timeout_ms = 200; o.timeout_ms <= 25600; o.timeout_ms *= 2) {
        r = clrun::run({CL_SHELL_PROG, "-c", "echo started; exec sleep 60"}, o);
        if (r.how != clrun::Result::timed_out || !r.out.empty()) break;
    }
    EXPECT_EQ(r.how, clrun::Result::timed_out);
    EXPECT_EQ(r.out, "started\n");

    // Without capture the time limit holds as well.
    clrun::Options quiet;
    quiet.timeout_ms = 200;
    r = clrun::run({CL_SHELL_PROG, "-c", "exec sleep 30"}, quiet);
    EXPECT_EQ(r.how, clrun::Result::timed_out);
}

// A time-out ends what the child started too: a command the shell put in
// the background, holding a pipe it inherited from the caller, must not
// outlive the limit and keep the caller's reader waiting.
TEST(Runner, TimeOutEndsWhatTheChildStarted) {
    for (bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "captured" : "inherited output");
        int held[2];
        ASSERT_EQ(pipe(held), 0);  // inherited by the child and by what it starts
        clrun::Options o;
        o.timeout_ms = 300;
        o.capture = capture;
        clrun::Result r = clrun::run({CL_SHELL_PROG, "-c", "sleep 60 & sleep 60; echo never"}, o);
        close(held[1]);
        EXPECT_EQ(r.how, clrun::Result::timed_out);
        // End of file once every holder is gone: at once when the whole
        // group ended, a minute later when the background command lived on.
        pollfd p{held[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "the background command still holds the pipe";
        char c;
        EXPECT_EQ(read(held[0], &c, 1), 0);
        close(held[0]);
    }
}

TEST(Runner, CapturesBoundedOutputAndSetsEnvironment) {
    clrun::Options o;
    o.capture = true;
    o.max_bytes = 10;
    o.env = {"CLRUN_TEST_VALUE=v1"};
    clrun::Result r = clrun::run({CL_SHELL_PROG, "-c", "printf '%s' \"$CLRUN_TEST_VALUE\"; head -c 100000 /dev/zero"}, o);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out.substr(0, 2), "v1");
    EXPECT_EQ(r.out.size(), 10u);
}

// Standard input fed from the caller: read whole, or left unread by a child
// that ends first (no SIGPIPE reaches the caller).
TEST(Runner, FeedsStandardInput) {
    clrun::Options o;
    o.capture = true;
    o.feed_input = true;
    o.input = std::string(300000, 'a') + "$(x) `y`\n";
    clrun::Result r = clrun::run({CL_SHELL_PROG, "-c", "cat"}, o);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out.size(), 65536u);
    o.max_bytes = 1 << 20;
    r = clrun::run({CL_SHELL_PROG, "-c", "cat"}, o);
    EXPECT_EQ(r.out, o.input);
    r = clrun::run({CL_SHELL_PROG, "-c", "exit 4"}, o);
    EXPECT_EQ(r.how, clrun::Result::exited);
    EXPECT_EQ(r.code, 4);
}

// A program started early (Started) and then waited for, or dropped: its
// standard error reaches the caller's only when waited for, and a dropped
// one is ended (the whole process group) and leaves nothing behind.
TEST(Runner, StartedChildHoldsItsErrorsUntilWaitedFor) {
    struct Case {
        const char *what;
        bool wait;
        const char *errors;  // what the caller's standard error then holds
    } cases[] = {{"waited for", true, "e1\ne2\n"}, {"dropped while running", false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The child's mark is made by name: in a directory of the test's own.
        OwnDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string err_path = dir.path() + "/err", mark_path = dir.path() + "/mark";
        int err_fd = open(err_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(err_fd, 0);
        int held[2];
        ASSERT_EQ(pipe(held), 0);  // inherited by the child and by what it starts
        const int saved = dup(STDERR_FILENO);
        dup2(err_fd, STDERR_FILENO);
        std::string out;
        {
            clrun::Options o;
            o.capture = true;
            o.hold_errors = true;
            // The dropped child is still running (its sleep in the background
            // holds the pipe) when the caller lets it go.
            const std::string script = std::string("echo e1 >&2; echo out; echo e2 >&2; : > ") + mark_path +
                                       (c.wait ? "" : "; sleep 60 & wait");
            clrun::Started child({CL_SHELL_PROG, "-c", script}, o);
            close(held[1]);
            for (int i = 0; i < 4000 && access(mark_path.c_str(), F_OK) != 0; ++i) usleep(5000);
            EXPECT_EQ(access(mark_path.c_str(), F_OK), 0);
            EXPECT_EQ(lseek(err_fd, 0, SEEK_END), 0) << "the errors came out before the wait";
            if (c.wait) {
                clrun::Result r = child.finish();
                EXPECT_TRUE(r.ok());
                out = r.out;
                EXPECT_EQ(child.finish().how, clrun::Result::not_started);  // once only
            }
        }
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::ifstream in(err_path);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), c.errors);
        EXPECT_EQ(out, c.wait ? "out\n" : "");
        pollfd p{held[0], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 20000), 1) << "something the child started still holds the pipe";
        close(held[0]);
        close(err_fd);
    }
    // A program that cannot start says so when waited for.
    clrun::Started missing({"/nonexistent/program"}, clrun::Options());
    clrun::Result r = missing.finish();
    EXPECT_EQ(r.how, clrun::Result::not_started);
    EXPECT_EQ(r.code, ENOENT);
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> files_of(const std::string &dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        out[e.path().filename().string()] = s.str();
    }
    return out;
}

class Scope : public testing::Test {
protected:
    void SetUp() override {
        repo_ = scratch::make_dir("clscope");
        ASSERT_NE(repo_, "");
        ASSERT_TRUE(clcmd::select_repository(repo_));
        for (Class *c : {&ORVEXdaemons_CLASS, &ORVEXcluster_CLASS, &ORVEXnode_CLASS}) ASSERT_EQ(vyr_create_class(c), 0);
        ORVEXdaemons d{};
        clcmd::put(d.nodename, "alpha");
        ASSERT_GE(vyr_add_obj(&ORVEXdaemons_CLASS, &d), 0);
        vyr_terminate();
    }
    void TearDown() override {
        vyr_terminate();
        std::error_code ec;
        std::filesystem::remove_all(repo_, ec);
    }
    int daemons() {
        std::vector<ORVEXdaemons> rows;
        EXPECT_EQ(clcmd::read_objects(&ORVEXdaemons_CLASS, nullptr, rows), 0);
        return static_cast<int>(rows.size());
    }
    std::string repo_;
};

// A stage begun inside an open one (the definition writer inside a
// command's scope) works on the open one's copies and leaves the outcome to
// it; one that names a class outside the scope is refused.
TEST_F(Scope, NestedStageJoinsAndTheOuterOneDecides) {
    const auto before = files_of(repo_);
    {
        clstage::Stage outer;
        ASSERT_EQ(outer.begin({&ORVEXdaemons_CLASS, &ORVEXcluster_CLASS}), 0);
        clstage::Stage stranger;
        EXPECT_EQ(stranger.begin({&ORVEXnode_CLASS}), -1);
        {
            clstage::Stage inner;
            ASSERT_EQ(inner.begin({&ORVEXdaemons_CLASS}), 0);
            ASSERT_EQ(vyr_rm_obj(&ORVEXdaemons_CLASS, ""), 1);
            EXPECT_EQ(inner.commit(), 0);
        }
        EXPECT_EQ(daemons(), 0);  // the outer stage's copy
        outer.abort();
    }
    EXPECT_EQ(daemons(), 1);
    EXPECT_TRUE(files_of(repo_) == before);
    {
        clstage::Stage outer;
        ASSERT_EQ(outer.begin({&ORVEXdaemons_CLASS}), 0);
        {
            clstage::Stage inner;
            ASSERT_EQ(inner.begin({&ORVEXdaemons_CLASS}), 0);
            ASSERT_EQ(vyr_rm_obj(&ORVEXdaemons_CLASS, ""), 1);
            inner.abort();  // a joined stage's abort leaves the decision to the outer one
        }
        ASSERT_EQ(outer.commit(), 0);
    }
    EXPECT_EQ(daemons(), 0);
    // A stage after the nested ones is a stage of its own again.
    clstage::Stage next;
    ASSERT_EQ(next.begin({&ORVEXnode_CLASS}), 0);
    next.abort();
}

// The definition writer inside a command's scope writes into the scope's
// copies: nothing reaches the repository unless the scope commits.
TEST_F(Scope, DefinitionWriterJoinsTheCommandsScope) {
    for (Class *c : {&ORVEXgroup_CLASS, &ORVEXresource_CLASS, &ORVEXnetwork_CLASS, &ORVEXadapter_CLASS,
                     &ORVEXsite_CLASS, &ORVEXnim_CLASS})
        ASSERT_EQ(vyr_create_class(c), 0);
    vyr_terminate();
    const auto before = files_of(repo_);
    const std::vector<Class *> full = {&ORVEXgroup_CLASS,   &ORVEXresource_CLASS, &ORVEXcluster_CLASS,
                                       &ORVEXnetwork_CLASS, &ORVEXadapter_CLASS,  &ORVEXdaemons_CLASS};
    auto write_in_scope = [](const std::vector<Class *> &classes, bool commit, int want) {
        clstage::Stage scope;
        ASSERT_EQ(scope.begin(classes), 0);
        CDnode *cd = nullptr;
        char **nets = nullptr;
        EXPECT_LT(parse_config_file_ignore_errors(&cd, &nets), 0);  // no cluster yet
        ASSERT_NE(cd, nullptr);
        clcmd::put(cd->cd_name, "c1");
        clcmd::put(cd->cd_seclevel, "Standard");
        cd->cd_id = 5;
        int rc = cl_write_config(cd, nets);
        EXPECT_TRUE(want < 0 ? rc < 0 : rc >= 0) << rc;
        cl_release_definition(cd, nets);
        if (commit) {
            EXPECT_EQ(scope.commit(), 0);
        }
    };
    // A scope without the writer's classes: the writer is refused.
    write_in_scope({&ORVEXcluster_CLASS, &ORVEXdaemons_CLASS}, true, -1);
    EXPECT_TRUE(files_of(repo_) == before);
    write_in_scope(full, false, 0);
    EXPECT_TRUE(files_of(repo_) == before);
    write_in_scope(full, true, 0);
    std::vector<ORVEXcluster> clusters;
    ASSERT_EQ(clcmd::read_objects(&ORVEXcluster_CLASS, nullptr, clusters), 0);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clcmd::text_of(clusters[0].name), "c1");
}

// Another repository's classes staged with begin_also() move with the
// scope's own at its one commit point: a crash before it leaves both
// directories as they were, one after it leaves the journal, whose
// completion moves both; an abort leaves both untouched.
TEST_F(Scope, AnotherRepositoryGoesWithTheScopesCommit) {
    const std::string other = scratch::make_dir("clscope_other");
    ASSERT_NE(other, "");
    ASSERT_TRUE(clcmd::select_repository(other));
    ASSERT_EQ(vyr_create_class(&ORVEXdaemons_CLASS), 0);
    ORVEXdaemons d{};
    clcmd::put(d.nodename, "beta");
    ASSERT_GE(vyr_add_obj(&ORVEXdaemons_CLASS, &d), 0);
    vyr_terminate();
    ASSERT_TRUE(clcmd::select_repository(repo_));
    auto empty = [] { return vyr_rm_obj(&ORVEXdaemons_CLASS, "") < 0 ? -1 : 0; };
    auto rows_in = [this](const std::string &dir) {
        EXPECT_EQ(cl_complete_pending_write(dir.c_str()), 0);
        vyr_terminate();
        EXPECT_TRUE(clcmd::select_repository(dir));
        int n = daemons();
        vyr_terminate();
        EXPECT_TRUE(clcmd::select_repository(repo_));
        return n;
    };
    // Both changes: the scope's repository loses alpha, the other beta.
    auto change = [&](const char *crash_at) {
        if (crash_at != nullptr) setenv(CL_ENV_WRITE_CRASH_AT, crash_at, 1);
        clstage::Stage scope;
        int also = scope.begin_also(other, {&ORVEXdaemons_CLASS}, empty);
        int rc = also == 0 && scope.begin({&ORVEXdaemons_CLASS}) == 0 && vyr_rm_obj(&ORVEXdaemons_CLASS, "") == 1
                     ? scope.commit()
                     : -1;
        unsetenv(CL_ENV_WRITE_CRASH_AT);
        return rc;
    };
    const auto before = files_of(repo_), other_before = files_of(other);
    {
        clstage::Stage scope;
        EXPECT_EQ(scope.begin_also(repo_, {&ORVEXdaemons_CLASS}, empty), 1);  // the selected one
        EXPECT_EQ(scope.begin_also(other + "/missing", {&ORVEXdaemons_CLASS}, empty), 1);
        ASSERT_EQ(scope.begin_also(other, {&ORVEXdaemons_CLASS}, empty), 0);
        ASSERT_EQ(scope.begin({&ORVEXdaemons_CLASS}), 0);
        ASSERT_EQ(vyr_rm_obj(&ORVEXdaemons_CLASS, ""), 1);
        scope.abort();
    }
    EXPECT_TRUE(files_of(repo_) == before);
    EXPECT_TRUE(files_of(other) == other_before);
    {
        clstage::Stage scope;
        ASSERT_EQ(scope.begin({&ORVEXdaemons_CLASS}), 0);
        EXPECT_EQ(scope.begin_also(other, {&ORVEXdaemons_CLASS}, empty), -1);  // too late
    }
    for (const char *point : {"staged", "journal", "rename:1", "rename:2"}) {
        SCOPED_TRACE(point);
        vyr_terminate();
        pid_t pid = fork();
        if (pid == 0) _exit(change(point) == 0 ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the crash point was not reached";
        const bool committed = std::string(point) != "staged";
        EXPECT_EQ(rows_in(repo_), committed ? 0 : 1);
        EXPECT_EQ(rows_in(other), committed ? 0 : 1);
        // Put the rows back for the next point; a later scope on the other
        // directory removes what the crash left there.
        for (const std::string &dir : {repo_, other}) {
            ASSERT_TRUE(clcmd::select_repository(dir));
            if (daemons() == 0) {
                ASSERT_GE(vyr_add_obj(&ORVEXdaemons_CLASS, &d), 0);
            }
            vyr_terminate();
        }
        ASSERT_TRUE(clcmd::select_repository(repo_));
    }
    ASSERT_EQ(change(nullptr), 0);
    EXPECT_EQ(rows_in(repo_), 0);
    EXPECT_EQ(rows_in(other), 0);
    for (const std::string &dir : {repo_, other})
        for (const auto &e : std::filesystem::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string().rfind(CL_WRITE_STAGING_PREFIX, 0), 0u) << e.path();
    std::error_code ec;
    std::filesystem::remove_all(other, ec);
}

}  // namespace
