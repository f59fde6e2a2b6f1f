// qnametabedit on the sandbox's private /etc: the change, the day's backup,
// the replacement by rename, concurrent runs under the table's lock, and
// what it refuses to touch.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"

namespace {

const std::string kHosts = CL_ETC_HOSTS;
const std::string kOld = "127.0.0.1 localhost\n192.0.2.12 node2\n";

std::string read(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

int sh(const std::string &cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Outcome {
    int status;
    std::string err;
};

Outcome edit(const std::vector<std::string> &args) {
    std::string cmd = QNAMETABEDIT_BIN;
    for (const std::string &a : args) cmd += " '" + a + "'";
    int status = sh(cmd + " >/root/qn.out 2>/root/qn.err");
    EXPECT_EQ(read("/root/qn.out"), "");
    return {status, read("/root/qn.err")};
}

std::string backup() {
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02d_%02d_%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return kHosts + suffix;
}

// Files the program may have left in /etc besides the table and its backup.
std::string leftovers() {
    sh("ls -a /etc | grep '^\\.hosts' > /root/qn.left");
    return read("/root/qn.left");
}

class QnameTabEdit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(getuid(), 0u) << "runs as root in the sandbox";
        sh("rm -f " + kHosts + " " + kHosts + ".[0-9]* " CL_ETC_HOSTS_LOCK " /root/qn.target");
        write(kHosts, kOld);
    }
};

TEST_F(QnameTabEdit, ChangesTheTableByRenameAfterOneBackupADay) {
    ASSERT_EQ(sh("chmod 640 " + kHosts + " && chown 1:2 " + kHosts), 0);
    struct stat before {};
    ASSERT_EQ(stat(kHosts.c_str(), &before), 0);

    Outcome add = edit({"-a", "192.0.2.50", "-h", "svc1"});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(read(kHosts), kOld + "192.0.2.50 svc1\n");
    EXPECT_EQ(read(backup()), kOld);
    struct stat after {};
    ASSERT_EQ(stat(kHosts.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 1u);
    EXPECT_EQ(after.st_gid, 2u);

    // Asked again: already there, nothing written.
    Outcome again = edit({"-a", "192.0.2.50", "-h", "svc1"});
    EXPECT_EQ(again.status, 1) << again.err;
    struct stat kept {};
    ASSERT_EQ(stat(kHosts.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, after.st_ino);

    // A second change of the day keeps the day's first backup; a name is
    // added to a line, none is taken off it.
    Outcome change = edit({"-c", "192.0.2.12", "-h", "node2 other"});
    EXPECT_EQ(change.status, 0) << change.err;
    EXPECT_EQ(read(kHosts), "127.0.0.1 localhost\n192.0.2.12 node2 other\n192.0.2.50 svc1\n");
    Outcome keep = edit({"-c", "127.0.0.1", "-h", "rt3evil"});
    EXPECT_EQ(keep.status, 0) << keep.err;
    EXPECT_EQ(read(kHosts), "127.0.0.1 localhost rt3evil\n192.0.2.12 node2 other\n192.0.2.50 svc1\n");
    EXPECT_EQ(edit({"-c", "192.0.2.12", "-h", "other"}).status, 1);
    EXPECT_EQ(read(backup()), kOld);
    EXPECT_EQ(leftovers(), "");
}

// Thirty runs started together, each adding its own line: every line is
// in the table afterwards, with the lines that were there.
TEST_F(QnameTabEdit, ConcurrentAdditionsAllKept) {
    constexpr int kRuns = 30;
    std::string script = "rm -f /root/qn.rc.*; for i in $(seq 1 " + std::to_string(kRuns) + "); do ( " +
                         QNAMETABEDIT_BIN + " -a 192.0.2.$((100 + i)) -h svc$i 2>/root/qn.err.$i; echo $? > "
                         "/root/qn.rc.$i ) & done; wait";
    ASSERT_EQ(sh(script), 0);
    std::string table = read(kHosts);
    EXPECT_EQ(table.substr(0, kOld.size()), kOld);
    for (int i = 1; i <= kRuns; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read("/root/qn.rc." + std::to_string(i)), "0\n") << read("/root/qn.err." + std::to_string(i));
        std::string line = "\n192.0.2." + std::to_string(100 + i) + " svc" + std::to_string(i) + "\n";
        EXPECT_NE(table.find(line), std::string::npos) << table;
    }
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2 + kRuns) << table;
    EXPECT_EQ(read(backup()), kOld);
    EXPECT_EQ(leftovers(), "");
    sh("rm -f /root/qn.rc.* /root/qn.err.*");
}

// No table yet: the program makes one (mode 644) under the lock, with the
// line asked for, and backs up nothing.
TEST_F(QnameTabEdit, MissingTableIsCreated) {
    ASSERT_EQ(unlink(kHosts.c_str()), 0);
    Outcome r = edit({"-a", "192.0.2.50", "-h", "svc1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(kHosts), "192.0.2.50 svc1\n");
    struct stat st {};
    ASSERT_EQ(stat(kHosts.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(access(backup().c_str(), F_OK), 0);
    EXPECT_EQ(leftovers(), "");
}

// Each refusal ends with 2, a reason, and the table and /etc as they were.
TEST_F(QnameTabEdit, Refusals) {
    struct Case {
        const char *name;
        std::string setup;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no operation", "", {"192.0.2.50", "-h", "svc1"}, "usage: qnametabedit -a address -h name\n"},
        {"unknown operation", "", {"-d", "192.0.2.50", "-h", "svc1"}, "usage: "},
        {"names missing", "", {"-a", "192.0.2.50"}, "usage: "},
        {"not an address", "", {"-a", "node9", "-h", "svc1"}, "qnametabedit: not an IP address: 'node9'\n"},
        {"a name with a new line", "", {"-c", "192.0.2.50", "-h", "a\n10.0.0.9 b"},
         "qnametabedit: host names are separated by blanks only\n"},
        {"the lock file is a link", "ln -s /root/qn.target " CL_ETC_HOSTS_LOCK, {"-a", "192.0.2.50", "-h", "svc1"},
         "qnametabedit: cannot lock " CL_ETC_HOSTS_LOCK ": "},
        {"the lock file is a directory", "mkdir " CL_ETC_HOSTS_LOCK, {"-a", "192.0.2.50", "-h", "svc1"},
         "qnametabedit: cannot lock " CL_ETC_HOSTS_LOCK ": "},
        {"the table is a link", "mv /etc/hosts /root/qn.target && ln -s /root/qn.target /etc/hosts",
         {"-a", "192.0.2.50", "-h", "svc1"},
         "qnametabedit: /etc/hosts is not a regular file; a link is not followed\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        sh("rmdir " CL_ETC_HOSTS_LOCK " 2>/dev/null");
        SetUp();
        if (!k.setup.empty()) {
            ASSERT_EQ(sh(k.setup), 0);
        }
        Outcome r = edit(k.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, k.err.size()), k.err);
        EXPECT_EQ(read(kHosts), kOld);
        EXPECT_NE(access(backup().c_str(), F_OK), 0);
        EXPECT_EQ(leftovers(), "");
        if (k.setup.rfind("mv ", 0) != 0) {
            EXPECT_NE(access("/root/qn.target", F_OK), 0) << "nothing made through the lock's link";
        }
    }
    struct stat st {};
    ASSERT_EQ(lstat(kHosts.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";
}

// On a full file system the old table stays whole and nothing is left over.
TEST_F(QnameTabEdit, FullFileSystemKeepsTheOldTable) {
    ASSERT_EQ(sh("cp /etc/ld.so.cache /root/qn.ldcache"), 0);
    ASSERT_EQ(mount("tmpfs", "/etc", "tmpfs", 0, "size=64k"), 0);
    ASSERT_EQ(sh("cp /root/qn.ldcache /etc/ld.so.cache"), 0);
    write(kHosts, kOld);
    sh("dd if=/dev/zero of=/etc/fill bs=4k 2>/dev/null; true");
    Outcome r = edit({"-a", "192.0.2.50", "-h", "svc1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("qnametabedit: cannot back up /etc/hosts: ", 0), 0u) << r.err;
    EXPECT_EQ(read(kHosts), kOld);
    EXPECT_EQ(leftovers(), "");
    // With its backup of the day there already, the new table itself fails.
    sh("rm -f /etc/fill");
    write(backup(), kOld);
    sh("dd if=/dev/zero of=/etc/fill bs=4k 2>/dev/null; true");
    r = edit({"-a", "192.0.2.50", "-h", "svc1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("qnametabedit: cannot write a new /etc/hosts: ", 0), 0u) << r.err;
    EXPECT_EQ(read(kHosts), kOld);
    EXPECT_EQ(leftovers(), "");
    ASSERT_EQ(umount("/etc"), 0);
}

}  // namespace
