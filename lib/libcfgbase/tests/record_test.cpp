// Record stream: record lines, chunks over a socket pair, file operations.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cl_record.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A type of -1 with result 0 means a well-formed line with an unknown word, whose fields are still
// split. A refused line has result -1, type -1 and no fields.
struct ParseCase {
    const char *line;
    int result;
    int type;
    int argc;
    std::vector<std::string> fields;
};

// Both ',' and ']' end a field, which is why "a]b]" gives two fields, and a backslash before
// either keeps it inside the field. The line must end with ']', with or without a newline after
// it.
const ParseCase kLines[] = {
    {"[file a,b]\n", 0, RECORD_FILE, 2, {"a", "b"}},
    {"[file /etc/objrepos/HwUnit,1316,2048,normal]\n", 0, RECORD_FILE, 4,
     {"/etc/objrepos/HwUnit", "1316", "2048", "normal"}},
    {"[total 3]\n", 0, RECORD_TOTAL, 1, {"3"}},
    {"[vyr 1,0,0]\n", 0, RECORD_INTRO, 3, {"1", "0", "0"}},
    {"[filecollintro x]\n", 0, RECORD_INTRO_FILECOLL, 1, {"x"}},
    {"[filecollresp x]\n", 0, RECORD_RESP_FILECOLL, 1, {"x"}},
    {"[rcp 1]\n", 0, RECORD_INTRO_RCP, 1, {"1"}},
    {"[ERROR 2,No such file or directory]\n", 0, RECORD_ERROR, 2, {"2", "No such file or directory"}},
    {"[OK 0]", 0, RECORD_OK, 1, {"0"}},                           // no newline at the end
    {"[file a\\,b]\n", 0, RECORD_FILE, 1, {"a\\,b"}},            // escaped ',' kept, '\' too
    {"[file a\\]b]\n", 0, RECORD_FILE, 1, {"a\\]b"}},
    {"[file a b,c d]\n", 0, RECORD_FILE, 2, {"a b", "c d"}},    // blanks inside fields
    {"[file ]\n", 0, RECORD_FILE, 1, {""}},
    {"[file a]b]\n", 0, RECORD_FILE, 2, {"a", "b"}},
    {"[ok 1]\n", 0, -1, 1, {"1"}},             // case matters
    {"[f a]\n", 0, -1, 1, {"a"}},              // words match whole, not by prefix
    {"[fil a]\n", 0, -1, 1, {"a"}},
    {"[filex a]\n", 0, -1, 1, {"a"}},
    {"[ a]\n", 0, -1, 1, {"a"}},               // an empty word is no word
    // A refused line leaves no type and no fields, whatever it began with.
    {"[file a\n", -1, -1, 0, {}},    // no closing bracket
    {"[file a],\n", -1, -1, 0, {}},  // last delimiter is not ']'
    {"[OK]\n", -1, -1, 0, {}},       // no blank after the word
    {"[OK", -1, -1, 0, {}},           // cut short after the word
    {"[OK ", -1, -1, 0, {}},
    {"[file,a]\n", -1, -1, 0, {}},
    {"file a]\n", -1, -1, 0, {}},
    {"\n", -1, -1, 0, {}},
    {"[file 1,2,3,4,5,6,7,8,9,10]\n", 0, RECORD_FILE, 10, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    {"[file 1,2,3,4,5,6,7,8,9,10,11]\n", -1, -1, 0, {}},  // at most 10
};

TEST(RecordParse, TableOfLines) {
    // One record serves the whole table, so a type or field left over from the previous line would
    // show up in the next case.
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    for (const auto &c : kLines) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(record_parse(rec.get(), c.line, std::strlen(c.line)), c.result);
        // Compared as int because -1, the mark for an unknown word, is not one of the named record
        // types.
        EXPECT_EQ(static_cast<int>(rec->type), c.type);
        ASSERT_EQ(rec->argc, c.argc);
        for (int i = 0; i < c.argc; ++i) EXPECT_STREQ(rec->args[i], c.fields[i].c_str());
    }
}

