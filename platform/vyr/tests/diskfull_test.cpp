// A full file system: a clear error number and text, and the repository
// exactly as before.  Runs in the sandbox to mount a small tmpfs.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "vyr_testutil.h"

using namespace vyrtest;

namespace {

TEST(DiskFull, WriteFailsAndNothingChanges) {
    const std::string dir = "/root/vyrfull";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mount("vyrfull", dir.c_str(), "tmpfs", 0, "size=256k"), 0);
    free(vyr_set_path(dir.c_str()));
    // Room to give back later; outside the repository's own files.
    ASSERT_EQ(mkdir((dir + "/spare").c_str(), 0755), 0);
    write_file(dir + "/spare/filler", std::string(64 * 1024, 'f'));

    TestClass cls{"fullclass", sizeof(CritObj), crit_elems()};
    ASSERT_EQ(vyr_create_class(cls.get()), 0) << err_text(vyrerrno);
    CritObj o = crit_obj("x", "");
    std::memset(o.value, 'v', sizeof o.value - 1);
    int added = 0;
    std::map<std::string, std::string> before;
    for (;;) {
        before = snapshot(dir);
        std::snprintf(o.name, sizeof o.name, "obj%d", added);
        if (vyr_add_obj(cls.get(), &o) == -1) break;
        ASSERT_LT(++added, 10000);
    }
    EXPECT_GT(added, 10);
    EXPECT_EQ(vyrerrno, VYR_E_WRITE) << err_text(vyrerrno);
    EXPECT_NE(err_text(vyrerrno).find("disk full"), std::string::npos);
    EXPECT_EQ(snapshot(dir), before);  // no journal left, file as it was

    // A change that needs more room fails the same way.
    TestClass other{"otherclass", sizeof(CritObj), crit_elems()};
    *vyrErrno() = 0;
    EXPECT_EQ(vyr_create_class(other.get()), -1);
    EXPECT_EQ(vyrerrno, VYR_E_WRITE) << err_text(vyrerrno);
    EXPECT_EQ(snapshot(dir), before);  // no half-made class, no temporary file

    // Everything stored before is there, and the class works again once
    // there is room.
    vyr_terminate();
    listinfo info;
    void *list = vyr_get_list(cls.get(), nullptr, &info, 0, 0);
    ASSERT_NE(list, kFailPtr);
    EXPECT_EQ(info.num, added);
    vyr_free_list(list, &info);
    ASSERT_EQ(unlink((dir + "/spare/filler").c_str()), 0);
    EXPECT_GT(vyr_add_obj(cls.get(), &o), 0) << err_text(vyrerrno);
    EXPECT_EQ(vyr_create_class(other.get()), 0) << err_text(vyrerrno);

    vyr_terminate();
    umount(dir.c_str());
}

}  // namespace
