// Commands killed with SIGKILL inside their write scope: agentopt_edit's
// remove-and-add, asset_create's replacement of a group's rows and
// bundleseq_admin's new processing order of 32 groups, a thousand times
// each at random moments of the run, and (agentopt_edit) at each named
// point of the scope's commit.  After every kill the objects are
// the old ones or the new ones, never none, never both and never a mix; the
// next command finishes or discards what the killed one left.
//
// The thousand kills of a command fall in several repositories at once:
// each round starts the command in every repository and kills each run at a
// moment of its own.  After the round this process finishes what the killed
// runs left, as every command does first (cl_complete_pending_write), and
// reads the stored objects itself: no program runs between two kills.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clwritecf.h"
#include "orvex_classes.h"
#include "scratch_dir.h"
#include "vyr.h"

#ifndef CLCMD_KILL_NODE
#define CLCMD_KILL_NODE 0
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Repositories killed side by side: enough to keep two cores busy while
// runs start, die and are read.
constexpr int kRepos = 4;
constexpr int kKills = 1000;

// Starts bin with args and VYRDIR=repo, its output thrown away; crash_at
// names a commit point.
pid_t start(const char *bin, const std::vector<std::string> &args, const std::string &repo,
            const char *crash_at = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv(CL_ENV_VYRDIR, repo.c_str(), 1);
        if (crash_at != nullptr) setenv(CL_ENV_WRITE_CRASH_AT, crash_at, 1);
        else unsetenv(CL_ENV_WRITE_CRASH_AT);
        if (freopen(CL_DEV_NULL, "w", stdout) == nullptr) _exit(126);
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

// The objects of cls in repo that match crit, in stored order, after
// finishing what a killed command left there.  A database failure is a test
// failure and gives no objects.
template <typename Obj>
std::vector<Obj> stored(const std::string &repo, Class *cls, const char *crit) {
    vyr_terminate();
    EXPECT_EQ(cl_complete_pending_write(repo.c_str()), 0) << repo;
    std::free(vyr_set_path(repo.c_str()));
    listinfo info{};
    void *list = vyr_get_list(cls, crit, &info, 64, 1);
    std::vector<Obj> out;
    if (list == reinterpret_cast<void *>(-1)) {
        ADD_FAILURE() << repo << ": " << cls->classname << " unreadable";
    } else if (list != nullptr) {
        out.assign(static_cast<Obj *>(list), static_cast<Obj *>(list) + info.num);
        vyr_free_list(list, &info);
    }
    vyr_terminate();
    return out;
}

std::string text(const char *field, size_t width) { return std::string(field, strnlen(field, width)); }
#define TEXT_OF(f) text(f, sizeof f)

class KillTest : public testing::Test {
protected:
    void SetUp() override {
        scratch_ = scratch::make_dir("clkill");
        ASSERT_NE(scratch_, "");
        for (int k = 0; k < kRepos; ++k) repos_.push_back(scratch_ + "/repo" + std::to_string(k));
        std::string cmd = std::string(MKCLASSES_BIN) + " " + repos_[0];
        for (const std::string &f : fixtures())
            cmd += std::string(" && VYRDIR=") + repos_[0] + " " + VYRADD_BIN + " " + FIXTURES "/" + f;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Copies the first repository to the others once it is complete.
    void replicate() {
        for (int k = 1; k < kRepos; ++k) fs::copy(repos_[0], repos_[k], fs::copy_options::recursive);
    }
    // The stanza files of tests/fixtures the repository starts with.
    virtual std::vector<std::string> fixtures() const { return {"daemons.stanza"}; }
    void TearDown() override {
        vyr_terminate();
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    bool leftovers(const std::string &repo) {
        for (const auto &e : fs::directory_iterator(repo))
            if (e.path().filename().string().rfind(CL_WRITE_STAGING_PREFIX, 0) == 0) return true;
        return false;
    }

    // Five undisturbed rounds of bin with args(0..4) in every repository
    // time a round; then kKills runs with args(5..), spread over the
    // repositories, each killed at a random moment of such a round.  After
    // every kill state(repo) is the one before or want(i), and no staging
    // directory is left; the kills fall both inside and outside the write.
    template <typename Args, typename State, typename Want>
    void kill_at_random(const char *bin, Args args, State state, Want want) {
        std::vector<Clock::duration> rounds;
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            std::vector<pid_t> pids;
            for (const std::string &repo : repos_) pids.push_back(start(bin, args(i), repo));
            for (pid_t pid : pids) ASSERT_EQ(wait_status(pid), 0);
            rounds.push_back(Clock::now() - t0);
        }
        std::sort(rounds.begin(), rounds.end());
        std::vector<std::string> before;
        for (const std::string &repo : repos_) {
            before.push_back(state(repo));
            ASSERT_EQ(before.back(), want(4)) << repo;
        }
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(rounds[2]).count() * 3 / 2;
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<long> moment(0, span);
        int changed = 0;
        for (int first = 5; first < 5 + kKills; first += kRepos) {
            struct Run {
                Clock::time_point at;
                pid_t pid;
            };
            std::vector<Run> runs;
            const int count = std::min(kRepos, 5 + kKills - first);
            for (int k = 0; k < count; ++k) {
                pid_t pid = start(bin, args(first + k), repos_[k]);
                runs.push_back({Clock::now() + std::chrono::microseconds(moment(random)), pid});
            }
            for (const Run &r : runs) {
                std::this_thread::sleep_until(r.at);
                kill(r.pid, SIGKILL);
            }
            for (const Run &r : runs) wait_status(r.pid);
            for (int k = 0; k < count; ++k) {
                const int i = first + k;
                std::string now = state(repos_[k]);
                ASSERT_TRUE(now == before[k] || now == want(i))
                    << "kill " << i << " before: " << before[k] << " after: " << now;
                ASSERT_FALSE(leftovers(repos_[k])) << "kill " << i;
                if (now != before[k]) ++changed;
                before[k] = now;
            }
        }
        EXPECT_GT(changed, 0);
        EXPECT_LT(changed, kKills);
    }

    std::string scratch_;
    std::vector<std::string> repos_;
};

#if !CLCMD_KILL_NODE
std::vector<std::string> set_args(const std::string &value) {
    return {"-n", "alpha", "-d", "nodelinkd", "-o", "x", "-v", value};
}

// alpha's nodelinkd x settings as `agentopt_edit -f` lists them ("" when
// there are none).
std::string settings(const std::string &repo) {
    std::string out;
    for (const ORVEXdaemons &d :
         stored<ORVEXdaemons>(repo, &ORVEXdaemons_CLASS, "nodename = alpha and daemon = nodelinkd and object = x"))
        out += TEXT_OF(d.value) + " ";
    return out.empty() ? "" : out + "\n";
}

TEST_F(KillTest, SettingsAreOldOrNewAfterEveryKill) {
    replicate();
    std::string state = settings(repos_[0]);
    ASSERT_EQ(state, "1 2 \n");

    // At each named point of the commit, several times.
    for (const char *point : {"staged", "journal", "rename:1"})
        for (int i = 0; i < 5; ++i) {
            std::string value = std::string(point) + std::to_string(i);
            wait_status(start(AGENTOPT_EDIT_BIN, set_args(value), repos_[0], point));
            std::string now = settings(repos_[0]);
            ASSERT_TRUE(now == state || now == value + " \n") << point << " before: " << state << " after: " << now;
            ASSERT_FALSE(leftovers(repos_[0])) << point;
            state = now;
        }

    // At random moments.
    auto value = [](int i) { return (i < 5 ? "m" : "v") + std::to_string(i); };
    kill_at_random(
        AGENTOPT_EDIT_BIN, [&](int i) { return set_args(value(i)); }, settings,
        [&](int i) { return value(i) + " \n"; });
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

    // rg1's values in stored order, "" when it has none.
    static std::string rows(const std::string &repo) {
        std::string values;
        auto found = stored<ORVEXresource>(repo, &ORVEXresource_CLASS, "group = rg1");
        for (const ORVEXresource &r : found) values += TEXT_OF(r.value) + " ";
        EXPECT_TRUE(found.empty() || found.size() == 20) << found.size() << " rows: " << values;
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
    ASSERT_EQ(wait_status(start(ASSET_CREATE_BIN, list("first"), repos_[0])), 0);
    ASSERT_EQ(rows(repos_[0]), expected("first"));
    replicate();
    auto tag = [](int i) { return "k" + std::to_string(i); };
    kill_at_random(
        ASSET_CREATE_BIN, [&](int i) { return list(tag(i)); }, rows, [&](int i) { return expected(tag(i)); });
}

#endif  // !CLCMD_KILL_NODE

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
        ASSERT_EQ(system(("VYRDIR=" + repos_[0] + " " + VYRADD_BIN + " " + stanza).c_str()), 0);
        replicate();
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
    // Every group's acquisition and release positions, by name.
    static std::string orders(const std::string &repo) {
        std::map<std::string, std::string> by_name;
        for (const ORVEXgroup &g : stored<ORVEXgroup>(repo, &ORVEXgroup_CLASS, ""))
            by_name[TEXT_OF(g.group)] = std::to_string(g.acq_order) + "/" + std::to_string(g.rel_order);
        std::string out;
        for (const auto &[n, p] : by_name) out += n + "=" + p + " ";
        return out;
    }
    // What a completed run of args(k) stores: the four groups of the
    // fixture without positions, group j at ((j - k) mod 32) + 1 for
    // acquisition and ((31 + k - j) mod 32) + 1 for release.
    static std::string expected(int k) {
        std::string out = "RG_A=0/0 RG_B=0/0 RG_C=0/0 RG_D=0/0 ";
        for (int j = 0; j < kGroups; ++j)
            out += name(j) + "=" + std::to_string((j - k + kGroups) % kGroups + 1) + "/" +
                   std::to_string((kGroups - 1 + k - j + kGroups) % kGroups + 1) + " ";
        return out;
    }
};

TEST_F(OrderKillTest, EveryGroupHoldsOldOrNewOrdersAfterEveryKill) {
    // Rotations follow one another, so every run changes every position.
    kill_at_random(
        BUNDLESEQ_ADMIN_BIN, [](int i) { return args(i % kGroups); }, orders,
        [](int i) { return expected(i % kGroups); });
}

#endif  // CLCMD_KILL_NODE

}  // namespace
