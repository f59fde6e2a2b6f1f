// Migration check and its probes.  Runs in the test sandbox: the markers,
// the configuration directory, the package query and the daemon's socket
// are the system's own paths there.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "fake_nodelinkd.h"
#include "migcheck.h"
#include "orvex_classes.h"
#include "standins.h"
#include "vyr.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Short enough for a quick test, yet long enough to tell a probe that polls (6 * 20 = 120 ms) from
// one that looks once.
constexpr int kIntervalMs = 20;

void touch(const char *path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "";
}

void use_repository(const std::string &dir) {
    fs::create_directories(dir);
    // The call hands back the previous path, which the caller must free; the pointer value -1
    // marks a failure and must not reach free().
    char *old = vyr_set_path(dir.c_str());
    ASSERT_NE(old, reinterpret_cast<char *>(-1));
    std::free(old);
}

// InstalledLevel calls this three times on one repository, so creating a class that already exists
// has to return 0 as well.
void add_node_row(const char *name, const char *object, int version) {
    ORVEXnode row{};
    std::strcpy(row.name, name);
    std::strcpy(row.object, object);
    row.version = version;
    ASSERT_EQ(vyr_create_class(&ORVEXnode_CLASS), 0);
    ASSERT_GE(vyr_add_obj(&ORVEXnode_CLASS, &row), 0);
}

// The class exists only once this has run, which is how the "no cluster class" case below gets a
// repository without it.
void add_cluster(const char *local, int level) {
    ORVEXcluster cl{};
    std::strcpy(cl.name, "c1");
    std::strcpy(cl.nodename, local);
    cl.cluster_version = level;
    ASSERT_EQ(vyr_create_class(&ORVEXcluster_CLASS), 0);
    ASSERT_GE(vyr_add_obj(&ORVEXcluster_CLASS, &cl), 0);
}

// Builds up what the separate probes react to: both markers, then a cluster at level 9 with its
// local node at 10. The answer has to stay 0 throughout, with a null argument too.
TEST(MigrationCheck, AnswersNoWhateverExists) {
    EXPECT_EQ(migration_check(const_cast<char *>("ANY")), 0);  // no daemon, no cluster
    touch(CL_MIG_MARKER);
    touch(CL_OLD_MIG_MARKER);
    EXPECT_EQ(migration_check(const_cast<char *>("trigger_fire")), 0);
    use_repository(CL_DEFAULT_VYRDIR);
    add_cluster("nodeA", 9);
    add_node_row("nodeA", "VERBOSE_LOGGING", 10);
    EXPECT_EQ(migration_check(nullptr), 0);
}

// One look, or six looks with a pause after each.
bool polled(std::chrono::steady_clock::duration d) {
    return d >= std::chrono::milliseconds(6 * kIntervalMs);
}

// Files to create before the probe, the answer expected, and whether the probe should take the
// time of six looks to give it.
struct MarkerCase {
    const char *what;
    std::vector<const char *> files;
    int result;
    bool polls;
};

// The first-boot file matters only together with the marker. Nothing removes it during the test,
// so the probe uses up its six looks and then still answers 1.
TEST(MigrationProbes, MarkerOfThisEdition) {
    const MarkerCase cases[] = {
        {"no marker", {}, 0, false},
        {"marker, first boot done", {CL_MIG_MARKER}, 1, false},
        {"marker during first boot", {CL_MIG_MARKER, CL_FIRSTBOOT_FILE}, 1, true},
        {"first boot only", {CL_FIRSTBOOT_FILE}, 0, false},
    };
    migcheck_set_interval_ms(kIntervalMs);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The paths are fixed and shared by the tests, so leftovers from an earlier case would
        // change the result. A file that does not exist is simply not removed.
        for (const char *f : {CL_MIG_MARKER, CL_FIRSTBOOT_FILE, CL_OLD_MIG_MARKER}) ::unlink(f);
        for (const char *f : c.files) touch(f);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(migration_check_rovt(), c.result);
        EXPECT_EQ(polled(std::chrono::steady_clock::now() - t0), c.polls);
    }
}

