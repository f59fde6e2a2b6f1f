// The file-copy service driven over a socket pair by a requester speaking
// the record sequence, and the file_transfer program's own refusals.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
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

// A directory of root's in "/tmp", the copy service's accepted tree, 0700:
// the copies' destinations, which no other user reaches.
std::string copy_dir(const char *prefix) { return svc::private_dir(prefix, "/tmp"); }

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
    system("mkdir -p /root/rcp_src && rm -rf /root/rcp_back");
    const std::string dir = copy_dir("rcp_dst");
    ASSERT_FALSE(dir.empty());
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
        std::string src = "/root/rcp_src/f" + std::to_string(c.size);
        std::string dst = dir + "/sub/f" + std::to_string(c.size);
        std::string back = "/root/rcp_back/f" + std::to_string(c.size);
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
    system(("rm -rf /root/rcp_src /root/rcp_back " + dir).c_str());
}

// Also refused: the web runner's command files (a name whose last
// component holds ".COMMAND."), which root shows and runs.
TEST(RcpService, PathsOutsideTheAcceptedListOrThroughLinksAreRefused) {
    const std::string d = copy_dir("rcp_refused");
    ASSERT_FALSE(d.empty());
    system("rm -rf /root/rcp_evil /root/rcp_got /etc/rcp_planted /etc/rcp_secret");
    make_file("/root/rcp_evil", 5, 0644);
    make_file("/etc/rcp_secret", 5, 0600);
    ASSERT_TRUE(svc::create_new(d + "/rcp_run.COMMAND.1", "echo root's own\n", 0600));
    struct stat command {};
    ASSERT_EQ(lstat((d + "/rcp_run.COMMAND.1").c_str(), &command), 0);
    symlink("/etc/rcp_planted", (d + "/rcp_link").c_str());
    symlink("/etc", (d + "/rcp_dirlink").c_str());
    const std::string pushes[] = {"/etc/rcp_planted", "/tmp/../etc/rcp_planted", "tmp/x", "/tmp",
                                  d + "/rcp_link", d + "/rcp_dirlink/rcp_planted",
                                  "/usr/kw/sbin/cluster/etc/exports2", d + "/x.COMMAND.1", d + "/rcp_d/.COMMAND.",
                                  d + "/rcp_d/x.COMMAND.1/", d + "/rcp_run.COMMAND.1",
                                  "/usr/kw/sbin/cluster/etc/kfq/k.COMMAND.1"};
    Requester r;
    for (const std::string &p : pushes) {
        auto [lock, done] = r.push("/root/rcp_evil", p);
        EXPECT_EQ(lock.rfind("ERROR", 0), 0u) << p;
        EXPECT_EQ(done.rfind("ERROR", 0), 0u) << p;
    }
    const std::string pulls[] = {"/etc/rcp_secret", "/tmp/../etc/rcp_secret", d + "/rcp_dirlink/rcp_secret",
                                 d + "/rcp_link", d + "/rcp_run.COMMAND.1"};
    for (const std::string &p : pulls) EXPECT_EQ(r.pull(p, "/root/rcp_got").rfind("ERROR", 0), 0u) << p;
    EXPECT_EQ(r.pull(d + "/rcp_missing", "/root/rcp_got"), err_answer(ENOENT));
    // After all the refusals the stream is still in step.
    auto [lock, done] = r.push("/root/rcp_evil", "/usr/kw/sbin/cluster/etc/kfq/ok");
    EXPECT_EQ(done, "OK 0");
    EXPECT_EQ(r.finish(1), 0);
    struct stat st {};
    EXPECT_NE(lstat("/etc/rcp_planted", &st), 0);
    EXPECT_NE(lstat("/root/rcp_got", &st), 0);
    EXPECT_NE(lstat((d + "/x.COMMAND.1").c_str(), &st), 0);
    EXPECT_NE(lstat((d + "/rcp_d").c_str(), &st), 0);
    EXPECT_NE(lstat("/usr/kw/sbin/cluster/etc/kfq/k.COMMAND.1", &st), 0);
    // Root's command file is the same file, with its own text.
    struct stat after {};
    EXPECT_EQ(lstat((d + "/rcp_run.COMMAND.1").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, command.st_ino) << "root's command file replaced";
    EXPECT_EQ(svc::read_file(d + "/rcp_run.COMMAND.1"), "echo root's own\n") << "root's command file rewritten";
    system(("rm -rf /root/rcp_evil " + d).c_str());
}


// A file a local user made in a shared directory beforehand neither takes
// the data (keeping its owner and mode, so that the user reads it) nor is
// written through: only root's own regular file is replaced, by a new file.
TEST(RcpService, PushedFileNeverLandsInAFileOrLinkOfAnotherUser) {
    // A shared directory as "/tmp" is (root's, 1777) inside it, of a name of
    // its own; the data root's, in root's home.
    const std::string shared = copy_dir("rcp_shared");
    ASSERT_FALSE(shared.empty());
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string planted = shared + "/rcp_planted", secret = "/root/rcp_secret";
    make_file(secret, 100, 0600);
    make_file("/etc/rcp_victim", 10, 0600);
    struct Case {
        const char *what;
        const char *setup;  // as the user nobody, in the shared directory
        std::string lock;
    } cases[] = {
        {"file of the user", "umask 0; : > rcp_planted", err_answer(EPERM)},
        {"link of the user", "ln -s /etc/rcp_victim rcp_planted", err_answer(ELOOP)},
        {"fifo of the user", "mkfifo rcp_planted", err_answer(EPERM)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(planted.c_str());
        ASSERT_EQ(system((otheruser::command() + "sh -c 'cd " + shared + " && " +
                          std::string(c.setup) + "'")
                             .c_str()),
                  0);
        Requester r;
        auto [lock, done] = r.push(secret, planted);
        EXPECT_EQ(lock, c.lock);
        r.finish(0);
        struct stat st {};
        ASSERT_EQ(lstat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "left as the user made it";
        EXPECT_TRUE(S_ISREG(st.st_mode) ? st.st_size == 0 : true) << "no data in the user's file";
        EXPECT_EQ(mode_of("/etc/rcp_victim"), 0600u);
        EXPECT_FALSE(same("/etc/rcp_victim", secret));
    }
    // Root's own file, even an executable one, is replaced: a new file, the
    // sender's mode.  Made new (no other user's object taken for it); once
    // there, the sticky bit keeps others from replacing it.
    unlink(planted.c_str());
    ASSERT_TRUE(svc::create_new(planted, "abcde", 0755));
    struct stat before {};
    lstat(planted.c_str(), &before);
    Requester r;
    auto [lock, done] = r.push(secret, planted);
    EXPECT_EQ(lock, "OK 0");
    EXPECT_EQ(done, "OK 0");
    r.finish(1);
    struct stat after {};
    lstat(planted.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(mode_of(planted), 0600u);
    EXPECT_TRUE(same(planted, secret));
    for (const std::string &f : {planted, secret, std::string("/etc/rcp_victim")}) unlink(f.c_str());
    system(("rm -rf " + shared).c_str());
}

// A peer cannot make itself a program, in the product tree or anywhere
// else: what it copies has no execute or set-id bit, whatever its mode.
TEST(RcpService, CopiesAreNeverExecutable) {
    const std::string d = copy_dir("rcp_exec"), src = "/root/rcp_src_prog";
    ASSERT_FALSE(d.empty());
    struct Case {
        mode_t sent;
        std::string dst;
        mode_t landed;
    } cases[] = {
        {0755, d + "/rcp_prog", 0644},
        {06755, d + "/rcp_suid", 0644},
        {0711, d + "/rcp_d/sub/prog", 0600},
        {0775, std::string(NLK_RCP_TREE_KFQ) + "rcp_prog", 0644},
        {0750, NLK_RCP_FILE_CLPOL, 0640},
    };
    const std::string keep = std::string(NLK_RCP_FILE_CLPOL) + ".rcp_test";
    rename(NLK_RCP_FILE_CLPOL, keep.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dst);
        make_file(src, 20, c.sent);
        unlink(c.dst.c_str());
        Requester r;
        EXPECT_EQ(r.push(src, c.dst).second, "OK 0,1");
        r.finish(1);
        EXPECT_EQ(mode_of(c.dst), c.landed);
        EXPECT_TRUE(same(c.dst, src));
        unlink(c.dst.c_str());
    }
    rename(keep.c_str(), NLK_RCP_FILE_CLPOL);
    system(("rm -rf " + d + " " + src).c_str());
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

// The tree is where a copy lands, not the name it was sent to: a folder of
// the tree that root bind-mounted in "/tmp", where the copy service takes
// files, is still the tree (a directory the copy makes there too), and a
// copy there is root's alone and no program.  Beside the mount, in "/tmp"
// proper, the sender's read and write bits stand.
TEST(RcpService, AFolderOfTheTreeByAnotherNameIsTheTree) {
    const std::string folder = std::string(NLK_PRODUCT_DIR) + "etc/rcp_bound";
    const std::string d = copy_dir("rcp_bind");
    ASSERT_FALSE(d.empty());
    const std::string bound = d + "/tree";
    ASSERT_EQ(system(("mkdir -p " + folder + " " + bound + " && mount --bind " + folder + " " + bound).c_str()), 0);
    struct Case {
        mode_t sent;
        std::string leaf;  // below the bind mount, or beside it with "../"
        mode_t landed;
        const char *done;
    } cases[] = {
        {0666, "shared", 0644, "OK 0"},
        {0777, "prog", 0644, "OK 0,1"},
        {0662, "sub/made", 0640, "OK 0"},
        {0666, "../plain", 0666, "OK 0"},
    };
    const std::string src = d + "/src";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        make_file(src, 20, c.sent);
        const std::string dst = nlk_normalize_path((bound + "/" + c.leaf).c_str());
        Requester r;
        EXPECT_EQ(r.push(src, dst).second, c.done);
        r.finish(1);
        EXPECT_EQ(mode_of(dst), c.landed);
        EXPECT_TRUE(same(dst, src));
    }
    // The copies are the tree's own files.
    EXPECT_EQ(mode_of(folder + "/prog"), 0644u);
    EXPECT_EQ(mode_of(folder + "/sub/made"), 0640u);
    umount(bound.c_str());
    system(("rm -rf " + d + " " + folder).c_str());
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
        make_file("/root/rcp_src_prog", 30, c.sent);
        make_file(dst, 3, c.old_mode);
        if (c.second_link) {
            ASSERT_EQ(link(dst.c_str(), other.c_str()), 0);
        }
        Requester r;
        EXPECT_EQ(r.push("/root/rcp_src_prog", dst).second, c.done);
        r.finish(1);
        EXPECT_EQ(mode_of(dst), c.landed);
        EXPECT_TRUE(same(dst, "/root/rcp_src_prog"));
        if (c.second_link) {
            EXPECT_EQ(svc::read_file(other).size(), 3u) << "the other name keeps the old file";
        }
    }
    for (const std::string &f : {dst, other, std::string("/root/rcp_src_prog")}) unlink(f.c_str());
}

// While a large copy arrives at an accepted name that a web command file's
// mark would hold with a suffix added ("x.COMMAND" + ".<hex>", "COMMAND.x"
// after a dot), no name in the directory ever holds ".COMMAND.": the watch
// on the directory (root's, in "/tmp") sees every name the copy makes, for
// a new file and for one it replaces.
TEST(RcpService, NoNameACopyMakesHoldsACommandMark) {
    const std::string src = "/root/rcp_big", dir = copy_dir("rcp_marks");
    ASSERT_FALSE(dir.empty());
    make_file(src, 64u << 20, 0644);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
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
    for (const char *t : targets) unlink((dir + "/" + t).c_str());
    // Each target twice: made new, then replaced.
    for (int round = 0; round < 2; ++round) {
        for (const char *t : targets) {
            SCOPED_TRACE(std::string(t) + (round == 0 ? " new" : " replaced"));
            Requester r;
            EXPECT_EQ(r.push(src, dir + "/" + t).second, "OK 0");
            EXPECT_EQ(r.finish(1), 0);
            EXPECT_TRUE(same(src, dir + "/" + t));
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
    for (const char *t : targets) unlink((dir + "/" + t).c_str());
    rmdir(dir.c_str());
    unlink(src.c_str());
}

TEST(RcpService, CommaInAPathCannotShiftTheFields) {
    // A raw line as a careless requester would write it: every field after
    // the path moves (the direction becomes 420), so the record is refused
    // and the exchange ends.
    const std::string dir = copy_dir("rcp_comma");
    ASSERT_FALSE(dir.empty());
    Requester r;
    std::string line = "[file " + dir + "/a,b,5,420,0,1]\n";
    svc::write_all(r.child.fd(), line.data(), line.size());
    EXPECT_EQ(r.answer(), "none");
    struct stat st {};
    EXPECT_NE(lstat((dir + "/a").c_str(), &st), 0);
    rmdir(dir.c_str());
}

// ---- file_transfer's refusals before any contact -------------------------------
struct ProgRun {
    int status;
    std::string err;
};

ProgRun file_transfer(const std::string &args) {
    std::string cmd = std::string(FILE_TRANSFER_BIN) + " " + args + " 2>/root/ft_err";
    int st = system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, svc::read_file("/root/ft_err")};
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
    ProgRun r = file_transfer("/root/no_such_file n:/tmp/x");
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
