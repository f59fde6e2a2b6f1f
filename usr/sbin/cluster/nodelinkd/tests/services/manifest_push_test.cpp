// manifest_push as a program against the scripted daemon: its service side
// plays the file-collection receiver of node "nodeB", answering each file
// record as the case says and keeping what it received.  As root in the
// sandbox, against the configuration directory's real class files.
#include <fcntl.h>
#include <sys/mount.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cl_filecoll.h"
#include "cl_record.h"
#include "cluster_paths.h"
#include "fake_nodelinkd.h"
#include "racer.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "svc_harness.h"
#include "vyr.h"

namespace {

using V = std::vector<std::string>;

const std::string kClutils = CL_CLUTILS_DEFAULT_LOG;
const std::string kPartial = std::string(NLK_DEFAULT_CLUTILS_DIR) + "/" + NLK_PARTIAL_FILES_LOG;
constexpr const char *kA = "/etc/fcp/a.conf";
constexpr const char *kB = "/etc/fcp/b.conf";

template <std::size_t N>
void put(char (&dst)[N], const std::string &v) {
    std::strncpy(dst, v.c_str(), N - 1);
}

struct Received {
    std::string data;
    long mode = 0, mtime = 0;
};

struct Outcome {
    int status = -1;
    std::string out, log;
};

class ManifestPush : public testing::Test {
protected:
    void SetUp() override {
        umask(022);
        ASSERT_EQ(std::system("mkdir -p " CL_DEFAULT_VYRDIR " /etc/fcp " NLK_DEFAULT_CLUTILS_DIR), 0);
        // A cluster node's: without it the daemon works as a single system
        // and manifest_push asks no node.
        ASSERT_EQ(std::system("mkdir -p $(dirname " CL_PILOTD_PATH ") && : > " CL_PILOTD_PATH), 0);
        setenv(CL_ENV_VYRDIR, CL_DEFAULT_VYRDIR, 1);
        char *prev = vyr_set_path(CL_DEFAULT_VYRDIR);
        ASSERT_NE(prev, reinterpret_cast<char *>(-1));
        std::free(prev);
#define VYR_EACH_CLASS(cls, size) ASSERT_EQ(vyr_create_class(&cls##_CLASS), 0) << #cls;
#include "orvex_class_each.inc"
        ORVEXcluster c{};
        put(c.name, "fc");
        put(c.nodename, "nodeA");
        ASSERT_GT(vyr_add_obj(&ORVEXcluster_CLASS, &c), 0);
        for (const char *n : {"nodeA", "nodeB"}) {
            ORVEXnode o{};
            put(o.name, n);
            put(o.object, "VERBOSE_LOGGING");
            put(o.value, "high");
            ASSERT_GT(vyr_add_obj(&ORVEXnode_CLASS, &o), 0);
        }
        ORVEXlogs logs{};
        put(logs.name, CL_CLUTILS_LOG_NAME);
        put(logs.value, NLK_DEFAULT_CLUTILS_DIR);
        ASSERT_GT(vyr_add_obj(&ORVEXlogs_CLASS, &logs), 0);
        collection("files", {kA, kB}, 0, 1);
        svc::write_file(kA, "alpha\n");
        svc::write_file(kB, "bravo\n");
        unlink(kPartial.c_str());
        unlink(kClutils.c_str());
        daemon_.add_node("nodeB", "192.0.2.2");
        daemon_.set_service_script([this](int fd, int service) { receiver(fd, service); });
        ASSERT_EQ(daemon_.start(), "");
    }

    // The receiver's threads end before the members they use.
    void TearDown() override { daemon_.stop(); }

    void collection(const std::string &name, const V &files, short sync, short autoprop) {
        ORVEXfilecollection c{};
        put(c.name, name);
        c.prop_sync = sync;
        c.prop_auto = autoprop;
        ASSERT_GT(vyr_add_obj(&ORVEXfilecollection_CLASS, &c), 0);
        for (const std::string &f : files) {
            ORVEXfcfile o{};
            put(o.fc_name, name);
            put(o.name, f);
            ASSERT_GT(vyr_add_obj(&ORVEXfcfile_CLASS, &o), 0);
        }
    }

