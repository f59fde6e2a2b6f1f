// The file-collection receiver driven over a socket pair by a sender that
// speaks the propagation sequence, as root in the sandbox, against the
// configuration directory's real class files.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_record.h"
#include "cluster_paths.h"
#include "filecoll_service.h"
#include "nlk_safefile.h"
#include "nodelinkd_common.h"
#include "nodelinkd_services.h"
#include "orvex_classes.h"
#include "lock_wait.h"
#include "svc_harness.h"
#include "vyr.h"

namespace {

using V = std::vector<std::string>;

const std::string kLog = std::string(NLK_DEFAULT_CLUTILS_DIR) + "/" + NLK_PARTIAL_FILES_LOG;
const std::string kBackup = NLK_FILEBACKUP_DIR;

template <std::size_t N>
void put(char (&dst)[N], const std::string &v) {
    std::strncpy(dst, v.c_str(), N - 1);
    dst[N - 1] = '\0';
}

struct Meta {
    mode_t mode = 0644;
    uid_t uid = 0;
    gid_t gid = 0;
    long mtime = 1000000000;
};

// The sending side of one exchange: a child runs filecoll_func on the far
// end of a socket pair.
struct Sender {
    svc::Child child{filecoll_func, FILECOLL_NODELINKD};
    FP fp = associate(child.fd());
    record_t *rec = record_new();
    ~Sender() {
        record_delete(rec);
        dissociate(fp);
    }
    std::string read_answer() {
        if (record_get_next(fp, rec) != 0) return "none";
        std::string s = rec->type == RECORD_OK              ? "OK"
                        : rec->type == RECORD_ERROR         ? "ERROR"
                        : rec->type == RECORD_RESP_FILECOLL ? "filecollresp"
                                                            : "?";
        for (int i = 0; i < rec->argc; ++i) s += (i == 0 ? " " : ",") + std::string(rec->args[i]);
        return s;
    }
    std::string intro(const char *version = "1") {
        record_write(fp, RECORD_INTRO_FILECOLL, 3, version, "0", "nodeA");
        return read_answer();
    }
    // The record of one file and the receiver's first answer.
    void write_offer(const std::string &path, size_t size, const Meta &m = {}) {
        std::string sz = std::to_string(size), mode = std::to_string(S_IFREG | m.mode),
                    uid = std::to_string(m.uid), gid = std::to_string(m.gid), t = std::to_string(m.mtime);
        record_write(fp, RECORD_FILE, 6, path.c_str(), sz.c_str(), mode.c_str(), uid.c_str(), gid.c_str(),
                     t.c_str());
    }
    std::string offer(const std::string &path, size_t size, const Meta &m = {}) {
        write_offer(path, size, m);
        return read_answer();
    }
    // Whether an answer arrives within `ms`.
    bool ready(int ms) {
        if (fp->index < fp->length) return true;
        pollfd p{child.fd(), POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    // The data (of which only `have` bytes exist: the rest ends early) and
    // the final answer.
    std::string data(const std::string &bytes, size_t announced) {
        FILE *tmp = tmpfile();
        fwrite(bytes.data(), 1, bytes.size(), tmp);
        fflush(tmp);
        lseek(fileno(tmp), 0, SEEK_SET);
        copy_file(fp, fileno(tmp), static_cast<long>(announced), 1);
        fclose(tmp);
        return read_answer();
    }
    // A whole file: "<first answer> / <final answer>".
    std::string send(const std::string &path, const std::string &bytes, const Meta &m = {}) {
        std::string first = offer(path, bytes.size(), m);
        if (first.rfind("OK", 0) != 0) return first;
        return first + " / " + data(bytes, bytes.size());
    }
    int finish(int total) {
        std::string t = std::to_string(total);
        record_write(fp, RECORD_TOTAL, 1, t.c_str());
        return child.wait();
    }
};

// Entries of the partial-files log.
V log_entries() {
    std::string raw = svc::read_file(kLog);
    V out;
    for (size_t at = 0; at + 4 <= raw.size();) {
        int32_t len = 0;
        std::memcpy(&len, raw.data() + at, 4);
        out.push_back(raw.substr(at + 4, static_cast<size_t>(len)));
        at += 4 + static_cast<size_t>(len);
    }
    return out;
}

// The log once it holds `want`, or as it stands after 5 s: the receiver
// enters a path just after its OK answer, with no answer of its own.
V log_becomes(const V &want) {
    V got;
    for (int i = 0; i < 500; ++i) {
        got = log_entries();
        if (got == want) break;
        usleep(10000);
    }
    return got;
}

void write_log(const std::vector<std::string> &entries, const std::vector<int32_t> &lengths) {
    ASSERT_EQ(std::system(("mkdir -p " + std::string(NLK_DEFAULT_CLUTILS_DIR)).c_str()), 0);
    std::string raw;
    for (size_t i = 0; i < entries.size(); ++i) {
        raw.append(reinterpret_cast<const char *>(&lengths[i]), 4);
        raw += entries[i];
    }
    FILE *f = fopen(kLog.c_str(), "w");
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
}

struct stat lstat_of(const std::string &p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

bool exists(const std::string &p) { return lstat_of(p).st_mode != 0; }

// The ORVEXfcmodtime objects as "name=modtime".
V modtimes() {
    listinfo info{};
    void *list = vyr_get_list(&ORVEXfcmodtime_CLASS, "", &info, 16, 1);
    V out;
    if (list == reinterpret_cast<void *>(-1)) return {"error"};
    for (int i = 0; list && i < info.num; ++i) {
        const auto &o = static_cast<ORVEXfcmodtime *>(list)[i];
        out.push_back(std::string(o.name) + "=" + std::to_string(o.modtime));
    }
    vyr_free_list(list, &info);
    return out;
}

// The names in a directory, sorted, without "." and "..".
V dir_entries(const std::string &dir) {
    V out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One chunk of file data straight onto the stream, as a sender that stops
// after it would leave it.
bool send_chunk(int fd, const std::string &bytes) {
    const unsigned char len[2] = {static_cast<unsigned char>(bytes.size() >> 8),
                                  static_cast<unsigned char>(bytes.size() & 0xff)};
    return svc::write_all(fd, len, sizeof len) && svc::write_all(fd, bytes.data(), bytes.size());
}

// Waits (10 s at most) until the receiver `pid` holds open a regular file of
// `size` bytes: the new copy it is writing.
bool new_copy_holds(pid_t pid, off_t size) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int i = 0; i < 1000; ++i) {
        for (const std::string &n : dir_entries(fds)) {
            struct stat st {};
            if (stat((fds + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size) return true;
        }
        usleep(10000);
    }
    return false;
}

class Filecoll : public testing::Test {
protected:
    void SetUp() override {
        umask(022);
        ASSERT_EQ(std::system("mkdir -p " CL_DEFAULT_VYRDIR " /etc/fc"), 0);
        setenv(CL_ENV_VYRDIR, CL_DEFAULT_VYRDIR, 1);
        char *prev = vyr_set_path(CL_DEFAULT_VYRDIR);
        ASSERT_NE(prev, reinterpret_cast<char *>(-1));
        std::free(prev);
#define VYR_EACH_CLASS(cls, size) ASSERT_EQ(vyr_create_class(&cls##_CLASS), 0) << #cls;
#include "orvex_class_each.inc"
        nlk_set_lock_wait_ms(20);
    }
    // A collection of this node holding `files`.
    void collection(const std::string &name, const V &files) {
        ORVEXfilecollection c{};
        put(c.name, name);
        ASSERT_GT(vyr_add_obj(&ORVEXfilecollection_CLASS, &c), 0);
        for (const std::string &f : files) {
            ORVEXfcfile o{};
            put(o.fc_name, name);
            put(o.name, f);
            ASSERT_GT(vyr_add_obj(&ORVEXfcfile_CLASS, &o), 0);
        }
    }
};

TEST_F(Filecoll, IntroVersionsAndBadIntro) {
    struct Case {
        const char *version;
        const char *answer;
        int status;
    } cases[] = {{"1", "filecollresp 1,0", 0}, {"2", "filecollresp 1,2", 1}, {"7", "filecollresp 1,2", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Sender s;
        EXPECT_EQ(s.intro(c.version), c.answer);
        EXPECT_EQ(s.finish(0), c.status);
    }
    Sender s;
    record_write(s.fp, RECORD_TOTAL, 1, "0");
    EXPECT_EQ(s.child.wait(), 255);
}

TEST_F(Filecoll, NamesThatMayNotBeWrittenAreRefusedAndTheExchangeGoesOn) {
    // Even when a collection names them.
    collection("c", {"/proc/x", "relative/x", "/etc/objrepos/HwUnit", "/etc/fc/ok"});
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    for (const char *p : {"/proc/x", "/etc/objrepos/HwUnit"}) EXPECT_EQ(s.offer(p, 3), "ERROR 4") << p;
    EXPECT_EQ(s.offer("relative/x", 3), "ERROR 4,1");
    EXPECT_EQ(s.send("/etc/fc/ok", "abc"), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(4), 0);
    EXPECT_FALSE(exists("/etc/objrepos/HwUnit"));
    EXPECT_EQ(svc::read_file("/etc/fc/ok"), "abc");
}

// A path of `length` characters under /etc/fc/long: folders of 200
// characters, the file's name filling the rest.
std::string long_path(std::size_t length) {
    std::string p = "/etc/fc/long";
    while (p.size() + 1 + 200 + 2 <= length) p += "/" + std::string(200, 'd');
    return p + "/" + std::string(length - p.size() - 1, 'f');
}

// Whatever a sender's own checks (an older node's took every stored path),
// a path whose file record came whole is written: the record line a peer
// reads bounds a name, through the file's numbers, and nothing else does.
// One byte, mode 0644, root's, a time of ten digits leave 992 characters of
// the line for the name; the time 5 leaves 1001, the most any record does.
TEST_F(Filecoll, EveryPathAWholeRecordCarriesIsWritten) {
    const struct {
        std::size_t length;
        Meta meta;
    } rows[] = {{911, {}}, {950, {}}, {990, {}}, {992, {}}, {1001, Meta{0644, 0, 0, 5}}};
    V paths;
    for (const auto &r : rows) paths.push_back(long_path(r.length));
    collection("c", paths);
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    for (const auto &r : rows) {
        const std::string path = long_path(r.length);
        ASSERT_EQ(path.size(), r.length);
        EXPECT_EQ(s.send(path, "x", r.meta), "OK 0 / OK 0") << r.length;
    }
    EXPECT_EQ(s.finish(static_cast<int>(std::size(rows))), 0);
    for (const auto &r : rows) {
        const std::string path = long_path(r.length);
        EXPECT_EQ(svc::read_file(path), "x") << r.length;
        EXPECT_EQ(lstat_of(path).st_mtim.tv_sec, r.meta.mtime) << r.length;
    }
    std::system("rm -rf /etc/fc/long");
}

TEST_F(Filecoll, ExistingFilesAreBackedUpUnlessEmpty) {
    collection("c", {"/etc/fc/empty", "/etc/fc/full"});
    svc::write_file("/etc/fc/empty", "", 0600);
    svc::write_file("/etc/fc/full", "old contents", 0640);
    ASSERT_EQ(chown("/etc/fc/full", 42, 43), 0);
    timespec old_times[2] = {{1100000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "/etc/fc/full", old_times, 0), 0);
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    EXPECT_EQ(s.send("/etc/fc/empty", "new one"), "OK 0 / OK 0");
    EXPECT_EQ(s.send("/etc/fc/full", "new two"), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(2), 0);
    EXPECT_EQ(svc::read_file("/etc/fc/empty"), "new one");
    EXPECT_EQ(svc::read_file("/etc/fc/full"), "new two");
    EXPECT_FALSE(exists(kBackup + "/etc/fc/empty"));
    EXPECT_EQ(svc::read_file(kBackup + "/etc/fc/full"), "old contents");
    struct stat b = lstat_of(kBackup + "/etc/fc/full");
    EXPECT_EQ(b.st_mode & 07777, 0640u);
    EXPECT_EQ(b.st_uid, 42u);
    EXPECT_EQ(b.st_gid, 43u);
    EXPECT_EQ(b.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(lstat_of(kBackup + "/etc/fc").st_mode & 07777, 0755u);
}

TEST_F(Filecoll, AMissingFileIsCreatedWithItsDirectoriesAndTheSendersOwnerModeAndTimes) {
    const std::string path = "/etc/fcnew/a/b/file";
    collection("c", {path});
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    Meta m{0640, 1234, 5678, 1000000000};
    EXPECT_EQ(s.send(path, std::string(20000, 'z'), m), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(1), 0);
    for (const char *d : {"/etc/fcnew", "/etc/fcnew/a", "/etc/fcnew/a/b"}) {
        struct stat st = lstat_of(d);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    }
    struct stat st = lstat_of(path);
    EXPECT_EQ(st.st_size, 20000);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(modtimes(), V{path + "=1000000000"});
    // Nothing was left in the partial-files log.
    EXPECT_TRUE(exists(kLog));
    EXPECT_EQ(log_entries(), V{});
    EXPECT_EQ(lstat_of(kLog).st_mode & 07777, 0600u);
}

TEST_F(Filecoll, AFileLockedElsewhereIsRefusedUntouchedAndTheNextFileIsCopied) {
    collection("c", {"/etc/fc/locked", "/etc/fc/next"});
    svc::write_file("/etc/fc/locked", "in use", 0644);
    int fd = open("/etc/fc/locked", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lockf(fd, F_LOCK, 0), 0);
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    std::string a = s.offer("/etc/fc/locked", 5);
    EXPECT_TRUE(a == "ERROR 3," + std::to_string(EACCES) || a == "ERROR 3," + std::to_string(EAGAIN)) << a;
    EXPECT_EQ(s.send("/etc/fc/next", "next"), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(2), 0);
    close(fd);
    EXPECT_EQ(svc::read_file("/etc/fc/locked"), "in use");
    EXPECT_EQ(svc::read_file("/etc/fc/next"), "next");
}

TEST_F(Filecoll, ACorruptPartialFilesLogFailsTheExchangeBeforeAnyFile) {
    collection("c", {"/etc/fc/one"});
    for (int32_t bad : {0, 4098, -1}) {
        SCOPED_TRACE(bad);
        write_log({"/etc/fc/earlier", ""}, {15, bad});
        Sender s;
        ASSERT_EQ(s.intro(), "filecollresp 1,0");
        EXPECT_EQ(s.offer("/etc/fc/one", 3), "none");
        EXPECT_EQ(s.child.wait(), 255);
        EXPECT_FALSE(exists("/etc/fc/one"));
    }
    // The longest entry that fits is read and kept.
    std::string longest(4097, 'x');
    longest[0] = '/';
    write_log({"/etc/fc/earlier", longest}, {15, 4097});
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    EXPECT_EQ(s.send("/etc/fc/one", "one"), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(1), 0);
    EXPECT_EQ(log_entries(), (V{"/etc/fc/earlier", longest}));
}

// A copy that does not finish, however it ends: the old file stays whole
// where it was with its owner and mode, its back-up is made, its name stays
// in the partial-files log and nothing else is left in its directory; the
// next exchange writes the new copy whole and clears the log.
TEST_F(Filecoll, ACopyThatDoesNotFinishLeavesTheOldFileWhole) {
    enum class Cut { kSenderFileEnds, kConnectionCloses, kReceiverKilled };
    const struct {
        const char *what;
        Cut cut;
    } cases[] = {
        {"the sender's file ends early", Cut::kSenderFileEnds},
        {"the connection closes mid-file", Cut::kConnectionCloses},
        {"the receiver is killed mid-file", Cut::kReceiverKilled},
    };
    const std::string dir = "/etc/fccut", path = dir + "/file";
    const std::string fresh(20000, 'n');
    const size_t part = 5000;
    collection("c", {path, "/etc/fc/after"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        svc::write_file(path, "previous contents", 0640);
        ASSERT_EQ(chown(path.c_str(), 42, 43), 0);
        write_log({}, {});
        {
            Sender s;
            ASSERT_EQ(s.intro(), "filecollresp 1,0");
            ASSERT_EQ(s.offer(path, fresh.size()), "OK 0");
            switch (c.cut) {
            case Cut::kSenderFileEnds:
                EXPECT_EQ(s.data(fresh.substr(0, part), fresh.size()), "ERROR " + std::to_string(RECORD_NO_FILE_ERRNO));
                // The exchange goes on with the next file.
                EXPECT_EQ(s.send("/etc/fc/after", "after"), "OK 0 / OK 0");
                EXPECT_EQ(s.finish(2), 0);
                EXPECT_EQ(svc::read_file("/etc/fc/after"), "after");
                break;
            case Cut::kConnectionCloses:
                ASSERT_TRUE(send_chunk(s.child.fd(), fresh.substr(0, part)));
                s.child.close_write();
                EXPECT_NE(s.child.wait(), -1);
                break;
            case Cut::kReceiverKilled:
                ASSERT_TRUE(send_chunk(s.child.fd(), fresh.substr(0, part)));
                ASSERT_TRUE(new_copy_holds(s.child.pid(), part)) << "the receiver never wrote the part it got";
                ASSERT_EQ(kill(s.child.pid(), SIGKILL), 0);
                EXPECT_EQ(s.child.wait(), 128 + SIGKILL);
                break;
            }
        }
        EXPECT_EQ(svc::read_file(path), "previous contents");
        struct stat st = lstat_of(path);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, 42u);
        EXPECT_EQ(st.st_gid, 43u);
        EXPECT_EQ(svc::read_file(kBackup + path), "previous contents");
        EXPECT_EQ(log_entries(), V{path});
        EXPECT_EQ(dir_entries(dir), V{"file"});

        Sender s;
        ASSERT_EQ(s.intro(), "filecollresp 1,0");
        EXPECT_EQ(s.send(path, fresh), "OK 0 / OK 0");
        EXPECT_EQ(s.finish(1), 0);
        EXPECT_EQ(svc::read_file(path), fresh);
        EXPECT_EQ(log_entries(), V{});
        EXPECT_EQ(dir_entries(dir), V{"file"});
    }
}

// ---- Refused attacks ----------------------------------------------------------------

TEST_F(Filecoll, OnlyFilesOfALocalCollectionAreWritten) {
    collection("c", {"/etc/fc/listed"});
    ORVEXserver srv{};
    put(srv.name, "app");
    put(srv.start, "/etc/fc/start.sh arg");
    ASSERT_GT(vyr_add_obj(&ORVEXserver_CLASS, &srv), 0);
    {
        Sender s;
        ASSERT_EQ(s.intro(), "filecollresp 1,0");
        const char *refused[] = {"/etc/cron.d/planted", "/etc/fc/../cron.d/planted", "/etc/fc//listed",
                                 "/etc/fc/./listed",
                                 // a special-collection script while that collection is not defined
                                 "/etc/fc/start.sh"};
        // The answer says why: not in a collection of this node.
        for (const char *p : refused) EXPECT_EQ(s.offer(p, 4), "ERROR 4,1") << p;
        EXPECT_EQ(s.send("/etc/fc/listed", "ok"), "OK 0 / OK 0");
        EXPECT_EQ(s.finish(6), 0);
    }
    EXPECT_FALSE(exists("/etc/cron.d/planted"));
    EXPECT_FALSE(exists("/etc/fc/start.sh"));
    // Once this node defines the special collection, its scripts are accepted.
    collection(NLK_SPECIAL_FILECOLL, {});
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    EXPECT_EQ(s.send("/etc/fc/start.sh", "#!/bin/sh\n", Meta{0755}), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(1), 0);
    EXPECT_EQ(lstat_of("/etc/fc/start.sh").st_mode & 07777, 0755u);
}

TEST_F(Filecoll, NoLinkIsFollowedInTheParentsOrTheFileItself) {
    ASSERT_EQ(std::system("mkdir -p /root/fc_target && ln -s /root/fc_target /etc/fclink && "
                          "ln -s /root/fc_target /etc/fc/dirlink && printf secret > /root/fc_target/victim && "
                          "ln -s /root/fc_target/victim /etc/fc/filelink && printf secret > /etc/fc_secret && "
                          "ln /etc/fc_secret /etc/fc/hard"),
              0);
    collection("c", {"/etc/fclink/file", "/etc/fc/dirlink/victim", "/etc/fc/filelink", "/etc/fc/hard"});
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    EXPECT_EQ(s.offer("/etc/fclink/file", 4), "ERROR 7," + std::to_string(ELOOP));
    EXPECT_EQ(s.offer("/etc/fc/dirlink/victim", 4), "ERROR 7," + std::to_string(ELOOP));
    EXPECT_EQ(s.offer("/etc/fc/filelink", 4), "ERROR 4");
    EXPECT_EQ(s.offer("/etc/fc/hard", 4), "ERROR 6," + std::to_string(EPERM));
    EXPECT_EQ(s.finish(4), 0);
    EXPECT_FALSE(exists("/root/fc_target/file"));
    EXPECT_EQ(svc::read_file("/root/fc_target/victim"), "secret");
    EXPECT_EQ(svc::read_file("/etc/fc_secret"), "secret");
    // Nor was the victim copied into the back-up tree through a link.
    EXPECT_FALSE(exists(kBackup + "/etc/fc/dirlink/victim"));
}

TEST_F(Filecoll, SetUidAndSetGidBitsAreNeverCreated) {
    collection("c", {"/etc/fc/suid", "/etc/fc/sgid", "/etc/fc/both"});
    // An existing set-uid file: its back-up loses the bit too.
    svc::write_file("/etc/fc/both", "old", 0755);
    ASSERT_EQ(chmod("/etc/fc/both", 06755), 0);
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    EXPECT_EQ(s.send("/etc/fc/suid", "x", Meta{04755, 0, 0}), "OK 0 / OK 0");
    EXPECT_EQ(s.send("/etc/fc/sgid", "x", Meta{02750, 0, 0}), "OK 0 / OK 0");
    EXPECT_EQ(s.send("/etc/fc/both", "x", Meta{07777, 0, 0}), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(3), 0);
    EXPECT_EQ(lstat_of("/etc/fc/suid").st_mode & 07777, 0755u);
    EXPECT_EQ(lstat_of("/etc/fc/sgid").st_mode & 07777, 0750u);
    EXPECT_EQ(lstat_of("/etc/fc/both").st_mode & 07777, 01777u);
    EXPECT_EQ(lstat_of(kBackup + "/etc/fc/both").st_mode & 07777, 0755u);
}

// In the product tree a pushed file is root's, with no group or other
// write, and keeps the sender's execute bits only in place of a program of
// root's (owned by root, one link) and as root's own file on the sender:
// the special collection's commands keep running.  A file new there, or one
// replacing a file that was no program of root's, gets none, and the final
// answer says so in a second field.  Outside the tree the sender's owner
// and mode stand (a collection may carry another user's files).  The local
// user nobody then can neither write nor make a program of any file the
// receiver put in the tree.
TEST_F(Filecoll, OnlyAProgramOfRootStaysAProgramInTheProductTree) {
    const std::string dir = std::string(NLK_PRODUCT_DIR) + "events/fc_modes";
    struct Case {
        const char *what;
        std::string path;
        mode_t old_mode;  // 0: no file there
        uid_t old_uid;
        Meta sent;
        mode_t landed;
        uid_t owner;  // and group
        const char *final_answer;
    } cases[] = {
        {"program of root's", dir + "/prog", 0755, 0, Meta{0755, 0, 0}, 0755, 0, "OK 0"},
        {"group write and set-id bits dropped", dir + "/wide", 0700, 0, Meta{06777, 0, 0}, 0755, 0, "OK 0"},
        {"the sender's narrower bits", dir + "/narrow", 0755, 0, Meta{0700, 0, 0}, 0700, 0, "OK 0"},
        {"sent without execute bits", dir + "/plain", 0755, 0, Meta{0644, 0, 0}, 0644, 0, "OK 0"},
        {"a new file", dir + "/new", 0, 0, Meta{0755, 0, 0}, 0644, 0, "OK 0,1"},
        {"a new file writable by all", dir + "/shared", 0, 0, Meta{0666, 0, 0}, 0644, 0, "OK 0"},
        {"a file writable by group and others", dir + "/exports", 0644, 0, Meta{0622, 0, 0}, 0600, 0, "OK 0"},
        {"a file of another user", dir + "/conf", 0, 0, Meta{0664, 1234, 5678}, 0644, 0, "OK 0"},
        {"a file that was no program", dir + "/text", 0644, 0, Meta{0755, 0, 0}, 0644, 0, "OK 0,1"},
        {"a program of another user", dir + "/users", 0755, 12, Meta{0755, 0, 0}, 0644, 0, "OK 0,1"},
        {"the sender's file not root's", dir + "/notroot", 0755, 0, Meta{0755, 12, 0}, 0644, 0, "OK 0,1"},
        {"a program of nobody's on the sender", dir + "/nobodys", 0755, 0, Meta{0775, 65534, 65534}, 0644, 0,
         "OK 0,1"},
        {"outside the product tree", "/etc/fc/prog", 0, 0, Meta{0755, 0, 0}, 0755, 0, "OK 0"},
        {"another user's file outside the tree", "/etc/fc/users", 0, 0, Meta{0664, 1234, 1234}, 0664, 1234, "OK 0"},
    };
    ASSERT_EQ(std::system(("rm -rf " + dir + " /etc/fc/prog /etc/fc/users && mkdir -p " + dir).c_str()), 0);
    V files;
    for (const Case &c : cases) files.push_back(c.path);
    collection("c", files);
    for (const Case &c : cases) {
        if (c.old_mode == 0) continue;
        svc::write_file(c.path, "#!/bin/sh\necho old\n", c.old_mode);
        ASSERT_EQ(chown(c.path.c_str(), c.old_uid, 0), 0);
        ASSERT_EQ(chmod(c.path.c_str(), c.old_mode), 0);
    }
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.send(c.path, "#!/bin/sh\necho new\n", c.sent), std::string("OK 0 / ") + c.final_answer);
    }
    EXPECT_EQ(s.finish(static_cast<int>(std::size(cases))), 0);
    // nobody tries to append to each file of the tree and to make it a
    // program; a file of its own beside them shows that the tries ran.
    const std::string own = dir + "/nobody_own";
    svc::write_file(own, "mine\n", 0644);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    V tried{own};
    std::string allowed = "read " + own + "\nappended " + own + "\nchmod " + own + "\n";
    for (const Case &c : cases) {
        if (!nlk_in_product_tree(c.path)) continue;
        tried.push_back(c.path);
        if ((c.landed & 04) != 0) allowed += "read " + c.path + "\n";
    }
    EXPECT_EQ(svc::nobody_writes(tried), allowed + "tried\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        struct stat st = lstat_of(c.path);
        EXPECT_EQ(st.st_mode & 07777, c.landed);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.owner);
        EXPECT_EQ(svc::read_file(c.path), "#!/bin/sh\necho new\n");
    }
    std::system(("rm -rf " + dir + " /etc/fc/prog /etc/fc/users").c_str());
}

// The tree is where a file lands, not the name the collection gives it: a
// folder of the tree that root bind-mounted at another name is the tree,
// so a program of nobody's on the sender arrives there as root's file
// without execute permission or group write (a directory the receiver makes
// there as well).  The same offer to a folder outside the tree keeps the
// sender's owner and mode.
TEST_F(Filecoll, AFolderOfTheTreeByAnotherNameIsTheTree) {
    const std::string folder = std::string(NLK_PRODUCT_DIR) + "events/fc_bound";
    const std::string bound = "/srv/fc_bound", plain = "/srv/fc_plain";
    ASSERT_EQ(std::system(("mkdir -p " + folder + " " + bound + " " + plain + " && mount --bind " + folder + " " +
                           bound)
                              .c_str()),
              0);
    const Meta nobodys{0775, 65534, 65534};
    struct Case {
        std::string path;
        mode_t landed;
        uid_t owner;  // and group
        const char *final_answer;
    } cases[] = {
        {bound + "/prog", 0644, 0, "OK 0,1"},
        {bound + "/sub/prog", 0644, 0, "OK 0,1"},
        {plain + "/prog", 0775, 65534, "OK 0"},
    };
    V files;
    for (const Case &c : cases) files.push_back(c.path);
    collection("c", files);
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(s.send(c.path, "#!/bin/sh\necho new\n", nobodys), std::string("OK 0 / ") + c.final_answer);
    }
    EXPECT_EQ(s.finish(static_cast<int>(std::size(cases))), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st = lstat_of(c.path);
        EXPECT_EQ(st.st_mode & 07777, c.landed);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.owner);
    }
    // The files are the tree's own.
    EXPECT_EQ(lstat_of(folder + "/prog").st_uid, 0u);
    EXPECT_EQ(lstat_of(folder + "/sub/prog").st_mode & 07777, 0644u);
    umount(bound.c_str());
    std::system(("rm -rf " + folder + " " + bound + " " + plain).c_str());
}

TEST_F(Filecoll, APathCannotWidenTheModificationTimeCriteria) {
    const std::string blanks = "/etc/fc/x or name != y";
    const std::string quote = "/etc/fc/q' or name != 'z";
    // A name longer than the database's criteria field width.
    const std::string longest = "/etc/fc/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                std::string(200, 'f') + "/" + std::string(200, 'g');
    collection("c", {blanks, quote, "/etc/fc/other", longest});
    Sender s;
    ASSERT_EQ(s.intro(), "filecollresp 1,0");
    EXPECT_EQ(s.send("/etc/fc/other", "o", Meta{0644, 0, 0, 1111}), "OK 0 / OK 0");
    EXPECT_EQ(s.send(blanks, "b", Meta{0644, 0, 0, 2222}), "OK 0 / OK 0");
    EXPECT_EQ(s.send(quote, "q", Meta{0644, 0, 0, 3333}), "OK 0 / OK 0");
    EXPECT_EQ(s.send(blanks, "b", Meta{0644, 0, 0, 4444}), "OK 0 / OK 0");
    EXPECT_EQ(s.send(longest, "l", Meta{0644, 0, 0, 5555}), "OK 0 / OK 0");
    EXPECT_EQ(s.send(longest, "l", Meta{0644, 0, 0, 6666}), "OK 0 / OK 0");
    EXPECT_EQ(s.finish(6), 0);
    // Each path has exactly its own object; the others survive.
    EXPECT_EQ(modtimes(), (V{"/etc/fc/other=1111", quote + "=3333", blanks + "=4444", longest + "=6666"}));
    EXPECT_EQ(filecoll_update_modtime(const_cast<char *>("/etc/fc/missing")), -1);
}

TEST_F(Filecoll, ModificationTimesWaitForTheRepositoryLock) {
    ASSERT_EQ(std::system("echo x > /etc/fc/t"), 0);
    // Another writer (a propagation run's scope) holds the repository: the
    // receiver's row comes only after it lets go, and is not lost.
    int lock = vyr_lock(CL_DEFAULT_VYRDIR, 5);
    ASSERT_GT(lock, 0);
    pid_t child = fork();
    if (child == 0) _exit(filecoll_update_modtime(const_cast<char *>("/etc/fc/t")) > 0 ? 0 : 1);
    // Once it sleeps between tries of the lock, nothing it writes comes
    // before the unlock.
    EXPECT_TRUE(lockwait::waits_for_lock(child, CL_DEFAULT_VYRDIR));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still waiting
    EXPECT_TRUE(modtimes().empty());
    vyr_unlock(lock);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st = lstat_of("/etc/fc/t");
    EXPECT_EQ(modtimes(), V{"/etc/fc/t=" + std::to_string(st.st_mtim.tv_sec)});
}

TEST_F(Filecoll, ExchangesTakeTurnsOnThePartialFilesLog) {
    collection("c", {"/etc/fc/a", "/etc/fc/b"});
    // While another exchange holds the lock, the log is neither read nor
    // rewritten: this exchange waits before its first file.
    int lock = open(NLK_FILECOLL_LOCK_FILE, O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    {
        Sender held;
        ASSERT_EQ(held.intro(), "filecollresp 1,0");
        held.write_offer("/etc/fc/a", 1);
        EXPECT_TRUE(lockwait::waits_for_lock(held.child.pid(), NLK_FILECOLL_LOCK_FILE));
        EXPECT_FALSE(held.ready(0));
        ASSERT_EQ(flock(lock, LOCK_UN), 0);
        EXPECT_EQ(held.read_answer(), "OK 0");
        EXPECT_EQ(held.data("a", 1), "OK 0");
        EXPECT_EQ(held.finish(1), 0);
    }

    // Two exchanges at once: the log keeps the entries of both.
    Sender a, b;
    ASSERT_EQ(a.intro(), "filecollresp 1,0");
    ASSERT_EQ(b.intro(), "filecollresp 1,0");
    EXPECT_EQ(a.offer("/etc/fc/a", 1), "OK 0");
    EXPECT_EQ(log_becomes(V{"/etc/fc/a"}), V{"/etc/fc/a"});
    EXPECT_EQ(b.offer("/etc/fc/b", 1), "OK 0");
    EXPECT_EQ(log_becomes(V{"/etc/fc/a", "/etc/fc/b"}), (V{"/etc/fc/a", "/etc/fc/b"}));
    // The entry goes after the final answer: look once the exchange ended.
    EXPECT_EQ(b.data("b", 1), "OK 0");
    EXPECT_EQ(b.finish(1), 0);
    EXPECT_EQ(log_entries(), V{"/etc/fc/a"});
    EXPECT_EQ(a.data("a", 1), "OK 0");
    EXPECT_EQ(a.finish(1), 0);
    EXPECT_EQ(log_entries(), V{});
    close(lock);
}

TEST_F(Filecoll, PartialFilesTableKeepsOneEntryAPathAndOnlyEntriesTheLogCanHold) {
    struct Step {
        const char *op;  // "+" insert, "-" delete
        std::string path;
        int rc;
    } steps[] = {
        {"+", "/a", 0}, {"+", "/b", 0}, {"+", "/a", 0},  // already there
        {"-", "/a", 0}, {"+", "/c", 0},                  // an emptied slot is not reused
        {"+", "", -1}, {"+", "/" + std::string(4096, 'x'), 0}, {"+", "/" + std::string(4097, 'y'), -1},
    };
    for (const Step &st : steps) {
        if (st.op[0] == '-') delete_file_inlog(const_cast<char *>(st.path.c_str()));
        else EXPECT_EQ(insert_file_inlog(const_cast<char *>(st.path.c_str())), st.rc) << st.path.size();
    }
    ASSERT_GE(records, 4);
    EXPECT_STREQ(pf[0], "");
    EXPECT_STREQ(pf[2], "/c");
    ASSERT_EQ(write_file_inlog(), 0);
    const V want{"/b", "/c", "/" + std::string(4096, 'x')};
    EXPECT_EQ(log_entries(), want);
    clean_pf();
    EXPECT_EQ(records, 0);
    ASSERT_EQ(read_file_inlog(), 0);
    ASSERT_EQ(write_file_inlog(), 0);
    EXPECT_EQ(log_entries(), want);
    clean_pf();
}

TEST_F(Filecoll, CreatePathMakesTheMissingDirectoriesButNeverThroughALink) {
    ASSERT_EQ(std::system("mkdir -p /root/fc_elsewhere && ln -s /root/fc_elsewhere /etc/fc/away"), 0);
    EXPECT_EQ(filecoll_create_path(const_cast<char *>("/etc/fc/x/y/z/file")), 0);
    EXPECT_TRUE(S_ISDIR(lstat_of("/etc/fc/x/y/z").st_mode));
    EXPECT_FALSE(exists("/etc/fc/x/y/z/file"));
    errno = 0;
    EXPECT_EQ(filecoll_create_path(const_cast<char *>("/etc/fc/away/sub/file")), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(exists("/root/fc_elsewhere/sub"));
}

// A full file system under the collected file: a clear error for the file,
// its old contents in place and in the back-up tree and its name in the partial-files
// log, the exchange going on; once there is room again the next exchange
// writes it whole and clears the log.
TEST_F(Filecoll, FullDiskFailsTheFileKeepsItsBackupAndTheNextExchangeWritesIt) {
    const std::string dir = "/etc/fcfull", path = dir + "/file", filler = dir + "/filler";
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    ASSERT_EQ(mount("fcfull", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    collection("c", {path, "/etc/fc/other"});
    svc::write_file(path, "old contents", 0644);
    {
        FILE *f = std::fopen(filler.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string block(1024, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    const std::string fresh(32 * 1024, 'n');
    {
        Sender s;
        ASSERT_EQ(s.intro(), "filecollresp 1,0");
        EXPECT_EQ(s.send(path, fresh), "OK 0 / ERROR " + std::to_string(ENOSPC));
        EXPECT_EQ(s.send("/etc/fc/other", "other"), "OK 0 / OK 0");
        EXPECT_EQ(s.finish(2), 0);
    }
    EXPECT_EQ(svc::read_file(path), "old contents");
    EXPECT_EQ(svc::read_file(kBackup + path), "old contents");
    EXPECT_EQ(log_entries(), V{path});
    ASSERT_EQ(unlink(filler.c_str()), 0);
    {
        Sender s;
        ASSERT_EQ(s.intro(), "filecollresp 1,0");
        EXPECT_EQ(s.send(path, fresh), "OK 0 / OK 0");
        EXPECT_EQ(s.finish(1), 0);
    }
    EXPECT_EQ(svc::read_file(path), fresh);
    EXPECT_EQ(log_entries(), V{});
    umount2(dir.c_str(), MNT_DETACH);
}

// Where a file system has no unnamed files the receiver (and the copy
// paths) write a new copy under a hidden name: it holds nothing of the
// target's, so no target's name with a suffix ever shows a command file's
// mark or any other name that a target's own name makes special.
TEST(HiddenNames, HoldNothingOfTheTargetsName) {
    std::string dir = "/tmp/fc_hidden.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr) << strerror(errno);
    NlkFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(d.get(), 0);
    for (const std::string &leaf : V{"x.COMMAND", "COMMAND.x", "a.conf", std::string(300, 'n')}) {
        SCOPED_TRACE(leaf.substr(0, 20));
        std::string tmp;
        NlkFd fd(nlk_create_beside(d.get(), leaf, &tmp));
        ASSERT_GE(fd.get(), 0) << strerror(errno);
        EXPECT_EQ(tmp.find(QDX_COMMAND_MARK), std::string::npos) << tmp;
        EXPECT_EQ(tmp.find(leaf), std::string::npos) << tmp;
        EXPECT_EQ(tmp[0], '.') << tmp;
        EXPECT_EQ(dir_entries(dir), V{tmp});
        EXPECT_EQ(unlinkat(d.get(), tmp.c_str(), 0), 0);
    }
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
