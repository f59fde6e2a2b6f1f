// `cmake --install` into a staging tree creates every configuration class in
// both configuration directories, empty but for the default log locations;
// installing again keeps objects and adds no default twice.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "orvex_classes.h"
#include "run_capture.h"
#include "scratch_dir.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

const char *const kClassNames[] = {
#define VYR_EACH_WITH_NODESC
#define VYR_EACH_CLASS(cls, size) #cls,
#include "orvex_class_each.inc"
#undef VYR_EACH_WITH_NODESC
};

// DESTDIR=<stage> cmake --install <build>; the exit status.
int install_into(const fs::path &stage) {
    runcap::Options o;
    o.env = {"DESTDIR=" + stage.string()};
    o.timeout_ms = 300000;
    runcap::Result r = runcap::run({CMAKE_BIN, "--install", CL_BUILD_DIR}, o);
    if (r.status != 0) ADD_FAILURE() << r.err;
    return r.status;
}

void use_repository(const fs::path &repo) {
    char *old = vyr_set_path(repo.c_str());
    ASSERT_NE(old, reinterpret_cast<char *>(-1));
    std::free(old);
}

int count(Class *cls) {
    listinfo info{};
    void *list = vyr_get_list(cls, nullptr, &info, 0, 1);
    if (list == reinterpret_cast<void *>(-1)) return -1;
    if (list) vyr_free_list(list, &info);
    return info.num;
}

TEST(Install, CreatesEveryClassInBothDirectoriesAndKeepsObjects) {
    const std::string made = scratch::make_dir("vyrinstall");
    ASSERT_NE(made, "");
    const fs::path stage = made;

    ASSERT_EQ(install_into(stage), 0);
    EXPECT_TRUE(fs::exists(stage / ("." CL_VYRGET_CMD)));
    EXPECT_TRUE(fs::exists(stage / ("." CL_VYRADD_CMD)));
    ASSERT_EQ(std::size(kClassNames), 55u);
    for (const char *d : {CL_DEFAULT_VYRDIR, CL_ACTIVE_VYRDIR}) {
        const fs::path repo = stage / (std::string(".") + d);
        use_repository(repo);
        for (const char *name : kClassNames) {
            SCOPED_TRACE(repo.string() + "/" + name);
            EXPECT_TRUE(fs::is_regular_file(repo / name));
            Class *cls = vyr_mount_class(name);
            ASSERT_NE(cls, reinterpret_cast<Class *>(-1)) << vyrerrno;
            EXPECT_EQ(vyr_open_class(cls), cls) << vyrerrno;
            const bool defaults = std::strcmp(d, CL_DEFAULT_VYRDIR) == 0 && std::strcmp(name, "ORVEXlogs") == 0;
            EXPECT_EQ(count(cls), defaults ? 1 : 0);
        }
        // Password elements are kept as entered: only root reads those files.
        for (const char *secret : {"ORVEXcsserver", "ORVEXdisksubsys", "ORVEXsdisksubsys",
                                   "ORVEXnubroglobals"}) {
            EXPECT_EQ(fs::status(repo / secret).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write)
                << secret;
        }
        EXPECT_NE(fs::status(repo / "ORVEXnode").permissions() & fs::perms::others_read,
                  fs::perms::none);
        // The stored descriptors are the system's own.
        EXPECT_EQ(vyr_open_class(&ORVEXcluster_CLASS), &ORVEXcluster_CLASS) << vyrerrno;
        EXPECT_EQ(vyr_open_class(&ORVEXlogs_CLASS), &ORVEXlogs_CLASS) << vyrerrno;
        vyr_terminate();
    }

    // The daemon's directory of nodes named for discovery.
    use_repository(stage / ("." CL_CONFIG_DIR));
    EXPECT_EQ(vyr_open_class(&ORVEXdiscovernode_CLASS), &ORVEXdiscovernode_CLASS) << vyrerrno;
    EXPECT_EQ(count(&ORVEXdiscovernode_CLASS), 0);
    vyr_terminate();

    // The verification log's location, where the program looks for it.
    use_repository(stage / ("." CL_DEFAULT_VYRDIR));
    ORVEXlogs obj{};
    ASSERT_EQ(vyr_get_first(&ORVEXlogs_CLASS, "name = " MONDRA_LOG_FILE, &obj), &obj) << vyrerrno;
    EXPECT_STREQ(obj.value, MONDRA_DEFAULT_LOG_DIR);
    EXPECT_STREQ(obj.defaultdir, MONDRA_DEFAULT_LOG_DIR);

    // An administrator's own directory and own objects survive a new
    // installation, which adds no second default.
    std::strcpy(obj.value, "/data/verify");
    ASSERT_EQ(vyr_change_obj(&ORVEXlogs_CLASS, &obj), 0) << vyrerrno;
    obj = ORVEXlogs{};
    std::strcpy(obj.name, "kept");
    ASSERT_GE(vyr_add_obj(&ORVEXlogs_CLASS, &obj), 0) << vyrerrno;
    vyr_terminate();

    ASSERT_EQ(install_into(stage), 0);
    use_repository(stage / ("." CL_DEFAULT_VYRDIR));
    EXPECT_EQ(count(&ORVEXlogs_CLASS), 2);
    ASSERT_EQ(vyr_get_first(&ORVEXlogs_CLASS, "name = " MONDRA_LOG_FILE, &obj), &obj) << vyrerrno;
    EXPECT_STREQ(obj.value, "/data/verify");
    vyr_terminate();

    std::error_code ec;
    fs::remove_all(stage, ec);
}

}  // namespace