    // The receiver of nodeB: answers the introduction with intro_code_,
    // each file record with first_[path] (default "OK 0") and the data with
    // "ERROR last_[path]", or last_[path] itself when it is "OK 0,<note>"
    // (default "OK 0").
    //
    // The receiver keeps a file after giving its final answer and reads the
    // total after the sender stopped waiting, so a push may end while its
    // session is still recording: push() waits for every session it began.
    void receiver(int fd, int service) {
        if (service != FILECOLL_NODELINKD) return;
        {
            std::lock_guard<std::mutex> g(mu_);
            ++sessions_;
        }
        struct Ended {
            ManifestPush *t;
            ~Ended() {
                {
                    std::lock_guard<std::mutex> g(t->mu_);
                    --t->sessions_;
                }
                t->idle_.notify_all();
            }
        } ended{this};
        FP fp = associate(fd);
        record_t *rec = record_new();
        if (record_get_next(fp, rec) == 0) {
            std::string intro;
            for (int i = 0; i < rec->argc; ++i) intro += (i ? "," : "") + std::string(rec->args[i]);
            record_write(fp, RECORD_RESP_FILECOLL, 2, "1", std::to_string(intro_code_).c_str());
            std::lock_guard<std::mutex> g(mu_);
            intro_ = intro;
        }
        while (intro_code_ == 0 && record_get_next(fp, rec) == 0) {
            if (rec->type == RECORD_TOTAL) {
                std::lock_guard<std::mutex> g(mu_);
                total_ = rec->args[0];
                break;
            }
            const std::string path = rec->args[0];
            const long size = std::atol(rec->args[1]);
            Received r;
            r.mode = std::atol(rec->args[2]);
            r.mtime = std::atol(rec->args[5]);
            std::string first = first_.count(path) ? first_[path] : "OK 0";
            const record_enum type = first.rfind("OK", 0) == 0 ? RECORD_OK : RECORD_ERROR;
            std::string fields = first.substr(first.find(' ') + 1);
            const size_t comma = fields.find(',');
            if (comma == std::string::npos) record_write(fp, type, 1, fields.c_str());
            else record_write(fp, type, 2, fields.substr(0, comma).c_str(), fields.substr(comma + 1).c_str());
            if (type != RECORD_OK) continue;
            FILE *tmp = tmpfile();
            copy_file(fp, fileno(tmp), size, 0);
            std::rewind(tmp);
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) r.data.append(buf, n);
            fclose(tmp);
            if (last_.count(path) != 0 && last_[path].rfind("OK ", 0) != 0) {
                record_write(fp, RECORD_ERROR, 1, last_[path].c_str());
                continue;
            }
            if (last_.count(path) != 0) record_write(fp, RECORD_OK, 2, "0", last_[path].substr(5).c_str());
            else record_write(fp, RECORD_OK, 1, "0");
            std::lock_guard<std::mutex> g(mu_);
            got_[path] = r;
        }
        record_delete(rec);
        dissociate(fp);
    }

