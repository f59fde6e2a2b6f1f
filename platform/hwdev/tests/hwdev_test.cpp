// hwdev_sync's rewrite of the device classes, in a network namespace of the
// test's own: a veth pair, one end up with two addresses, the other down.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hwdev.h"

namespace {

namespace fs = std::filesystem;

// Returns the shell's wait status, which is 0 only when the whole command line succeeded. The
// callers join their steps with &&, so the first failing step ends the chain and one comparison
// with 0 covers all of them.
int sh(const std::string &cmd) { return std::system(cmd.c_str()); }

// Copies the listed rows into a vector and frees the library's list before returning, so callers
// hold plain values. T must be the struct that belongs to cls: the cast from void * checks
// nothing.
template <typename T>
std::vector<T> rows(Class *cls, const char *criteria = nullptr) {
    listinfo info{};
    void *list = vyr_get_list(cls, criteria, &info, 16, 1);
    // Failure comes back as the pointer -1, not as null. ADD_FAILURE is used because the fatal
    // ASSERT macros need a function that returns void; the caller goes on with an empty vector.
    if (list == reinterpret_cast<void *>(-1)) {
        ADD_FAILURE() << "cannot list " << cls->classname << ": " << vyrerrno;
        return {};
    }
    std::vector<T> out(static_cast<T *>(list), static_cast<T *>(list) + info.num);
    if (list != nullptr) vyr_free_list(list, &info);
    return out;
}

// Keeps the order of the rows as listed, so a test that compares without sorting also checks the
// order in which they were written.
std::vector<std::string> settings() {
    std::vector<std::string> out;
    for (const HwSetting &s : rows<HwSetting>(&HwSetting_CLASS))
        out.push_back(std::string(s.name) + " " + s.attribute + " " + s.value);
    return out;
}

// The units of the given name prefix (interfaces "hw", serial devices "tty").
std::vector<std::string> units(const std::string &prefix = "hw") {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the name: "tty" takes ttyS0 and tty1
    // but not tmssa2.
    for (const HwUnit &u : rows<HwUnit>(&HwUnit_CLASS))
        if (std::string(u.name).rfind(prefix, 0) == 0) out.push_back(std::string(u.name) + " " + std::to_string(u.status));
    return out;
}

// Gives each test a fresh network namespace and an empty scratch repository. The namespace has to
// come first: the ip commands are child processes that inherit it, and without it they would
// change the machine's own interfaces. unshare needs the privilege to create a namespace.
class HwdevSync : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        ASSERT_EQ(sh("ip link set lo up && ip link add hw0 type veth peer name hw1 && "
                     "ip addr add 192.0.2.5/24 dev hw0 && ip addr add 198.51.100.7/25 dev hw0 && "
                     "ip link set hw0 up"),
                  0);
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/hwdev_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        repo = tmpl;
        // Makes the scratch directory the repository that rows() reads from. The string handed
        // back belongs to the caller, hence the free.
        free(vyr_set_path(repo.c_str()));
    }
    void TearDown() override { fs::remove_all(repo); }
    std::string repo;
};

TEST_F(HwdevSync, EveryAddressOfEveryInterfaceButLoopback) {
    ASSERT_EQ(hwdev_sync_repository(repo.c_str()), 0);
    EXPECT_EQ(settings(), (std::vector<std::string>{"hw0 netaddr 192.0.2.5", "hw0 netmask 255.255.255.0",
                                                    "hw0 netaddr 198.51.100.7", "hw0 netmask 255.255.255.128"}));
    // The pair's ends come in the kernel's order; the down end has no rows
    // of its own in HwSetting.
    std::vector<std::string> u = units();
    std::sort(u.begin(), u.end());
    EXPECT_EQ(u, (std::vector<std::string>{"hw0 1", "hw1 0"}));
    std::vector<HwSetting> addrs = rows<HwSetting>(&HwSetting_CLASS, "attribute=netaddr");
    EXPECT_EQ(addrs.size(), 2u);
    // Nothing of the scratch directory is left behind.
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(repo)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"HwSetting", "HwSetting.lock", "HwUnit", "HwUnit.lock"}));
}

