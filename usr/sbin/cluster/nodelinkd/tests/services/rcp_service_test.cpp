// The file-copy service driven over a socket pair by a requester speaking
// the record sequence, and the file_transfer program's own refusals.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cl_record.h"
#include "cluster_paths.h"
#include "nlk_safefile.h"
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
    // "OK 0", "OK 0,1" (stored without the sender's execute bits), "ERROR <n>".
    std::string answer() {
        if (record_get_next(fp, rec) != 0) return "none";
        std::string s = rec->type == RECORD_OK ? "OK" : rec->type == RECORD_ERROR ? "ERROR" : "?";
        s += " " + std::string(rec->argc > 0 ? rec->args[0] : "");
        for (int i = 1; i < rec->argc; ++i) s += "," + std::string(rec->args[i]);
        return s;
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
    ASSERT_NE(f, nullptr) << path << ": " << std::strerror(errno);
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
// the second after sending its (empty) data.  A new file lands with the
// sender's read and write bits, never an execute bit, and the final answer
// says when one was dropped.
TEST(RcpService, PushAndPullKeepContentsAndModes) {
    system("mkdir -p /tmp/rcp_src && rm -rf /tmp/rcp_dst /tmp/rcp_back");
    struct Case {
        size_t size;
        mode_t mode, landed;
        const char *done;
    };
    const Case cases[] = {{0, 0644, 0644, "OK 0"},
                          {1, 0600, 0600, "OK 0"},
                          {8192, 0755, 0644, "OK 0,1"},
                          {100u << 20, 0640, 0640, "OK 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string src = "/tmp/rcp_src/f" + std::to_string(c.size);
        std::string dst = "/tmp/rcp_dst/sub/f" + std::to_string(c.size);
        std::string back = "/tmp/rcp_back/f" + std::to_string(c.size);
        make_file(src, c.size, c.mode);
        Requester r;
        auto [lock, done] = r.push(src, dst);
        EXPECT_EQ(lock, "OK 0");
        EXPECT_EQ(done, c.done);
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
    svc::write_file("/tmp/rcp_run.COMMAND.1", "echo root's own\n", 0600);
    struct stat command {};
    ASSERT_EQ(lstat("/tmp/rcp_run.COMMAND.1", &command), 0);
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
    // Root's command file is the same file, with its own text.
    struct stat after {};
    EXPECT_EQ(lstat("/tmp/rcp_run.COMMAND.1", &after), 0);
    EXPECT_EQ(after.st_ino, command.st_ino) << "root's command file replaced";
    EXPECT_EQ(svc::read_file("/tmp/rcp_run.COMMAND.1"), "echo root's own\n") << "root's command file rewritten";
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
        {0775, std::string(NLK_RCP_TREE_KFQ) + "rcp_prog", 0644},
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
        EXPECT_EQ(r.push("/tmp/rcp_src_prog", c.dst).second, "OK 0,1");
        r.finish(1);
        EXPECT_EQ(mode_of(c.dst), c.landed);
        EXPECT_TRUE(same(c.dst, "/tmp/rcp_src_prog"));
        unlink(c.dst.c_str());
    }
    rename(keep.c_str(), NLK_RCP_FILE_CLPOL);
    system("rm -rf /tmp/rcp_d /tmp/rcp_src_prog");
}

// In the product tree a copy is root's and no one else may write it,
// whatever the sender's mode: the local user nobody can neither add to it
// nor make it a program.  Elsewhere ("/tmp") the sender's read and write
// bits stand, as nobody's own write there shows.
TEST(RcpService, CopiesInTheProductTreeAreWritableByRootAlone) {
    std::string priv = "/tmp/rcp_modes.XXXXXX", pub = "/tmp/rcp_pub.XXXXXX";
    ASSERT_NE(mkdtemp(priv.data()), nullptr);
    ASSERT_NE(mkdtemp(pub.data()), nullptr);
    ASSERT_EQ(chmod(pub.c_str(), 0755), 0);
    struct Case {
        mode_t sent;
        std::string dst;
        mode_t landed;
        const char *done;
    } cases[] = {
        {0666, std::string(NLK_RCP_TREE_KFQ) + "rcp_shared", 0644, "OK 0"},
        {0622, NLK_RCP_FILE_EXPORTS, 0600, "OK 0"},
        {0777, std::string(NLK_RCP_TREE_KFQ) + "rcp_prog", 0644, "OK 0,1"},
        {0666, pub + "/shared", 0666, "OK 0"},
    };
    const std::string keep = std::string(NLK_RCP_FILE_EXPORTS) + ".rcp_test";
    rename(NLK_RCP_FILE_EXPORTS, keep.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dst);
        const std::string src = priv + "/src";
        make_file(src, 20, c.sent);
        unlink(c.dst.c_str());
        Requester r;
        EXPECT_EQ(r.push(src, c.dst).second, c.done);
        r.finish(1);
        const bool tree = nlk_in_product_tree(c.dst);
        const std::string read = (c.landed & 04) != 0 ? "read " + c.dst + "\n" : "";
        EXPECT_EQ(svc::nobody_writes({c.dst}), read + (tree ? "" : "appended " + c.dst + "\n") + "tried\n");
        struct stat st {};
        ASSERT_EQ(lstat(c.dst.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.landed);
        EXPECT_EQ(st.st_uid, 0u);
        if (tree) {
            EXPECT_TRUE(same(c.dst, src));
        }
        unlink(c.dst.c_str());
    }
    rename(keep.c_str(), NLK_RCP_FILE_EXPORTS);
    system(("rm -rf " + priv + " " + pub).c_str());
}

// A copy over a program of root's (a regular file owned by root with one
// link and an execute bit) keeps the sender's execute bits, never group or
// other write nor a set-id bit: a copy never breaks a program it replaces.
// Over anything else the execute bits go, and the answer says so.
TEST(RcpService, ACopyOverAProgramOfRootKeepsItRunning) {
    struct Case {
        const char *what;
        mode_t old_mode;  // the file there, root's
        bool second_link;
        mode_t sent, landed;
        const char *done;
    } cases[] = {
        {"program", 0755, false, 0755, 0755, "OK 0"},
        {"program, sender's wider bits", 0700, false, 06777, 0755, "OK 0"},
        {"program, sender's narrower bits", 0755, false, 0740, 0740, "OK 0"},
        {"no program", 0644, false, 0755, 0644, "OK 0,1"},
        {"program with a second link", 0755, true, 0755, 0644, "OK 0,1"},
    };
    const std::string dst = std::string(NLK_RCP_TREE_KFQ) + "rcp_prog", other = dst + "_link";
    ASSERT_EQ(system(("mkdir -p '" + std::string(NLK_RCP_TREE_KFQ) + "'").c_str()), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dst.c_str());
        unlink(other.c_str());
        make_file("/tmp/rcp_src_prog", 30, c.sent);
        make_file(dst, 3, c.old_mode);
        if (c.second_link) {
            ASSERT_EQ(link(dst.c_str(), other.c_str()), 0);
        }
        Requester r;
        EXPECT_EQ(r.push("/tmp/rcp_src_prog", dst).second, c.done);
        r.finish(1);
        EXPECT_EQ(mode_of(dst), c.landed);
        EXPECT_TRUE(same(dst, "/tmp/rcp_src_prog"));
        if (c.second_link) {
            EXPECT_EQ(svc::read_file(other).size(), 3u) << "the other name keeps the old file";
        }
    }
    for (const std::string &f : {dst, other, std::string("/tmp/rcp_src_prog")}) unlink(f.c_str());
}

// While a large copy arrives at an accepted name that a web command file's
// mark would hold with a suffix added ("x.COMMAND" + ".<hex>", "COMMAND.x"
// after a dot), no name in the directory ever holds ".COMMAND.": the watch
// on "/tmp" sees every name the copy makes, for a new file and for one it
// replaces.
TEST(RcpService, NoNameACopyMakesHoldsACommandMark) {
    const std::string src = "/tmp/rcp_big";
    make_file(src, 64u << 20, 0644);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, "/tmp", IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                                IN_ATTRIB | IN_DELETE),
              0);
    std::atomic<bool> stop{false};
    std::vector<std::string> seen;
    std::thread watch([&] {
        alignas(inotify_event) char buf[1 << 16];
        for (;;) {
            const bool last = stop.load();  // then what is queued yet is read
            pollfd p{in, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                if (last) break;
                continue;
            }
            for (ssize_t n = read(in, buf, sizeof buf), at = 0; n > 0 && at < n;) {
                auto *e = reinterpret_cast<inotify_event *>(buf + at);
                if (e->len > 0) seen.emplace_back(e->name);
                at += static_cast<ssize_t>(sizeof *e + e->len);
            }
        }
    });
    const char *targets[] = {"rcp_x.COMMAND", "COMMAND.rcp_x"};
    for (const char *t : targets) unlink(("/tmp/" + std::string(t)).c_str());
    // Each target twice: made new, then replaced.
    for (int round = 0; round < 2; ++round) {
        for (const char *t : targets) {
            SCOPED_TRACE(std::string(t) + (round == 0 ? " new" : " replaced"));
            Requester r;
            EXPECT_EQ(r.push(src, "/tmp/" + std::string(t)).second, "OK 0");
            EXPECT_EQ(r.finish(1), 0);
            EXPECT_TRUE(same(src, "/tmp/" + std::string(t)));
        }
    }
    stop = true;
    watch.join();
    close(in);
    int finals = 0, hidden = 0;
    for (const std::string &n : seen) {
        EXPECT_EQ(n.find(QDX_COMMAND_MARK), std::string::npos) << n;
        if (n == targets[0] || n == targets[1]) ++finals;
        else if (n.rfind(".nlk-new.", 0) == 0) ++hidden;
    }
    // The watch saw the copies: both names, and the hidden names that the
    // replacements went through.
    EXPECT_GE(finals, 4);
    EXPECT_GE(hidden, 2);
    for (const char *t : targets) unlink(("/tmp/" + std::string(t)).c_str());
    unlink(src.c_str());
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
