// Commands killed with SIGKILL inside their write scope: agentopt_edit's
// remove-and-add, asset_create's replacement of a group's rows and
// bundleseq_admin's new processing order of 32 groups, a thousand times
// each at random moments of the run, and (agentopt_edit) at each named
// point of the scope's commit.  After every kill the objects are
// the old ones or the new ones, never none, never both and never a mix; the
// next command finishes or discards what the killed one left.
//
// Built twice: bundleseq_admin checks names against the reserved-words
// file at its fixed path, so its test runs in the `node` build
// (CLCMD_KILL_NODE), in the test sandbox; the others in the `command` one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"

#ifndef CLCMD_KILL_NODE
#define CLCMD_KILL_NODE 0
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Ran {
    int status = -1;
    std::string out;
};

// Starts a command (agentopt_edit unless bin is given) with VYRDIR=repo;
// crash_at names a commit point.
pid_t start(const std::vector<std::string> &args, const std::string &repo, const std::string &out,
            const char *crash_at, const char *bin = AGENTOPT_EDIT_BIN) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv(CL_ENV_VYRDIR, repo.c_str(), 1);
        if (crash_at != nullptr) setenv(CL_ENV_WRITE_CRASH_AT, crash_at, 1);
        else unsetenv(CL_ENV_WRITE_CRASH_AT);
        if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(126);
        if (freopen(CL_DEV_NULL, "w", stderr) == nullptr) _exit(126);
        std::vector<char *> argv = {const_cast<char *>(bin)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin, argv.data());
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class KillTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                           std::string("/clkill.XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        scratch_ = tmpl;
        repo_ = scratch_ + "/repo";
        out_ = scratch_ + "/out";
        std::string cmd = std::string(MKCLASSES_BIN) + " " + repo_;
        for (const std::string &f : fixtures())
            cmd += std::string(" && VYRDIR=") + repo_ + " " + VYRADD_BIN + " " + FIXTURES "/" + f;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The stanza files of tests/fixtures the repository starts with.
    virtual std::vector<std::string> fixtures() const { return {"daemons.stanza"}; }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    // The values of alpha's nodelinkd x settings, as the command lists them
    // ("" when there are none); the listing finishes an interrupted write.
    std::string settings() {
        pid_t pid = start({"-n", "alpha", "-d", "nodelinkd", "-o", "x", "-f"}, repo_, out_, nullptr);
        int status = wait_status(pid);
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_TRUE(status == 0 || status == 2) << status;
        return status == 2 ? "" : s.str();
    }

    bool leftovers() {
        for (const auto &e : fs::directory_iterator(repo_))
            if (e.path().filename().string().rfind(CL_WRITE_STAGING_PREFIX, 0) == 0) return true;
        return false;
    }

    // Five undisturbed runs of bin with args(0..4) time a run; then a
    // thousand runs with args(5..1004), each killed at a random moment of
    // such a run.  After every kill state() is the one before or want(i),
    // and no staging directory is left; the kills fall both inside and
    // outside the write.
    template <typename Args, typename State, typename Want>
    void kill_at_random(const char *bin, Args args, State state, Want want) {
        std::vector<Clock::duration> runs;
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            ASSERT_EQ(wait_status(start(args(i), repo_, out_, nullptr, bin)), 0);
            runs.push_back(Clock::now() - t0);
        }
        std::sort(runs.begin(), runs.end());
        std::string before = state();
        ASSERT_EQ(before, want(4));
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(runs[2]).count() * 3 / 2;
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<long> moment(0, span);
        int changed = 0;
        for (int i = 5; i < 1005; ++i) {
            pid_t pid = start(args(i), repo_, out_, nullptr, bin);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            kill(pid, SIGKILL);
            wait_status(pid);
            std::string now = state();
            ASSERT_TRUE(now == before || now == want(i)) << "kill " << i << " before: " << before << " after: " << now;
            ASSERT_FALSE(leftovers()) << "kill " << i;
            if (now != before) ++changed;
            before = now;
        }
        EXPECT_GT(changed, 0);
        EXPECT_LT(changed, 1000);
    }

    static std::vector<std::string> set_args(const std::string &value) {
        return {"-n", "alpha", "-d", "nodelinkd", "-o", "x", "-v", value};
    }

    // One run killed after `delay` (or at `crash_at`); checks the outcome
    // against the state before it.  False on the first wrong state.
    bool one(const std::string &value, Clock::duration delay, const char *crash_at, std::string &state) {
        pid_t pid = start(set_args(value), repo_, out_, crash_at);
        if (crash_at == nullptr) {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);
        }
        wait_status(pid);
        std::string now = settings();
        std::string wanted = value + " \n";
        EXPECT_TRUE(now == state || now == wanted) << "before: " << state << " after: " << now;
        EXPECT_FALSE(leftovers());
        if (now != state && now != wanted) return false;
        state = now;
        return true;
    }

    std::string scratch_, repo_, out_;
};

#if !CLCMD_KILL_NODE
TEST_F(KillTest, SettingsAreOldOrNewAfterEveryKill) {
    std::string state = settings();
    ASSERT_EQ(state, "1 2 \n");

    // How long an undisturbed run takes: the kills fall anywhere in it.
    std::vector<Clock::duration> runs;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        ASSERT_EQ(wait_status(start(set_args("m" + std::to_string(i)), repo_, out_, nullptr)), 0);
        runs.push_back(Clock::now() - t0);
    }
    std::sort(runs.begin(), runs.end());
    state = settings();
    ASSERT_EQ(state, "m4 \n");
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(runs[2]).count() * 3 / 2;

    // At each named point of the commit, several times.
    for (const char *point : {"staged", "journal", "rename:1"})
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(one(std::string(point) + std::to_string(i), {}, point, state)) << point;

    // At random moments.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, span);
    int changed = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string before = state;
        ASSERT_TRUE(one("v" + std::to_string(i), std::chrono::microseconds(moment(random)), nullptr, state))
            << "kill " << i;
        if (state != before) ++changed;
    }
    // Both outcomes happened: the kills did fall inside the write.
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, 1000);
}