TEST_F(HwdevSync, ASecondRunReplacesEveryRow) {
    ASSERT_EQ(hwdev_sync_repository(repo.c_str()), 0);
    ASSERT_EQ(settings().size(), 4u);  // read once, so a handle to the old file is open
    // Changes both ends at once: hw0 loses its second address and goes down, hw1 gains an address
    // and comes up. A row left from the first run, or read through the old handle, would still
    // show 198.51.100.7.
    ASSERT_EQ(sh("ip addr del 198.51.100.7/25 dev hw0 && ip addr add 192.0.2.77/24 dev hw1 && "
                 "ip link set hw1 up && ip link set hw0 down"),
              0);
    ASSERT_EQ(hwdev_sync_repository(repo.c_str()), 0);
    std::vector<std::string> now = settings();
    std::sort(now.begin(), now.end());  // interfaces in the kernel's order
    EXPECT_EQ(now, (std::vector<std::string>{"hw0 netaddr 192.0.2.5", "hw0 netmask 255.255.255.0",
                                                    "hw1 netaddr 192.0.2.77", "hw1 netmask 255.255.255.0"}));
    std::vector<std::string> u = units();
    std::sort(u.begin(), u.end());
    EXPECT_EQ(u, (std::vector<std::string>{"hw0 0", "hw1 1"}));
}

TEST_F(HwdevSync, SerialPortsWithAUartAndTheSimulatedNodesDevices) {
    // The machine's own ports: those the kernel gives a UART.
    std::vector<std::string> expected;
    for (const auto &e : fs::directory_iterator("/sys/class/tty")) {
        std::string name = e.path().filename().string();
        if (name.rfind("ttyS", 0) != 0) continue;
        FILE *f = std::fopen((e.path() / "type").c_str(), "r");
        // A port whose type cannot be opened or parsed counts as 0, that is, as having no UART,
        // and is not expected.
        int type = 0;
        if (f != nullptr) {
            if (std::fscanf(f, "%d", &type) != 1) type = 0;
            std::fclose(f);
        }
        if (type != 0) expected.push_back(name + " 1");
    }
    fs::create_directories("/var/standin");
    FILE *f = std::fopen("/var/standin/serial_devices", "w");
    ASSERT_NE(f, nullptr);
    // Two usable names, then an empty line and an overlong name, both of which must be skipped
    // without a unit.
    std::fputs("tty1\ntmssa2\n\nttyname_far_too_long_for_a_unit\n", f);
    std::fclose(f);
    ASSERT_EQ(hwdev_sync_repository(repo.c_str()), 0);
    fs::remove("/var/standin/serial_devices");
    for (const char *d : {"tty1 1", "tmssa2 1"}) expected.push_back(d);
    // Two queries, since units() filters by a single prefix and tmssa2 does not start with "tty".
    std::vector<std::string> got = units("tty"), tm = units("tmssa");
    got.insert(got.end(), tm.begin(), tm.end());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // The interfaces are still all there.
    std::vector<std::string> u = units();
    std::sort(u.begin(), u.end());
    EXPECT_EQ(u, (std::vector<std::string>{"hw0 1", "hw1 0"}));
}

TEST_F(HwdevSync, PvidsOfTheSimulatedNodesDisks) {
    fs::create_directories("/var/standin");
    FILE *f = std::fopen("/var/standin/disk_pvids", "w");
    ASSERT_NE(f, nullptr);
    // The overlong name stands in the middle to show that dropping its line does not stop the
    // reading: hdisk2 after it must still arrive.
    std::fputs("hdisk1 00c1a2b3d4e5f607\nhdisk_name_far_too_long 0011\nhdisk2 00c1a2b3d4e5f608\n", f);
    std::fclose(f);
    ASSERT_EQ(hwdev_sync_repository(repo.c_str()), 0);
    fs::remove("/var/standin/disk_pvids");
    std::vector<std::string> pvids;
    for (const HwSetting &s : rows<HwSetting>(&HwSetting_CLASS, "attribute = pvid"))
        pvids.push_back(std::string(s.name) + " " + s.value);
    EXPECT_EQ(pvids, (std::vector<std::string>{"hdisk1 00c1a2b3d4e5f607", "hdisk2 00c1a2b3d4e5f608"}));
    // The interfaces' rows are still there.
    EXPECT_EQ(rows<HwSetting>(&HwSetting_CLASS, "attribute=netaddr").size(), 2u);
}

TEST_F(HwdevSync, MissingRepositoryFailsAndLeavesTheThreadOnTheProcessRepository) {
    // The failing call comes first, so that the checks below would notice if it left the thread
    // pointing at the missing directory.
    EXPECT_EQ(hwdev_sync_repository((repo + "/none").c_str()), -1);
    ASSERT_EQ(hwdev_sync_repository(repo.c_str()), 0);
    char *cur = vyr_set_path(nullptr);
    EXPECT_STREQ(cur, repo.c_str());
    free(cur);
}

}  // namespace
