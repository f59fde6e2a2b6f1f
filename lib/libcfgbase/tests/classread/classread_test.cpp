// Class reads and the cache exchange: both halves over a socket pair,
// against real repository directories in the sandbox.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl_record.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "other_user.h"
#include "scratch_dir.h"

namespace {

// The directory has no trailing slash, so callers add "/" before a name. Some tests spell it out
// as /etc/objrepos, and those literals have to agree with this macro.
const std::string kRepo = CL_OS_VYRDIR;
// This one does end in a slash, and file names are appended to it directly. It lies below
// /var/orvex/vyrcache, the tree that SetUp removes.
const std::string kCache = "/var/orvex/vyrcache/nodeB/_etc_objrepos/";

// The stream is a temporary, so the file is truncated, written and closed by the end of the
// statement, and the code under test can open it on the next line.
void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}
// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Both results start at -1, and client keeps that value when the list could not be sent.
struct Refresh {
    int server = -1;      // multiplex's result
    int client = -1;      // cache_demultiplex's result
    std::string err;
};

// One exchange: the client's list through multiplex, answers into the cache.
Refresh refresh(std::vector<const char *> classes, int mandatory) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Refresh r;
    // The server needs its own thread because the two halves wait for each other's bytes on the
    // pair. It writes r.server through the reference, so nothing may read that field before the
    // join.
    std::thread srv([&] { r.server = multiplex(sv[1], sv[1]); });
    std::vector<char *> files;
    for (const char *c : classes) files.push_back(const_cast<char *>(c));
    files.push_back(nullptr);
    // The list is passed on without a count, so it has to mark its own end; the extra slot leaves
    // room for that.
    char *complete[CL_CACHE_MAX_CLASSES + 1];
    build_vyr_list(files.data(), complete);
    // The capture redirects stderr for the whole process, so it collects the messages of the
    // server thread as well as the client's.
    testing::internal::CaptureStderr();
    if (cache_send_list(sv[0], const_cast<char *>(kRepo.c_str()), const_cast<char *>(kCache.c_str()),
                        complete, mandatory) >= 0)
        r.client = cache_demultiplex(sv[0], const_cast<char *>(kRepo.c_str()),
                                     const_cast<char *>(kCache.c_str()), -1);
    // The join comes before r is returned and before sv[1] is closed, since the thread uses both
    // until multiplex returns.
    srv.join();
    r.err = testing::internal::GetCapturedStderr();
    close(sv[0]);
    close(sv[1]);
    return r;
}

// What cache_send_list writes for a class list.
std::string sent_list(std::vector<const char *> classes, int mandatory) {
    // There is no reader while the list is being written, so the whole list has to fit in the
    // pipe's buffer or cache_send_list would block.
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    std::vector<char *> files;
    for (const char *c : classes) files.push_back(const_cast<char *>(c));
    files.push_back(nullptr);
    char *complete[CL_CACHE_MAX_CLASSES + 1];
    build_vyr_list(files.data(), complete);
    cache_send_list(p[1], const_cast<char *>(kRepo.c_str()), const_cast<char *>(kCache.c_str()), complete,
                    mandatory);
    // With the last write end closed, read returns 0 after the final byte; left open, the loop
    // below would wait forever.
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    return out;
}

class ClassCache : public ::testing::Test {
protected:
    // Removing the cache before each test makes the first refresh start without copies. HwUnit has
    // a variable-string file and leads to HwModel, while Plain stands alone, so asking for HwUnit
    // involves three files and asking for Plain one.
    void SetUp() override {
        ASSERT_EQ(system(("mkdir -p " + kRepo + " && rm -rf /var/orvex/vyrcache").c_str()), 0);
        // The length is given because the data holds a zero byte: 9 characters of text plus the
        // bytes 0, 1 and 2 make 12. Without it the string would end after "unit data", and the
        // copy would not be tested on binary content.
        write_file(kRepo + "/HwUnit", std::string("unit data\0\1\2", 12));
        write_file(kRepo + "/HwUnit.vc", "variable strings");
        write_file(kRepo + "/HwModel", "model data");
        write_file(kRepo + "/Plain", "plain");
    }
};

