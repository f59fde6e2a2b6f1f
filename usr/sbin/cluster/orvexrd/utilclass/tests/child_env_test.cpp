// The child environment block.
#include "child_env.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_capture.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The variables as printed, newest first.
Vars vars_of(child_env &env) {
    Vars vars;
    if (env.null()) return vars;
    std::ostringstream out;
    out << env;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        vars.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return vars;
}

std::string text(const xstring &x) { return x.null_string() ? "(null)" : static_cast<const char *>(x); }

// Runs /usr/bin/env with the current process environment; its output.
std::string run_env() {
    runcap::Result r = runcap::run({"/usr/bin/env"});
    EXPECT_TRUE(r.ok()) << r.err;
    return r.out;
}

// Keeps the test process's environment across a test that replaces it.
class ProcessEnvironment : public testing::Test {
protected:
    void TearDown() override { environ = saved; }
    char **saved = environ;
};

TEST(ChildEnvTable, TransportedText) {
    struct Row {
        const char *text;
        Vars want;  // newest first
    } rows[] = {
        {"\aA=1\aB=2\a", {{"B", "2"}, {"A", "1"}}},
        {"A=1\aB=2\a", {{"B", "2"}}},  // no leading BEL
        {"\aA=1\aB=2", {{"A", "1"}}},  // no closing BEL
        {"\aA=1\aA=2\a", {{"A", "1"}}},
        {"\aNOVALUE\aQ=\a", {{"Q", ""}}},
        {"\a=x\a", {{"", "x"}}},
        {"\aX=a=b\a", {{"X", "a=b"}}},
        {"\aB=2\a\aA=1\a", {{"A", "1"}, {"B", "2"}}},  // environ_str's form
        {"", {}},
        {"A=1", {}},
        {"\a\a\a", {}},
    };
    for (const auto &row : rows) {
        child_env env(row.text);
        EXPECT_EQ(vars_of(env), row.want) << row.text;
        EXPECT_EQ(env.null(), row.want.empty() ? 1 : 0) << row.text;
    }

    child_env env("\aA=1\aB=2\a");
    EXPECT_EQ(text(env.environ_str()), "\aB=2\a\aA=1\a");
    EXPECT_EQ(text(child_env("").environ_str()), "(null)");
    EXPECT_EQ(text(env.getenv("Q")), "(null)");
    EXPECT_EQ(text(child_env("\aQ=\a").getenv("Q")), "");

    const char *array[] = {"A=1", "B", "A=3", nullptr};
    child_env from_array(array);
    EXPECT_EQ(vars_of(from_array), (Vars{{"A", "1"}}));
    const char *no_entries[] = {"B", "C", nullptr};
    EXPECT_EQ(child_env(no_entries).null(), 1);

    struct Split {
        const char *entry;
        int rc;
        const char *var, *val;
    } splits[] = {{"K=V", 0, "K", "V"}, {"K=", 0, "K", ""}, {"=V", 0, "", "V"}, {"X=a=b", 0, "X", "a=b"},
                  {"NOVALUE", 1, "old", "old"}, {nullptr, 1, "old", "old"}};
    for (const auto &row : splits) {
        xstring var("old"), val("old");
        EXPECT_EQ(parse_environ_var(row.entry, var, val), row.rc);
        EXPECT_EQ(text(var), row.var);
        EXPECT_EQ(text(val), row.val);
    }
}

TEST(ChildEnvTable, EditingAndCopies) {
    child_env env("\aA=1\a");
    EXPECT_EQ(env.setenv("A", "2"), 1);
    EXPECT_EQ(text(env.getenv("A")), "1");
    EXPECT_EQ(env.setenv("B", "2"), 0);
    EXPECT_EQ(env.changenv("A", "3"), 0);
    EXPECT_EQ(env.changenv("C", ""), 0);
    EXPECT_EQ(vars_of(env), (Vars{{"C", ""}, {"B", "2"}, {"A", "3"}}));
    EXPECT_EQ(env.unsetenv("absent"), 1);
    EXPECT_EQ(env.unsetenv("B"), 0);
    EXPECT_EQ(vars_of(env), (Vars{{"C", ""}, {"A", "3"}}));

    // A copy is in the opposite order; a copy of the copy in the first order.
    child_env copy(env);
    EXPECT_EQ(vars_of(copy), (Vars{{"A", "3"}, {"C", ""}}));
    child_env again(copy);
    EXPECT_EQ(vars_of(again), vars_of(env));
    child_env assigned("\aZ=9\a");
    assigned = copy;
    EXPECT_EQ(vars_of(assigned), (Vars{{"C", ""}, {"A", "3"}}));
    child_env &same = assigned;
    assigned = same;
    EXPECT_EQ(vars_of(assigned), (Vars{{"C", ""}, {"A", "3"}}));

    EXPECT_EQ(env.unsetenv(nullptr), 0);
    EXPECT_EQ(env.null(), 1);
    std::ostringstream out;
    out << env;
    EXPECT_EQ(out.str(), "Null child_env object\n");
    EXPECT_EQ(vars_of(copy).size(), 2u);  // copies own their variables

    std::ostringstream none;
    prt_exitstatus(none, 256);
    EXPECT_EQ(none.str(), "");
}

