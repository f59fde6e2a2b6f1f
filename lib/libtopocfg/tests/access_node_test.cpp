// Accessors that use the system's fixed paths: the default configuration
// directory and the cluster manager program.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cl_objects.h"
#include "cluster_paths.h"

namespace {

void make_default_repository() {
    ASSERT_EQ(mkdir(CL_DEFAULT_VYRDIR, 0755), 0);
    char *previous = vyr_set_path(CL_DEFAULT_VYRDIR);
    ASSERT_NE(previous, reinterpret_cast<char *>(-1));
    std::free(previous);
    ASSERT_EQ(vyr_create_class(&ORVEXnode_CLASS), 0);
    ORVEXnode n{};
    std::strcpy(n.name, "nodea");
    std::strcpy(n.object, "VERBOSE_LOGGING");
    ASSERT_EQ(endpoint_create(&n), 0);
}

// A directory in use of fewer than two characters means the default one.
TEST(DefaultDirectory, ShortPathInUseSelectsTheDefault) {
    make_default_repository();
    char *previous = vyr_set_path("x");
    ASSERT_NE(previous, reinterpret_cast<char *>(-1));
    std::free(previous);

    int count = 0;
    ORVEXnode *nodes = clgetnode("object=VERBOSE_LOGGING", &count);
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(count, 1);
    std::free(nodes);
    char *now = vyr_set_path(nullptr);
    EXPECT_STREQ(now, CL_DEFAULT_VYRDIR);
    std::free(now);

    // Any longer directory is kept as it is.
    mkdir("/root/other", 0755);
    std::free(vyr_set_path("/root/other"));
    char mode[32];
    EXPECT_EQ(ver_get_secmode(mode), -1);  // no ORVEXcluster class there
    now = vyr_set_path(nullptr);
    EXPECT_STREQ(now, "/root/other");
    std::free(now);
}

TEST(DefaultDirectory, EmptyVyrdirSelectsTheDefault) {
    // The repository is made by a child, so that this process's first
    // database call meets the empty VYRDIR.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        make_default_repository();
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    setenv(CL_ENV_VYRDIR, "", 1);
    int count = 0;
    ORVEXnode *nodes = clgetnode(nullptr, &count);
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(count, 1);
    std::free(nodes);
    char *now = vyr_set_path(nullptr);
    EXPECT_STREQ(now, CL_DEFAULT_VYRDIR);
    std::free(now);
}

TEST(StandAlone, MissingClusterManagerSetsSsaa) {
    EXPECT_EQ(SSAA, 0);
    EXPECT_EQ(check_for_ssaa_config(), 1);
    EXPECT_EQ(SSAA, 1);

    SSAA = 0;
    ASSERT_EQ(mkdir("/usr/kw/sbin", 0755), 0);
    ASSERT_EQ(mkdir(CL_PRODUCT_DIR, 0755), 0);
    std::ofstream(CL_PILOTD_PATH) << "#!/bin/sh\n";
    EXPECT_EQ(check_for_ssaa_config(), 0);
    EXPECT_EQ(SSAA, 0);
}

}  // namespace