// Both ends of a stream socket pair, each with a stream.
class Pair : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
        a_ = associate(fd_[0]);
        b_ = associate(fd_[1]);
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
        char tmpl[] = "/tmp/cfgbase_record.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        dissociate(a_);
        dissociate(b_);
        if (fd_[0] >= 0) ::close(fd_[0]);
        if (fd_[1] >= 0) ::close(fd_[1]);
        fs::remove_all(dir_);
    }
    // Writes to the descriptor directly, past the stream a_, so a test decides the exact bytes and
    // how many records arrive together.
    void send_raw(const std::string &bytes) {
        ASSERT_EQ(::write(fd_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string file(const std::string &name, size_t size) {
        std::string path = dir_ + "/" + name;
        std::string data(size, '\0');
        // The letters repeat every 26 bytes and 8192 is not a multiple of 26 (it leaves 2), so
        // full chunks stored in the wrong order would change the contents.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    static std::string contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Reads chunk lengths and data from the raw end until `total` data
    // bytes or a zero chunk came.
    std::vector<int> raw_chunks(size_t total, std::string *data) {
        // Reads fd_[1] itself, so it is right only while b_ has no bytes read ahead. A zero length
        // is recorded before the loop ends, letting tests check for it.
        std::vector<int> lengths;
        size_t got = 0;
        while (got < total) {
            unsigned char w[2];
            if (!read_exact(fd_[1], w, 2)) break;
            // The length comes as two bytes, high byte first: 0x20 0x00 is 0x20 * 256 = 8192.
            int n = (w[0] << 8) | w[1];
            lengths.push_back(n);
            if (n == 0) break;
            std::string part(static_cast<size_t>(n), '\0');
            if (!read_exact(fd_[1], part.data(), part.size())) break;
            *data += part;
            got += static_cast<size_t>(n);
        }
        return lengths;
    }
    static bool read_exact(int fd, void *buf, size_t n) {
        auto *p = static_cast<char *>(buf);
        while (n > 0) {
            ssize_t r = ::read(fd, p, n);
            // A stream socket may return fewer bytes than asked for, hence the loop; end of input
            // and a timeout both count as failure.
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    static void give_up_reading_after_2s(int fd) {
        // A read that would block fails after two seconds, so a lost read-ahead shows as a failed
        // check and not as a hang.
        timeval tv{2, 0};
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    }

    int fd_[2] = {-1, -1};
    FP a_ = nullptr, b_ = nullptr;
    std::string dir_;
};

// The result -1 stands for both a refused line and the end of input. The refused "[OK]" is still
// consumed, so the call after it meets the end.
TEST_F(Pair, WrittenRecordsAreReadBackOneLineEach) {
    ASSERT_EQ(record_write(a_, RECORD_INTRO, 3, "1", "0", "0"), 0);
    ASSERT_EQ(record_write(a_, RECORD_TOTAL, 1, "3"), 0);
    ASSERT_EQ(record_write(a_, RECORD_OK, 0), 0);  // "[OK]": the reader refuses it
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_EQ(rec->type, RECORD_INTRO);
    EXPECT_EQ(rec->argc, 3);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_EQ(rec->type, RECORD_TOTAL);
    EXPECT_STREQ(rec->args[0], "3");
    EXPECT_EQ(record_get_next(b_, rec.get()), -1);
    ::shutdown(fd_[0], SHUT_WR);
    EXPECT_EQ(record_get_next(b_, rec.get()), -1) << "end of input";
}

// The separators are refused when writing, not escaped: "a,b" would otherwise be read back as two
// fields. An error must leave the stream untouched, so the valid record written last has to be the
// first thing the other end sees.
TEST_F(Pair, FieldsThatWouldSplitARecordAreNotWritten) {
    for (const char *field : {"a,b", "a]b", "a\nb"}) {
        SCOPED_TRACE(field);
        errno = 0;
        EXPECT_EQ(record_write(a_, RECORD_FILE, 1, field), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // Too long for one record line, of which the reader takes 1023 bytes at a time.
    EXPECT_EQ(record_write(a_, RECORD_FILE, 1, std::string(1100, 'x').c_str()), -1);
    ASSERT_EQ(record_write(a_, RECORD_OK, 1, "0"), 0);
    char line[64];
    ssize_t n = 0;
    // The limit is one less than the buffer to leave room for the terminating null; "[OK 0]\n" is
    // 7 bytes.
    EXPECT_EQ(get_line(b_, 63, line, &n), 7);
    EXPECT_STREQ(line, "[OK 0]\n") << "nothing of the refused records was written";
}

// The line has 6 + 1100 + 2 = 1108 bytes. The first read takes 1023 of them and is refused for
// want of a ']', and the remaining 85 (83 letters, ']' and the newline) come back as a line of
// their own.
TEST_F(Pair, LongLineIsCutAndItsRestIsTheNextLine) {
    std::string line = "[file " + std::string(1100, 'x') + "]\n";
    send_raw(line);
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    EXPECT_EQ(record_get_next(b_, rec.get()), -1);  // 1023 bytes, no ']'
    char rest[256];
    ssize_t n = 0;
    EXPECT_EQ(get_line(b_, 255, rest, &n), static_cast<ssize_t>(line.size() - 1023));
    EXPECT_EQ(std::string(rest), std::string(line.size() - 1023 - 2, 'x') + "]\n");
}

TEST_F(Pair, FileTravelsAsChunksOf8192AtMost) {
    std::string path = file("f20000", 20000);
    // The sender needs its own thread: if the socket buffer fills, its write waits until this
    // thread reads.
    std::thread sender([&] { EXPECT_EQ(record_load_file(a_, path.data(), 20000), 20000); });
    std::string data;
    auto lengths = raw_chunks(20000, &data);
    sender.join();
    // 8192 + 8192 + 3616 = 20000; only the last chunk is short.
    EXPECT_EQ(lengths, (std::vector<int>{8192, 8192, 3616}));
    EXPECT_EQ(data, contents(path));
}

// The receiver learns the size from the second field of the file record, not from the data itself.
// The total record sent straight after the data proves that saving took exactly the chunks of this
// file: a byte too many or too few would spoil the next line.
TEST_F(Pair, SavedFileEqualsTheSentOneAndTheStreamStaysInStep) {
    std::string src = file("src", 20000);
    std::string dst = dir_ + "/copy";
    std::thread sender([&] {
        EXPECT_EQ(record_write(a_, RECORD_FILE, 2, src.c_str(), "20000"), 0);
        EXPECT_EQ(record_load_file(a_, src.data(), 20000), 20000);
        EXPECT_EQ(record_write(a_, RECORD_TOTAL, 1, "1"), 0);
    });
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_EQ(record_save_file(b_, std::atol(rec->args[1]), dst.data()), 20000);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_EQ(rec->type, RECORD_TOTAL);
    sender.join();
    EXPECT_EQ(contents(dst), contents(src));
}

// A peer may send two answers back to back, so that one read takes the
// second with the first.  Writing a record or sending file data in between
// must leave that read-ahead in place, or both ends wait for each other
// (here a read that waits gives up after two seconds instead).
TEST_F(Pair, ReadAheadSurvivesARecordWritten) {
    give_up_reading_after_2s(fd_[1]);
    // Both records go out in one write, so reading the first can bring the second into the
    // stream's buffer too.
    send_raw("[OK 0]\n[OK 1]\n");
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_STREQ(rec->args[0], "0");
    // Writes on the same stream that holds the read-ahead, which is where the two directions could
    // disturb each other.
    ASSERT_EQ(record_write(b_, RECORD_TOTAL, 1, "1"), 0);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_EQ(rec->type, RECORD_OK);
    EXPECT_STREQ(rec->args[0], "1");
    char line[64];
    ssize_t n = 0;
    EXPECT_EQ(get_line(a_, 63, line, &n), 10);
    EXPECT_STREQ(line, "[total 1]\n") << "the written line carries none of the bytes read";
}

// Does the same with file data in place of a record, once with an empty file and once with 5
// bytes, and reads one waiting record after each.
TEST_F(Pair, ReadAheadSurvivesFileDataSent) {
    std::string path = file("f5", 5);
    std::string empty = file("f0", 0);
    give_up_reading_after_2s(fd_[1]);
    send_raw("[OK 0]\n[OK 1]\n[OK 2]\n");
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_STREQ(rec->args[0], "0");
    EXPECT_EQ(record_load_file(b_, empty.data(), 0), 0);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_STREQ(rec->args[0], "1");
    EXPECT_EQ(record_load_file(b_, path.data(), 5), 5);
    ASSERT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_STREQ(rec->args[0], "2");
    unsigned char w[2];
    std::string data(5, '\0');
    // The first length on the wire is 5, so the empty file sent before it put no chunk there, not
    // even a zero one.
    ASSERT_TRUE(read_exact(fd_[0], w, 2));
    EXPECT_EQ((w[0] << 8) | w[1], 5);
    ASSERT_TRUE(read_exact(fd_[0], data.data(), 5));
    EXPECT_EQ(data, contents(path));
}

TEST_F(Pair, FileThatShrankEndsWithAZeroChunkAndTheReceiverFails) {
    // Announced as 10000 bytes, only 5000 are left when it is read.
    std::string src = file("shrunk", 10000);
    // Cutting the file after its size was chosen leaves the sender with 5000 of the 10000 bytes it
    // was asked for.
    ASSERT_EQ(::truncate(src.c_str(), 5000), 0);
    std::thread sender([&] { EXPECT_EQ(record_load_file(a_, src.data(), 10000), 5000); });
    std::string data;
    auto lengths = raw_chunks(10000, &data);
    sender.join();
    // The 5000 bytes fit in one chunk, and the zero chunk tells the receiver that no more will
    // follow. The sender returns what it really sent.
    EXPECT_EQ(lengths, (std::vector<int>{5000, 0}));

    // The same again, received.
    std::string dst = dir_ + "/partial";
    // The same pair can be used again because raw_chunks read up to and including the zero chunk,
    // leaving nothing in the socket.
    std::thread again([&] {
        EXPECT_EQ(record_load_file(a_, src.data(), 10000), 5000);
        EXPECT_EQ(record_write(a_, RECORD_TOTAL, 1, "1"), 0);
    });
    FP reader = b_;
    errno = 0;
    EXPECT_EQ(record_save_file(reader, 10000, dst.data()), -1);
    // This errno value lets a caller tell a file that ended early from other failures that also
    // return -1.
    EXPECT_EQ(errno, RECORD_NO_FILE_ERRNO);
    EXPECT_EQ(fs::file_size(dst), 5000u) << "the bytes received stay";
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    EXPECT_EQ(record_get_next(reader, rec.get()), 0) << "the next record follows the zero chunk";
    EXPECT_EQ(rec->type, RECORD_TOTAL);
    again.join();
}

TEST_F(Pair, ChunkOver8192IsRefused) {
    // 0x20 0x01 is 32 * 256 + 1 = 8193, one over the limit. The length alone is enough to be
    // refused, as no data follows it. The explicit size makes the string exactly these two bytes.
    send_raw(std::string("\x20\x01", 2));
    CaptureStderr();
    EXPECT_EQ(read_message(b_), -1);
    EXPECT_EQ(GetCapturedStderr(), "Message is too long = 8193\n");
}

TEST_F(Pair, ChunkCutShortIsAFailure) {
    // Announces 0x0010 = 16 bytes but delivers 3. Closing the sending side then turns the wait for
    // the other 13 into an end of input.
    send_raw(std::string("\x00\x10", 2) + "abc");
    ::shutdown(fd_[0], SHUT_WR);
    CaptureStderr();
    EXPECT_EQ(read_message(b_), -1);
    // Finding the prefix at position 0 means the message starts with it; the text after it is left
    // open.
    EXPECT_EQ(GetCapturedStderr().rfind("r_read: ", 0), 0u);
}

// 9000 bytes make two chunks, 8192 and 808. The first write to the target already fails, yet the
// second chunk must still be read, or the total record would be looked for in the middle of file
// data.
TEST_F(Pair, WriteErrorIsReportedAfterTheLastChunk) {
    std::string src = file("src", 9000);
    std::thread sender([&] {
        EXPECT_EQ(record_load_file(a_, src.data(), 9000), 9000);
        EXPECT_EQ(record_write(a_, RECORD_TOTAL, 1, "1"), 0);
    });
    // A read-only descriptor makes write fail with EBADF, even for root.
    int ro = ::open(src.c_str(), O_RDONLY);  // writing to it fails
    CaptureStderr();
    errno = 0;
    EXPECT_EQ(copy_file(b_, ro, 9000, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(GetCapturedStderr(), "Error = " + std::to_string(EBADF) + "\n");
    ::close(ro);
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    EXPECT_EQ(record_get_next(b_, rec.get()), 0) << "every chunk was still consumed";
    EXPECT_EQ(rec->type, RECORD_TOTAL);
    sender.join();
}

TEST_F(Pair, SaveCreatesMissingDirectories) {
    ::umask(022);
    // Three levels are missing, so the parents must be made one after another, from the top down.
    std::string dst = dir_ + "/x/y/z/file";
    std::string src = file("src", 100);
    std::thread sender([&] { EXPECT_EQ(record_load_file(a_, src.data(), 100), 100); });
    EXPECT_EQ(record_save_file(b_, 100, dst.data()), 100);
    sender.join();
    for (const char *d : {"/x", "/x/y", "/x/y/z"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir_ + d).c_str(), &st), 0) << d;
        // 0777 less the mask 022 is 0755. The & 07777 drops the file type bits and keeps the
        // permissions.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    }
    struct stat st {};
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // 0664 less the mask
    EXPECT_EQ(contents(dst), contents(src));
}

// The refused name must not stop the receiver from reading the 100 bytes, because the sender has
// no way to know of the refusal and sends them anyway. The total record is then found where it
// belongs.
TEST_F(Pair, SaveRefusesARelativeNameAndKeepsTheStreamInStep) {
    std::string src = file("src", 100);
    std::thread sender([&] {
        EXPECT_EQ(record_load_file(a_, src.data(), 100), 100);
        EXPECT_EQ(record_write(a_, RECORD_TOTAL, 1, "1"), 0);
    });
    CaptureStderr();
    EXPECT_EQ(record_save_file(b_, 100, const_cast<char *>("relative/file")), -1);
    EXPECT_EQ(GetCapturedStderr(), "Please define the absolute path to VYR cache\n");
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    EXPECT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_EQ(rec->type, RECORD_TOTAL);
    sender.join();
    EXPECT_FALSE(fs::exists("relative/file"));
}

TEST_F(Pair, SaveReportsADirectoryItCannotCreate) {
    // A regular file in the path makes creating a directory below it fail whatever the user's
    // rights, so this holds for root too.
    std::string blocker = file("plain", 1);  // a file where a directory should be
    std::string dst = blocker + "/sub/file";
    std::thread sender([&] { EXPECT_EQ(record_load_file(a_, blocker.data(), 1), 1); });
    CaptureStderr();
    EXPECT_EQ(record_save_file(b_, 1, dst.data()), -1);
    EXPECT_EQ(GetCapturedStderr(), "Cannot create the directory " + blocker + "/sub\n");
    sender.join();
}

TEST_F(Pair, LoadOfAMissingFileFails) {
    EXPECT_EQ(record_load_file(a_, const_cast<char *>("/nonexistent/file"), 10), -1);
}

// Returns the number of bytes taken: 1 for the newline, 0 at the end of input. The record after
// the newline must be left whole.
TEST_F(Pair, EatNewlineTakesOneByte) {
    send_raw("\n[OK 0]\n");
    EXPECT_EQ(eat_newline(b_), 1);
    auto rec = std::unique_ptr<record_t, decltype(&record_delete)>(record_new(), record_delete);
    EXPECT_EQ(record_get_next(b_, rec.get()), 0);
    EXPECT_EQ(rec->type, RECORD_OK);
    ::shutdown(fd_[0], SHUT_WR);
    EXPECT_EQ(eat_newline(b_), 0);
}

TEST_F(Pair, LockHeldElsewhereFailsAfterElevenAttempts) {
    std::string path = file("locked", 10);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A lockf lock belongs to a process, so one taken by the test itself would not stand in its
    // own way. The child takes the lock and keeps it until it is killed.
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(path.c_str(), O_WRONLY);
        // F_TLOCK returns at once instead of waiting, and the child passes the outcome on as one
        // letter.
        char c = ::lockf(fd, F_TLOCK, 0) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has tried the lock, so the attempts below cannot run ahead of it.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // One millisecond between attempts keeps the eleven tries short.
    record_set_lock_wait_ms(1);
    CaptureStderr();
    EXPECT_EQ(record_lockfile(path.data()), -1);
    std::string err = GetCapturedStderr();
    record_set_lock_wait_ms(0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string message = "cannot lock file " + path + ", trying again, error = ";
    size_t count = 0;
    for (size_t at = err.find(message); at != std::string::npos; at = err.find(message, at + 1))
        ++count;
    // Ten messages for eleven attempts: the last failure is not followed by another try, so it
    // does not announce one.
    EXPECT_EQ(count, 10u) << err;

    // The lock went with the child, which waitpid has already collected, so this attempt cannot
    // meet it any more.
    int fd = record_lockfile(path.data());  // free again
    EXPECT_GE(fd, 0);
    ::close(fd);
    errno = 0;
    // A missing file is an error and is not created; errno tells it apart from a lock that is
    // held.
    EXPECT_EQ(record_lockfile(const_cast<char *>((dir_ + "/missing").c_str())), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(RecordWords, ConversionsAreWholeWords) {
    EXPECT_EQ(type_to_value(const_cast<char *>("file"), 4), RECORD_FILE);
    // The length argument decides how much is compared, so 4 letters of "filecollintro" read as
    // the word "file", while the single letter "f" matches nothing.
    EXPECT_EQ(static_cast<int>(type_to_value(const_cast<char *>("filecollintro"), 4)), RECORD_FILE);
    EXPECT_EQ(static_cast<int>(type_to_value(const_cast<char *>("f"), 1)), -1);
    EXPECT_EQ(static_cast<int>(type_to_value(const_cast<char *>("ERROR"), 0)), -1);
    EXPECT_STREQ(type_to_image(RECORD_RESP_FILECOLL), "filecollresp");
    // A number without a word gives a null pointer, so callers must check before printing it.
    EXPECT_EQ(type_to_image(static_cast<record_enum>(8)), nullptr);
    EXPECT_STREQ(transfer_to_image(TRANSFER_NOT_UPDATED), "not updated");
    EXPECT_EQ(transfer_to_image(static_cast<transfer_enum>(-1)), nullptr);
    EXPECT_EQ(transfer_to_value(const_cast<char *>("mandatory")), TRANSFER_MANDATORY);
    // This conversion takes no length and compares the whole string: "not" is only the beginning
    // of "not updated" and is refused.
    EXPECT_EQ(static_cast<int>(transfer_to_value(const_cast<char *>("not"))), -1);
}

}  // namespace
