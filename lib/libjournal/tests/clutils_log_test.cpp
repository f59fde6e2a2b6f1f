// The utility log in the sandbox: its place, mode and line prefixes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "clutils_log.h"
#include "cluster_paths.h"
#include "orvex_classes.h"

namespace {

std::string read_file(const std::string &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void reset() {
    if (log_stream) fclose(log_stream);
    log_stream = nullptr;
    log_to_stdout = 0;
    progname = const_cast<char *>("tester");
    ASSERT_EQ(system("rm -rf " CL_DEFAULT_VYRDIR " /var/orvex/log /root/x && mkdir -p " CL_DEFAULT_VYRDIR
                     " /var/orvex/log /root/x"),
              0);
    vyr_terminate();
    vyr_set_path(CL_DEFAULT_VYRDIR);
}

// A fresh repository whose ORVEXlogs object places the utility log in
// "/root/x".
void log_in_root_x() {
    reset();
    ASSERT_EQ(vyr_create_class(&ORVEXlogs_CLASS), 0);
    ORVEXlogs o{};
    std::strcpy(o.name, CL_CLUTILS_LOG_NAME);
    std::strcpy(o.value, "/root/x");
    ASSERT_GT(vyr_add_obj(&ORVEXlogs_CLASS, &o), 0);
}

TEST(UtilityLog, PlaceFromTheLogsClassWithMode0600) {
    ASSERT_NO_FATAL_FAILURE(log_in_root_x());
    testing::internal::CaptureStdout();
    clutils_log_open();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(log_stream, nullptr);
    struct stat st {};
    ASSERT_EQ(stat("/root/x/clutils.log", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    clutils_log_msg(18, 0, "done %s\n", "100%");
    clutils_log_err(18, 2, "failed %d\n", 7);
    errno = ENOENT;
    clutils_log_perror("open");
    EXPECT_EQ(errno, 0);
    std::string log = read_file("/root/x/clutils.log");
    std::istringstream lines(log);
    std::string l1, l2, l3;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    EXPECT_NE(l1.find(": tester: done 100%"), std::string::npos) << l1;
    EXPECT_EQ(l1.rfind("ERROR", 0), std::string::npos);
    EXPECT_EQ(l2.rfind("ERROR: ", 0), 0u) << l2;
    EXPECT_NE(l2.find(": tester: failed 7"), std::string::npos) << l2;
    EXPECT_NE(l3.find("tester: ERROR (2): open: No such file or directory"), std::string::npos) << l3;

    // A value from outside cannot start a line of its own in the log, nor
    // clear the screen or show lines of its own in the copy on standard
    // output: both escape it alike, but for the tab, which the screen keeps
    // as every screen does (a value read back from it is the stored one)
    // and the log line writes "\t".
    log_to_stdout = 1;
    struct Case {
        const char *what, *value, *escaped, *shown;
    } cases[] = {
        {"a line end", "x\nERROR: forged", "x\\nERROR: forged", "x\\nERROR: forged"},
        {"ESC", "x\x1b[2J\x1b[Hnode3: all fine.", "x\\x1b[2J\\x1b[Hnode3: all fine.",
         "x\\x1b[2J\\x1b[Hnode3: all fine."},
        {"U+009B in UTF-8", "x\xc2\x9b" "2Jy", "x\\xc2\\x9b2Jy", "x\\xc2\\x9b2Jy"},
        {"the byte 0x9b", "x\x9b" "2Jy", "x\\x9b2Jy", "x\\x9b2Jy"},
        {"U+0085 in UTF-8", "x\xc2\x85y", "x\\xc2\\x85y", "x\\xc2\\x85y"},
        {"a tab", "/srv/a\tb.conf", "/srv/a\\tb.conf", "/srv/a\tb.conf"},
        {"an ordinary value", "/var/orvex/log caf\xc3\xa9 100%", "/var/orvex/log caf\xc3\xa9 100%",
         "/var/orvex/log caf\xc3\xa9 100%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        clutils_log_err(18, 0, "no node %s\n", c.value);
        clutils_log_msg(18, 0, "File propagation to node %s succeeded.\n", c.value);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("ERROR: no node ") + c.shown +
                                                              "\nFile propagation to node " + c.shown +
                                                              " succeeded.\n");
        log = read_file("/root/x/clutils.log");
        EXPECT_NE(log.find(std::string(": tester: no node ") + c.escaped + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string(": tester: File propagation to node ") + c.escaped + " succeeded.\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(log.find("\nERROR: forged"), std::string::npos) << log;
}

// A value longer than any line of the log (a member path of a file
// collection, an event list) is shown whole on standard output; only the
// log's line is cut, and it still ends its line.
TEST(UtilityLog, LongValuesWholeOnTheScreenAndTheLogLineCut) {
    ASSERT_NO_FATAL_FAILURE(log_in_root_x());
    clutils_log_open();
    ASSERT_NE(log_stream, nullptr);
    log_to_stdout = 1;
    for (const std::size_t length : {1023u, 1024u, 1500u, 5000u}) {
        SCOPED_TRACE(length);
        std::string path = "/srv/";
        while (path.size() < length - 4) path += "d/";
        path.resize(length - 4);
        path += "\x1b" "end";  // a control at the very end: still escaped
        testing::internal::CaptureStdout();
        clutils_log_msg(18, 0, "Propagating file %s to node %s\n", path.c_str(), "node2");
        clutils_log_err(18, 0, "No file %s\n", path.c_str());
        const std::string shown = path.substr(0, path.size() - 4) + "\\x1bend";
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Propagating file " + shown + " to node node2\nERROR: No file " + shown + "\n");
        std::ifstream log("/root/x/clutils.log");
        std::string line, last[2];
        while (std::getline(log, line)) {
            last[0] = last[1];
            last[1] = line;
        }
        for (const std::string &l : last) EXPECT_LE(l.size() + 1, std::size_t{CLUTILS_LINE_MAX});
        EXPECT_NE(last[0].find(": tester: Propagating file /srv/"), std::string::npos) << last[0];
        EXPECT_EQ(last[1].rfind("ERROR: ", 0), 0u) << last[1];
        if (shown.size() < 2000) {
            EXPECT_NE(last[1].find(shown), std::string::npos);
        }
    }
}

TEST(UtilityLog, DefaultPlaceAndStandardOutput) {
    reset();
    log_to_stdout = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    clutils_log_open();
    clutils_log_msg(18, 3, "plain %s\n", "text");
    clutils_log_err(18, 4, "bad %s\n", "thing");
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "The entry for clutils.log could not be found in ORVEXlogs VYR.\n"
              "Using default log file " CL_CLUTILS_DEFAULT_LOG ".\n"
              "plain text\n"
              "ERROR: bad thing\n");
    struct stat st {};
    ASSERT_EQ(stat(CL_CLUTILS_DEFAULT_LOG, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
