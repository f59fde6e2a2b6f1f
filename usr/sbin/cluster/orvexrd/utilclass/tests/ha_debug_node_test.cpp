// The debug log in the sandbox: its directory from ORVEXlogs of the active
// configuration directory, rotation, generations, the safe fallbacks and
// the log's formats.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "event_harness.h"
#include "ha_debug.h"
#include "own_file_race.h"

namespace fs = std::filesystem;

namespace {

const std::string kLog = std::string(HADBG_DEFAULT_LOG_DIR) + "/" REPAIR_EXEC_DEBUG_LOG;

std::string read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &p, const std::string &text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string logs_row(const std::string &name, const std::string &value, const std::string &dflt) {
    return "ORVEXlogs:\n\tname = " + name + "\n\tdescription = \"\"\n\tdefaultdir = " + dflt +
           "\n\tvalue = " + value + "\n\n";
}

// The active directory with every class and the stanzas.
void load_active(const std::string &stanzas) {
    fs::create_directories(CL_ACTIVE_VYRDIR);
    auto m = evharness::run_shell(std::string("'") + evharness::mkclasses_program() + "' " CL_ACTIVE_VYRDIR
                                  " >/dev/null");
    ASSERT_EQ(m.status, 0) << m.err;
    if (stanzas.empty()) return;
    write_file("/root/hadebug.stanza", stanzas);
    auto a = evharness::run_shell(std::string("'") + evharness::vyradd_program() + "' /root/hadebug.stanza",
                                  {"VYRDIR=" CL_ACTIVE_VYRDIR});
    ASSERT_EQ(a.status, 0) << a.err;
}

class HaDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(HADBG_DEFAULT_LOG_DIR);
        progname = "hadebug_test";
    }
    void TearDown() override { DbgPtr = nullptr; }
    std::unique_ptr<HaDebug> make(unsigned long mask = 0xC0000002) {
        auto h = std::make_unique<HaDebug>(REPAIR_EXEC_DEBUG_LOG, mask);
        err_ = errno;
        return h;
    }
    int err_ = 0;
};

TEST_F(HaDebugTest, MissingRowUsesTheBuiltInDirectoryAfterBothTexts) {
    load_active("");
    testing::internal::CaptureStderr();
    auto h = make();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err_, 0);
    EXPECT_EQ(std::string(h->getLogPathName()), kLog);
    EXPECT_EQ(err, "\nERROR: The log file entry for " REPAIR_EXEC_DEBUG_LOG
                   " could not be found in VYR ORVEXlogs\n"
                   "\nWARNING: Cluster manager daemon will use file " +
                       kLog + " for logging\n");
    h->Msg(2, "hello %d\n", 7);
    std::string t = read_file(kLog);
    ASSERT_EQ(t.size(), 20u + 8u);
    EXPECT_EQ(t.substr(20), "hello 7\n");
    EXPECT_EQ(t[19], ' ');
}

TEST_F(HaDebugTest, RotatesAfterMaxLinesCountedMessagesOnly) {
    load_active(logs_row(REPAIR_EXEC_DEBUG_LOG, HADBG_DEFAULT_LOG_DIR, "/var/orvex"));
    auto h = make();
    ASSERT_EQ(err_, 0);
    h->MaxLines = 5;
    for (int i = 1; i <= 5; ++i) h->Msg(2, "m%d\n", i);
    h->Msg(0x4, "not written\n");  // misses the mask: not counted
    h->showOptions();              // never counted
    EXPECT_FALSE(fs::exists(kLog + ".1"));
    EXPECT_EQ(h->LogLineCount, 5);
    h->Msg(2, "m6\n");
    EXPECT_EQ(h->LogLineCount, 0);
    std::string old = read_file(kLog + ".1");
    EXPECT_NE(old.find("m6\n"), std::string::npos);
    EXPECT_EQ(old.find("not written"), std::string::npos);
    EXPECT_EQ(read_file(kLog), "");
}

TEST_F(HaDebugTest, EmptyPreviousLogIsDroppedAndGenerationsMove) {
    load_active(logs_row(REPAIR_EXEC_DEBUG_LOG, HADBG_DEFAULT_LOG_DIR, "/var/orvex"));
    write_file(kLog, "");
    write_file(kLog + ".1", "old run\n");
    auto h = make();
    ASSERT_EQ(err_, 0);
    EXPECT_EQ(read_file(kLog + ".2"), "old run\n");
    EXPECT_FALSE(fs::exists(kLog + ".1"));
    EXPECT_TRUE(fs::exists(kLog));
    // A full log of the last run is pushed to ".1".
    h->Msg(2, "run two\n");
    h.reset();
    auto h2 = make();
    EXPECT_NE(read_file(kLog + ".1").find("run two\n"), std::string::npos);
    EXPECT_EQ(read_file(kLog + ".3"), "old run\n");
}

