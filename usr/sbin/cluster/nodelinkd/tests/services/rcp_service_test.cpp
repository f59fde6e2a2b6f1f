// The file-copy service driven over a socket pair by a requester speaking
// the record sequence, and the file_transfer program's own refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cl_record.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"
#include "nodelinkd_services.h"
#include "svc_harness.h"

namespace {

struct Requester {
    svc::Child child{rcpd_func, FILE_TRANSFER};
    FP fp = associate(child.fd());
    record_t *rec = record_new();
    Requester() { record_write(fp, RECORD_INTRO_RCP, 3, "1", "0", "0"); }
    ~Requester() {
        record_delete(rec);
        dissociate(fp);
    }
    // Push: the lock answer and the final answer ("OK 0" or "ERROR <n>").
    std::pair<std::string, std::string> push(const std::string &local, const std::string &remote) {
        struct stat st {};
        stat(local.c_str(), &st);
        std::string size = std::to_string(st.st_size), mode = std::to_string(st.st_mode);
        record_write(fp, RECORD_FILE, 5, remote.c_str(), size.c_str(), mode.c_str(), "0", "1");
        std::string lock = answer();
        record_load_file(fp, const_cast<char *>(local.c_str()), st.st_size);
        return {lock, answer()};
    }
    // Pull into `local`: the far answer ("file <size> <mode>" or "ERROR <n>").
    std::string pull(const std::string &remote, const std::string &local) {
        record_write(fp, RECORD_FILE, 5, remote.c_str(), "", "", "1", "1");
        if (record_get_next(fp, rec) != 0) return "none";
        if (rec->type != RECORD_FILE) return "ERROR " + std::string(rec->argc ? rec->args[0] : "");
        long size = std::atol(rec->args[1]);
        std::string got = "file " + std::string(rec->args[1]) + " " + rec->args[2];
        bool ok = record_save_file(fp, size, const_cast<char *>(local.c_str())) == size;
        record_write(fp, ok ? RECORD_OK : RECORD_ERROR, 1, ok ? "0" : "5");
        return got;
    }
    std::string answer() {
        if (record_get_next(fp, rec) != 0) return "none";
        std::string s = rec->type == RECORD_OK ? "OK" : rec->type == RECORD_ERROR ? "ERROR" : "?";
        return s + " " + (rec->argc > 0 ? rec->args[0] : "");
    }
    int finish(int total) {
        std::string t = std::to_string(total);
        record_write(fp, RECORD_TOTAL, 1, t.c_str());
        return child.wait();
    }
};

std::string err_answer(int e) { return "ERROR " + std::to_string(e); }

void make_file(const std::string &path, size_t size, mode_t mode) {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
    FILE *f = fopen(path.c_str(), "w");
    for (size_t done = 0; done < size; done += block.size())
        fwrite(block.data(), 1, std::min(block.size(), size - done), f);
    fclose(f);
    chmod(path.c_str(), mode);
}

bool same(const std::string &a, const std::string &b) {
    return system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

mode_t mode_of(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The 0-byte push has the service send its lock answer and its final
// answer back to back; the requester reads both at once and must still find
// the second after sending its (empty) data.  A file lands with the
// sender's read and write bits, never an execute bit.
TEST(RcpService, PushAndPullKeepContentsAndModes) {
    system("mkdir -p /tmp/rcp_src && rm -rf /tmp/rcp_dst /tmp/rcp_back");
    struct Case {
        size_t size;
        mode_t mode, landed;
    };
    const Case cases[] = {{0, 0644, 0644}, {1, 0600, 0600}, {8192, 0755, 0644}, {100u << 20, 0640, 0640}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string src = "/tmp/rcp_src/f" + std::to_string(c.size);
        std::string dst = "/tmp/rcp_dst/sub/f" + std::to_string(c.size);
        std::string back = "/tmp/rcp_back/f" + std::to_string(c.size);
        make_file(src, c.size, c.mode);
        Requester r;
        auto [lock, done] = r.push(src, dst);
        EXPECT_EQ(lock, "OK 0");
        EXPECT_EQ(done, "OK 0");
        EXPECT_EQ(r.pull(dst, back), "file " + std::to_string(c.size) + " " +
                                         std::to_string(S_IFREG | c.landed));
        EXPECT_EQ(r.finish(2), 0);
        EXPECT_EQ(mode_of(dst), c.landed);
        EXPECT_TRUE(same(dst, src));
        EXPECT_TRUE(same(back, src));
        unlink(back.c_str());
        unlink(dst.c_str());
    }
    unlink("/tmp/rcp_src/f104857600");
}

// Also refused: the web runner's command files (a name whose last
// component holds ".COMMAND."), which root shows and runs.
TEST(RcpService, PathsOutsideTheAcceptedListOrThroughLinksAreRefused) {
    system("rm -rf /tmp/rcp_evil /tmp/rcp_link /tmp/rcp_dirlink /etc/rcp_planted /etc/rcp_secret /tmp/*.COMMAND.* "
           "/tmp/rcp_d");
    make_file("/tmp/rcp_evil", 5, 0644);
    make_file("/etc/rcp_secret", 5, 0600);
    make_file("/tmp/rcp_run.COMMAND.1", 5, 0600);
    symlink("/etc/rcp_planted", "/tmp/rcp_link");
    symlink("/etc", "/tmp/rcp_dirlink");
    const char *pushes[] = {"/etc/rcp_planted", "/tmp/../etc/rcp_planted", "tmp/x", "/tmp",
                            "/tmp/rcp_link", "/tmp/rcp_dirlink/rcp_planted",
                            "/usr/kw/sbin/cluster/etc/exports2", "/tmp/x.COMMAND.1", "/tmp/rcp_d/.COMMAND.",
                            "/tmp/rcp_d/x.COMMAND.1/", "/tmp/rcp_run.COMMAND.1",
                            "/usr/kw/sbin/cluster/etc/kfq/k.COMMAND.1"};
    Requester r;
    for (const char *p : pushes) {
        auto [lock, done] = r.push("/tmp/rcp_evil", p);
        EXPECT_EQ(lock.rfind("ERROR", 0), 0u) << p;
        EXPECT_EQ(done.rfind("ERROR", 0), 0u) << p;
    }
    const char *pulls[] = {"/etc/rcp_secret", "/tmp/../etc/rcp_secret",
                           "/tmp/rcp_dirlink/rcp_secret", "/tmp/rcp_link", "/tmp/rcp_run.COMMAND.1"};
    for (const char *p : pulls) EXPECT_EQ(r.pull(p, "/tmp/rcp_got").rfind("ERROR", 0), 0u) << p;
    EXPECT_EQ(r.pull("/tmp/rcp_missing", "/tmp/rcp_got"), err_answer(ENOENT));
    // After all the refusals the stream is still in step.
    auto [lock, done] = r.push("/tmp/rcp_evil", "/usr/kw/sbin/cluster/etc/kfq/ok");
    EXPECT_EQ(done, "OK 0");
    EXPECT_EQ(r.finish(1), 0);
    struct stat st {};
    EXPECT_NE(lstat("/etc/rcp_planted", &st), 0);
    EXPECT_NE(lstat("/tmp/rcp_got", &st), 0);
    EXPECT_NE(lstat("/tmp/x.COMMAND.1", &st), 0);
    EXPECT_NE(lstat("/tmp/rcp_d", &st), 0);
    EXPECT_NE(lstat("/usr/kw/sbin/cluster/etc/kfq/k.COMMAND.1", &st), 0);
    EXPECT_EQ(svc::read_file("/tmp/rcp_run.COMMAND.1"), "abcde") << "root's command file left as it was";
    unlink("/tmp/rcp_run.COMMAND.1");
}


// A file a local user made in a shared directory beforehand neither takes
// the data (keeping its owner and mode, so that the user reads it) nor is
// written through: only root's own regular file is replaced, by a new file.
TEST(RcpService, PushedFileNeverLandsInAFileOrLinkOfAnotherUser) {
    chmod("/tmp", 01777);  // the sandbox's /tmp, shared as on a node
    make_file("/tmp/rcp_secret", 100, 0600);
    make_file("/etc/rcp_victim", 10, 0600);
    struct Case {
        const char *what;
        const char *setup;  // as the user nobody, in /tmp
        std::string lock;
    } cases[] = {
        {"file of the user", "umask 0; : > /tmp/rcp_planted", err_answer(EPERM)},
        {"link of the user", "ln -s /etc/rcp_victim /tmp/rcp_planted", err_answer(ELOOP)},
        {"fifo of the user", "mkfifo /tmp/rcp_planted", err_answer(EPERM)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/tmp/rcp_planted");
        ASSERT_EQ(system(("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + std::string(c.setup) + "'")
                             .c_str()),
                  0);
        Requester r;
        auto [lock, done] = r.push("/tmp/rcp_secret", "/tmp/rcp_planted");
        EXPECT_EQ(lock, c.lock);
        r.finish(0);
        struct stat st {};
        ASSERT_EQ(lstat("/tmp/rcp_planted", &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "left as the user made it";
        EXPECT_TRUE(S_ISREG(st.st_mode) ? st.st_size == 0 : true) << "no data in the user's file";
        EXPECT_EQ(mode_of("/etc/rcp_victim"), 0600u);
        EXPECT_FALSE(same("/etc/rcp_victim", "/tmp/rcp_secret"));
    }
    // Root's own file, even an executable one, is replaced: a new file, the
    // sender's mode.
    unlink("/tmp/rcp_planted");
    make_file("/tmp/rcp_planted", 5, 0755);
    struct stat before {};
    stat("/tmp/rcp_planted", &before);
    Requester r;
    auto [lock, done] = r.push("/tmp/rcp_secret", "/tmp/rcp_planted");
    EXPECT_EQ(lock, "OK 0");
    EXPECT_EQ(done, "OK 0");
    r.finish(1);
    struct stat after {};
    stat("/tmp/rcp_planted", &after);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(mode_of("/tmp/rcp_planted"), 0600u);
    EXPECT_TRUE(same("/tmp/rcp_planted", "/tmp/rcp_secret"));
    for (const char *f : {"/tmp/rcp_planted", "/tmp/rcp_secret", "/etc/rcp_victim"}) unlink(f);
}

// A peer cannot make itself a program, in the product tree or anywhere
// else: what it copies has no execute or set-id bit, whatever its mode.
TEST(RcpService, CopiesAreNeverExecutable) {
    struct Case {
        mode_t sent;
        std::string dst;
        mode_t landed;
    } cases[] = {
        {0755, "/tmp/rcp_prog", 0644},
        {06755, "/tmp/rcp_suid", 0644},
        {0711, "/tmp/rcp_d/sub/prog", 0600},
        {0775, std::string(NLK_RCP_TREE_KFQ) + "rcp_prog", 0664},
        {0750, NLK_RCP_FILE_CLPOL, 0640},
    };
    const std::string keep = std::string(NLK_RCP_FILE_CLPOL) + ".rcp_test";
    rename(NLK_RCP_FILE_CLPOL, keep.c_str());
    system("rm -rf /tmp/rcp_d");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dst);
        make_file("/tmp/rcp_src_prog", 20, c.sent);
        unlink(c.dst.c_str());
        Requester r;
        EXPECT_EQ(r.push("/tmp/rcp_src_prog", c.dst).second, "OK 0");
        r.finish(1);
        EXPECT_EQ(mode_of(c.dst), c.landed);
        EXPECT_TRUE(same(c.dst, "/tmp/rcp_src_prog"));
        unlink(c.dst.c_str());
    }
    rename(keep.c_str(), NLK_RCP_FILE_CLPOL);
    system("rm -rf /tmp/rcp_d /tmp/rcp_src_prog");
}

TEST(RcpService, CommaInAPathCannotShiftTheFields) {
    // A raw line as a careless requester would write it: every field after
    // the path moves (the direction becomes 420), so the record is refused
    // and the exchange ends.
    Requester r;
    std::string line = "[file /tmp/a,b,5,420,0,1]\n";
    svc::write_all(r.child.fd(), line.data(), line.size());
    EXPECT_EQ(r.answer(), "none");
    struct stat st {};
    EXPECT_NE(lstat("/tmp/a", &st), 0);
}

// ---- file_transfer's refusals before any contact -------------------------------
struct ProgRun {
    int status;
    std::string err;
};

ProgRun file_transfer(const std::string &args) {
    std::string cmd = std::string(FILE_TRANSFER_BIN) + " " + args + " 2>/tmp/ft_err";
    int st = system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, svc::read_file("/tmp/ft_err")};
}

TEST(FileTransferProgram, RefusesBeforeContactingTheDaemon) {
    const std::string usage = "Usage: file_transfer remote_nodename:filename filename\n"
                              "Usage: file_transfer filename remote_nodename:filename\n";
    const char *bad[] = {"a:/tmp/x b:/tmp/y", "/tmp/x /tmp/y", "/tmp/x n:", "/tmp/x", "a b c"};
    for (const char *a : bad) {
        ProgRun r = file_transfer(a);
        EXPECT_EQ(r.status, 1) << a;
        EXPECT_EQ(r.err, usage) << a;
    }
    ProgRun r = file_transfer("/tmp/no_such_file n:/tmp/x");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("stat: ", 0), 0u) << r.err;
    for (const char *a : {"n:/tmp/a,b /tmp/x", "/etc/hosts n:/etc/passwd", "n:/tmp/../etc/shadow /tmp/s",
                          "n:/tmp/x.COMMAND.1 /tmp/x", "/tmp/x n:/tmp/y.COMMAND.2"}) {
        r = file_transfer(a);
        EXPECT_EQ(r.status, 1) << a;
        EXPECT_NE(r.err.find("Illegal filename"), std::string::npos) << a << r.err;
    }
}

}  // namespace