TEST(CacheChecksum, SeesOrderAndLength) {
    const std::string dir = scratch::make_dir("cl_checksum");
    ASSERT_NE(dir, "");
    const std::string f = dir + "/file";
    // Starting at -1 lets the empty file's expected 0 and 0 show that both outputs were really
    // written.
    long sum = -1, len = -1;
    // The cast to int32_t makes the second expected sum negative, -873187034, so the checksum has
    // to arrive sign-extended in the long and not as the positive 3421780262.
    struct Case { std::string data; long sum; long len; } cases[] = {
        {"", 0, 0},
        {"123456789", static_cast<int32_t>(0xCBF43926u), 9},
    };
    for (const auto &c : cases) {
        write_file(f, c.data);
        ASSERT_EQ(cache_file_checksum(f.c_str(), &sum, &len), 0);
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(len, c.len);
    }
    // Two equal-length, word-aligned blocks swapped: a word sum keeps its
    // value, this checksum does not.
    write_file(f, "AAAABBBB");
    long a, b, la, lb;
    cache_file_checksum(f.c_str(), &a, &la);
    write_file(f, "BBBBAAAA");
    cache_file_checksum(f.c_str(), &b, &lb);
    EXPECT_EQ(la, lb);
    EXPECT_NE(a, b);
    unlink(f.c_str());
    rmdir(dir.c_str());
    // A file that cannot be opened is reported by the return value -1.
    EXPECT_EQ(cache_file_checksum("/nonexistent/x", &a, &la), -1);
}

TEST_F(ClassCache, ListNamesVariableStringsFirstAndLinkedClasses) {
    // Two names become four entries: HwUnit brings its .vc file ahead of it and HwModel after it,
    // and Plain adds only itself. The total counts files, not the classes asked for, and each
    // entry says mandatory even though the flag passed is 0.
    std::string list = sent_list({"HwUnit", "Plain"}, 0);
    EXPECT_EQ(list,
              "[vyr 1,0,0]\n"
              "[file /etc/objrepos/HwUnit.vc,0,0,mandatory]\n"
              "[file /etc/objrepos/HwUnit,0,0,mandatory]\n"
              "[file /etc/objrepos/HwModel,0,0,mandatory]\n"
              "[file /etc/objrepos/Plain,0,0,mandatory]\n"
              "[total 4]\n");
}

TEST_F(ClassCache, RefreshMovesOnlyChangedFilesUnlessForced) {
    Refresh r = refresh({"HwUnit"}, 0);
    // Both ends count the files of the exchange, so one class gives 3: HwUnit.vc, HwUnit and
    // HwModel.
    EXPECT_EQ(r.server, 3);
    EXPECT_EQ(r.client, 3);
    for (const char *f : {"HwUnit", "HwUnit.vc", "HwModel"})
        EXPECT_EQ(read_file(kCache + f), read_file(kRepo + "/" + f)) << f;

    // Cached copies are stamped with an old time: a file the server sends
    // again gets a new one.
    auto stamp_old = [] {
        for (const char *f : {"HwUnit", "HwUnit.vc", "HwModel"}) {
            struct timespec t[2] = {{1000, 0}, {1000, 0}};
            utimensat(AT_FDCWD, (kCache + f).c_str(), t, 0);
        }
    };
    auto rewritten = [] {
        std::vector<std::string> out;
        for (const char *f : {"HwUnit", "HwUnit.vc", "HwModel"}) {
            struct stat st {};
            stat((kCache + f).c_str(), &st);
            // Any modification time other than the stamped 1000 seconds means that the file was
            // written since stamp_old ran.
            if (st.st_mtim.tv_sec != 1000) out.emplace_back(f);
        }
        return out;
    };
    stamp_old();
    // Old and new text are both 10 bytes, so comparing lengths would miss the change; only the
    // content tells them apart.
    write_file(kRepo + "/HwModel", "model DATA");  // changed, same length
    r = refresh({"HwUnit"}, 0);
    // The result is still 3 although one file moved: files that are already current count too.
    EXPECT_EQ(r.client, 3);
    EXPECT_EQ(rewritten(), std::vector<std::string>{"HwModel"});
    EXPECT_EQ(read_file(kCache + "HwModel"), "model DATA");

    // The previous refresh gave HwModel a new time, so the stamps have to be set again before
    // checking that an unchanged repository rewrites nothing.
    stamp_old();
    r = refresh({"HwUnit"}, 0);
    EXPECT_EQ(r.client, 3);
    EXPECT_TRUE(rewritten().empty());

    // No new stamping is needed here, because the check above has just shown that all three files
    // still carry the old time. The flag 1 then forces every one of them across.
    r = refresh({"HwUnit"}, 1);
    EXPECT_EQ(r.client, 3);
    EXPECT_EQ(rewritten().size(), 3u);
}

