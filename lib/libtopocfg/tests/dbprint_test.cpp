// Levelled output: destinations by init flags and levels, syslog through a
// /dev/log socket bound inside the sandbox, the hexadecimal dump, and the
// appending file writer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dbprint.h"
#include "syslog_sink.h"

namespace {

using sandbox::SyslogSink;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file of root's in "/tmp", which every user writes in: read without
// following a link, and only when it is a regular file of root's.
std::string read_roots(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "<cannot open " + path + ">";
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        close(fd);
        return "<" + path + " is no regular file of root's>";
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Must stay the first test of the file: the state is still the initial one.
TEST(Dbprint, NothingIsWrittenBeforeInit) {
    SyslogSink sink;
    ASSERT_EQ(sink.error(), "");
    EXPECT_EQ(syslog_output | syslog_all | printf_output, 0);
    EXPECT_EQ(dbfp, nullptr);
    EXPECT_STREQ(fpdir, "/tmp");
    testing::internal::CaptureStderr();
    dbprintf(0, "error %d\n", 1);
    errno = ENOENT;
    dbperror(0, "open");
    unsigned char bytes[4] = {1, 2, 3, 4};
    dbhexdump(0, bytes, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(sink.drain().empty());
}

// (init flags and levels, message level) -> standard error and syslog.
TEST(Dbprint, DestinationsTable) {
    SyslogSink sink;
    ASSERT_EQ(sink.error(), "");
    struct Case {
        int flag, level;
        std::optional<std::array<int, 3>> levels;  // dbprint_set_levels after init
        int msg_level;
        bool on_stderr;
        int priority;  // syslog priority (LOG_CRIT, LOG_INFO) or -1 for none
    } const cases[] = {
        {4, 0, std::nullopt, 0, true, -1},
        {4, 0, std::nullopt, 1, false, -1},
        {4, 0, std::array<int, 3>{1, 0, 0}, 1, true, -1},
        {4, 0, std::array<int, 3>{1, 0, 0}, 2, false, -1},
        {4, 1, std::nullopt, 1, true, -1},
        {1, 0, std::array<int, 3>{0, 0, 0}, 0, false, LOG_CRIT},
        {1, 0, std::array<int, 3>{0, 0, 0}, 1, false, -1},
        {3, 0, std::array<int, 3>{0, 0, 0}, 1, false, LOG_INFO},
        {2, 0, std::array<int, 3>{0, 0, 0}, 7, false, LOG_INFO},
        {1, 1, std::nullopt, 1, false, LOG_INFO},  // init sets info_log to level
        {5, 1, std::nullopt, 0, true, LOG_CRIT},
        {5, 1, std::nullopt, 1, true, LOG_INFO},
        {5, 1, std::nullopt, 2, false, -1},
        {0, 9, std::nullopt, 0, false, -1},
    };
    for (const auto &c : cases) {
        std::ostringstream what;
        what << "flag " << c.flag << " level " << c.level << " message level " << c.msg_level;
        dbprint_init(c.flag, c.level, LOG_PID, LOG_LOCAL0, "dbtest");
        if (c.levels) dbprint_set_levels((*c.levels)[0], (*c.levels)[1], (*c.levels)[2]);
        testing::internal::CaptureStderr();
        dbprintf(c.msg_level, "msg %s %d\n", "at", c.msg_level);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.on_stderr ? "msg at " + std::to_string(c.msg_level) + "\n" : "")
            << what.str();
        auto sent = sink.drain();
        if (c.priority < 0) {
            EXPECT_TRUE(sent.empty()) << what.str();
        } else {
            ASSERT_EQ(sent.size(), 1u) << what.str();
            std::string head = "<" + std::to_string(LOG_LOCAL0 | c.priority) + ">";
            EXPECT_EQ(sent[0].rfind(head, 0), 0u) << what.str() << ": " << sent[0];
            EXPECT_NE(sent[0].find("dbtest["), std::string::npos) << sent[0];
            EXPECT_NE(sent[0].find("msg at " + std::to_string(c.msg_level)), std::string::npos)
                << sent[0];
        }
        dbprint_exit();
    }
}

TEST(Dbprint, PerrorWithAndWithoutSystemText) {
    SyslogSink sink;
    ASSERT_EQ(sink.error(), "");
    dbprint_init(5, 0, 0, LOG_LOCAL0, "dbtest");
    testing::internal::CaptureStderr();
    errno = ENOENT;
    dbperror(0, "open");
    EXPECT_EQ(errno, ENOENT);
    errno = 9999;
    dbperror(0, "odd");
    dbperror(1, "not admitted");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open: No such file or directory\nodd: error 9999\n");
    auto sent = sink.drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("open: No such file or directory"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("odd: error 9999"), std::string::npos) << sent[1];
    dbprint_exit();
}

TEST(Dbprint, SetFileAndExit) {
    dbprint_init(4, 0, 0, 0, nullptr);
    EXPECT_EQ(dbfp, stderr);
    ASSERT_EQ(dbprint_set_file("/root/dbprint_out", nullptr), 1);
    dbprintf(0, "to the file\n");
    EXPECT_EQ(read_file("/root/dbprint_out"), "to the file\n");
    EXPECT_EQ(dbprint_set_file("/nonexistent-dir/x", nullptr), 0);
    EXPECT_EQ(dbprint_set_file(nullptr, nullptr), 0);
    EXPECT_EQ(dbprint_set_file(nullptr, stderr), 1);
    EXPECT_EQ(dbprint_exit(), 0);
    EXPECT_EQ(dbfp, nullptr);
    EXPECT_EQ(printf_output, 0);
    // Standard error stays open after exit.
    EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
}

// A stored value in a levelled message (a network's module name) cannot
// clear the screen or start a line: dbprintf escapes the values as a
// screen shows them, tab kept; dbputs writes the program's own text.
TEST(Dbprint, ValuesEscapedOwnTextKept) {
    dbprint_init(4, 0, 0, 0, nullptr);
    ASSERT_EQ(dbprint_set_file("/root/dbprint_values", nullptr), 1);
    dbprintf(0, "Error: Network's network type %s is not known.\n", "nim\x1b[J\xc2\x9b\r\tx");
    dbputs(0, "own text\n\tsecond line\n");
    EXPECT_EQ(read_file("/root/dbprint_values"),
              "Error: Network's network type nim\\x1b[J\\xc2\\x9b\\r\tx is not known.\n"
              "own text\n\tsecond line\n");
    dbprint_exit();
}

// Output of dbhexdump(level 0) for the given bytes.
std::string hexdump(const std::string &bytes) {
    dbprint_init(4, 0, 0, 0, nullptr);
    FILE *fp = std::tmpfile();
    dbprint_set_file(nullptr, fp);
    dbhexdump(0, bytes.data(), static_cast<int>(bytes.size()));
    std::fflush(fp);
    std::rewind(fp);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    dbprint_exit();  // closes fp
    return out;
}

TEST(Dbprint, HexdumpLayout) {
    const std::string sixteen = "ABCDEFGHIJKLMNOP";
    const std::string full = "41 42 43 44 45 46 47 48   49 4a 4b 4c 4d 4e 4f 50    ABCDEFGH IJKLMNOP\n";
    struct Case {
        std::string bytes, expect;
    } const cases[] = {
        {"", ""},
        {std::string("AB\nZ\0", 5),
         "41 42 0a 5a 00 " + std::string(35, ' ') + "   AB.Z." + std::string(12, ' ') + "\n"},
        {sixteen, full},
        {sixteen + "Q", full + "51 " + std::string(47, ' ') + "   Q" + std::string(16, ' ') + "\n"},
        {std::string("\t \x7f\x80 ~", 6),
         "09 20 7f 80 20 7e " + std::string(32, ' ') + "   .....~" + std::string(11, ' ') + "\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(hexdump(c.bytes), c.expect) << c.bytes.size() << " bytes";
}

TEST(Dbfprintf, AppendsUnderTmpAndKeepsItWhenTheDirectoryIsReadOnly) {
    unlink("/tmp/dbf.log");
    EXPECT_EQ(dbfprintf("dbf.log", "one %d\n", 1), 1);
    EXPECT_EQ(dbfprintf("dbf.log", "two\n"), 1);
    EXPECT_EQ(read_roots("/tmp/dbf.log"), "one 1\ntwo\n");

    ASSERT_EQ(mkdir("/mnt/ro", 0755), 0);
    ASSERT_EQ(mount("ro", "/mnt/ro", "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(dbfsetdir("/mnt/ro"), 0);
    EXPECT_EQ(dbfsetdir("/nonexistent"), 0);
    EXPECT_STREQ(fpdir, "/tmp");
    EXPECT_EQ(dbfprintf("dbf.log", "three\n"), 1);
    EXPECT_EQ(read_roots("/tmp/dbf.log"), "one 1\ntwo\nthree\n");

    ASSERT_EQ(mkdir("/root/private", 0700), 0);
    EXPECT_EQ(dbfsetdir("/root/private"), 1);
    EXPECT_EQ(dbfprintf("dbf.log", "here\n"), 1);
    EXPECT_EQ(read_file("/root/private/dbf.log"), "here\n");
}

// The links are planted in the writer's own directory, "/tmp"; root's file
// is made there anew (a hard link needs the same file system), never
// through a name already there.
TEST(Dbfprintf, NeverFollowsAPlantedLink) {
    int victim = open("/tmp/victim", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(victim, 0) << std::strerror(errno);
    ASSERT_EQ(write(victim, "secret\n", 7), 7);
    close(victim);
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/sym.log"), 0);
    ASSERT_EQ(link("/tmp/victim", "/tmp/hard.log"), 0);
    ASSERT_EQ(mkfifo("/tmp/fifo.log", 0600), 0);
    EXPECT_EQ(dbfprintf("sym.log", "injected\n"), 0);
    EXPECT_EQ(dbfprintf("hard.log", "injected\n"), 0);
    EXPECT_EQ(dbfprintf("fifo.log", "injected\n"), 0);
    EXPECT_EQ(read_roots("/tmp/victim"), "secret\n");
}

TEST(Dbfprintf, PathLimit) {
    // A directory path of 1005 characters (components within NAME_MAX).
    std::string dir = "/root";
    for (int i = 0; i < 5; ++i) {
        dir += "/" + std::string(i < 4 ? 199 : 194, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
    }
    ASSERT_EQ(dir.size(), 1000u);
    ASSERT_EQ(dbfsetdir(dir.c_str()), 1);
    // 1000 + '/' + 22 = 1023 characters: written; one more: refused.
    EXPECT_EQ(dbfprintf(std::string(22, 'f').c_str(), "x"), 1);
    EXPECT_EQ(dbfprintf(std::string(23, 'f').c_str(), "x"), 0);
    EXPECT_EQ(access((dir + "/" + std::string(22, 'f')).c_str(), F_OK), 0);
    EXPECT_EQ(access((dir + "/" + std::string(23, 'f')).c_str(), F_OK), -1);
}

}  // namespace