// The earlier marker answers 1 at once. This edition's marker gives 0 here, but together with the
// first-boot file it still makes the probe wait before answering.
TEST(MigrationProbes, MarkerOfTheEarlierEdition) {
    const MarkerCase cases[] = {
        {"earlier marker", {CL_OLD_MIG_MARKER}, 1, false},
        {"no marker", {}, 0, false},
        {"this edition's marker only", {CL_MIG_MARKER}, 0, false},
        {"this edition's marker during first boot", {CL_MIG_MARKER, CL_FIRSTBOOT_FILE}, 0, true},
    };
    migcheck_set_interval_ms(kIntervalMs);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *f : {CL_MIG_MARKER, CL_FIRSTBOOT_FILE, CL_OLD_MIG_MARKER}) ::unlink(f);
        for (const char *f : c.files) touch(f);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(migration_check_orvex(), c.result);
        EXPECT_EQ(polled(std::chrono::steady_clock::now() - t0), c.polls);
    }
}

TEST(MigrationProbes, LocalLevelAgainstTheClusterLevel) {
    // A repository apart from the default one, which the probe finds through the environment
    // variable.
    const std::string repo = "/root/migcheck_repo";
    ::setenv(CL_ENV_VYRDIR, repo.c_str(), 1);
    // The cluster level is 9 in each case that has a cluster, so a local row at 10 means migration
    // (1) and one at 9 does not (0). Missing data, be it the cluster, the local name or its row,
    // gives 0. The quoted name must still find its row, since only a found row at 10 can give 1.
    struct {
        const char *what;
        bool cluster;
        const char *local;
        const char *row_name;
        int row_version;
        int result;
    } cases[] = {
        {"same level", true, "nodeA", "nodeA", 9, 0},
        {"other level", true, "nodeA", "nodeA", 10, 1},
        {"no cluster class", false, "nodeA", "nodeA", 10, 0},
        {"no local node name", true, "", "nodeA", 10, 0},
        {"no row of the local node", true, "nodeA", "nodeB", 10, 0},
        {"quote in the local name", true, "a'b", "a'b", 10, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without a fresh directory the "no cluster class" case would find the cluster added by
        // the cases before it.
        fs::remove_all(repo);
        use_repository(repo);
        if (c.cluster) add_cluster(c.local, 9);
        add_node_row(c.row_name, "VERBOSE_LOGGING", c.row_version);
        EXPECT_EQ(migration_check_rovttorovt(), c.result);
    }
    ::unsetenv(CL_ENV_VYRDIR);
}

// Two remote nodes known to both the repository and a fake daemon. The rows carry version 0, yet
// the check answers 0 when the daemon's answers agree with the installed level, so the rows supply
// node names and not levels. Each test starts the daemon itself, after setting the answer it
// wants.
class InstalledLevel : public testing::Test {
protected:
    void SetUp() override {
        use_repository(CL_DEFAULT_VYRDIR);
        add_node_row("nodeB", "VERBOSE_LOGGING", 0);
        add_node_row("nodeC", "VERBOSE_LOGGING", 0);
        add_node_row("nodeB", "OTHER", 0);
        daemon_.add_node("nodeB", "192.0.2.2");
        daemon_.add_node("nodeC", "192.0.2.3");
    }
    // The package query's stand-in lists the installed file set with its
    // level; its colon form carries the level in the third field.
    static void installed(const char *level) {
        ASSERT_EQ(standins::install(), "");
        fs::create_directories(CL_STANDIN_DIR);
        // Opening the file truncates it, so a second call within a test replaces the level instead
        // of adding a line.
        std::ofstream(standins::file("qlspkg", "out")) << CL_SERVER_PACKAGE " " << level << "\n";
    }
    void start() {
        std::string err = daemon_.start();
        // FAIL() leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
        // stop the test as well.
        if (!err.empty()) FAIL() << "fake daemon: " << err;
    }
    fake::FakeNodelinkd daemon_;
};

TEST_F(InstalledLevel, EveryNodeReportsTheLocalLevel) {
    installed("5.4.1.0");
    daemon_.set_collver_answer("5410");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(migration_check_no_version(), 0);
    ASSERT_TRUE(daemon_.wait_finished(2));
    for (const auto &ex : daemon_.exchanges()) EXPECT_EQ(ex.first.type, unsigned(COLLVER));
}

TEST_F(InstalledLevel, AnotherLevelOrNoAnswerIsAMigration) {
    installed("5.4.1.0");
    daemon_.set_collver_answer("5310");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(migration_check_no_version(), 1);
    ASSERT_TRUE(daemon_.wait_finished(1));
    // Both nodes would answer 5310, so a single exchange shows that the second was not asked.
    EXPECT_EQ(daemon_.exchanges().size(), 1u) << "the first different node ends the check";
}

TEST_F(InstalledLevel, UnreachableNodeIsAMigration) {
    installed("5.4.1.0");
    // The fixture's own daemon is not started here, so this one serves the socket; nodeC has a row
    // but no entry in it.
    fake::FakeNodelinkd daemon;  // knows only nodeB
    daemon.add_node("nodeB", "192.0.2.2");
    ASSERT_EQ(daemon.start(), "");
    EXPECT_EQ(migration_check_no_version(), 1);
}

// The level changes while the daemon keeps running. "5.4" gives two parts and is refused, while
// "5..4.1" gives 5, 4 and 1, which agree with the answer the fake daemon gives when none is set.
TEST_F(InstalledLevel, UnknownInstalledLevelIsAMigration) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(migration_check_no_version(), 1) << "no package query";
    installed("5.4");
    EXPECT_EQ(migration_check_no_version(), 1) << "fewer than three parts";
    installed("5..4.1");
    EXPECT_EQ(migration_check_no_version(), 0) << "empty parts are skipped";
}