TEST_F(HaDebugTest, LinkInTmpIsRefusedAndConstructionFails) {
    load_active(logs_row(REPAIR_EXEC_DEBUG_LOG, "/nonexistent/logs", "/nonexistent/default"));
    write_file("/var/orvex/target", "keep\n");
    std::string tmp = std::string(HADBG_TMP_DIR) + "/" REPAIR_EXEC_DEBUG_LOG;
    fs::remove(tmp);
    fs::create_symlink("/var/orvex/target", tmp);
    testing::internal::CaptureStderr();
    auto h = make();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err_, -1);
    EXPECT_NE(err.find("will use file " + tmp), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR: ORVEX: hadebug_test could not open log file"), std::string::npos) << err;
    h->Msg(2, "dropped\n");
    EXPECT_EQ(read_file("/var/orvex/target"), "keep\n");
    EXPECT_TRUE(fs::is_symlink(tmp));
}

TEST_F(HaDebugTest, DefaultDirTmpMeansNoTmpAttempt) {
    load_active(logs_row(REPAIR_EXEC_DEBUG_LOG, "/nonexistent/logs", HADBG_TMP_DIR));
    std::string tmp = std::string(HADBG_TMP_DIR) + "/" REPAIR_EXEC_DEBUG_LOG;
    fs::remove(tmp);
    char probe[] = "/tmp/x.XXXXXX";  // the directory itself is writable
    const int fd = mkstemp(probe);
    ASSERT_GE(fd, 0);
    close(fd);
    fs::remove(probe);
    testing::internal::CaptureStderr();
    auto h = make();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err_, 0) << "the default directory /tmp is the object's own choice";
    EXPECT_EQ(err.find("will use file /tmp/"), std::string::npos) << err;
}

TEST_F(HaDebugTest, FormatsOfTheLog) {
    load_active(logs_row(REPAIR_EXEC_DEBUG_LOG, HADBG_DEFAULT_LOG_DIR, "/var/orvex"));
    auto h = make(0xC0000003);
    ASSERT_EQ(err_, 0);
    DbgPtr = h.get();

    // Flag names: known words add their bits, an unknown one is reported
    // with the list of flags.
    EXPECT_EQ(h->string_to_num("main, log, bogus"), 0xC0000002ul);
    std::string t = read_file(kLog);
    size_t inv = t.find("Invalid debug flag <bogus>; Option ignored\ndebugDebug module\nmainMain module\n");
    EXPECT_NE(inv, std::string::npos) << t;
    EXPECT_NE(t.find("smuxhiMIBAGENTD Debugging\nstatusdapistatusd API on linux\n"), std::string::npos);

    // Plain entry points format once; the text is then written verbatim.
    Msg("%s", "<%s%n>");
    Msg_RGPA("%d%%", 5);
    t = read_file(kLog);
    EXPECT_NE(t.find("<%s%n>"), std::string::npos) << t;
    EXPECT_NE(t.find("5%"), std::string::npos);

    // The change report says what happened to each passed flag.
    h->setDebugFlags(0x4);
    h->clearDebugFlags(0x4);
    t = read_file(kLog);
    EXPECT_NE(t.find("+ Finite State Machine (set)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("- Finite State Machine (cleared)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("  Main module (unchanged)\n"), std::string::npos) << t;

    // Hex dump of exactly 20 bytes of their own allocation (the sanitised
    // build catches a read past them).
    std::unique_ptr<char[]> data(new char[20]);
    for (int i = 0; i < 20; ++i) data[i] = static_cast<char>(i < 16 ? 'A' + i : i == 16 ? '\n' : 0xFF);
    write_file(kLog, "");
    h->Snap(2, data.get(), 20);
    t = read_file(kLog);
    // The stream appends at its own position: take the last two lines.
    size_t a = t.find("00000000 ");
    ASSERT_NE(a, std::string::npos) << t;
    EXPECT_EQ(t.substr(a),
              "00000000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|\n"
              "00000010  0A FF FF FF" + std::string(12 * 3 + 2, ' ') + "|....|\n");
    char hex[3];
    EXPECT_STREQ(HaDebug::byte2hex(0xA5, hex), "A5");

    const bitwise_vs_str table[] = {{0x1, 0x1, "one"}, {0x2, 0x0, "notwo"}, {0x4, 0x4, "four"}, {0, 0, nullptr}};
    write_file(kLog, "");
    h->LogBitwiseStr(2, table, 5, "<", ">");
    t = read_file(kLog);
    EXPECT_NE(t.find("<one><notwo><four>\n"), std::string::npos) << t;
}

// The event runner's log (its fallback "/tmp/orvex.out") and the cluster
// manager's logs are opened by hadebug_safe_open in the directory the
// configuration names, which may be one others can write: raced by the
// local user nobody (see own_file_race.h), for the name and for the
// directory, root writes nothing through a link and nothing into nobody's
// file, and some of its writes reach its own file.
TEST(HaDebugSafeOpen, NothingWrittenThroughASwappedName) {
    for (bool swap_dir : {false, true}) {
        SCOPED_TRACE(swap_dir ? "directory swapped" : "name swapped");
        const std::string path = own_file_race::log_dir(swap_dir) + "/orvex.out";
        const own_file_race::Figures f = own_file_race::run("orvex.out", swap_dir, [&path] {
            int fd = hadebug_safe_open(path.c_str(), true);
            if (fd >= 0) {
                ssize_t w = write(fd, own_file_race::kMarker, std::strlen(own_file_race::kMarker));
                (void)w;
                close(fd);
            }
        });
        own_file_race::expect_sound(f);
    }
}

}  // namespace