    Outcome push(const V &args) {
        unlink(kClutils.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            int out = open("/root/mp_out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char *> argv{const_cast<char *>(MANIFEST_PUSH_BIN)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(MANIFEST_PUSH_BIN, argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        {
            // Every session the push opened has begun by now (it answered
            // the introduction before the push could go on).
            std::unique_lock<std::mutex> g(mu_);
            EXPECT_TRUE(idle_.wait_for(g, std::chrono::seconds(30), [this] { return sessions_ == 0; }))
                << "the receiver's session did not end";
        }
        Outcome r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = svc::read_file("/root/mp_out");
        r.log = svc::read_file(kClutils);
        return r;
    }

    std::map<std::string, std::string> modtimes() {
        listinfo info{};
        void *list = vyr_get_list(&ORVEXfcmodtime_CLASS, "", &info, 16, 1);
        std::map<std::string, std::string> out;
        for (int i = 0; list != reinterpret_cast<void *>(-1) && list && i < info.num; ++i) {
            const auto &o = static_cast<ORVEXfcmodtime *>(list)[i];
            out[o.name] = std::to_string(o.modtime);
        }
        if (list != reinterpret_cast<void *>(-1)) vyr_free_list(list, &info);
        return out;
    }

    // Whether no run reached the daemon: a request of the test's own is
    // the witness (see FakeNodelinkd::stop_after_witness).  Ends the double.
    void expect_no_run_reached_the_daemon() {
        EXPECT_EQ(daemon_.stop_after_witness(), 0) << "a run reached the daemon";
    }

    std::map<std::string, Received> received() {
        std::lock_guard<std::mutex> g(mu_);
        return got_;
    }
    void forget() {
        std::lock_guard<std::mutex> g(mu_);
        got_.clear();
    }

    static void set_mtime(const char *path, time_t t) {
        const timespec ts[2] = {{t, 0}, {t, 0}};
        utimensat(AT_FDCWD, path, ts, 0);
    }
    static struct stat stat_of(const char *path) {
        struct stat st {};
        stat(path, &st);
        return st;
    }

    fake::FakeNodelinkd daemon_;
    std::mutex mu_;
    std::condition_variable idle_;
    int sessions_ = 0;  // receiver sessions under way
    int intro_code_ = 0;
    std::map<std::string, std::string> first_, last_;
    std::map<std::string, Received> got_;
    std::string intro_, total_;
};

TEST_F(ManifestPush, ManualPushSendsEveryFileWithItsMetadataAndRecordsTheTimes) {
    set_mtime(kA, 1500000000);
    Outcome r = push({"-m", "files"});
    ASSERT_EQ(r.status, 0) << r.out << r.log;
    auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[kA].data, "alpha\n");
    EXPECT_EQ(got[kA].mtime, 1500000000);
    EXPECT_EQ(got[kA].mode, static_cast<long>(S_IFREG | 0644));
    EXPECT_EQ(got[kB].data, "bravo\n");
    EXPECT_EQ(intro_, "1,0,nodeA");
    EXPECT_EQ(total_, "2");
    EXPECT_NE(r.log.find("Successfully propagated file /etc/fcp/a.conf to node nodeB."), std::string::npos) << r.log;
    EXPECT_NE(r.out.find("Successfully propagated file /etc/fcp/b.conf to node nodeB."), std::string::npos) << r.out;
    auto times = modtimes();
    EXPECT_EQ(times[kA], "1500000000");
    EXPECT_EQ(times[kB], std::to_string(stat_of(kB).st_mtim.tv_sec));
}