// A large set, from a text and from an array, every name but the first
// ones given twice: each keeps its first value, the set is newest first,
// and copies hold all of it.  The set's list is walked for every lookup, so
// a reading that looked every entry up would take minutes here.
TEST(ChildEnvTable, LargeSetsReadWhole) {
    constexpr int kNames = 40000;
    std::string block;
    std::vector<std::string> entries;
    for (int i = 0; i < kNames; ++i) {
        entries.push_back("V" + std::to_string(i) + "=" + std::to_string(i));
        if (i >= 10) entries.push_back("V" + std::to_string(i - 10) + "=again");
    }
    for (const std::string &e : entries) block += "\a" + e + "\a";
    std::vector<const char *> array;
    for (const std::string &e : entries) array.push_back(e.c_str());
    array.push_back(nullptr);

    Vars want;
    for (int i = kNames - 1; i >= 0; --i) want.emplace_back("V" + std::to_string(i), std::to_string(i));
    child_env from_text(block.c_str());
    child_env from_array(array.data());
    EXPECT_EQ(vars_of(from_text), want);
    EXPECT_EQ(vars_of(from_array), want);
    EXPECT_EQ(text(from_text.getenv("V123")), "123");

    child_env copy(from_text);
    EXPECT_EQ(vars_of(copy), Vars(want.rbegin(), want.rend()));
    child_env assigned("\aOTHER=1\a");
    assigned = copy;
    EXPECT_EQ(vars_of(assigned), want);
}

TEST_F(ProcessEnvironment, InstalledEnvironmentIsWhatAChildSees) {
    child_env env("\aA=1\aB=2\a");
    env.load_environ();
    EXPECT_EQ(run_env(), "B=2\nA=1\n");
    env.free_env();
    EXPECT_EQ(run_env(), "");  // nothing left pointing at released texts
    env.free_env();           // twice is harmless

    child_env empty("");
    empty.load_environ();
    EXPECT_EQ(run_env(), "");
    empty.free_env();
}

// What changed the process environment after load_environ: free_env still
// releases exactly the texts it installed, and leaves none behind in the
// environment (run under AddressSanitizer: an invalid free, a read of a
// released text or a leak fails the test).
TEST_F(ProcessEnvironment, FreeEnvAfterTheEnvironmentChanged) {
    struct Row {
        const char *name;
        std::function<void()> change;
        const char *left;  // the environment after free_env
    } rows[] = {
        {"nothing", [] {}, ""},
        {"unsetenv of the newest", [] { ::unsetenv("B"); }, ""},
        {"unsetenv of the oldest", [] { ::unsetenv("A"); }, ""},
        {"setenv of a new variable", [] { ::setenv("NEW", "n", 1); }, "NEW=n\n"},
        {"setenv over an installed one", [] { ::setenv("A", "x", 1); }, "A=x\n"},
        {"putenv of a text of the program", [] { ::putenv(const_cast<char *>("P=p")); }, "P=p\n"},
    };
    for (const auto &row : rows) {
        child_env env("\aA=1\aB=2\a");
        env.load_environ();
        row.change();
        env.free_env();
        EXPECT_EQ(run_env(), row.left) << row.name;
        EXPECT_EQ(::getenv("B"), nullptr) << row.name;
        environ = saved;
    }
    // The C library's own arrays, made when setenv copied ours, stay its own.
}

TEST(ChildEnvTable, TextIntoACallersBuffer) {
    child_env env("\aA=1\aBB=22\a");
    const std::string want = "BB=22\aA=1\a";
    const size_t need = want.size() + 1;
    for (size_t size : {need + 5, need, need - 1, size_t{1}, size_t{0}}) {
        auto buffer = std::make_unique<char[]>(size == 0 ? 1 : size);  // exactly size bytes under ASan
        std::memset(buffer.get(), 'x', size == 0 ? 1 : size);
        char *envp[] = {buffer.get()};
        int rc = env.load_environ(envp, size);
        if (size >= need) {
            EXPECT_EQ(rc, 0) << size;
            EXPECT_STREQ(buffer.get(), want.c_str()) << size;
        } else {
            EXPECT_EQ(rc, -1) << size;
            EXPECT_EQ(buffer[0], 'x') << size << ": written though refused";
        }
    }
    char *no_buffer[] = {nullptr};
    EXPECT_EQ(env.load_environ(no_buffer, 100), -1);
    EXPECT_EQ(env.load_environ(nullptr, 100), -1);
}

TEST(ChildEnvDeathTest, EmptySetIntoABufferStops) {
    child_env empty("");
    char buffer[16];
    char *envp[] = {buffer};
    EXPECT_DEATH(empty.load_environ(envp, sizeof buffer), "programming error: child_env::load_environ of an empty set");
}

}  // namespace
