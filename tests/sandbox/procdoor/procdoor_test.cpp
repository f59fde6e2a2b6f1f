// Another user of the machine steers nothing root does in the tests'
// private directories.  The watcher (procdoor_watcher.cpp) runs as nobody
// outside every sandbox and simulated node while node and cluster tests that
// run nobody's commands are running; it enters their "/tmp", "/var/tmp",
// "/dev/shm" and working directories through "/proc/PID/root" and
// "/proc/PID/cwd" and lays links, directories and programs at every fixed
// name tests have used.  The tests must still pass, the watcher must have
// got in (else the race did not run), and nothing outside may have changed:
// root's canary file, the missing names beside it, nobody's directory
// outside, nobody's objects inside.  Run as root on the machine, with the
// kernel's link protections as the machine has them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "other_user.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// One entry of the canary tree as it must stay.
std::string describe(const fs::path &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return "gone";
    std::ostringstream out;
    out << std::oct << (st.st_mode & 0177777) << std::dec << " uid " << st.st_uid << " gid " << st.st_gid
        << " links " << st.st_nlink << " size " << st.st_size;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out << " text " << text.str();
    }
    return out.str();
}

std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    out[root.string()] = describe(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        out[it->path().string()] = describe(it->path());
    return out;
}

// Folders of earlier runs that were killed: their owner's pid is gone.
void sweep(const fs::path &build) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(build, ec)) {
        if (e.path().filename().string().rfind("procdoor.", 0) != 0) continue;
        std::ifstream owner(e.path() / "owner");
        long pid = 0;
        if ((owner >> pid) && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0) continue;
        fs::remove_all(e.path(), ec);
    }
}

// Runs a test binary as a child and returns its exit code (128 + signal).
int run_child(const std::vector<std::string> &argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Watcher {
    pid_t pid = -1;
    int to = -1, from = -1;

    // Starts the watcher as nobody; true once it watches.
    bool start(const std::vector<std::string> &argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            // Its usage errors come back with its report.
            if (!otheruser::become(otheruser::nobody(), {in[0], out[1], out[1]}) || chdir("/") != 0) _exit(126);
            std::vector<char *> args;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            char *env[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
            execve(args[0], args.data(), env);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
        return pid > 0 && read_line() == "watching";
    }
    std::string read_line() {
        std::string line;
        char c;
        while (read(from, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Ends the watch; its report.
    std::string stop() {
        close(to);
        std::string all;
        char buf[4096];
        for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
        close(from);
        int status;
        waitpid(pid, &status, 0);
        return all;
    }
};

TEST(ProcDoor, NobodyOutsideSteersNothingRootDoesInTheTestsNamespaces) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const fs::path build = CL_BUILD_DIR;
    sweep(build);
    // Root's canaries: a folder only root enters, in the build tree, which
    // the sandboxes and the nodes see at the same path.
    std::string tmpl = (build / "procdoor.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    const fs::path root = tmpl;
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{root};
    std::ofstream(root / "owner") << getpid() << "\n";
    const fs::path canary = root / "canary", absent = root / "absent", nobody_dir = root / "nobodys";
    std::ofstream(canary) << "root's own\n";
    ASSERT_EQ(chmod(canary.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(absent.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(nobody_dir.c_str(), 0755), 0);
    ASSERT_EQ(chown(nobody_dir.c_str(), kNobody, kNobody), 0);
    const auto before = snapshot(root);

    Watcher w;
    ASSERT_TRUE(w.start({PROCDOOR_WATCHER_BIN, std::to_string(getpid()), PROCDOOR_NAMES, canary.string(), absent.string(), nobody_dir.string()}))
        << "the watcher did not start";
    // Node and cluster tests whose cases run commands as nobody.
    const int rsh = run_child({RSH_SERVICE_TEST_BIN, "--gtest_filter=RshService.*"});
    const int tools = run_child({REMOTE_TOOLS_TEST_BIN, "--gtest_filter=RemoteTools.*"});
    const std::string report = w.stop();

    EXPECT_EQ(rsh, 0) << "the rsh service's tests failed with the watcher about";
    EXPECT_EQ(tools, 0) << "the remote tools' cluster tests failed with the watcher about";
    std::istringstream lines(report);
    long entered = -1;
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("entered ", 0) == 0) entered = std::stol(line.substr(8));
        if (line.rfind("found ", 0) == 0) found.push_back(line.substr(6));
    }
    // The race ran: nobody got into the tests' directories at least once.
    EXPECT_GE(entered, 1) << report;
    for (const std::string &f : found) ADD_FAILURE() << f;
    const auto after = snapshot(root);
    for (const auto &[path, was] : before) {
        auto it = after.find(path);
        EXPECT_EQ(it == after.end() ? "gone" : it->second, was) << "changed: " << path;
    }
    for (const auto &[path, now] : after)
        EXPECT_TRUE(before.count(path)) << "appeared: " << path << " (" << now << ")";
    std::printf("watcher: %s", report.c_str());
}

}  // namespace
