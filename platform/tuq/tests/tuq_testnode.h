// Test helpers for node tests of the controller and of daemons under it:
// a node (tuqinit and tuqmstr) per test, and running commands.
//
// Program paths come from the build: TUQINIT_BIN, TUQMSTR_BIN, TUQ_CMD_DIR.
#ifndef TUQ_TESTNODE_H
#define TUQ_TESTNODE_H

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_capture.h"
#include "tuq_node.h"

namespace tuqtest {

using runcap::Result;

// Runs a program with its output captured.  `as_uid` >= 0 runs it as that user.
inline Result run(const std::vector<std::string> &argv, int as_uid = -1) {
    runcap::Options o;
    o.uid = as_uid;
    return runcap::run(argv, o);
}

inline std::string cmd(const char *name) { return std::string(TUQ_CMD_DIR) + "/" + name; }

inline std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits until a file contains a text (past its first `from` bytes).
inline bool wait_for(const std::string &path, const std::string &text, int timeout_ms = 5000, std::size_t from = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (read_file(path).find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Copies a program to a root-owned place the controller accepts.
inline std::string install_program(const std::string &from, const std::string &dir) {
    mkdir(dir.c_str(), 0755);
    std::string to = dir + "/" + from.substr(from.rfind('/') + 1);
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    chmod(to.c_str(), 0755);
    return to;
}

// Puts the calling thread, and the processes it starts from now on, into a
// network namespace of their own with loopback up: what a test binds there
// is seen nowhere else.  false when it could not.
inline bool own_network() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
}

// One node per test: its controller runs until the fixture ends.
class NodeTest : public ::testing::Test {
protected:
    static constexpr const char *kLog = "/root/tuqmstr.log";

    void SetUp() override {
        if (own_network_) {
            ASSERT_TRUE(own_network());
        }
        node_ = tuq_node_boot(TUQINIT_BIN, TUQMSTR_BIN, kLog, 10000);
        ASSERT_GT(node_, 0) << read_file(kLog);
    }
    void TearDown() override {
        if (node_ > 0) tuq_node_halt(node_, 10000);
        if (HasFailure()) std::cerr << "--- controller log ---\n" << read_file(kLog);
    }

    // Runs a controller command (starttuq, lstuq, ...).
    static Result tuq(const char *command, std::vector<std::string> args) {
        args.insert(args.begin(), cmd(command));
        return run(args);
    }

    // The status column of `lstuq -s name`.
    static std::string state_of(const std::string &name) {
        Result r = tuq("lstuq", {"-s", name});
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream cols(line);
            std::string c1, c2, c3, c4;
            cols >> c1 >> c2 >> c3 >> c4;
            if (c1 == name) return c4;
        }
        return "";
    }

    static bool wait_state(const std::string &name, const std::string &state,
                           int timeout_ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            if (state_of(name) == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    pid_t node_ = -1;
    // Set by a fixture whose node binds ports: the node gets a network of
    // its own.
    bool own_network_ = false;
};

}  // namespace tuqtest

#endif
