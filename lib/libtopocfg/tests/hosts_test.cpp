// Host-name lookup and service ports against /etc fixtures in the sandbox.
#include <arpa/inet.h>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cl_procutil.h"

namespace {

class HostLookup : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream("/etc/nsswitch.conf") << "hosts: files\nservices: files\n";
        std::ofstream("/etc/hosts") << "192.0.2.10 nodea nodea-alias\n"
                                       "255.255.255.255 allones\n";
        std::ofstream("/etc/services") << "clinfo 6174/tcp\nclsmuxpd 6270/udp\n";
    }
};

std::string first_address(const hostent *h) {
    char text[INET_ADDRSTRLEN] = "";
    if (h != nullptr && h->h_addrtype == AF_INET && h->h_addr_list[0] != nullptr)
        inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text);
    return text;
}

TEST_F(HostLookup, DottedAddressReverseNameForward) {
    const hostent *h = cl_gethostbyname("192.0.2.10");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "nodea");  // a reverse lookup found the name

    h = cl_gethostbyname("nodea-alias");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "nodea");
    EXPECT_EQ(first_address(h), "192.0.2.10");

    // The all-ones address is no address to inet_addr: looked up as a name,
    // which the resolver answers from the text itself, not from /etc/hosts.
    h = cl_gethostbyname("255.255.255.255");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "255.255.255.255");

    EXPECT_EQ(cl_gethostbyname("no-such-host"), nullptr);
    EXPECT_EQ(cl_gethostbyname("192.0.2.99"), nullptr);
}

TEST_F(HostLookup, ServicePortsInNetworkOrder) {
    EXPECT_EQ(getport("clinfo"), static_cast<int>(htons(6174)));
    EXPECT_EQ(getport("clsmuxpd"), static_cast<int>(htons(6270)));
    EXPECT_EQ(getport("nothere"), -1);
}

}  // namespace
