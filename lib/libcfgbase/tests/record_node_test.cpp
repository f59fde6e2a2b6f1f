// Record stream file operations on the system's own paths.  Runs in the
// test sandbox (private mounts, empty system directories).
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cl_record.h"
#include "cluster_paths.h"

namespace {

namespace fs = std::filesystem;

// A stream on each end of a connected socket pair, so one end can send a file while the other
// stores it.
class StreamPair : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
        send_ = associate(fd_[0]);
        recv_ = associate(fd_[1]);
    }
    void TearDown() override {
        // The streams go first, while their descriptors are still open; the descriptors are then
        // closed separately.
        dissociate(send_);
        dissociate(recv_);
        ::close(fd_[0]);
        ::close(fd_[1]);
    }
    int fd_[2] = {-1, -1};
    FP send_ = nullptr, recv_ = nullptr;
};

TEST_F(StreamPair, SaveCreatesEveryMissingDirectory) {
    const std::string src = CL_VAR_DIR "/src";
    std::ofstream(src) << std::string(3000, 'q');
    // If the directory were already there, the test would not show that saving creates the whole
    // chain.
    ASSERT_FALSE(fs::exists("/var/x"));
    // Sending from a second thread means the transfer does not depend on the socket buffer holding
    // the whole file.
    std::thread sender([&] {
        EXPECT_EQ(record_load_file(send_, const_cast<char *>(src.c_str()), 3000), 3000);
    });
    EXPECT_EQ(record_save_file(recv_, 3000, const_cast<char *>("/var/x/y/z/file")), 3000);
    sender.join();
    for (const char *d : {"/var/x", "/var/x/y", "/var/x/y/z"}) EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_EQ(fs::file_size("/var/x/y/z/file"), 3000u);
}

// Opening a file for writing fails on a read-only mount, so this passes only if loading asks for
// no write access.
TEST_F(StreamPair, LoadWorksOnAReadOnlyFileSystem) {
    const std::string dir = CL_VAR_DIR "/ro";
    fs::create_directories(dir);
    ASSERT_EQ(::mount("ro", dir.c_str(), "tmpfs", 0, "mode=0755"), 0);
    // The file has to be written before the remount below makes the mount read-only.
    std::ofstream(dir + "/class") << std::string(100, 'c');
    ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    std::string path = dir + "/class";
    std::thread receiver([&] {
        EXPECT_EQ(record_save_file(recv_, 100, const_cast<char *>(CL_VAR_DIR "/copy")), 100);
    });
    int sent = record_load_file(send_, path.data(), 100);
    EXPECT_EQ(sent, 100);
    if (sent != 100) ::shutdown(fd_[0], SHUT_RDWR);  // do not leave the receiver waiting
    receiver.join();
    ::umount(dir.c_str());
}

}  // namespace
