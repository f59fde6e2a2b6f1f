// Shared set-up of the node configuration and import tests: a scratch
// repository with the classes that name nodes, and a few readers.
#ifndef CL_TESTS_NODECFG_SUPPORT_H
#define CL_TESTS_NODECFG_SUPPORT_H

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "fixture_repo.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace nodecfg_test {

namespace fs = std::filesystem;

inline void write_file(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

template <typename T>
std::vector<T> objects(Class *cls, const std::string &criteria = "") {
    listinfo info{};
    void *list = vyr_get_list(cls, criteria.c_str(), &info, 16, 1);
    EXPECT_NE(list, reinterpret_cast<void *>(-1)) << cls->classname << ": " << vyrerrno;
    std::vector<T> out;
    if (list != nullptr && list != reinterpret_cast<void *>(-1)) {
        out.assign(static_cast<T *>(list), static_cast<T *>(list) + info.num);
        vyr_free_list(list, &info);
    }
    return out;
}

// Every class file of the repository with its bytes.
inline std::map<std::string, std::string> snapshot(const std::string &dir) {
    vyr_terminate();
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        files[e.path().filename().string()] = s.str();
    }
    return files;
}

// A repository with the node-related classes, a reserved-words file and an
// empty output capture.
class NodeRepo : public testing::Test {
protected:
    void SetUp() override {
        unsetenv(VYR_ENV_INJECT_FAIL);
        write_file(CL_RESERVED_WORDS_FILE, "node\nnetwork\n");
        std::ofstream("/etc/nsswitch.conf") << "hosts: files\n";
        std::ofstream("/etc/hosts") << "127.0.0.1 localhost\n192.0.2.77 farhost\n";
        ASSERT_EQ(vyr_create_class(&ORVEXgroup_CLASS), 0);
        ASSERT_EQ(vyr_create_class(&ORVEXcommadapter_CLASS), 0);
    }
    void TearDown() override { unsetenv(VYR_ENV_INJECT_FAIL); }

    FixtureRepo repo;
};

}  // namespace nodecfg_test

#endif
