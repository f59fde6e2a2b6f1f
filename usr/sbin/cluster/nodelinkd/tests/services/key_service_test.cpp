// Key distribution over a socket pair: only the three key names, and the
// old key stays until the new one is in place.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "fake_nodelinkd.h"
#include "nodelinkd_common.h"
#include "nodelinkd_sec.h"
#include "nodelinkd_services.h"
#include "svc_harness.h"
#include "zq_sec.h"

namespace {

std::vector<char> key_record(const std::string &name, unsigned type) {
    sec_key_t k = nullptr;
    sec_generate_sym_key(type, &k);
    sec_buffer_desc m{0, nullptr};
    sec_marshal_typed_key(k, &m);
    std::vector<char> rec(name.begin(), name.end());
    rec.push_back('\0');
    rec.insert(rec.end(), static_cast<char *>(m.value), static_cast<char *>(m.value) + m.length);
    sec_release_buffer(&m);
    sec_release_typed_key(&k);
    uint16_t len = static_cast<uint16_t>(rec.size());
    std::vector<char> out(sizeof len + rec.size());
    std::memcpy(out.data(), &len, sizeof len);
    std::memcpy(out.data() + sizeof len, rec.data(), rec.size());
    return out;
}

std::string key_exchange(const std::vector<char> &rec, std::string *hello) {
    svc::Child c(keydistr, KEYDISTR);
    char buf[8] = {};
    svc::read_exact(c.fd(), buf, 7, 5000);
    *hello = std::string(buf, 7);
    svc::write_all(c.fd(), rec.data(), rec.size());
    char ok[2] = {};
    std::string got = svc::read_exact(c.fd(), ok, 2, 5000) ? std::string(ok, 2) : "";
    c.wait();
    return got;
}

TEST(KeyService, StoresOnlyTheThreeKeyFiles) {
    const std::string etc = CL_ETC_DIR;
    ASSERT_EQ(system(("mkdir -p " + etc).c_str()), 0);
    key_distribution = 0;
    {
        svc::Child c(keydistr, KEYDISTR);
        char buf[8];
        ASSERT_TRUE(svc::read_exact(c.fd(), buf, 8, 5000));
        EXPECT_EQ(std::string(buf, 8), "Disabled");
        EXPECT_EQ(c.wait(), 1);
    }
    key_distribution = 1;
    std::string hello;
    EXPECT_EQ(key_exchange(key_record("key_md5_aes", SEC_KEY_MD5_AES), &hello), "OK");
    EXPECT_EQ(hello, "Enabled");
    struct stat st {};
    ASSERT_EQ(stat((etc + "/key_md5_aes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    // Names that would leave the directory or overwrite other files, and a
    // key whose type does not match its name.
    EXPECT_EQ(key_exchange(key_record("../rhosts_planted", SEC_KEY_MD5_AES), &hello), "");
    EXPECT_EQ(key_exchange(key_record("rhosts", SEC_KEY_MD5_AES), &hello), "");
    EXPECT_EQ(key_exchange(key_record("key_md5_des", SEC_KEY_MD5_AES), &hello), "");
    EXPECT_NE(stat("/usr/kw/sbin/cluster/rhosts_planted", &st), 0);
    EXPECT_NE(stat((etc + "/rhosts").c_str(), &st), 0);
    EXPECT_NE(stat((etc + "/key_md5_des").c_str(), &st), 0);
    // Too long: refused, the stored key stays.
    std::vector<char> big(2 + 1025, 'k');
    uint16_t len = 1025;
    std::memcpy(big.data(), &len, 2);
    EXPECT_EQ(key_exchange(big, &hello), "");
    EXPECT_EQ(stat((etc + "/key_md5_aes").c_str(), &st), 0);
}

// The new key is written beside the old one and renamed over it: when the
// write fails (here a full file system) the node keeps the key it had.
TEST(KeyService, FailedWriteLeavesTheOldKey) {
    const std::string dir = "/root/svc_keys";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k,mode=0700"), 0);
    nlk_set_key_dir(dir.c_str());
    key_distribution = 1;
    std::string hello;
    ASSERT_EQ(key_exchange(key_record("key_md5_3des", SEC_KEY_MD5_3DES), &hello), "OK");
    const std::string path = dir + "/key_md5_3des";
    const std::string old = svc::read_file(path);
    ASSERT_FALSE(old.empty());
    // Fill every block that is left.
    FILE *f = fopen((dir + "/filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string block(1024, 'f');
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
    EXPECT_EQ(key_exchange(key_record("key_md5_3des", SEC_KEY_MD5_3DES), &hello), "");
    EXPECT_EQ(svc::read_file(path), old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    // Nothing half-written is left beside it.
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names.size(), 2u);
    nlk_set_key_dir(nullptr);
    umount2(dir.c_str(), MNT_DETACH);
}

// The re-read request: only the byte '1' is passed to the local daemon
// (its request 32779) and answered "OK"; anything else, or a daemon that
// cannot be reached, gets no answer.
TEST(KeyService, RereadRequestGoesToTheLocalDaemon) {
    struct Case {
        const char *what;
        bool daemon;
        const char *send;
        std::string answer;
        int status;
        size_t rereads;
    };
    const Case cases[] = {
        {"'1' with the daemon up", true, "1", "OK", 0, 1},
        {"another byte", true, "2", "", 1, 0},
        {"nothing within the time-out", true, "", "", 1, 0},
        {"daemon down", false, "1", "", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::FakeNodelinkd daemon;
        if (c.daemon) {
            ASSERT_EQ(daemon.start(), "");
        }
        svc::Child child(keyrefr, KEYREFR);
        if (*c.send != '\0') {
            ASSERT_TRUE(svc::write_all(child.fd(), c.send, 1));
        }
        char ok[2] = {};
        std::string got = svc::read_exact(child.fd(), ok, 2, 8000) ? std::string(ok, 2) : "";
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(child.wait(), c.status);
        if (!c.daemon) continue;
        daemon.wait_finished(c.rereads, 1000);
        auto ex = daemon.exchanges();
        ASSERT_EQ(ex.size(), c.rereads);
        for (const fake::Exchange &e : ex) EXPECT_EQ(e.first.type, 0x8000u | KEYREFR);
    }
}

}  // namespace
