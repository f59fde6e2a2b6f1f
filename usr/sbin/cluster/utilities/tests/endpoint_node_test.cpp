// endpoint_create's look-up of the local interface that carries the address
// of an -a label given without -I, in a network namespace of its own (lo
// carries netns::kLive, nothing carries 10.1.1.5) inside the test sandbox;
// endpoint_lookup's interfaces, netmasks and devices there.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "program_run.h"
#include "netns.h"

namespace fs = std::filesystem;

namespace {

using program_run::Ran;
using program_run::run;
using program_run::slurp;
using program_run::snapshot;

class EndpointLookup : public testing::Test {
protected:
    static void SetUpTestSuite() { netns_error_ = netns::enter(); }

    void SetUp() override {
        ASSERT_EQ(netns_error_, "");
        char tmpl[] = "/tmp/endpoint.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch_ = tmpl;
        repo_ = scratch_ + "/repo";
        ASSERT_EQ(run({MKCLASSES_BIN, repo_}, scratch_).status, 0);
        std::ofstream(scratch_ + "/f.stanza")
            << slurp(fs::path(FIXTURES) / "two_nodes.stanza") << slurp(fs::path(FIXTURES) / "interfaces.stanza");
        setenv(CL_ENV_VYRDIR, repo_.c_str(), 1);
        ASSERT_EQ(run({VYRADD_BIN, scratch_ + "/f.stanza"}, scratch_).status, 0);

        fs::create_directories(fs::path(CL_RESERVED_WORDS_FILE).parent_path());
        std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
        std::ofstream("/etc/hosts") << slurp(fs::path(FIXTURES) / "interfaces.hosts") << netns::kLive
                                    << " lbl_live\n";
        std::ofstream("/etc/nsswitch.conf") << "hosts: files\n";
        // The controller's refresh, recorded.
        fs::create_directories(scratch_ + "/bin");
        std::ofstream(scratch_ + "/bin/refresh") << "#!/bin/sh\necho \"$*\" >> " << scratch_ << "/refresh.log\n";
        fs::permissions(scratch_ + "/bin/refresh", fs::perms::owner_all);
        setenv("PATH", (scratch_ + "/bin:/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    static std::string netns_error_;
    std::string scratch_, repo_;
};
std::string EndpointLookup::netns_error_;

TEST_F(EndpointLookup, AddressOnNoLocalInterfaceWantsTheName) {
    auto before = snapshot(repo_);
    Ran r = run({ENDPOINT_CREATE_BIN, "-n", "nodea", "-a", "lbl:ether:net_ether_01:public:service:10.1.1.5"}, scratch_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Please specify the interface name (e.g. eth0) for address lbl\n");
    EXPECT_TRUE(snapshot(repo_) == before) << "the repository changed";
    EXPECT_FALSE(fs::exists(scratch_ + "/refresh.log"));
}

TEST_F(EndpointLookup, LocalInterfaceNamesTheInterface) {
    Ran r = run({ENDPOINT_CREATE_BIN, "-n", "nodea", "-a", "lbl_live:ether:net_ether_01:public:boot"}, scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
    Ran got = run({VYRGET_BIN, "-q", "ip_label = lbl_live", "ORVEXadapter"}, scratch_);
    EXPECT_NE(got.out.find("\tinterfacename = \"lo\"\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("\tfunction = \"boot\"\n"), std::string::npos) << got.out;
    EXPECT_EQ(slurp(scratch_ + "/refresh.log"), "-s nodelinkdKW\n");
}

// endpoint_lookup in a namespace whose interfaces carry the names of the
// device table: en0, et0, en and eth0 (ends of veth pairs), lo.
class AddressLookup : public testing::Test {
protected:
    static void SetUpTestSuite() {
        error_ = netns::enter();
        const char *setup =
            "for i in en0:1 et0:2 en:3 eth0:4; do ip link add ${i%:*} type veth peer name peer${i#*:} && "
            "ip addr add 198.51.100.${i#*:}/26 dev ${i%:*} && ip link set ${i%:*} up || exit 1; done";
        if (error_.empty() && std::system(setup) != 0) error_ = "the interfaces of the device table";
        // A dotted address is looked up by address: every one has a name.
        std::ofstream("/etc/hosts") << "127.0.0.1 localhost\n198.51.100.1 lbl_en0\n198.51.100.2 lbl_et0\n"
                                       "198.51.100.3 lbl_en\n198.51.100.4 lbl_eth0\n198.51.100.40 lbl_far\n";
        std::ofstream("/etc/nsswitch.conf") << "hosts: files\n";
    }
    void SetUp() override {
        ASSERT_EQ(error_, "");
        char tmpl[] = "/tmp/lookup.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    Ran lookup(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {ENDPOINT_LOOKUP_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, scratch_);
    }
    static std::string error_;
    std::string scratch_;
};
std::string AddressLookup::error_;

// The adapter device of each interface name: the table's prefixes, the
// number from the trailing digits.
TEST_F(AddressLookup, DeviceOfEachInterfaceName) {
    const struct {
        const char *address, *device;
    } cases[] = {{"198.51.100.1", "ent0"}, {"198.51.100.4", "none"}, {"198.51.100.2", "ent0"},
                 {"127.0.0.1", "none"},    {"198.51.100.3", "ent0"}};
    for (const auto &c : cases) {
        Ran r = lookup({"-d", c.address});
        EXPECT_EQ(r.status, 0) << c.address << ": " << r.err;
        EXPECT_EQ(r.out, std::string(c.device) + " \n") << c.address;
    }
}

// The columns come in one order whatever the order of the options; labels
// and addresses alike.
TEST_F(AddressLookup, ColumnsInFixedOrder) {
    Ran r = lookup({"-d", "-n", "-a", "lbl_eth0", "198.51.100.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "eth0 255.255.255.192 none \nen0 255.255.255.192 ent0 \n");
}

// The status is that of the last argument that failed.
TEST_F(AddressLookup, LastFailureDecidesTheStatus) {
    Ran r = lookup({"-a", "no_such_label", "lbl_far"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "no_such_label: hostname not found.\nlbl_far: Interface not found.\n");
    r = lookup({"-a", "lbl_far", "no_such_label", "lbl_en0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "en0 \n");
    r = lookup({"-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Usage: endpoint_lookup [-a] [-n] [-d] [IPlabel | IPaddress]\n");
}

// echo_probe in the same namespace: lo answers; names from the host table,
// dotted addresses with -n; an unknown host is passed over; the delay is
// 1 to 16 seconds.
TEST_F(AddressLookup, EchoProbe) {
    const std::string probe = ECHO_PROBE_BIN;
    Ran r = run({probe, "-w", "1", "127.0.0.1"}, scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "localhost\n");
    r = run({probe, "-n", "-w", "1", "no_such_host", "127.0.0.1", "198.51.100.40"}, scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "127.0.0.1\n");
    EXPECT_EQ(r.err, "ping: unknown host no_such_host (ignored)\n");
    for (const char *delay : {"0", "17"}) {
        r = run({probe, "-w", delay, "127.0.0.1"}, scratch_);
        EXPECT_EQ(r.status, 1) << delay;
        EXPECT_EQ(r.err, "timeout must be in the range 1 .. 16 sec.\n");
    }
    r = run({probe, "-n"}, scratch_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: echo_probe[ -n][ -w <delay>] host0 host1 ... hostN\n");
}

}  // namespace