// start() is left out on purpose, so there is no socket to connect to. The level is passed as its
// first three parts run together, 541.
TEST_F(InstalledLevel, DaemonDown) {
    installed("5.4.1.0");
    CaptureStderr();
    EXPECT_EQ(collectVRM(const_cast<char *>("nodeB"), const_cast<char *>("541")), 1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("migcheck[445]: cl_socket(nodeB) error, rc=-1\n"), std::string::npos) << err;
}

// With room for three tokens, "5..4.1" yields 5, 4, 1 when empty parts are skipped, but 5, an
// empty token and 4 when they are kept; the last part is then dropped.
TEST(Tokenize, SplitsInPlace) {
    struct {
        const char *text;
        const char *delims;
        int max;
        int keep_empty;
        std::vector<std::string> tokens;
    } cases[] = {
        {"5..4.1", ".", 3, 0, {"5", "4", "1"}},
        {"5..4.1", ".", 3, 1, {"5", "", "4"}},
        {"5.4.1.0", ".", 3, 0, {"5", "4", "1"}},
        {"a b:c", " :", 8, 0, {"a", "b", "c"}},
        {"..", ".", 3, 0, {}},
        {"", ".", 3, 0, {}},
        {"abc", ".", 3, 0, {"abc"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // The slots start as a non-null value, so a null found after the last token must have been
        // written by tokenize.
        std::vector<char *> tokens(static_cast<size_t>(c.max), reinterpret_cast<char *>(1));
        int n = tokenize(text.data(), tokens.data(), c.delims, c.max, c.keep_empty);
        ASSERT_EQ(n, static_cast<int>(c.tokens.size()));
        for (int i = 0; i < n; ++i) EXPECT_EQ(std::string(tokens[i]), c.tokens[i]);
        // When the tokens fill the array there is no slot left for the null, so a caller has to
        // rely on the count.
        if (n < c.max) {
            EXPECT_EQ(tokens[n], nullptr) << "no end mark";
        }
    }
}

}  // namespace
