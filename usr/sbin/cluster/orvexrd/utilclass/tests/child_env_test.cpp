// The child environment block.
#include "child_env.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// `names` variables, every name but the last ten given twice (the second
// time "again"): the entries as NAME=VALUE texts, in order.
std::vector<std::string> entries_of(int names) {
    std::vector<std::string> entries;
    for (int i = 0; i < names; ++i) {
        entries.push_back("V" + std::to_string(i) + "=" + std::to_string(i));
        if (i >= 10) entries.push_back("V" + std::to_string(i - 10) + "=again");
    }
    return entries;
}

std::string block_of(const std::vector<std::string> &entries) {
    std::string block;
    for (const std::string &e : entries) block += "\a" + e + "\a";
    return block;
}

std::vector<const char *> array_of(const std::vector<std::string> &entries) {
    std::vector<const char *> array;
    for (const std::string &e : entries) array.push_back(e.c_str());
    array.push_back(nullptr);
    return array;
}

// The processor time of the calling thread, in seconds: what the work
// itself costs, however many other processes share the machine.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The least processor time of `runs` runs of `work`, in seconds.
double shortest(int runs, const std::function<void()> &work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double from = thread_seconds();
        work();
        best = std::min(best, thread_seconds() - from);
    }
    return best;
}

// How the processor time of reading (from a text, from an array) and of
// copying (by construction, by assignment) grows from a set of kSmall
// names to one eight times as large, measured side by side in this
// process: about 8 for work that grows with the size, about 64 for work
// that looks every entry up in the set's list.  The bound lies between the
// two, far from both, so that the machine's load (processor time, the
// least of several runs) cannot tip a sound reading over it, and a
// quadratic one never passes.
void expect_linear_growth() {
    constexpr int kSmall = 2000, kFactor = 8, kRuns = 5;
    constexpr double kBound = 24.0;
    const std::vector<std::string> small = entries_of(kSmall), large = entries_of(kSmall * kFactor);
    const std::string small_block = block_of(small), large_block = block_of(large);
    const std::vector<const char *> small_array = array_of(small), large_array = array_of(large);
    const child_env small_set(small_block.c_str()), large_set(large_block.c_str());
    struct Step {
        const char *what;
        std::function<void()> small, large;
    } steps[] = {
        {"reading a text", [&] { child_env e(small_block.c_str()); }, [&] { child_env e(large_block.c_str()); }},
        {"reading an array", [&] { child_env e(small_array.data()); }, [&] { child_env e(large_array.data()); }},
        {"copying", [&] { child_env e(small_set); }, [&] { child_env e(large_set); }},
        {"assigning",
         [&] {
             child_env e("\aOTHER=1\a");
             e = small_set;
         },
         [&] {
             child_env e("\aOTHER=1\a");
             e = large_set;
         }},
    };
    for (const Step &step : steps) {
        const double t_small = shortest(kRuns, step.small);
        // A large set read by lookups takes seconds a run: one is enough
        // when it stays well under the bound.  A run that does not (the
        // first touches fresh memory, whose page faults a machine short of
        // memory makes dear) is run again, at most three times more: a
        // sound reading then falls under the bound, lookups never do.
        double t_large = shortest(1, step.large);
        for (int again = 0; again < 3 && t_large > kBound * t_small / 2; ++again)
            t_large = std::min(t_large, shortest(1, step.large));
        char ratio[160];
        std::snprintf(ratio, sizeof ratio, "%d names %.2f ms, %d names %.2f ms: %.1f times (linear about %d, a "
                      "lookup per entry about %d)", kSmall, t_small * 1e3, kSmall * kFactor, t_large * 1e3,
                      t_large / t_small, kFactor, kFactor * kFactor);
        EXPECT_LT(t_large, kBound * t_small) << step.what << ": " << ratio;
    }
}

// A large set, from a text and from an array, every name but the last
// ones given twice: each keeps its first value, the set is newest first,
// and copies hold all of it.  The set's list is walked for every lookup:
// reading and copying must not look entries up, which the growth of their
// time from a small set to a large one shows first.
TEST(ChildEnvTable, LargeSetsReadWhole) {
    ASSERT_NO_FATAL_FAILURE(expect_linear_growth());
    if (HasNonfatalFailure()) return;  // a quadratic reading: the large set below would take minutes

    constexpr int kNames = 40000;
    const std::vector<std::string> entries = entries_of(kNames);
    const std::string block = block_of(entries);
    std::vector<const char *> array = array_of(entries);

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