// asset_create replacing a group of 20 rows (14 values and the six
// default attributes) with another 20.
class AssetKillTest : public KillTest {
protected:
    std::vector<std::string> fixtures() const override { return {"two_nodes.stanza", "resources.stanza"}; }

    static std::vector<std::string> list(const std::string &tag) {
        std::vector<std::string> args = {"-g", "rg1"};
        std::string values = "MISC_DATA=";
        for (int i = 0; i < 14; ++i) values += (i ? " " : "") + tag + "_" + std::to_string(i);
        args.push_back(values);
        return args;
    }

    // rg1's values in database order, "" when it has none; a listing
    // through the skeleton first finishes an interrupted write.
    std::string rows() {
        wait_status(start({}, repo_, out_, nullptr, FARMNAME_SHOW_BIN));
        pid_t pid = start({"-q", "group = rg1", "ORVEXresource"}, repo_, out_, nullptr, VYRGET_BIN);
        EXPECT_EQ(wait_status(pid), 0);
        std::ifstream in(out_);
        std::string values, line;
        int count = 0;
        while (std::getline(in, line))
            if (line.rfind("\tvalue = \"", 0) == 0) values += line.substr(10, line.size() - 11) + " ", ++count;
        EXPECT_TRUE(count == 0 || count == 20) << count << " rows: " << values;
        return values;
    }

    // The values a completed run of list(tag) leaves.
    static std::string expected(const std::string &tag) {
        std::string v;
        for (int i = 0; i < 14; ++i) v += tag + "_" + std::to_string(i) + " ";
        return v + "fsck sequential false false false false ";
    }
};

TEST_F(AssetKillTest, GroupHoldsOldOrNewRowsAfterEveryKill) {
    ASSERT_EQ(wait_status(start(list("first"), repo_, out_, nullptr, ASSET_CREATE_BIN)), 0);
    ASSERT_EQ(rows(), expected("first"));
    auto tag = [](int i) { return "k" + std::to_string(i); };
    kill_at_random(
        ASSET_CREATE_BIN, [&](int i) { return list(tag(i)); }, [&] { return rows(); },
        [&](int i) { return expected(tag(i)); });
}

#endif  // !CLCMD_KILL_NODE

}  // namespace

namespace {

#if CLCMD_KILL_NODE
// bundleseq_admin -a/-r over 32 groups: the clearing of every group and the
// writing of the new positions are one write scope, so after a kill every
// group holds its old positions or every group its new ones.
class OrderKillTest : public KillTest {
protected:
    static constexpr int kGroups = 32;
    std::vector<std::string> fixtures() const override { return {"group_policies.stanza"}; }
    void SetUp() override {
        KillTest::SetUp();
        fs::create_directories(fs::path(CL_RESERVED_WORDS_FILE).parent_path());
        std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
        std::string stanza = scratch_ + "/groups.stanza";
        std::ofstream out(stanza);
        for (int i = 0; i < kGroups; ++i)
            out << "ORVEXgroup:\n\tgroup = " << name(i) << "\n\tnodes = \"node1 node2\"\n\tstartup_pref = OHN\n"
                << "\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n";
        out.close();
        ASSERT_EQ(system(("VYRDIR=" + repo_ + " " + VYRADD_BIN + " " + stanza).c_str()), 0);
    }
    static std::string name(int i) { return (i < 10 ? "g0" : "g") + std::to_string(i); }
    // The groups rotated by k, and the same backwards.
    static std::string list(int k, bool backwards) {
        std::string out;
        for (int i = 0; i < kGroups; ++i) {
            int at = backwards ? kGroups - 1 - i : i;
            out += (i ? " " : "") + name((at + k) % kGroups);
        }
        return out;
    }
    static std::vector<std::string> args(int k) { return {"-a", list(k, false), "-r", list(k, true)}; }
    // The four orders as -e shows them (the listing first finishes an
    // interrupted write).
    std::string orders() {
        EXPECT_EQ(wait_status(start({"-e"}, repo_, out_, nullptr, BUNDLESEQ_ADMIN_BIN)), 0);
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string expected(int k) {
        const std::string fixed = "RG_A RG_B RG_C RG_D";
        return "Exporting String: SERIAL_ACQISITION_ORDER=\"" + list(k, false) +
               "\"\nExporting String: PARALLEL_ACQUISITION_ORDER=\"" + fixed +
               "\"\nExporting String: SERIAL_RELEASE_ORDER=\"" + list(k, true) +
               "\"\nExporting String: PARALLEL_RELEASE_ORDER=\"" + fixed + "\"\n";
    }
};

TEST_F(OrderKillTest, EveryGroupHoldsOldOrNewOrdersAfterEveryKill) {
    // Rotations follow one another, so every run changes every position.
    kill_at_random(
        BUNDLESEQ_ADMIN_BIN, [](int i) { return args(i % kGroups); }, [&] { return orders(); },
        [](int i) { return expected(i % kGroups); });
}

#endif  // CLCMD_KILL_NODE

}  // namespace