// Files outside the served repositories are refused and the refusal is
// logged; a class the node does not have is answered as missing without a
// log line (the daemon's log would get one for every read of it).
TEST_F(ClassCache, ServerSendsOnlyRepositoryFilesAndAnswersMissingClasses) {
    ASSERT_EQ(system("mkdir -p " CL_ETC_DIR), 0);
    // The key file has to exist, so that its refusal cannot be mistaken for the answer to a
    // missing file.
    write_file(NLK_KEY_MD5_DES, "secret key");
    // Two of the paths begin with the repository's own name and then leave it through "..", so
    // comparing the start of the string would not be enough to refuse them. The last path stays
    // inside the repository and names no file, which gives a different answer and an empty log.
    struct Case {
        std::string path, answer, logged;
    } cases[] = {
        {"/etc/shadow", "Permission denied", "multiplex: Permission denied\n"},
        {NLK_KEY_MD5_DES, "Permission denied", "multiplex: Permission denied\n"},
        {kRepo + "/../shadow", "Permission denied", "multiplex: Permission denied\n"},
        {kRepo + "/..", "Permission denied", "multiplex: Permission denied\n"},
        {"relative", "Permission denied", "multiplex: Permission denied\n"},
        {kRepo + "/NoSuchDeviceClass", "No such file or directory", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string req = "[vyr 1,0,0]\n[file " + c.path + ",0,0,mandatory]\n[total 1]\n";
        // Request, server and reply all run on this one thread, which works because each message
        // is small enough to wait in the socket's buffer.
        ASSERT_EQ(write(sv[0], req.data(), req.size()), static_cast<ssize_t>(req.size()));
        // Closing only the sending direction gives the server an end of input after the total
        // line, while sv[0] can still read the answer.
        shutdown(sv[0], SHUT_WR);
        testing::internal::CaptureStderr();
        // A refused or missing file still counts as answered, hence 1 and not -1.
        EXPECT_EQ(multiplex(sv[1], sv[1]), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.logged);
        close(sv[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        close(sv[0]);
        // The file line comes back with ERROR in place of the transfer word and the reason as an
        // extra field, and the total line follows directly, with no file data between them.
        EXPECT_EQ(out, "[vyr 1,0,0]\n[file " + c.path + ",0,0,ERROR," + c.answer + "]\n[total 1]\n");
    }
}

// A local user swaps a link in the asked path between a served repository
// and a directory of its own holding a file of the same name, while the
// server is asked for that file again and again: the answer is the
// repository's file or a refusal, never the other file's bytes (the
// directory compared is the one the file is opened and read in).
TEST_F(ClassCache, SwappedLinkInTheAskedPathSendsNothingElse) {
    // The user's directories in one that root makes (its name unknown
    // beforehand), the user's file written before they become the user's.
    char made[] = "/tmp/cr.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string cr = made, users = cr + "/other", link = cr + "/l", next = cr + "/l.new";
    ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
    write_file(users + "/Plain", "NOT-THE-REPOSITORY");
    // The sticky, world-writable mode lets the other user create and rename its own links in this
    // directory without being able to remove entries owned by someone else.
    ASSERT_EQ(system(("chmod 1777 " + cr + " && chown -R 65534 " + users).c_str()), 0);
    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // The child gives up its privileges before touching a link. It leaves with _exit so that
        // the test program's exit handlers do not run a second time in the copy.
        if (!otheruser::become(otheruser::nobody())) _exit(2);
        for (bool repo = true;; repo = !repo) {
            // A leftover temporary link would make symlink fail, so it is removed first. The
            // rename then replaces the live link in one step, so once it exists the path points at
            // one directory or the other and is never absent.
            unlink(next.c_str());
            if (symlink(repo ? kRepo.c_str() : users.c_str(), next.c_str()) == 0) rename(next.c_str(), link.c_str());
        }
    }
    int served = 0, refused = 0, other = 0;
    for (int i = 0; i < 300; ++i) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string req = "[vyr 1,0,0]\n[file " + link + "/Plain,0,0,mandatory]\n[total 1]\n";
        ASSERT_EQ(write(sv[0], req.data(), req.size()), static_cast<ssize_t>(req.size()));
        shutdown(sv[0], SHUT_WR);
        testing::internal::CaptureStderr();
        multiplex(sv[1], sv[1]);
        testing::internal::GetCapturedStderr();
        close(sv[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        close(sv[0]);
        // The foreign text is looked for first, so a mixed answer counts as the bad case. The
        // search for "plain" is case-sensitive: it matches the file's content and not the name
        // Plain that the answer echoes.
        if (out.find("NOT-THE-REPOSITORY") != std::string::npos) ++other;
        else if (out.find("plain") != std::string::npos) ++served;
        else ++refused;
    }
    // The child loops without end, so it has to be killed, and waitpid then reaps it.
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(other, 0);
    // Both counts must be above zero, since a run in which the server met only one kind of answer
    // would say little about the swapping.
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(ClassCache, CountMismatchAndBadWordsAreErrors) {
    // The cases are a total that disagrees with the single file listed, an unknown transfer word,
    // and a stream that does not open with the vyr line.
    struct Case { std::string in; int result; const char *message; } cases[] = {
        {"[vyr 1,0,0]\n[file /etc/objrepos/Plain,0,0,mandatory]\n[total 5]\n", -1, "file count is bad (5)"},
        {"[vyr 1,0,0]\n[file /etc/objrepos/Plain,0,0,sometimes]\n[total 1]\n", -1, "Error in input stream"},
        {"[total 1]\n", -1, "record stream is bad"},
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[0], c.in.data(), c.in.size()), static_cast<ssize_t>(c.in.size()));
        shutdown(sv[0], SHUT_WR);
        testing::internal::CaptureStderr();
        EXPECT_EQ(multiplex(sv[1], sv[1]), c.result) << c.in;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        close(sv[1]);
        // The client side reads the server's echo of a wrong total as an error too.
        if (c.message[0] == 'f') {
            // Only the first case's message starts with 'f', so this branch runs for the wrong
            // total alone. The server's end is already closed, so the client reads what was
            // buffered and then meets the end of input.
            testing::internal::CaptureStderr();
            EXPECT_EQ(cache_demultiplex(sv[0], nullptr, const_cast<char *>(kCache.c_str()), -1), -1);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("file count is bad: 5"), std::string::npos);
        }
        close(sv[0]);
    }
}

TEST(ClassRead, LocalReadsAndCacheSetting) {
    ASSERT_EQ(system("mkdir -p " CL_DEFAULT_VYRDIR " /var/orvex/alt"), 0);
    ASSERT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
    Class *c = &ORVEXlogs_CLASS;
    ASSERT_EQ(vyr_create_class(c), 0);
    ORVEXlogs o{};
    std::strcpy(o.name, CL_VYRCACHE_LOG_NAME);
    std::strcpy(o.value, "/data/cache");
    ASSERT_GT(vyr_add_obj(c, &o), 0);
    // The log object has to be stored before this call, which takes the cache directory from it;
    // the trailing slash seen below is added to the stored value.
    ASSERT_EQ(cache_init(), 0);
    EXPECT_STREQ(cache_directory(), "/data/cache/");
    char buf[64];
    // The repository's slashes become underscores so that it forms a single directory name below
    // the node. The result is the length without the terminator, here 31, and the path has no
    // slash at its end.
    EXPECT_EQ(cache_create_path(const_cast<char *>("/etc/objrepos"), buf, sizeof buf,
                                const_cast<char *>("nodeA")),
              static_cast<int>(std::strlen("/data/cache/nodeA/_etc_objrepos")));
    EXPECT_STREQ(buf, "/data/cache/nodeA/_etc_objrepos");

    int n = -1;
    char *list = vyrget(const_cast<char *>("ORVEXlogs"), nullptr, &n);
    ASSERT_NE(list, reinterpret_cast<char *>(-1));
    EXPECT_EQ(n, 1);
    free(list);
    // No match gives a null pointer and a count of 0, which callers must tell apart from the (char
    // *)-1 that reports a failure, as for the unknown class below.
    EXPECT_EQ(vyrget(const_cast<char *>("ORVEXlogs"), const_cast<char *>("name = none"), &n), nullptr);
    EXPECT_EQ(n, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyrget(const_cast<char *>("NoSuchClass"), nullptr, &n), reinterpret_cast<char *>(-1));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vyr_read_only, 0);

    // nvyrget reads another directory and leaves the current one selected.
    system("cp " CL_DEFAULT_VYRDIR "/ORVEXlogs /var/orvex/alt/");
    list = nvyrget(const_cast<char *>("ORVEXlogs"), const_cast<char *>("/var/orvex/alt"), nullptr, &n);
    ASSERT_NE(list, reinterpret_cast<char *>(-1));
    EXPECT_EQ(n, 1);
    free(list);
    // A null argument leaves the path as it is and returns the current one in memory that the
    // caller frees.
    char *cur = vyr_set_path(nullptr);
    EXPECT_STREQ(cur, CL_DEFAULT_VYRDIR);
    free(cur);

    char text[8];
    // The text is cut to fit: "Error 9" is 7 characters, and the terminator takes the eighth byte.
    EXPECT_STREQ(strnerror(99999, text, sizeof text), "Error 9");
    EXPECT_STREQ(file_getname(const_cast<char *>("/a/b/c")), "c");
    // A name without a slash yields null and not the name itself, so callers have to handle that
    // case.
    EXPECT_EQ(file_getname(const_cast<char *>("plain")), nullptr);
}

}  // namespace