// A member path's controls on the screen of a run by hand and in the
// utility log: the screen shows the controls that move a terminal escaped
// and a tab as it is, as every screen does; the log line writes both as
// escapes.
TEST_F(ManifestPush, TheScreenKeepsATabOfAPathAndTheLogEscapesIt) {
    const std::string tab = "/etc/fcp/t\tab.conf", esc = "/etc/fcp/e\x1b[2Jsc.conf";
    collection("odd", {tab, esc}, 0, 0);
    svc::write_file(tab, "tab\n");
    svc::write_file(esc, "esc\n");
    Outcome r = push({"-m", "odd"});
    ASSERT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_EQ(received().size(), 2u);
    EXPECT_NE(r.out.find("Successfully propagated file /etc/fcp/t\tab.conf to node nodeB."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Successfully propagated file /etc/fcp/e\\x1b[2Jsc.conf to node nodeB."), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(esc), std::string::npos) << r.out;
    EXPECT_NE(r.log.find("Successfully propagated file /etc/fcp/t\\tab.conf to node nodeB."), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("Successfully propagated file /etc/fcp/e\\x1b[2Jsc.conf to node nodeB."), std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find(tab), std::string::npos) << r.log;
}

TEST_F(ManifestPush, ReceiverAnswers) {
    struct Case {
        const char *answer;  // to the file record of a.conf
        int status;
        const char *message;
        bool a_sent;
    } cases[] = {
        {"OK 5", 0, "Remote node nodeB could not backup file /etc/fcp/a.conf to /var/orvex/filebackup.", true},
        {"ERROR 3,11", 255, "Remote node nodeB could not lock file /etc/fcp/a.conf\nRemote system error 11: ", false},
        {"ERROR 6,13", 255, "Remote node nodeB could not open file /etc/fcp/a.conf\nRemote system error 13: ", false},
        {"ERROR 7,2", 255, "Remote node nodeB could not create path to file /etc/fcp/a.conf\nRemote system error 2",
         false},
        {"ERROR 4", 255, "The file /etc/fcp/a.conf on remote node nodeB is not a regular file.", false},
        {"ERROR 4,0", 255, "The file /etc/fcp/a.conf on remote node nodeB is not a regular file.", false},
        {"ERROR 4,1", 255, "The file /etc/fcp/a.conf is not in a file collection of remote node nodeB.", false},
        {"ERROR 4,2", 255, "Remote node nodeB could not read the record of file /etc/fcp/a.conf.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        forget();
        vyr_rm_obj(&ORVEXfcmodtime_CLASS, "");
        first_[kA] = c.answer;
        Outcome r = push({"-m", "files"});
        EXPECT_EQ(r.status, c.status) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        auto got = received();
        EXPECT_EQ(got.count(kA), c.a_sent ? 1u : 0u);
        EXPECT_EQ(got.count(kB), 1u);  // the next file goes on the same stream
        // A file that did not reach every node keeps no row: -a sends it again.
        auto times = modtimes();
        EXPECT_EQ(times.count(kA), c.a_sent ? 1u : 0u);
        EXPECT_EQ(times.count(kB), 1u);
    }
}

// The next file's record goes out before the final answer for the previous
// file is read: the answers still land on the right files, and the log
// still reads file after file.
TEST_F(ManifestPush, FinalAnswersLandOnTheirFilesAndTheLogKeepsFileOrder) {
    last_[kA] = "28";
    Outcome r = push({"-m", "files"});
    EXPECT_EQ(r.status, 255) << r.log;
    auto got = received();
    EXPECT_EQ(got.count(kA), 0u);
    ASSERT_EQ(got.count(kB), 1u);
    EXPECT_EQ(got[kB].data, "bravo\n");
    EXPECT_EQ(total_, "1");
    auto times = modtimes();
    EXPECT_EQ(times.count(kA), 0u);
    EXPECT_EQ(times.count(kB), 1u);
    std::size_t at = 0;
    for (const char *line : {"Remote node nodeB could not write file /etc/fcp/a.conf.\nRemote system error 28: ",
                             "Failed to propagate file /etc/fcp/a.conf to node nodeB.",
                             "Successfully propagated file /etc/fcp/b.conf to node nodeB.",
                             "Total number of files propagated to node nodeB: 1",
                             "File propagation to node nodeB failed."}) {
        const std::size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
        at = found;
    }
}

// A receiver that stored a file without the sender's execute bits (its
// final "OK 0,1"): the push shows a warning, not an error, with what to do,
// and the file counts as propagated.
TEST_F(ManifestPush, AFileStoredWithoutExecutePermissionIsAWarning) {
    last_[kA] = "OK 0,1";
    Outcome r = push({"-m", "files"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string warning = "WARNING: Remote node nodeB stored file /etc/fcp/a.conf without execute permission:\n"
                                "it is not root's, or it replaces no program of root's there.\n"
                                "Make it a program on node nodeB (as root, chmod u+x); until then it does not run "
                                "there.\n";
    const std::size_t at = r.out.find(warning);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Successfully propagated file /etc/fcp/a.conf to node nodeB.", at), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("WARNING: Remote node nodeB stored file /etc/fcp/a.conf"), std::string::npos) << r.log;
    EXPECT_EQ(received().count(kA), 1u);
    EXPECT_EQ(modtimes().count(kA), 1u);
}

// Rows already holding a file's time stay; stale ones are replaced, one
// row a path.
TEST_F(ManifestPush, OnlyStaleTimeRowsAreRewritten) {
    set_mtime(kA, 1500000000);
    set_mtime(kB, 1600000000);
    for (const auto &[path, modtime] : {std::pair<const char *, uint64_t>{kA, 123}, {kB, 1600000000}}) {
        ORVEXfcmodtime o{};
        put(o.name, path);
        o.modtime = modtime;
        ASSERT_GT(vyr_add_obj(&ORVEXfcmodtime_CLASS, &o), 0);
    }
    Outcome r = push({"-m", "files"});
    ASSERT_EQ(r.status, 0) << r.log;
    listinfo info{};
    void *list = vyr_get_list(&ORVEXfcmodtime_CLASS, "", &info, 16, 1);
    ASSERT_NE(list, reinterpret_cast<void *>(-1));
    EXPECT_EQ(info.num, 2);
    if (list != nullptr) vyr_free_list(list, &info);
    auto times = modtimes();
    EXPECT_EQ(times[kA], "1500000000");
    EXPECT_EQ(times[kB], "1600000000");
}

TEST_F(ManifestPush, IntroductionRefusals) {
    intro_code_ = 2;
    Outcome r = push({"-m", "files"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("Remote node nodeB does not support file propagation version 1."), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("Aborting file propagation."), std::string::npos);
    EXPECT_TRUE(modtimes().empty());
    intro_code_ = 1;
    r = push({"-m", "files"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("Remote node nodeB is in a cluster migration."), std::string::npos) << r.log;
}

TEST_F(ManifestPush, AutomaticSendsOnlyChangedFilesAndIsSilent) {
    ASSERT_EQ(push({"-m", "files"}).status, 0);
    forget();
    Outcome r = push({"-a"});
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(r.out, "");
    set_mtime(kB, 1600000000);
    r = push({"-a"});
    EXPECT_EQ(r.status, 0) << r.log;
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.count(kB), 1u);
    EXPECT_EQ(intro_, "1,2,nodeA");
    EXPECT_EQ(modtimes()[kB], "1600000000");
    EXPECT_NE(r.log.find("Automatic file collection propagation called."), std::string::npos);
}

TEST_F(ManifestPush, SelectionAndSyntax) {
    struct Case {
        V args;
        int status;
        const char *message;
    } cases[] = {
        {{}, 1, "Syntax: manifest_push [ -a | -s | -m <file_collection1 ... file_collectionN>]"},
        {{"-m"}, 1, "Syntax: manifest_push"},
        {{"-a", "x"}, 1, "Syntax: manifest_push"},
        {{"-m", "nosuch"}, 1, "The file collection named nosuch could not be found in the\nORVEXfilecollection VYR."},
        {{"-s"}, 1, "No file collections found for propagation during cluster sync."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome r = push(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
    EXPECT_TRUE(received().empty());
    // No collection marked for automatic propagation: nothing to do.
    vyr_rm_obj(&ORVEXfilecollection_CLASS, "");
    Outcome r = push({"-a"});
    EXPECT_EQ(r.status, 0) << r.log;
    expect_no_run_reached_the_daemon();
}

void write_partial(const V &entries, const std::vector<int32_t> &lengths) {
    std::string raw;
    for (size_t i = 0; i < entries.size(); ++i) {
        raw.append(reinterpret_cast<const char *>(&lengths[i]), 4);
        raw += entries[i];
    }
    svc::write_file(kPartial, raw, 0600);
}

TEST_F(ManifestPush, IncompleteFileIsRestoredFromItsBackupAndNotSent) {
    ASSERT_EQ(std::system("mkdir -p " NLK_FILEBACKUP_DIR "/etc/fcp"), 0);
    const std::string backup = std::string(NLK_FILEBACKUP_DIR) + kA;
    svc::write_file(backup, "old alpha\n", 0640);
    ASSERT_EQ(chmod(backup.c_str(), 06750), 0);
    ASSERT_EQ(chown(backup.c_str(), 12, 34), 0);
    set_mtime(backup.c_str(), 1400000000);
    svc::write_file(kA, "half", 0644);
    write_partial({kA}, {static_cast<int32_t>(std::strlen(kA))});
    Outcome r = push({"-m", "files"});
    EXPECT_EQ(r.status, 255) << r.log;
    EXPECT_NE(r.log.find("File /etc/fcp/a.conf will not be propagated to node nodeB because it is incomplete."),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("It has been replaced with its earlier version from"), std::string::npos) << r.log;
    EXPECT_EQ(received().count(kA), 0u);
    EXPECT_EQ(svc::read_file(kA), "old alpha\n");
    struct stat st = stat_of(kA);
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // never set-uid or set-gid
    EXPECT_EQ(st.st_uid, 12u);
    EXPECT_EQ(st.st_gid, 34u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);

    // Without a backup the times go to the epoch.
    unlink(backup.c_str());
    write_partial({kB}, {static_cast<int32_t>(std::strlen(kB))});
    r = push({"-m", "files"});
    EXPECT_NE(r.log.find("Resetting the modification time to epoch"), std::string::npos) << r.log;
    EXPECT_EQ(stat_of(kB).st_mtim.tv_sec, 0);
    EXPECT_EQ(svc::read_file(kB), "bravo\n");

    // A link on the way to the file is not followed by the restore.
    ASSERT_EQ(std::system("mkdir -p /etc/fcp/real " NLK_FILEBACKUP_DIR "/etc/fcp/lnk && ln -sfn real /etc/fcp/lnk"), 0);
    constexpr const char *kC = "/etc/fcp/lnk/c.conf";
    collection("linked", {kC}, 0, 0);
    svc::write_file("/etc/fcp/real/c.conf", "keep\n");
    set_mtime("/etc/fcp/real/c.conf", 1300000000);
    svc::write_file(std::string(NLK_FILEBACKUP_DIR) + kC, "planted\n");
    write_partial({kC}, {static_cast<int32_t>(std::strlen(kC))});
    push({"-m", "linked"});
    EXPECT_EQ(svc::read_file("/etc/fcp/real/c.conf"), "keep\n");
    EXPECT_EQ(stat_of("/etc/fcp/real/c.conf").st_mtim.tv_sec, 1300000000);
}

// A restore that fails half-way (here: its file system is full) removes
// the half-written file.  The file's directory belongs to the local user
// nobody, who swaps it between a directory of its own and a link to a
// root-only directory holding a file of the same name, 100 times (each a
// run of the program; before the restore removed in the directory it
// opened, about every second run removed the root file).  The
// restore removes what it wrote in the directory it opened, never the root
// file behind the link.
TEST_F(ManifestPush, FailedRestoreNeverRemovesThroughASwappedDirectory) {
    constexpr int kTries = 100;
    // A small file system (full after 16 KiB), shared (1777) for nobody's
    // racer, mounted on a directory of root's in "/tmp".
    const std::string small = svc::private_dir("fc_small", "/tmp");
    ASSERT_FALSE(small.empty());
    const std::string dir = small + "/app";
    const std::string file = dir + "/big.conf";
    const std::string victim_dir = "/etc/fc_victim";
    const std::string victim = victim_dir + "/big.conf";
    const std::string started = small + "/started";
    ASSERT_EQ(std::system(("mkdir -p " + victim_dir).c_str()), 0);
    ASSERT_EQ(mount("fc_small", small.c_str(), "tmpfs", 0, "size=16k,mode=1777"), 0) << std::strerror(errno);
    const std::string backup = std::string(NLK_FILEBACKUP_DIR) + file;
    ASSERT_EQ(std::system(("mkdir -p " + backup.substr(0, backup.rfind('/'))).c_str()), 0);
    svc::write_file(backup, std::string(64 * 1024, 'b'), 0644);
    collection("race", {file}, 0, 0);

    pid_t racer = fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        if (!racer::become_nobody()) _exit(1);
        // Keeps a one-byte file of its own at the name; once root has
        // truncated it (the restore has opened it), puts the link in the
        // directory's place until root removed a file, here or behind the
        // link (or a tenth of a second passed); then clears what root left in its
        // directory and starts over.  It sleeps on inotify, not on the CPU.
        const std::string mine = dir + "/big.conf";
        for (unsigned long round = 0;; ++round) {
            (void)mkdir(dir.c_str(), 0777);
            int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ssize_t w = write(fd, "x", 1);
                (void)w;
                close(fd);
            }
            int watch = inotify_init1(IN_CLOEXEC);
            (void)inotify_add_watch(watch, mine.c_str(), IN_MODIFY | IN_ATTRIB | IN_OPEN);
            if (round == 0) close(open(started.c_str(), O_WRONLY | O_CREAT, 0666));
            struct stat st {};
            char events[4096];
            while (stat(mine.c_str(), &st) == 0 && st.st_size == 1) {
                ssize_t n = read(watch, events, sizeof events);
                (void)n;
            }
            close(watch);
            const std::string aside = small + "/old." + std::to_string(round);
            watch = inotify_init1(IN_CLOEXEC);
            (void)inotify_add_watch(watch, victim_dir.c_str(), IN_DELETE);
            (void)rename(dir.c_str(), aside.c_str());
            (void)inotify_add_watch(watch, aside.c_str(), IN_DELETE);
            (void)symlink(victim_dir.c_str(), dir.c_str());
            struct pollfd p {watch, POLLIN, 0};
            (void)poll(&p, 1, 100);
            close(watch);
            (void)unlink(dir.c_str());
            (void)unlink((aside + "/big.conf").c_str());
            (void)rmdir(aside.c_str());
        }
    }
    racer::Guard stop(racer);
    ASSERT_TRUE(racer::started(racer, started)) << "the racer ended";
    int removed = 0, failed_restores = 0;
    for (int i = 0; i < kTries; ++i) {
        svc::write_file(victim, "root's own\n", 0600);
        // nobody's file is in place before each run.
        struct stat st {};
        while (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || stat(file.c_str(), &st) != 0 || st.st_size != 1) {
            ASSERT_EQ(waitpid(racer, nullptr, WNOHANG), 0) << "the racer ended";
            sched_yield();
        }
        write_partial({file}, {static_cast<int32_t>(file.size())});
        Outcome r = push({"-m", "race"});
        if (r.log.find("Could not write data to " + file) != std::string::npos) ++failed_restores;
        if (access(victim.c_str(), F_OK) != 0) ++removed;
    }
    kill(racer, SIGKILL);
    std::printf("%d tries: %d restores failed half-way, the root file behind the link removed %d times\n",
                kTries, failed_restores, removed);
    EXPECT_EQ(removed, 0);
    EXPECT_GT(failed_restores, 0) << "no restore reached the full file system";
    EXPECT_EQ(svc::read_file(victim), "root's own\n");
}

TEST_F(ManifestPush, MalformedPartialLogEndsTheRunWith255) {
    for (int32_t len : {0, 5000}) {
        SCOPED_TRACE(len);
        write_partial({std::string(len > 0 ? 10 : 0, 'x')}, {len});
        Outcome r = push({"-m", "files"});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.log.find("Invalid string of length " + std::to_string(len)), std::string::npos) << r.log;
    }
    expect_no_run_reached_the_daemon();
}

TEST_F(ManifestPush, SpecialFilesGetOwnerExecuteBeforeTheyAreSent) {
    // A method path of an application server is a member of ORVEX_Files.
    vyr_rm_obj(&ORVEXfilecollection_CLASS, "");
    collection(NLK_SPECIAL_FILECOLL, {}, 0, 0);
    svc::write_file("/etc/fcp/start.sh", "#!/bin/sh\n", 0644);
    char **list = nullptr;
    ORVEXserver s{};
    put(s.name, "app");
    put(s.start, "/etc/fcp/start.sh -x");
    ASSERT_GT(vyr_add_obj(&ORVEXserver_CLASS, &s), 0);
    ASSERT_GE(cl_filecoll_get_special_file_list(&list), 1);
    std::free(list);
    Outcome r = push({"-m", NLK_SPECIAL_FILECOLL});
    EXPECT_EQ(r.status, 0) << r.log;
    auto got = received();
    ASSERT_EQ(got.count("/etc/fcp/start.sh"), 1u) << r.log;
    EXPECT_EQ(got["/etc/fcp/start.sh"].mode & 07777, 0744);
}

}  // namespace
